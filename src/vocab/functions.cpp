/*
 * Carries out numbered key functions and keeps the one-shot SHIFT and CTRL state that typed
 * characters pass through. The constructor puts run_function, map_char, key_context_command and
 * the picking flag into dev.seams as lambdas bound to this object, and other subsystems call in
 * through them. run_function drops functions the fonts module restricts, then run_one dispatches
 * on the number. Most numbers go to the Device's page, activity, speech, screen, menu and settings
 * objects or to caller-set hooks. Marker functions change the main loop's text, speech and serial
 * switches or skip text in the message being output. A single mt19937 drives both dice rolls and
 * RANDOM-CHOICE.
 */
#include "vocab/functions.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "datalog/datalog.h"
#include "menus/help_viewer.h"
#include "menus/menu.h"
#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/paths.h"
#include "core/texts.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "screen/fonts.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "screen/editor.h"
#include "screen/screen.h"
#include "mti/transfer.h"
#include "vocab/user_areas.h"

namespace lt {

namespace {

// How long a blocking notice stays on screen before show_notice removes it.
constexpr int BLOCKED_NOTICE_MS = 4000;
constexpr int OUTPUT_PIECE = 255;               // text output file pieces of OUTPUT-MARKER

int to_upper(int c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    // Latin-1 lower-case letters 224..254 sit 32 above their capitals; 247 is skipped because it
    // is not a letter.
    if (c >= 224 && c <= 254 && c != 247) return c - 32;  // accented Latin-1 pairs
    return c;
}

// Index of the first function-code byte in p[0..n), or n.
int next_function_code(const unsigned char* p, int n) {
    int i = 0;
    while (i < n && !is_function_byte(p[i])) ++i;
    return i;
}

}  // namespace

bool go_to_toolbox(Device& dev) {
    // A free toolbox page means no toolbox is loaded, so the function beeps and returns false
    // without moving.
    if (dev.pages->PageIsFree(TOOLBOX_PAGE)) {
        dev.error_beep();
        return false;
    }
    dev.pages->PageGo(TOOLBOX_PAGE, false);
    return true;
}

// The fixed seed makes the random sequence repeat from start-up until roll_dice reseeds it.
KeyFunctions::KeyFunctions(Device& dev) : dev_(dev), rng_(12345u) {
    Seams& s = dev_.seams;
    s.run_function = [this](int number, int flag) { run_function(number, flag); };
    s.map_char = [this](int ch) { return map_char(ch); };
    s.key_context_command = [this](int command) { key_context_command(command); };
    s.picking_key = [this] { return picking_; };
    if (dev_.settings) {
        // After a stored settings set replaced the live one.
        dev_.settings->refresh_hook = [this] {
            dev_.loop->reset_switches();
            dev_.screen->draw_key_grid();
            if (dev_.status.SpCom == COMM_MODE && dev_.activities) dev_.activities->redraw_activity_row();
        };
    }
}

KeyFunctions::~KeyFunctions() = default;

const char* KeyFunctions::function_name(int number, int language) {
    return Texts::function_name_in(number, language);
}

// ---- keyboard state ---------------------------------------------------------------

int KeyFunctions::map_char(int ch) {
    // Values outside a byte, such as key codes, pass through untouched and leave SHIFT and CTRL
    // set.
    if (ch < 0 || ch > 255) return ch;
    int c = ch;
    // SHIFT or CAPS-LOCK give upper case; both together leave the character.
    if (shift_ != (dev_.status.CapsLock != 0)) c = to_upper(c);
    // SHIFT is one-shot: every byte-range character clears it, whether or not it changed case.
    shift_ = false;
    if (ctrl_) {
        ctrl_ = false;
        // CTRL-@ cannot be 0, so it is given the value 250 instead.
        if (c == '@') return 250;
        // Letters and the symbols 91..95 map to control codes by keeping the low 5 bits; 'C' (67)
        // gives 3. Codes from 97 upward are masked the same way.
        if ((c >= 65 && c <= 95) || c >= 97) return c & 0x1F;
        dev_.error_beep();
        return -1;
    }
    return c;
}

// ---- running functions ---------------------------------------------------------------

int KeyFunctions::run_function(int number, int flag) {
    // Functions the toolbox files restrict do not run; from a selection the
    // restriction notice, when there is one, says why.
    if (dev_.fonts && dev_.fonts->function_restricted(number)) {
        const std::string& notice = dev_.fonts->restriction_message();
        // A restricted function called from a message (flag not 1) fails silently; only a direct
        // selection shows the notice.
        if (!notice.empty() && flag == 1) {
            dev_.error_beep();
            show_notice(notice.c_str());
        }
        return 0;
    }
    // last_function_ is set before running so that a nested run_function called from run_one
    // replaces it. The caller then sees the function that ran last.
    last_function_ = number;
    run_one(number, flag);
    dev_.loop->sel.function = last_function_;
    return last_function_;
}

void KeyFunctions::unavailable() { dev_.error_beep(); }

void KeyFunctions::run_one(int number, int flag) {
    Device& d = dev_;
    Selection& sel = d.loop->sel;
    CSettings& st = d.status;
    const bool icon_mode = st.SpCom == COMM_MODE;
    auto menu = [&] {
        if (hooks.open_menu) hooks.open_menu(number);
        else unavailable();
    };
    // v < 0 flips the setting; 0 or 1 sets it directly.
    auto toggle = [](CIntSetting& s, int v) { s.Set(v < 0 ? !s.value : v); };

    switch (number) {
        // ---- menus and screens of other subsystems ----
        case FN_ACCESS_METHOD_MENU:
        case FN_SPEECH_MENU:
        case FN_FEEDBACK_MENU:
        case FN_REVIEW_VOCAB_MENU:
        case FN_AUDITORY_PROMPT_MENU:
        case FN_SETTINGS_MENU:
        case FN_DYNAMIC_ACTIVITY_MENU:
        case FN_MP3_PLAYER_MENU:
        case FN_CLOCK_MENU:
        case FN_CREATE_PAGE:
        case FN_MODIFY_PAGE:
        case FN_PAGE_MENU:
        case FN_DELETE_PAGE:
        case FN_SWAP_PAGE_KEYS:
        case FN_MODIFY_ACTIVITY:
        case FN_CREATE_ACTIVITY:
            menu();
            break;
        case FN_OUTPUT_MENU:
            // CTRL with OUTPUT-MENU turns output off instead of opening the menu, and uses up the
            // CTRL.
            if (ctrl_) {
                ctrl_ = false;
                st.Output.Set(0);
            } else {
                menu();
            }
            break;
        case FN_MAINT_MENU:
            if (d.in_random_test()) break;
            // SHIFT and CTRL together open the debugging menu and are both cleared; otherwise the
            // normal maintenance menu opens.
            if (shift_ && ctrl_) {
                shift_ = ctrl_ = false;
                dev_.menus->debugging_menu();
            } else {
                menu();
            }
            break;
        case FN_TRANSFER_MEMORY_MENU:
            if (d.in_random_test()) break;
            if (hooks.transfer_menu) hooks.transfer_menu();
            else unavailable();
            break;
        case FN_SWAP_CORE_KEYS:
        case FN_ASSIGN_CORE_KEYS:
        case FN_USER_AREA_MENU:
        case FN_SWITCH_USER_AREA:
            // Swapping and assigning core keys are the menus'; the rest the user areas'.
            if (number == FN_SWAP_CORE_KEYS || number == FN_ASSIGN_CORE_KEYS) {
                if (dev_.menus->lock_allows(number)) dev_.menus->swap_core_keys(number == FN_ASSIGN_CORE_KEYS);
            } else {
                dev_.areas->user_area_function(number, sel.text);
            }
            break;
        case FN_HELP:
            help();
            break;
        case FN_ONLINE_MANUAL:
            d.help->show_help(HELP_MANUAL);
            break;
        case FN_LESSON_PLAN:
            d.help->show_help(HELP_LESSON);
            break;
        case FN_STORE_CORE:
        case FN_EDIT_CORE:
            if (hooks.store_core) hooks.store_core(number == FN_EDIT_CORE);
            else unavailable();
            break;
        case FN_ERASE_CORE:
            if (dev_.menus->lock_allows(FN_ERASE_CORE)) dev_.menus->erase_core();
            break;
        case FN_SETUP_KEY:
            // Runs only from a direct selection, not from inside a message.
            if (!flag) break;
            if (hooks.setup_key) hooks.setup_key(-1);
            else unavailable();
            break;
        case FN_LAM_MARKER:
            d.log->log_marker();
            break;

        // ---- pages and activities ----
        case FN_RANDOM_CHOICE:
            random_choice(sel.text);
            break;
        case FN_CHOOSE_ACTIVITY:
            d.activities->choose_activity();
            break;
        case FN_MORE_ITEMS:
            d.activities->more_items();
            break;
        case FN_SET_ACTIVITY:
            d.activities->set_activity(sel.text);
            // The text argument is cleared once used, so it cannot carry over to a later function
            // in the same selection.
            sel.text[0] = 0;
            break;
        case FN_SET_PAGE:
            d.pages->set_page(sel.text);
            sel.text[0] = 0;
            break;
        case FN_SET_PAGE_TEMPORARY:
            d.pages->set_page_temporary(sel.text);
            sel.text[0] = 0;
            break;
        case FN_OK:
            d.pages->PageClearTemporary();
            d.pages->go_back();
            break;
        case FN_GOTO_SPELL:
            d.pages->PageClearTemporary();
            d.pages->PageGo(KEYBOARD_PAGE_1, false);
            break;
        case FN_GOTO_HOME:
            d.pages->PageClearTemporary();
            d.pages->go_home();
            break;
        case FN_GOTO_TOOLBOX:
            d.pages->PageClearTemporary();
            // The lock check applies only when the function would go to the toolbox. Pressing it
            // on the toolbox outside icon mode goes back without asking.
            if ((icon_mode || d.pages->current_page() != TOOLBOX_PAGE) && d.menus &&
                !d.menus->lock_allows(number))
                break;
            if (icon_mode || d.pages->current_page() != TOOLBOX_PAGE) go_to_toolbox(d);
            else d.pages->go_back();
            break;
        case FN_SIMPLE_TOOLBOX:
        case FN_FULL_TOOLBOX:
            d.globals.SimpleMode.Set(number == FN_SIMPLE_TOOLBOX ? 1 : 0);
            // The toolbox is reloaded after changing the mode flag, so the page shown matches the
            // new simple or full setting.
            if (d.files && d.files->seams.reload_toolbox) d.files->seams.reload_toolbox();
            go_to_toolbox(d);
            break;

        // ---- the icon sequence and the message window ----
        case FN_DELETE_LAST_SELECTION:
            d.loop->delete_last_selection();
            break;
        case FN_DELETE_ICON:
            d.sequence->remove_last_icon(0);
            break;
        case FN_CLEAR_DISPLAY:
            if (d.editors->open()) {
                dev_.screen->editor_function(number);
            } else {
                d.loop->window_set("");
                // A mark of -1 leaves no earlier window state for undo.
                d.loop->last.undo_mark = -1;
                d.speech->clear_history();
            }
            // The icon sequence is reset after clearing, both in the editor and in the message
            // window.
            d.sequence->reset_sequence(1, 1);
            break;
        case FN_CURSOR_UP:
        case FN_CURSOR_LEFT:
        case FN_CURSOR_RIGHT:
        case FN_CURSOR_DOWN:
        case FN_DELETE_CHARACTER:
        case FN_DELETE_WORD:
            edit_window(number);
            break;
        case FN_ROLL_DICE:
            roll_dice(sel.params[0]);
            break;
        case FN_1_ICON_THEME:
        case FN_1_ICON_THEME_B:
            set_theme(1);
            break;
        case FN_2_ICON_THEME:
        case FN_2_ICON_THEME_B:
            set_theme(2);
            break;

        // ---- markers inside messages ----
        case FN_TEXT_MARKER:  // what follows is shown, the selection is not spoken
            d.loop->sw_text = 1;
            d.loop->sw_speak = 0;
            break;
        case FN_SPEECH_MARKER:  // what follows is for speech only: not shown or logged
            d.loop->sw_text = 0;
            // Speech follows the SpeechOn setting rather than being forced on.
            d.loop->sw_speak = st.SpeechOn;
            break;
        case FN_TEXT_SPEECH_MARKER:  // back to both
            d.loop->sw_text = 1;
            d.loop->sw_speak = st.SpeechOn;
            break;
        case FN_OUTPUT_MARKER:
            // The serial switch follows the Output setting; the marked text is then sent to the
            // output file and skipped, so it is neither shown nor spoken.
            d.loop->sw_serial = st.Output;
            skip_marked_text(FN_OUTPUT_MARKER, true);
            break;
        case FN_PROMPT_MARKER:
            skip_marked_text(FN_PROMPT_MARKER, false);
            break;
        case FN_OUTPUT_ON:
        case FN_OUTPUT_OFF:
        case FN_OUTPUT_ON_OFF: {
            const int v = number == FN_OUTPUT_ON ? 1 : number == FN_OUTPUT_OFF ? 0 : -1;
            // With CTRL held, only the main loop's serial switch changes and the stored Output
            // setting is left alone.
            if (ctrl_) {
                ctrl_ = false;
                d.loop->sw_serial = v < 0 ? !d.loop->sw_serial : v;
            } else {
                toggle(st.Output, v);
            }
            break;
        }

        // ---- keyboard state ----
        case FN_SHIFT:
            shift_ = !shift_;
            break;
        case FN_CTRL:
            ctrl_ = !ctrl_;
            break;
        case FN_CAPS_LOCK:
            toggle(st.CapsLock, -1);
            shift_ = false;
            break;
        case FN_MP3_STOP:
            // CTRL is cleared only while no menu is open.
            if (!(d.menus->open())) ctrl_ = false;
            break;

        // ---- settings ----
        case FN_EAR_VOLUME_DOWN:
        case FN_EAR_VOLUME_UP:
        case FN_SPEAKER_VOLUME_DOWN:
        case FN_SPEAKER_VOLUME_UP: {
            // Relies on both ear-volume ids being numbered below the speaker-volume ids.
            const bool ear = number <= FN_EAR_VOLUME_UP;
            CIntSetting& v = ear ? static_cast<CIntSetting&>(st.EarVolume) : static_cast<CIntSetting&>(st.Volume);
            const bool up = number == FN_EAR_VOLUME_UP || number == FN_SPEAKER_VOLUME_UP;
            v.Set(v.value + (up ? 1 : -1));
            dev_.screen->show_volume(ear != 0);
            break;
        }
        case FN_AUDITORY_PROMPTS_ON:
        case FN_AUDITORY_PROMPTS_OFF:
        case FN_AUDITORY_PROMPTS_ON_OFF:
            toggle(st.AudPrompts, number == FN_AUDITORY_PROMPTS_ON ? 1 : number == FN_AUDITORY_PROMPTS_OFF ? 0 : -1);
            break;
        case FN_SPEECH_ON:
            d.speech->speech_on();
            break;
        case FN_SPEECH_OFF:
            d.speech->speech_off();
            break;
        case FN_SPEECH_ON_OFF:
            d.speech->speech_toggle();
            break;
        case FN_SPEAK_LAST_SELECTION:
            d.speech->speak_last();
            break;
        case FN_SPEAK_DISPLAY:
            d.speech->speak_history();
            break;
        case FN_BEEP_ON:
        case FN_BEEP_OFF:
        case FN_BEEP_ON_OFF:
            toggle(st.Beeps, number == FN_BEEP_ON ? 1 : number == FN_BEEP_OFF ? 0 : -1);
            break;
        case FN_BACKLIGHT_UP:
        case FN_BACKLIGHT_DOWN:
            d.globals.Brightness.Set(d.globals.Brightness.value + (number == FN_BACKLIGHT_UP ? 1 : -1));
            break;
        case FN_CONTRAST_UP:
        case FN_CONTRAST_DOWN:
            d.globals.Contrast.Set(d.globals.Contrast.value + (number == FN_CONTRAST_UP ? 1 : -1));
            d.screen->draw_key_grid();
            break;
        case FN_SETTINGS_1:
        case FN_SETTINGS_2:
        case FN_SETTINGS_3:
            d.settings->key_function_settings(number);
            break;
        case FN_STATUS:
            change_language(Texts::toggled_language(d.texts->language()));
            break;
        case FN_GO_TO_ENGLISH:
            change_language(LANG_ENGLISH);
            break;
        case FN_GO_TO_SPANISH:
            change_language(LANG_SPANISH);
            break;
        case FN_SAVE_CHANGES:
            if (d.transfer->doing_mti) {
                d.error_beep();
                break;
            }
            d.files->DbSaveAll(false, true);
            d.log->log_flush();
            if (icon_mode) {
                d.screen->draw_key_grid();
            } else {
                d.pages->draw_page_keys();
            }
            break;

        // ---- keys and the device ----
        case FN_ACTIVATE_KEY: {
            const int p = sel.params[0];
            // Parameters are cleared before the check, so a bad key number is not reused by a
            // later ACTIVATE-KEY.
            std::memset(sel.params, 0, sizeof sel.params);
            if (p < 1) {
                d.error_beep();
                break;
            }
            // The parameter is 1-based, and the posted code is 0-based. A press and its release
            // are posted, so the key acts as if tapped.
            d.keys->post_key(p - 1);
            d.keys->post_key((p - 1) | KEY_RELEASE);
            break;
        }
        case FN_WAIT_ANY_KEY:
            // Output pauses until any key; the key itself is used up.
            d.keys->get_key(GK_ACCEPT_TOOLS | GK_ACCEPT_USER1 | GK_ACCEPT_USER2 | GK_ACCEPT_PC_KEYS);
            break;
        case FN_POWER_OFF:
            if (!d.in_random_test()) d.shutdown();
            break;

        // Infrared and the head pointer belong to the peripherals, which this
        // device does not have; the MP3 functions and CALL have no action.
        case FN_IR_SETUP_MENU:
        case FN_IR:
        case FN_DISABLE_HEADPTR:
        default:
            break;
    }
}

void KeyFunctions::help() { dev_.help->help_for_key(); }

int KeyFunctions::random_below(int n) {
    // Values of 1 or less give 0, so the modulo never divides by zero.
    return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<uint32_t>(n));
}

