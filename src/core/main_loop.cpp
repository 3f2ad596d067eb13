/*
 * Runs the device's turn loop and sends each selection's message to its outputs. start() prepares
 * the device once. turn() then waits for a top-level key and turns it into a selection: a user
 * key's message, an on-screen keyboard character, a PC command, an activity, an icon or a page
 * location. output_message() runs the selection's functions and batches its characters to the
 * message window, the serial output file, the usage log and the host. The editors read through
 * next_char_or_function(), which refills the same current-message slot through
 * read_selection_for_editor() and handle_device_key(). The shared state is sel, speech, last (the
 * undo mark), window_ and the per-selection switches, which go back to their settings after each
 * selection.
 */
#include "core/main_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/function_ids.h"
#include "datalog/datalog.h"
#include "pictures/picture_import.h"
#include "pictures/visual_scene.h"
#include "dbase/vocab_files.h"
#include "menus/help_viewer.h"
#include "reports/reports.h"
#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/scope_exit.h"
#include "core/timers.h"
#include "mti/obf_exchange.h"
#include "screen/screen.h"

namespace lt {

namespace {
// Selection kinds given to the usage log and to the host's output hook. sel.kind set to nullptr
// instead marks a key that ends the turn with nothing selected.
const char kKindNone[] = "???";
const char kKindAct[] = "ACT";
const char kKindSem[] = "SEM";
const char kKindPag[] = "PAG";

// The top-level wait accepts Tools, both user keys and the PC keys. It does not include
// GK_ACCEPT_TIMEOUT, so it does not ask for the timeout code.
constexpr int TOP_LEVEL_FLAGS = GK_ACCEPT_TOOLS | GK_ACCEPT_USER1 | GK_ACCEPT_USER2 | GK_TOP_LEVEL | GK_ACCEPT_PC_KEYS;
}  // namespace

MainLoop::MainLoop(Device& dev) : dev_(dev) { reset_switches(); }

MainLoop::~MainLoop() = default;

// The per-selection switches: speaking follows SpeechOn, serial output follows Output, and window
// text is always on. Functions run inside a message may change them, so every path that ends a
// selection calls this again.
void MainLoop::reset_switches() {
    sw_speak = dev_.status.SpeechOn;
    sw_serial = dev_.status.Output;
    sw_text = 1;
}

// ---- start-up and turns ---------------------------------------------------------

void MainLoop::start() {
    // Calling this a second time does nothing. The buffers are set up first, because every later
    // step and every turn takes buffers from them.
    if (started_) return;
    Seams& s = dev_.seams;
    dev_.buffers->buffer_init();
    if (s.start_device) s.start_device();
    if (dev_.log) dev_.log->log_open();
    // Before the first screen the first wait draws the whole screen, so a key
    // grid drawn here would only be drawn over.
    const bool first_screen_due = dev_.screen && !dev_.screen->first_screen_drawn();
    if (dev_.status.SpCom == COMM_MODE && s.draw_key_grid && !first_screen_due) s.draw_key_grid();
    // Turns on the tick's polling of the switch and button lines.
    dev_.timers->input_polling = 1;
    if (s.page_clear_temporary) s.page_clear_temporary();
    if (s.start_autosave) s.start_autosave();
    started_ = true;
}

// Returns 0 both when the device quits and when a DeviceShutdown unwinds out of a wait.
int MainLoop::device_main_loop() {
    try {
        start();
        if (dev_.quit) return 0;
        while (turn()) {
        }
    } catch (const DeviceShutdown&) {
        // The unwind may come from inside a selection: its message and the
        // message being output go back.
        if (sel.message) dev_.buffers->buffer_free(&sel.message);
        drop_current_message();
    }
    return 0;
}

// Handles one selection. Returns false once the device is quitting, which ends the caller's loop.
bool MainLoop::turn() {
    Seams& s = dev_.seams;
    // Redraws before the wait, so the previous turn's output shows while the device waits for a
    // key.
    refresh_message_window();
    previous_function = sel.function;
    std::memset(sel.params, 0, sizeof sel.params);

    int key;
    // Inside this loop, continue means the key was used up with nothing to output and the wait
    // starts again. break means there is a selection, or a function already ran, and the output
    // step follows.
    for (;;) {
        // The 10-minute autosave runs here, between selections, where it is safe.
        if (dev_.files) dev_.files->DbSaveIfDue();
        // Narrowed to int16_t, the width sel.key holds, so key and sel.key compare alike.
        key = static_cast<int16_t>(dev_.keys->get_key(TOP_LEVEL_FLAGS));
        if (dev_.quit) return false;
        // Checked again after the wait, which may have lasted well past the save's due time.
        if (dev_.files) dev_.files->DbSaveIfDue();
        // Reset the selection state.
        if (sel.message) dev_.buffers->buffer_free(&sel.message);
        sel.length = 0;
        sel.function = 0;
        sel.temp_activity_hold = false;
        sel.page_text = false;
        sel.kind = kKindNone;
        sel.key = static_cast<int16_t>(key);
        sel.text[0] = 0;

        if (key == KEY_TOOLS) {
            run_function(FN_GOTO_TOOLBOX, 1);
            reset_switches();
            break;
        }
        if (key == KEY_USER1 || key == KEY_USER2) {
            const std::string m = user_key_message(key == KEY_USER1 ? 1 : 2);
            // An empty user key waits again without ending the turn.
            if (m.empty()) continue;  // an empty user key does nothing
            // The 38-byte buffer fits the at most 37 bytes that user_key_message() returns, plus a
            // terminator.
            sel.message = dev_.buffers->buffer_get(1, 38);
            std::memcpy(sel.message, m.data(), m.size());
            sel.length = static_cast<int>(m.size());
            break;
        }
        // While the on-screen keyboard is open it takes the keys first. False means the key was
        // not one of its keys and is handled below.
        if (keyboard_turn(key)) {
            if (dev_.quit) return false;
            break;
        }
        // Key 0 with a current PC key means the key came from the host's keyboard or menu.
        if (key == 0 && dev_.keys->current_pc_key()) {
            const int pc = dev_.keys->current_pc_key();
            bool ends_turn = false;
            switch (pc) {
                case PC_F1:
                    // The device's help menu (the PC menu's Help shows the manual on the PC).
                    dev_.help->help_menu();
                    reset_switches();
                    ends_turn = true;
                    break;
                case PC_F11:
                    // Commands that only act on the host use continue, so the wait goes on and no
                    // selection is counted.
                    if (s.pc_command) s.pc_command(cmd::WRITE_WITH_ICONS);
                    continue;
                case PC_CMD_SETUP_KEY:
                    run_function(FN_SETUP_KEY, 1);
                    reset_switches();
                    ends_turn = true;
                    break;
                case PC_CMD_TRANSFER:
                case PC_CMD_USER_AREA:
                    if (s.close_vocabulary_view) s.close_vocabulary_view();
                    run_function(pc == PC_CMD_TRANSFER ? FN_TRANSFER_MEMORY_MENU : FN_USER_AREA_MENU, 1);
                    reset_switches();
                    ends_turn = true;
                    break;
                case PC_CMD_IMPORT_BOARDS:
                case PC_CMD_EXPORT_BOARDS:
                    if (s.close_vocabulary_view) s.close_vocabulary_view();
                    if (pc == PC_CMD_IMPORT_BOARDS) dev_.boards->import_menu();
                    else dev_.boards->export_menu();
                    ends_turn = true;
                    break;
                case PC_CMD_RESTORE_BACKUP:
                    if (s.close_vocabulary_view) s.close_vocabulary_view();
                    if (s.restore_backup_menu) s.restore_backup_menu();
                    else dev_.error_beep(false);
                    reset_switches();
                    ends_turn = true;
                    break;
                case PC_CMD_DATA_LOG:
                case PC_CMD_LOG_SUMMARY:
                    if (s.close_vocabulary_view && pc == PC_CMD_DATA_LOG) s.close_vocabulary_view();
                    if (pc == PC_CMD_DATA_LOG) dev_.log->logging_menu();
                    else dev_.log->show_summary();
                    reset_switches();
                    ends_turn = true;
                    break;
                case PC_CMD_BROWSE_ICONS:
                    if (s.pc_command) s.pc_command(cmd::BROWSE_ICONS);
                    else if (s.open_icon_browser) s.open_icon_browser();
                    ends_turn = true;
                    break;
                case PC_CMD_IMPORT_PICTURES:
                case PC_CMD_IMPORT_SCENES:
                    if (s.close_vocabulary_view) s.close_vocabulary_view();
                    if (pc == PC_CMD_IMPORT_PICTURES) dev_.pictures->import_pictures();
                    else dev_.scenes->scene_import();
                    if (s.redraw_screen) s.redraw_screen();
                    reset_switches();
                    ends_turn = true;
                    break;
                case PC_CMD_LOOKUP:
                    if (s.pc_command) s.pc_command(cmd::LOOKUP);
                    continue;
                case PC_CMD_RUN_COMMAND:
                    // A PC menu command that acts on the device, run here
                    // rather than from the window's event handling.
                    if (s.pc_command) s.pc_command(dev_.LastPcCommand);
                    continue;
                case PC_CMD_REPORT:
                    dev_.reports->command(dev_.LastPcCommand);
                    continue;
                case PC_CMD_WWI_WORD:
                    dev_.reports->word_typed();
                    continue;
                case PC_CMD_KEY_CONTEXT: {
                    const int c = dev_.LastPcCommand;
                    // Only key context commands from KEY_SETUP to KEY_PASTE, or KEY_UNDO_PASTE,
                    // reach the seam. Any other command still ends the turn.
                    if (((c >= cmd::KEY_SETUP && c <= cmd::KEY_PASTE) || c == cmd::KEY_UNDO_PASTE) && s.key_context_command) s.key_context_command(c);
                    ends_turn = true;
                    break;
                }
                default:
                    continue;  // ignored
            }
            if (ends_turn) break;
        }
        // Any other key, including a PC key whose code fell through the switch, is resolved as a
        // device key.
        handle_device_key(key);
        // A turn with nothing selected returns straight away. It skips the output step, the
        // selection count and page_end_of_selection.
        if (sel.kind == nullptr) {  // ignored key or empty location: the turn ends
            sel.kind = kKindNone;
            if (sel.message) dev_.buffers->buffer_free(&sel.message);
            return !dev_.quit;
        }
        break;
    }

    // A selection with a recording but no text is still output, so that the
    // usage log notes the recording.
    if (sel.message && (sel.length > 0 || speech.type)) output_message(sel.message, sel.length, 1);
    // Counts a selection that had a message or ran a function. A key that was ignored is not
    // counted.
    if (sel.message || sel.function) ++selections;
    if (sel.message) dev_.buffers->buffer_free(&sel.message);
    // A location's or activity's recording is spoken after its text has been output. It is then
    // cleared, so the next turn starts with no speech.
    if (speech.type) {
        if (s.speak_message) s.speak_message(speech.key, speech.length, speech.type);
        speech.type = 0;
        speech.length = 0;
    }
    if (s.page_end_of_selection) s.page_end_of_selection();
    return !dev_.quit;
}

// Returns true when the on-screen keyboard used the key, even when the key produced nothing.
// keyboard_mark_ is the window length when typing began, and Cancel cuts back to it. Example: the
// window holds 3 characters, "AB" is typed to make 5, and Cancel truncates to 3.
bool MainLoop::keyboard_turn(int key) {
    Seams& s = dev_.seams;
    const bool open = s.qwerty_open && s.qwerty_open() && s.qwerty_key;
    if (!open) {
        keyboard_mark_ = -1;
        return false;
    }
    // The mark is reset when the window has shrunk below it, for example after a scroll or a
    // take-back.
    if (keyboard_mark_ < 0 || keyboard_mark_ > static_cast<int>(window_.size()))
        keyboard_mark_ = static_cast<int>(window_.size());
    int ch = -1, fn = 0;
    if (key == 0 && dev_.keys->current_pc_key()) {
        // The PC keyboard types on the on-screen one: Esc cancels, Backspace
        // deletes, characters type; other PC keys keep their meaning.
        const int pc = dev_.keys->current_pc_key();
        if (pc == PC_ESC) fn = FN_CANCEL;
        else if (pc == PC_BACKSPACE) fn = FN_DELETE_CHARACTER;
        else if (pc == PC_ENTER) ch = '\r';
        else if (pc >= 32 && pc <= 255 && pc != 127) ch = pc;
        else return false;
    } else if (key >= 0 && key < 112) {
        if (!s.qwerty_key(key, &ch, &fn)) return true;  // not a key of the keyboard: nothing
    } else {
        return false;
    }
    sel.kind = kKindNone;
    if (fn == FN_OK || fn == FN_CANCEL) {
        // Both close the keyboard; Cancel first takes back what it typed.
        if (fn == FN_CANCEL) window_truncate(static_cast<size_t>(keyboard_mark_));
        keyboard_mark_ = -1;
        // Both OK and Cancel close the keyboard through FN_OK.
        run_function(FN_OK, 1);
        reset_switches();
        return true;
    }
    if (fn) {
        run_function(fn, 1);  // DEL, SHIFT, CAPS-LOCK, CTRL, the arrows
        reset_switches();
        return true;
    }
    if (ch < 0) return true;
    const unsigned char text[2] = {static_cast<unsigned char>(ch), '\n'};
    // Enter outputs "\r\n" as two bytes, and any other character outputs one byte.
    output_message(text, ch == '\r' ? 2 : 1, 1);
    ++selections;
    return true;
}

// The host seam takes priority over the Udk1 and Udk2 settings. Either source is cut to 37 bytes,
// for example a 40-byte setting gives 37.
std::string MainLoop::user_key_message(int which) const {
    std::string m;
    if (dev_.seams.user_key_message) {
        m = dev_.seams.user_key_message(which);
    } else {
        const CArraySetting& udk = which == 1 ? static_cast<const CArraySetting&>(dev_.status.Udk1)
                                              : static_cast<const CArraySetting&>(dev_.status.Udk2);
        m.assign(reinterpret_cast<const char*>(udk.bytes()), udk.length());
    }
    if (m.size() > 37) m.resize(37);  // the message buffer holds 37 bytes and its terminator
    return m;
}

// Records the function in sel.function, which turn() counts and the editors' reader clears. When
// no seam runs functions, the device beeps instead.
void MainLoop::run_function(int number, int flag) {
    // Key functions run on the device side only, never from a host's pump.
    if (!LT_CHECK(dev_, !dev_.in_pump())) return;
    sel.function = number;
    if (dev_.seams.run_function) dev_.seams.run_function(number, flag);
    else dev_.error_beep();
}

// Resolves a device key into sel, and sets speech and last as needed. Codes 112 to 119 are
// activity keys, codes above 72 are ignored, and the rest are icon keys in COMM_MODE or page
// locations otherwise.
void MainLoop::handle_device_key(int key) {
    Seams& s = dev_.seams;
    const bool icon_mode = dev_.status.SpCom == COMM_MODE;

    if (key >= 112 && key <= 119) {
        sel.kind = kKindAct;
        if (!icon_mode) {
            sel.kind = nullptr;
            return;
        }
        const bool temp = s.temporary_activity_shown && s.temporary_activity_shown();
        // While the activity setting asks for a choice, the key chooses an activity instead of
        // outputting one, unless a temporary activity is shown.
        if (!temp && dev_.status.GetActivity) {
            if (s.activity_choose) s.activity_choose(key);
            return;
        }
        unsigned char kb[4] = {};
        int flag = 0;
        // The low four bits number the activity. For example, key 114 gives activity 2.
        int len = s.activity_message ? s.activity_message(key & 0x0F, &sel.message, &flag, kb) : 0;
        if (len < 0) len = 0;
        sel.length = len;
        // The activity has a recording. Its 4 key bytes are spoken at the end of the turn.
        if (flag && len >= 0) {
            speech.type = 'A';
            std::memcpy(speech.key, kb, 4);
            speech.length = 4;
        }
        // An activity whose message is only the delete-last-selection function restores the
        // sequence state saved in last.state before that function runs.
        if (sel.message && len == 2 && sel.message[0] == FN2 && sel.message[1] == FN_DELETE_LAST_SELECTION) {
            if (s.set_sequence_state) s.set_sequence_state(last.state);
            dev_.buffers->buffer_free(&sel.message);
            sel.length = 0;
            run_function(FN_DELETE_LAST_SELECTION, 1);
            reset_switches();
            return;
        }
        // The icon sequence is reset, except after a temporary activity whose message has a
        // more-items or set-activity function. Those keep the temporary activity held.
        if (!temp || len == 0) {
            if (s.reset_sequence) s.reset_sequence(1, 1);
        } else {
            bool keep = false;
            for (int i = 0; i < len;) {
                // Walks the message element by element. A zero length skips a single byte, so the
                // walk always moves forward.
                int el = function_element_length(sel.message + i, static_cast<size_t>(len - i));
                if (el == 0) {
                    ++i;
                    continue;
                }
                int fn = el >= 2 ? sel.message[i + 1] : 0;
                if (fn == FN_MORE_ITEMS || fn == FN_SET_ACTIVITY) keep = true;
                i += el;
            }
            if (keep) sel.temp_activity_hold = true;
            else if (s.reset_sequence) s.reset_sequence(1, 1);
        }
        // source 0 with state 2 tells delete_last_selection() to take this text back out of the
        // window.
        last.source = 0;
        last.state = 2;
        return;
    }
    if (key > 72) {
        sel.kind = nullptr;  // ignored; the turn ends silently
        return;
    }
    if (icon_mode) {
        sel.kind = kKindSem;
        int code = key;
        // With Locations set to 1 the codes move up by 16. For example, key 5 looks up code 21.
        if (dev_.status.Locations == 1) code += 16;

        int icon = 0;
        std::string contents;
        if (!s.layout_key || !s.layout_key(code, &icon, &contents)) {
            // No key of the layout answers to this code: nothing to select.
            dev_.error_beep();
            sel.kind = nullptr;
            return;
        }
        // The say-it key drawn greyed (nothing to end) does nothing; after a
        // sequence that is only a prefix it still ends it as a dead end.
        constexpr int ICON_SAY_IT = 185, STATE_PREFIX = 1;
        // key_greyed() is asked for key + 16, and only keys below 64 can take this path.
        if (contents.empty() && icon == ICON_SAY_IT && key < 64 && s.key_greyed && s.key_greyed(key + 16) &&
            !(s.sequence_state && s.sequence_state() == STATE_PREFIX)) {
            dev_.error_beep();
            sel.kind = nullptr;
            return;
        }
        if (!contents.empty()) {
            // Contents of exactly FN2 and one function byte run that function instead of being
            // output, when run_key_functions is set.
            if (contents.size() == 2 && static_cast<unsigned char>(contents[0]) == FN2 && run_key_functions) {
                run_function(static_cast<unsigned char>(contents[1]), 1);
                reset_switches();
                return;
            }
            size_t n = contents.size();
            // Capped at BUF8K - 1 bytes, so the buffer's extra byte is left for a terminator.
            if (n > BUF8K - 1) n = BUF8K - 1;
            sel.message = dev_.buffers->buffer_get(2, n + 1);
            std::memcpy(sel.message, contents.data(), n);
            sel.length = static_cast<int>(n);
            return;
        }
        int len = 0;
        // A plain icon goes to the sequence. source 2 makes a later delete remove the icon, and
        // takes text back only in sequence state 2.
        int state = s.add_icon ? s.add_icon(icon, code, &sel.message, &len) : 0;
        last.state = state;
        last.source = 2;
        sel.length = sel.message ? len : 0;
        return;
    }
    // Page mode.
    sel.kind = kKindPag;
    int flag = 0;
    int len = s.page_message ? s.page_message(key, &sel.message, &flag) : 0;
    if (flag) {
        // The location has a recording: it is played even when there is no text.
        const int page = s.current_page ? s.current_page() : int(dev_.status.CrntPage);
        speech.type = 'P';
        speech.key[0] = static_cast<unsigned char>(page & 0x3F);
        speech.key[1] = static_cast<unsigned char>(page >> 6);
        speech.key[2] = static_cast<unsigned char>(key);
        speech.length = 3;
    }
    // With no text, a recording still makes a selection. Without one the device beeps and the turn
    // ends.
    if (len <= 0 || !sel.message) {
        if (sel.message) dev_.buffers->buffer_free(&sel.message);
        sel.length = 0;
        if (speech.type) return;  // a recording alone: spoken at the end of the turn
        dev_.error_beep();
        sel.kind = nullptr;
        return;
    }
    sel.length = len;
    // A location that holds only FN2 and a function runs that function and outputs nothing.
    if (len == 2 && sel.message[0] == FN2 && run_key_functions) {
        int fn = sel.message[1];
        dev_.buffers->buffer_free(&sel.message);
        sel.length = 0;
        run_function(fn, 1);
        reset_switches();
        return;
    }
    sel.page_text = true;
    last.source = 0;
    last.state = 2;
}

// ---- output ---------------------------------------------------------------------

void MainLoop::window_append(const char* text, size_t n) {
    // Before a character would push the window past MSG_WINDOW_MAX, the oldest MSG_WINDOW_DROP
    // characters are dropped. The undo mark moves with them: it clamps at 0 and stays at -1 when
    // there is none.
    for (size_t i = 0; i < n; ++i) {
        if (window_.size() + 1 > static_cast<size_t>(MSG_WINDOW_MAX)) {
            window_.erase(0, MSG_WINDOW_DROP);
            if (last.undo_mark > MSG_WINDOW_DROP) last.undo_mark -= MSG_WINDOW_DROP;
            else if (last.undo_mark >= 0) last.undo_mark = 0;
        }
        window_ += text[i];
    }
    window_changed = true;
}

// Goes through window_append(), so the length cap applies to the whole new text.
void MainLoop::window_set(const std::string& text) {
    window_.clear();
    window_append(text.data(), text.size());
    window_changed = true;
}

void MainLoop::flush_window_batch(std::string& batch) {
    if (batch.empty()) return;
    window_append(batch.data(), batch.size());
    batch.clear();
}

void MainLoop::send_serial_batch(std::string& batch) {
    if (batch.empty()) return;
    output_send(batch);
    batch.clear();
}

// The rest of the current message, up to its first zero byte or its end. It is nullptr with n = 0
// when nothing is left.
const unsigned char* MainLoop::current_rest(int* n) const {
    if (!current_ || current_pos_ >= current_len_) {
        *n = 0;
        return nullptr;
    }
    // The slot is zero-terminated; the rest ends at the first zero byte.
    int len = 0;
    while (current_pos_ + len < current_len_ && current_[current_pos_ + len]) ++len;
    *n = len;
    return current_.get() + current_pos_;
}

// Clamped to the message length, so skipping past the end leaves nothing to read.
void MainLoop::current_skip(int n) {
    if (!current_ || n <= 0) return;
    current_pos_ = std::min(current_len_, current_pos_ + n);
}

void MainLoop::window_truncate(size_t n) {
    if (n >= window_.size()) return;
    window_.resize(n);
    // An undo mark past the new end is pulled back to it, so a take-back never grows the window.
    if (last.undo_mark > static_cast<int>(n)) last.undo_mark = static_cast<int>(n);
    window_changed = true;
}

void MainLoop::drop_current_message() {
    current_.reset();
    current_len_ = current_pos_ = 0;
}

// Copies the message into an owned array one byte longer, which is left zero. The readers stop
// there, even when the given message has no terminator.
void MainLoop::set_current(const unsigned char* message, int length) {
    if (length < 0) length = 0;
    // Zero-terminated: the readers stop at the first zero byte.
    current_ = std::make_unique<unsigned char[]>(static_cast<size_t>(length) + 1);
    if (length) std::memcpy(current_.get(), message, static_cast<size_t>(length));
    current_len_ = length;
    current_pos_ = 0;
}

// Reads the message from the current-message slot, so a function it runs can read or skip the rest
// through current_rest() and current_skip().
void MainLoop::output_message(const unsigned char* message, int length, int flag) {
    Seams& s = dev_.seams;
    unsigned char* logbuf = dev_.buffers->buffer_get(3, BUF256);
    // A function of the message may wait, and the shutdown unwinds from there.
    ScopeExit free_log([&] { dev_.buffers->buffer_free(&logbuf); });
    int loglen = 0;
    std::string batch, serial;
    batch.reserve(BUF256);
    std::string shown;  // what reaches the message window, for the host's output line

    drop_current_message();
    // The window length before this message is the point take_text_back() returns to.
    last.undo_mark = static_cast<int>(window_.size());
    if (s.clear_speech_history_index) s.clear_speech_history_index();
    if (length < 0) length = 0;
    set_current(message, length);
    const bool logging = dev_.log && dev_.log->enabled();

    // Stops at the end, at a zero byte, or when a function dropped the slot.
    while (current_ && current_pos_ < current_len_ && current_[current_pos_]) {
        Element e = read_element(current_.get() + current_pos_, static_cast<size_t>(current_len_ - current_pos_));
        current_pos_ += e.length;
        if (e.ch < 0) {
            // The characters before a function reach the window and the output file before the
            // function runs. The function may change the window or the switches for the characters
            // after it.
            flush_window_batch(batch);
            send_serial_batch(serial);
            if (!LT_CHECK(dev_, e.function != 0)) continue;
            std::memcpy(sel.params, e.params, sizeof sel.params);
            std::strcpy(sel.text, e.has_text ? e.text : "");
            run_function(e.function, 1);
            continue;
        }
        // map_char() may drop a character by returning a negative value.
        int ch = s.map_char ? s.map_char(e.ch) : e.ch;
        if (ch < 0) continue;
        // sw_text governs the window, the host's copy and the log. In the host's copy a run of
        // line breaks becomes one space, and the copy stops growing at 4096 characters.
        if (sw_text) {
            batch += static_cast<char>(ch);
            if (ch == '\r' || ch == '\n') {
                if (shown.empty() || shown.back() != ' ') shown += ' ';
            } else if (shown.size() < 4096) {
                shown += static_cast<char>(ch);
            }
            // The log keeps at most 255 characters of a message, which fits in the BUF256 buffer.
            if (logging && loglen < 255) logbuf[loglen++] = static_cast<unsigned char>(ch);
        }
        if (dev_.status.Output && sw_serial) serial += static_cast<char>(ch);
        // Flushes in chunks: 252 characters for the window and 60 for the output file.
        if (batch.size() >= 252) flush_window_batch(batch);
        if (serial.size() >= 60) send_serial_batch(serial);
    }
    flush_window_batch(batch);
    send_serial_batch(serial);
    drop_current_message();
    // Every per-selection switch goes back to its setting, the serial one too,
    // so a changed Output setting holds for the next message.
    reset_switches();

    LT_CHECK(dev_, loglen < BUF256);
    std::string logtext(reinterpret_cast<char*>(logbuf), static_cast<size_t>(loglen));
    for (char& c : logtext)
        if (c == '\r' || c == '\n') c = ' ';
    if (logging) dev_.log->log_output(logtext, sel.kind ? sel.kind : kKindNone, speech.type != 0);
    // Every output is observed by the host (the headless runner prints it):
    // the characters as the message window received them, after the keyboard
    // state and without what the markers kept off the window.
    (void)flag;
    // flag takes no part here. outputs counts every call, including one whose message had only
    // functions.
    ++outputs;
    dev_.host.on_output(sel.kind ? sel.kind : kKindNone, shown);
}

int MainLoop::output_send(const std::string& text_in) {
    // Returns 0 with no output file, when the path cannot be mapped, or when the file cannot be
    // opened. Otherwise it returns 1 once any byte is written.
    if (output_file.empty()) return 0;
    std::filesystem::path p = dev_.paths.map_for_write(output_file);
    if (p.empty()) return 0;
    FILE* f = std::fopen(p.c_str(), "ab");
    if (!f) {
        // After a failed open, map_for_write() is called for six numbered paths under VocabReview,
        // and the open is tried once more.
        for (int i = 1; i <= 6; ++i) dev_.paths.map_for_write(".\\VocabReview\\" + std::to_string(i) + "\\x");
        f = std::fopen(p.c_str(), "ab");
        if (!f) return 0;
    }
    std::string text = text_in;
    // A batch that starts with a line break is written as a single "\r\n". In other batches, bytes
    // 171 and 187 become '<' and '>'.
    if (!text.empty() && (text[0] == '\r' || text[0] == '\n')) {
        text = "\r\n";
    } else {
        for (char& c : text) {
            if (static_cast<unsigned char>(c) == 171) c = '<';
            else if (static_cast<unsigned char>(c) == 187) c = '>';
        }
    }
    size_t w = std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return w > 0 ? 1 : 0;
}

// Takes back one message only. The mark becomes -1, so a second call changes nothing until the
// next output sets it again. While an editor is open, the editor does the take-back instead.
void MainLoop::take_text_back() {
    if (dev_.seams.editor_open && dev_.seams.editor_open()) {
        if (dev_.seams.editor_take_back) dev_.seams.editor_take_back();
        return;
    }
    if (last.undo_mark == -1) return;
    if (last.undo_mark < static_cast<int>(window_.size())) window_.resize(static_cast<size_t>(last.undo_mark));
    last.undo_mark = -1;
    window_changed = true;
}

void MainLoop::delete_last_selection() {
    Seams& s = dev_.seams;
    // After an icon selection, the text is taken back only in sequence state 2. The icon is
    // removed either way.
    if (last.source == 2) {
        if (s.sequence_state && s.sequence_state() == 2) take_text_back();
        if (s.remove_last_icon) s.remove_last_icon();
        return;
    }
    if (last.state == 2) {
        take_text_back();
        last.state = 0;
    } else if (dev_.status.SpCom == COMM_MODE) {
        if (s.remove_last_icon) s.remove_last_icon();
    }
}

// ---- message window -------------------------------------------------------------

void MainLoop::refresh_message_window() {
    // While the on-screen keyboard is open a caret shows where typing goes.
    const bool caret = dev_.seams.qwerty_open && dev_.seams.qwerty_open();
    // A change in whether the caret shows forces a redraw, even when the text is unchanged.
    if (caret != caret_shown_) window_changed = true;
    if (!window_changed) return;
    const int page = dev_.seams.current_page ? dev_.seams.current_page() : int(dev_.status.CrntPage);
    // With SpCom 0 on page 3 nothing is drawn. window_changed stays set, so the redraw happens on
    // a later call.
    if (dev_.status.SpCom == 0 && page == 3) return;
    window_changed = false;
    const bool wide = dev_.globals.WideScreen != 0;
    // Uses pixel widths when the seam gives them, otherwise 8 pixels a character. At that fallback
    // width a line holds 36 characters, or 44 on a wide screen.
    const int max_width = wide ? 359 : 288;
    const int box_height = 85 - 7;
    auto width = [&](const std::string& t) {
        return dev_.seams.message_text_width ? dev_.seams.message_text_width(t) : 8 * static_cast<int>(t.size());
    };
    // A box height of 78 with the default 16-pixel lines fits 4 lines, since 5 lines need 80.
    const int line_h = dev_.seams.message_line_height ? dev_.seams.message_line_height() : 16;

    // Break words wider than the box.
    size_t start = 0;
    while (start < window_.size()) {
        size_t end = window_.find_first_of(" \r\n", start);
        if (end == std::string::npos) end = window_.size();
        // A word wider than the box gets a "\r\n" put in at the last character that still fits. An
        // undo mark at or after the cut moves by the 2 inserted bytes.
        if (width(window_.substr(start, end - start)) > max_width) {
            size_t cut = start + 1;
            while (cut < end && width(window_.substr(start, cut - start + 1)) <= max_width) ++cut;
            window_.insert(cut, "\r\n");
            if (last.undo_mark >= static_cast<int>(cut)) last.undo_mark += 2;
            start = cut + 2;
            continue;
        }
        start = end + 1;
    }
    // Word-wrap into lines: returns the start offsets of the lines.
    auto wrap = [&](const std::string& t) {
        std::vector<size_t> lines{0};
        size_t line_start = 0, i = 0;
        while (i < t.size()) {
            if (t[i] == '\r' || t[i] == '\n') {
                size_t j = i + ((t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1);
                lines.push_back(line_start = i = j);
                continue;
            }
            size_t word_end = t.find_first_of(" \r\n", i);
            if (word_end == std::string::npos) word_end = t.size();
            // A word that would make the line too wide starts a new line, unless it is the line's
            // first word.
            if (word_end > line_start && width(t.substr(line_start, word_end - line_start)) > max_width &&
                i > line_start) {
                lines.push_back(line_start = i);
            }
            i = word_end;
            while (i < t.size() && t[i] == ' ') ++i;
        }
        return lines;
    };
    for (;;) {
        std::vector<size_t> lines = wrap(window_);
        // Scrolls by dropping the first wrapped line until the lines fit. A single line too tall
        // for the box is kept.
        if (static_cast<int>(lines.size()) * line_h <= box_height || lines.size() < 2) break;
        size_t drop = lines[1];
        window_.erase(0, drop);
        last.undo_mark = last.undo_mark < 0 ? last.undo_mark : std::max(0, last.undo_mark - static_cast<int>(drop));
    }
    caret_shown_ = caret;
    // The caret is appended only to the drawn copy, so window_ and the undo mark are left
    // unchanged.
    if (dev_.seams.draw_message_window) dev_.seams.draw_message_window(caret ? window_ + "|" : window_, false);
}

// ---- the editors' reader ------------------------------------------------------

bool MainLoop::read_selection_for_editor(int flags) {
    Seams& s = dev_.seams;
    for (;;) {
        int key = static_cast<int16_t>(dev_.keys->get_key(flags));
        editor_key = key;
        if (key == KEY_TOOLS) {
            static const unsigned char tools[2] = {FN2, FN_GOTO_TOOLBOX};
            set_current(tools, 2);
            return true;
        }
        unsigned char* msg = nullptr;
        int len = 0;
        if (key == KEY_USER1 || key == KEY_USER2) {
            const std::string m = user_key_message(key == KEY_USER1 ? 1 : 2);
            if (m.empty()) continue;
            len = static_cast<int>(m.size());
            set_current(reinterpret_cast<const unsigned char*>(m.data()), len);
            return true;
        }
        if (key == 0 && dev_.keys->current_pc_key()) {
            const int pc = dev_.keys->current_pc_key();
            unsigned char buf[2];
            switch (pc) {
                case PC_BACKSPACE: buf[0] = FN2, buf[1] = FN_DELETE_CHARACTER; break;
                case PC_ENTER: buf[0] = FN2, buf[1] = FN_OK; break;
                case PC_ESC:
                    // Esc with Ctrl held types character 27. Without Ctrl it cancels.
                    if (dev_.keys->ctrl_held) buf[0] = 27, buf[1] = 0;
                    else buf[0] = FN2, buf[1] = FN_CANCEL;
                    break;
                case PC_F10: buf[0] = FN2, buf[1] = FN_GOTO_TOOLBOX; break;
                case PC_UP: buf[0] = FN2, buf[1] = FN_CURSOR_UP; break;
                case PC_LEFT: buf[0] = FN2, buf[1] = FN_CURSOR_LEFT; break;
                case PC_RIGHT: buf[0] = FN2, buf[1] = FN_CURSOR_RIGHT; break;
                case PC_DOWN: buf[0] = FN2, buf[1] = FN_CURSOR_DOWN; break;
                // Other PC keys type their low byte. Scan-code keys have a low byte of 0 and are
                // skipped by the next check.
                default: buf[0] = static_cast<unsigned char>(pc & 0xFF), buf[1] = 0; break;
            }
            if (buf[0] == 0) continue;
            // Two bytes are loaded when there is a function pair, otherwise the one character.
            int n = buf[1] || is_function_byte(buf[0]) ? 2 : 1;
            set_current(buf, n);
            return true;
        }
        if (s.qwerty_open && s.qwerty_open() && s.qwerty_key) {
            int ch = 0, fn = 0;
            LT_CHECK(dev_, key < 128);
            if (!s.qwerty_key(key, &ch, &fn)) continue;
            // A function key of the keyboard has no character (ch < 0).
            if (ch < 0) {
                const unsigned char q[2] = {FN2, static_cast<unsigned char>(fn)};
                set_current(q, 2);
            } else {
                const unsigned char q[1] = {static_cast<unsigned char>(ch)};
                set_current(q, 1);
            }
            return true;
        }
        // A device key: resolved as the main loop does.
        sel.message = nullptr;
        sel.length = 0;
        sel.key = static_cast<int16_t>(key);
        handle_device_key(key);
        msg = sel.message;
        len = sel.length;
        sel.message = nullptr;
        if (!msg || len <= 0) {
            if (msg) dev_.buffers->buffer_free(&msg);
            // A two-byte function from the key has already run inside handle_device_key().
            // sel.function is cleared and the wait goes on.
            if (sel.function) {
                // The key ran a function directly (contents of two bytes).
                sel.function = 0;
            }
            continue;
        }
        set_current(msg, len);
        dev_.buffers->buffer_free(&msg);
        return true;
    }
}

// Mode 1 returns every function. In any other mode, only functions in the zero-terminated accepted
// list are returned, and others beep and are skipped. Only mode 2 passes characters through
// map_char(). An empty result is returned once the device quits.
CharOrFunction MainLoop::next_char_or_function(int mode, const int* accepted, bool accept_tools) {
    // 0x5A accepts Tools, both user keys and PC keys. 0x40 accepts PC keys only.
    const int flags = accept_tools ? 0x5A : 0x40;
    for (;;) {
        if (!current_ || current_pos_ >= current_len_ || !current_[current_pos_]) {
            drop_current_message();
            if (dev_.quit) return {};
            read_selection_for_editor(flags);
            continue;
        }
        Element e = read_element(current_.get() + current_pos_, static_cast<size_t>(current_len_ - current_pos_));
        current_pos_ += e.length;
        if (e.ch >= 0) {
            CharOrFunction r;
            r.ch = mode == 2 && dev_.seams.map_char ? dev_.seams.map_char(e.ch) : e.ch;
            if (r.ch < 0) continue;
            return r;
        }
        // The function's parameters and text are left in sel for the caller to read.
        std::memcpy(sel.params, e.params, sizeof sel.params);
        std::strcpy(sel.text, e.has_text ? e.text : "");
        if (mode == 1) return CharOrFunction{-1, e.function};
        bool listed = false;
        for (const int* f = accepted; f && *f; ++f)
            if (*f == e.function) listed = true;
        if (listed) return CharOrFunction{-1, e.function};
        dev_.error_beep();
    }
}

}  // namespace lt