void KeyFunctions::random_choice(const char* name) {
    Pages& pages = *dev_.pages;
    const int page = pages.page_find(name);
    if (page < 0) {
        dev_.error_beep();
        return;
    }
    int type = 1;
    pages.PageGetHeader(page, &type, nullptr, nullptr);
    const PageLayout lay = page_layout(type);
    // The keys of the page's layout kind that hold a message; one of them is
    // picked at random (a page without any message beeps instead of searching
    // for ever).
    std::vector<int> filled;
    for (int r = 0; r < lay.rows; ++r)
        for (int c = 0; c < lay.columns; ++c) {
            // On a 5 by 8 layout, row 0 columns 2 to 5 are skipped and never picked.
            if (lay.rows == 5 && lay.columns == 8 && r == 0 && c >= 2 && c <= 5) continue;
            // Key codes use 16 per row, matching the row and column encoding ACTIVATE-KEY uses.
            const int code = r * 16 + c;
            unsigned char* m = nullptr;
            const int n = pages.PageGetKey(page, code, &m, nullptr, nullptr, nullptr, nullptr);
            // Each key's message is read only to test that it is not empty. The buffer is freed at
            // once and read again for the key that is picked.
            if (m) dev_.buffers->buffer_free(&m);
            if (n > 0) filled.push_back(code);
        }
    if (filled.empty()) {
        dev_.error_beep();
        return;
    }
    const int code = filled[static_cast<size_t>(random_below(static_cast<int>(filled.size())))];
    unsigned char* m = nullptr;
    const int n = pages.PageGetKey(page, code, &m, nullptr, nullptr, nullptr, nullptr);
    if (m && n > 0) dev_.loop->output_message(m, n, 0);
    if (m) dev_.buffers->buffer_free(&m);
}

void KeyFunctions::roll_dice(int count) {
    if (!dev_.in_random_test()) {
        // The seed is the current millisecond count modulo 1000. During the random test the seed
        // is kept, so that test's rolls repeat.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(dev_.host.now().time_since_epoch());
        rng_.seed(static_cast<uint32_t>(ms.count() % 1000));
    }
    for (int i = 0; i < count; ++i) {
        // Each die adds a digit 1..6 and a space, so three dice may append "4 1 6 ". A count of 0
        // or less adds nothing but still refreshes the window.
        const char two[2] = {static_cast<char>('1' + random_below(6)), ' '};
        dev_.loop->window_append(two, 2);
    }
    dev_.loop->refresh_message_window();
}

void KeyFunctions::skip_marked_text(int marker, bool to_output_file) {
    MainLoop& loop = *dev_.loop;
    int n = 0;
    const unsigned char* rest = loop.current_rest(&n);
    if (!rest) return;
    // The marked text runs up to the next function code, or to the end of the rest of the message.
    const int text_len = next_function_code(rest, n);
    if (to_output_file && dev_.status.Output) {
        // Text is sent in pieces of at most 255 bytes: 600 bytes go out as 255, 255 and 90.
        for (int i = 0; i < text_len; i += OUTPUT_PIECE) {
            const int piece = std::min(OUTPUT_PIECE, text_len - i);
            loop.output_send(std::string(reinterpret_cast<const char*>(rest + i), static_cast<size_t>(piece)));
        }
    }
    int skip = text_len;
    // A following function code is skipped too only when it is the same marker. Any other function
    // is left for the main loop to run next.
    if (text_len < n) {
        const Element e = read_element(rest + text_len, static_cast<size_t>(n - text_len));
        if (e.function == marker) skip += e.length;  // the closing marker goes too
    }
    loop.current_skip(skip);
}

void KeyFunctions::edit_window(int number) {
    if (dev_.editors->open()) {
        dev_.screen->editor_function(number);
        return;
    }
    // Outside the editor the caret stands at the end of the message window.
    MainLoop& loop = *dev_.loop;
    const std::string& w = loop.window_text();
    size_t n = w.size();
    if (number == FN_DELETE_CHARACTER && n > 0) {
        // A trailing CR LF pair is removed as one character.
        n -= (n >= 2 && w[n - 2] == '\r' && w[n - 1] == '\n') ? 2 : 1;
    } else if (number == FN_DELETE_WORD && n > 0) {
        // Newlines count as separators too. Trailing separators go first, then the word before
        // them.
        auto sep = [](char c) { return c == '\n' || is_word_separator(static_cast<unsigned char>(c)); };
        while (n > 0 && sep(w[n - 1])) --n;
        while (n > 0 && !sep(w[n - 1])) --n;
    } else {
        // The cursor functions land here outside the editor, as does deleting from an empty
        // window.
        dev_.error_beep();  // nothing to delete, or no caret to move
        return;
    }
    loop.window_truncate(n);
}

void KeyFunctions::set_theme(int icons) {
    // The icons chosen after the current theme prefix become the new prefix;
    // with fewer of them pending the theme is switched off.
    IconSequence& q = *dev_.sequence;
    uint8_t prefix[2];
    const int p = q.theme_prefix(prefix);
    int start = 0;
    // When the sequence starts with the current theme prefix, the new theme icons are taken from
    // after it. With a 1-icon prefix P and icons P, A, B, set_theme(2) makes A and B the theme.
    if (q.length() >= p && std::memcmp(q.icons(), prefix, static_cast<size_t>(p)) == 0) start = p;
    // Icons count as pending only while the sequence is neither complete nor at a dead end;
    // otherwise the theme is turned off.
    const bool pending = q.state() != SEQ_COMPLETE && q.state() != SEQ_DEAD_END;
    CSettings& st = dev_.status;
    if (pending && q.length() - start >= icons) {
        st.Theme.Set(icons);
        st.ThemeIcon1.Set(q.icons()[start]);
        if (icons == 2) st.ThemeIcon2.Set(q.icons()[start + 1]);
    } else {
        st.Theme.Set(0);
    }
    // The sequence is reset in every case, so the icons used for the theme are not also sent as a
    // message.
    q.reset_sequence(1, 1);
}

void KeyFunctions::change_language(int language) {
    // The on-screen keyboard is closed before the language changes, then the key grid is redrawn
    // in the new language.
    if (dev_.screen->keyboard_open()) dev_.screen->close_keyboard();
    dev_.texts->set_language(language);
    dev_.screen->draw_key_grid();
    if (dev_.status.SpCom == COMM_MODE && dev_.activities) dev_.activities->redraw_activity_row();
}

void KeyFunctions::show_notice(const char* text) {
    if (hooks.notice) {
        hooks.notice(text, true);
        // With the hook set, the notice blocks for 4 seconds before the hook removes it.
        dev_.timers->delay_ms(BLOCKED_NOTICE_MS);
        hooks.notice(text, false);
    } else {
        dev_.menus->notify(text);
    }
}

bool KeyFunctions::ask(const std::string& text) {
    if (hooks.ask_yes_no) return hooks.ask_yes_no(text);
    return dev_.menus->ask(text);
}

}  // namespace lt
