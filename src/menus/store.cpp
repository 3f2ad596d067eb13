// Storing icon-sequence messages on the device: STORE-CORE and EDIT-CORE with
// their store screen, ERASE-CORE, and the message editor that types a message
// with its functions.
#include <algorithm>
#include <cstring>

#include "core/check.h"
#include "core/buffers.h"
#include "core/device.h"
#include "core/scope_exit.h"
#include "screen/fonts.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "menus/menu.h"
#include "screen/editor.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/display_text.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "core/texts.h"
#include "mti/transfer.h"

namespace lt {

namespace {

// Host box text is one line, so CR and LF become spaces.
std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

constexpr int STORE_MAX_MESSAGE = 8149;  // what the message editor takes of the 8192-byte buffer
// Icon i of the store screen sits at x = 8 + i * 74.
constexpr int SEQUENCE_CELL = 74;

bool transfer_busy(Device& dev) {
    // The store and erase functions call this at their start and again before changing the
    // database, so a transfer that begins while a menu is shown stops the change.
    if (dev.transfer->doing_mti) {
        dev.error_beep();
        if (dev.functions) dev.functions->show_notice(dev.txt(_BUSYMTI96));
        return true;
    }
    return false;
}

// A function code with an optional "(name)" argument.
std::string function_code(int number, const std::string& arg = {}) {
    // The code is the FN2 byte, then the function number as one byte, then "(arg)" with arg cut to
    // FN_ARG_REACH - 4 characters. Function numbers up to 250 fit in the byte.
    std::string s;
    s += char(FN2);
    s += char(number);
    if (!arg.empty()) s += "(" + arg.substr(0, FN_ARG_REACH - 4) + ")";
    return s;
}

// The key labels of a sequence, each followed by a space (at most 64 characters).
std::string sequence_names(Device& dev, const uint8_t* icons, int n) {
    std::string names;
    for (int i = 0; i < n; ++i) {
        const CKey* k = key_of_icon(dev, icons[i]);
        // A key with an empty label, or an icon with no key, is named by its icon number.
        names += k && k->Label.c_str()[0] ? std::string(k->Label.c_str()) : std::to_string(icons[i]);
        names += ' ';
    }
    if (names.size() > 64) names.resize(64);
    return names;
}

}  // namespace

// ---- the message editor -------------------------------------------------------------------

bool Menus::edit_message_text(int max_len, std::string& buffer, const std::string& title, bool allow_functions) {
    // With no editor factory, screen or main loop, returns false and leaves the buffer unchanged.
    // A buffer longer than max_len is cut after a failed check.
    if (!dev_.editors || !dev_.screen || !dev_.loop) return false;
    if (!LT_CHECK(dev_, int(buffer.size()) <= max_len && "x <= iMaxLen")) buffer.resize(size_t(std::max(0, max_len)));
    // Cancel gives the text back whole, however long it is.
    const std::string kept = buffer;
    Screen& s = *dev_.screen;
    const bool outer_in = in_menu_;
    // Cleared while editing, then put back by `restore` on every exit, including the early return
    // when the editor cannot be created.
    in_menu_ = false;
    dev_.host.on_menu({});
    ScopeExit restore{[&] {
        in_menu_ = outer_in;
        if (s.keyboard_open()) s.close_keyboard();
    }};
    s.open_keyboard(1);
    {
        Screen::Context ctx(s);
        // The title gets a band 44 pixels high with a 4-pixel margin, cut to MAX_MENU_MSG
        // characters.
        const QRect area(4, 4, s.width() - 8, 44);
        s.fill_rect(area.left(), area.top(), area.right(), area.bottom(), PAL_BACKGROUND);
        s.draw_text(PAL_BACKGROUND, PAL_BLACK, 2, title.substr(0, MAX_MENU_MSG), area,
                    DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    }
    dev_.host.on_box(one_line(title));
    Editor* e = dev_.editors->create(EDITOR_ENTRY, max_len, std::string_view(buffer));
    if (!e) return false;
    e->redraw(true);

    // Inserts message bytes (characters and function codes) when they fit.
    auto insert = [&](const std::string& bytes) {
        // A whole insertion is refused when it does not fit. Example: max_len 10 with 9 bytes used
        // refuses the two-byte "\r\n" and beeps.
        if (e->text_length() + int(bytes.size()) > max_len) {
            dev_.error_beep();
            return;
        }
        // Characters go in as they are; function codes become their tokens.
        if (!bytes.empty() && is_function_byte(static_cast<unsigned char>(bytes[0]))) e->add_message_text(bytes);
        else e->insert_text(bytes);
    };
    // A function chosen with its argument.
    auto insert_linked = [&](int function) {
        if (function == FN_SET_ACTIVITY) {
            const int a = choose_activity(t(_ACTLIST343));
            char name[LABEL_BUF + 1] = {};
            // Inserts nothing when no activity is chosen or its header gives no name. The redraw
            // after the choice follows in every case, because the chooser drew over the editor.
            if (a >= 0 && dev_.activities->activity_header(a, nullptr, nullptr, nullptr, name) > 0)
                insert(function_code(function, name));
        } else {
            const int p = choose_page(t(_SELPAGE131));
            if (p >= 0) insert(function_code(function, dev_.pages->page_name(p)));
        }
        e->redraw(true);
    };
    auto insert_tool = [&] {
        std::vector<std::string> names;
        std::vector<int> numbers;
        // Scans function numbers 1 to 250 and skips null, empty and "UNKNOWN" names. `numbers`
        // runs parallel to `names`, so the chosen index maps back to its function.
        for (int f = 1; f <= 250; ++f) {
            const char* n = KeyFunctions::function_name(f, dev_.texts->language());
            if (!n || !*n || std::strcmp(n, "UNKNOWN") == 0) continue;
            names.emplace_back(n);
            numbers.push_back(f);
        }
        const int i = choose_item(t(_INSTOOL342), names);
        if (i < 0) {
            e->redraw(true);
            return;
        }
        const int f = numbers[size_t(i)];
        // Page and activity functions need a named argument, so they go through the chooser.
        if (f == FN_SET_PAGE || f == FN_SET_PAGE_TEMPORARY || f == FN_SET_ACTIVITY) insert_linked(f);
        else {
            insert(function_code(f));
            e->redraw(true);
        }
    };

    bool ok = false;
    for (;;) {
        // When dev_.quit is set, the loop ends with ok false, so the kept text is restored.
        const CharOrFunction c = dev_.loop->next_char_or_function(1, nullptr, true);
        if (dev_.quit) break;
        const int key = dev_.loop->editor_key;
        if (c.ch >= 0) {
            // map_char can turn a key into nothing (negative), which is skipped. Enter stores
            // "\r\n" and a bare '\n' is dropped, so typed line ends are always CRLF pairs.
            const int ch = dev_.functions->map_char(c.ch);
            if (ch < 0) continue;
            if (ch == '\r') insert("\r\n");
            else if (ch == '\n') continue;
            else insert(std::string(1, char(ch)));
            continue;
        }
        // The User keys carry functions of their own here.
        if (key == KEY_USER1 || key == KEY_USER2) {
            // The key's own message is dropped before the User key acts.
            dev_.loop->drop_current_message();
            if (!allow_functions) dev_.error_beep();
            else if (key == KEY_USER1) insert_linked(FN_SET_ACTIVITY);
            else insert_tool();
            continue;
        }
        const int f = c.function;
        if (f == FN_OK || f == FN_CANCEL) {
            ok = f == FN_OK;
            break;
        }
        switch (f) {
            case 3:
            case 4:
                // Function 3 reopens the keyboard as 2 and function 4 as 1. The editor frame is
                // then drawn again on top.
                s.open_keyboard(f == 3 ? 2 : 1);
                e->invalidate_frame();
                e->redraw(true);
                break;
            case FN_INSERT_TOOL:
                if (allow_functions) insert_tool();
                else dev_.error_beep();
                break;
            case FN_GOTO_TOOLBOX:  // the Tools key: a link to a page
                if (!allow_functions) {
                    dev_.error_beep();
                    break;
                }
                dev_.loop->drop_current_message();
                insert_linked(ask(t(_TMPLINK298)) ? FN_SET_PAGE_TEMPORARY : FN_SET_PAGE);
                break;
            case FN_SHIFT:
            case FN_CTRL:
            case FN_CAPS_LOCK:
            default:
                // Shift, Ctrl, Caps Lock and every other function run as ordinary key functions
                // with argument 0.
                dev_.functions->run_function(f, 0);
                break;
        }
    }
    if (ok) {
        std::string text = e->stored_text();
        // The stored text is checked against max_len again and cut after a failed check.
        if (!LT_CHECK(dev_, int(text.size()) <= max_len && "retval <= iMaxLen")) text.resize(size_t(max_len));
        buffer = text;
    } else {
        buffer = kept;
    }
    dev_.loop->drop_current_message();
    dev_.editors->close(e);
    // restore runs now, not at scope end, so in_menu_ has its outer value when choosing between
    // redrawing the menu and redrawing the whole screen.
    restore.now();
    if (items_ && in_menu_) draw_menu();
    else dev_.screen->redraw_all();
    return ok;
}

// ---- STORE-CORE and EDIT-CORE ----------------------------------------------------------------

// Entering a sequence shows the icon keyboard: afterwards the screen goes back
// to the mode and page it showed (the toolbox page of a page-mode area).
std::function<void()> Menus::keep_screen() {
    // Records the page and mode at the call. The returned action resets the entered sequence,
    // restores the mode, and goes back to the page unless in COMM_MODE. It holds the Device by
    // reference.
    Device& d = dev_;
    const int page = d.pages->current_page();
    const int mode = d.status.SpCom;
    return [&d, page, mode] {
        d.sequence->reset_sequence(1, 0);
        if (d.status.SpCom != mode) d.status.SpCom.Set(mode);
        if (mode != COMM_MODE && d.pages->current_page() != page) d.pages->PageGo(page, true);
        d.screen->redraw_all();
        d.activities->redraw_activity_row();
    };
}

namespace {

// This is the working copy of one stored record. `found` holds the DbFind match bits. `flag`
// becomes 1 when a recording is made or synthesised and 0 when one is removed. The two bools say
// whether a temporary recording waits to be moved in or the old recording is to be deleted on
// save.
struct StoreRecord {
    uint8_t sequence[DB_MAX_ICONS] = {};
    int length = 0;
    int found = 0;
    std::string message;
    char icon[ICON_BUF] = {};
    char label[LABEL_BUF] = {};
    int flag = 0;
    int colour = 0;
    bool new_recording = false;
    bool remove_recording = false;
};

}  // namespace

// A given sequence is used when one is passed; otherwise the user enters one. Either way it is cut
// to DB_MAX_ICONS. Editing needs an exact stored match.
void Menus::store_core(int edit, const uint8_t* given, int given_length) {
    if (refused_in_random_test()) return;
    Device& d = dev_;
    if (transfer_busy(d)) return;
    IconSequence& q = *d.sequence;
    ScopeExit restore{keep_screen()};

    StoreRecord r;
    if (given && given_length > 0) {
        r.length = std::min(given_length, DB_MAX_ICONS);
        std::memcpy(r.sequence, given, size_t(r.length));
    } else {
        if (q.enter_sequence(FN_OK, d.txt(edit ? _EDITP323 : _STOREP322)) == ENTER_CANCELLED || d.quit) return;
        r.length = std::min(q.length(), DB_MAX_ICONS);
        std::memcpy(r.sequence, q.icons(), size_t(r.length));
    }
    if (r.length <= 0) {
        d.error_beep();
        return;
    }

    Database& db = *d.db;
    r.found = db.DbFind(DB_AREA_SEMACODE, r.sequence, r.length);
    const bool stored = (r.found & DB_MATCH_EXACT) != 0;
    if (edit && !stored) {
        d.error_beep();
        return;
    }
    // A new sequence must neither hide nor be hidden by a stored one. A stored
    // sequence keeps its place: changing its message hides nothing new (the
    // stock vocabularies end such sequences with the say-it key).
    bool hides = !stored && (r.found & DB_MATCH_PREFIX) != 0;
    for (int i = 1; i < r.length && !hides && !stored; ++i)
        hides = (db.DbFind(DB_AREA_SEMACODE, r.sequence, i) & DB_MATCH_EXACT) != 0;
    if (hides) {
        d.error_beep();
        d.functions->show_notice(d.txt(_HIDESEQ93));
        return;
    }
    if (stored) {
        unsigned char* msg = nullptr;
        // The database hands back an allocated copy of the message, which is freed here after
        // copying.
        const int n = db.DbGetBytes(DB_AREA_SEMACODE, r.sequence, r.length, &msg, r.icon, r.label, &r.flag, &r.colour);
        LT_CHECK(d, n >= 0 && "len >= 0");
        if (msg && n > 0) r.message.assign(reinterpret_cast<const char*>(msg), size_t(n));
        if (msg) d.buffers->buffer_free(&msg);
    } else {
        const CKey* k = key_of_icon(d, r.sequence[r.length - 1]);
        // A new sequence takes the colour of its last icon's key, capped at KEY_COLOURS - 1.
        r.colour = k ? std::min(int(k->Color), KEY_COLOURS - 1) : 0;
    }
    if (int(r.message.size()) > STORE_MAX_MESSAGE) r.message.resize(STORE_MAX_MESSAGE);
    // `before` serves three uses: detecting changes on Cancel, restoring the record when saving
    // fails, and deciding which recordings to delete.
    const StoreRecord before = r;
    bool save = false;

    // The store screen: the sequence's icons, the key being defined, and the items that edit it.
    std::vector<MenuItem> items;
    auto message_line = [&] {
        char shown[MAX_MENU_MSG - 40];
        message_display_text(d, reinterpret_cast<const unsigned char*>(r.message.data()), r.message.size(), shown,
                             int(sizeof shown), DISPLAY_ANGLES);
        return std::string(shown);
    };
    auto title = [&] { return t(_STMNU328) + "\n" + message_line(); };
    int defined = -1;
    // Copies the icon, label and colour onto the key being defined. It shows a picture only when
    // an icon name is set.
    auto show_defined = [&](bool draw) {
        MenuItem& m = items[size_t(defined)];
        m.icon = r.icon;
        m.picture = r.icon[0] ? 1 : 0;
        m.caption = r.label;
        m.key_colour = r.colour;
        if (draw) refresh();
    };
    // One face key per icon, in a row at y 110. The keys only display the sequence, so pressing
    // one beeps.
    for (int i = 0; i < r.length; ++i) {
        const CKey* k = key_of_icon(d, r.sequence[i]);
        MenuItem m;
        m.keytype = SM_FACE_KEY;
        m.x = 8 + i * SEQUENCE_CELL;
        m.xw = m.x;
        m.y = m.yw = 110;
        m.picture = k && k->IconName.c_str()[0] ? 1 : 0;
        m.icon = k ? k->IconName.c_str() : "";
        m.caption = k ? k->Label.c_str() : std::to_string(r.sequence[i]);
        m.key_colour = k ? std::min(int(k->Color), KEY_COLOURS - 1) : 0;
        m.opt_fn = [this](int, int) { dev_.error_beep(); };
        items.push_back(std::move(m));
    }
    {
        MenuItem m;  // the key being defined
        m.keytype = SM_FACE_KEY;
        // The key sits after six cells: x = 8 + 6 * 74 + 20 = 472, spanning 160 pixels to 632.
        m.x = 8 + 6 * SEQUENCE_CELL + 20;
        m.xw = m.x + 160;
        m.y = m.yw = 110;
        m.opt_fn = [this](int, int) { dev_.error_beep(); };
        defined = int(items.size());
        items.push_back(std::move(m));
    }
    // Functions are allowed in the message. The title is shown again afterwards so its message
    // line matches the edit.
    items.push_back(action_item(t(_EDMSG334), [&] {
        edit_message_text(STORE_MAX_MESSAGE, r.message, t(_KEDMSG315), true);
        prompt(title());
        refresh();
    }));
    items.back().pos = menu_pos(2, 0);
    items.push_back(action_item(t(_KICON308), [&] {
        std::string name = r.icon;
        if (choose_icon(name)) std::snprintf(r.icon, sizeof r.icon, "%s", name.c_str());
        show_defined(true);
    }));
    items.back().pos = menu_pos(2, 3);
    items.back().keytype = SM_WIDE_KEY;
    items.push_back(action_item(t(_KLABEL309), [&] {
        std::string label = r.label;
        if (spell(t(_KSPLLBL314), label, LABELLEN)) std::snprintf(r.label, sizeof r.label, "%s", label.c_str());
        show_defined(true);
    }));
    items.back().pos = menu_pos(2, 5);
    items.back().keytype = SM_WIDE_KEY;
    items.push_back(action_item(t(_KCOLOR310), [&] {
        int c = r.colour;
        if (choose_colour(c)) r.colour = c;
        show_defined(true);
    }));
    items.back().pos = menu_pos(2, 7);
    items.back().keytype = SM_WIDE_KEY;
    items.push_back(action_item(t(_STRECM330), [&] {
        // A successful recording waits under a temporary code until the save and cancels any
        // pending removal.
        if (record_item(r.sequence, r.length, 'M')) {
            r.new_recording = true;
            r.remove_recording = false;
            r.flag = 1;
        }
        prompt(title());
        refresh();
    }));
    items.back().pos = menu_pos(3, 0);
    items.back().keytype = SM_WIDE_KEY;
    items.push_back(action_item(t(_STRMREC331), [&] {
        // Beeps when there is neither a stored nor a pending recording. Otherwise the removal is
        // only marked, and nothing is deleted before the save.
        if (!r.flag && !r.new_recording) {
            dev_.error_beep();
            return;
        }
        r.flag = 0;
        r.new_recording = false;
        r.remove_recording = true;
    }));
    items.back().pos = menu_pos(3, 2);
    items.back().keytype = SM_WIDE_KEY;
    items.push_back(action_item(t(_SYNTHREC2022), [&] {
        if (synthesize_item(r.message)) {
            r.new_recording = true;
            r.remove_recording = false;
            r.flag = 1;
        }
        refresh();
    }));
    items.back().pos = menu_pos(3, 4);
    items.push_back(cancel_item([&](int, int) {
        // Any difference from `before`, or any recording action, counts as a change. Cancel then
        // asks whether to save instead.
        const bool changed = r.message != before.message || std::strcmp(r.icon, before.icon) != 0 ||
                             std::strcmp(r.label, before.label) != 0 || r.colour != before.colour ||
                             r.new_recording || r.remove_recording;
        if (changed && ask(t(_STCHG333))) save = true;
        leave();
    }, 4, 6));
    items.push_back(ok_item([&](int, int) {
        save = true;
        leave();
    }, 4, 7));
    // The OK key is drawn with the save text rather than the usual label.
    items.back().label = -1;
    items.back().text1 = _STSAVE329;
    show_defined(false);
    run_menu(items, title());

    // Not saving drops the pending temporary recording so that none is left behind.
    if (!save || d.quit || transfer_busy(d)) {
        if (r.new_recording) drop_new_recording();
        return;
    }
    // A recording that still says the old message goes when the user says so.
    if (r.flag && !r.new_recording && r.message != before.message && ask(t(dev_.host.auto_recordings() ? _RECOLD2026 : _RECDELQ359))) {
        r.flag = 0;
        r.remove_recording = true;
    }
    // Saving: the old record goes, the new one takes its place; when the new one
    // does not fit the old one is put back and nothing has changed.
    if (stored) {
        // The old record is deleted before adding, so the new one takes its place under the same
        // sequence.
        const int result = db.DbDelete(DB_AREA_SEMACODE, r.sequence, r.length);
        LT_CHECK(d, result == DB_OK && "result == DB_OK");
    }
    // An empty message with no recording is not added again, so the stored sequence ends up
    // erased.
    const bool keep = !r.message.empty() || r.flag;
    int result = DB_OK;
    if (keep) {
        // A new sequence keeps `flag` only with a new recording. auto_recording may then supply a
        // recording when there is none.
        if (r.flag && !r.new_recording && !stored) r.flag = 0;
        if (!r.flag && auto_recording(r.message)) {
            r.new_recording = true;
            r.flag = 1;
        }
        result = db.DbAdd(DB_AREA_SEMACODE, r.sequence, r.length, reinterpret_cast<const uint8_t*>(r.message.data()),
                          int(r.message.size()), r.icon, r.label, r.flag, r.colour);
    }
    // When adding fails, the old record is put back from `before`, so the database is as it was.
    if (result != DB_OK) {
        if (stored)
            db.DbAdd(DB_AREA_SEMACODE, r.sequence, r.length, reinterpret_cast<const uint8_t*>(before.message.data()),
                     int(before.message.size()), before.icon, before.label, before.flag, before.colour);
        if (r.new_recording) drop_new_recording();
        d.error_beep();
        notify(t(_NOMEM91));
        return;
    }
    // A new recording replaces the old one under code 'M'. Otherwise the old recording goes when
    // the user removed it or the record itself was dropped.
    if (r.new_recording) {
        d.speech->delete_recording(r.sequence, r.length, 'M');
        d.speech->move_recording(PromptRecorder::TEMP_CODE, r.sequence, r.length, 'M');
    } else if ((r.remove_recording || !keep) && before.flag) {
        d.speech->delete_recording(r.sequence, r.length, 'M');
    }
}

// ---- ERASE-CORE -------------------------------------------------------------------------------

void Menus::erase_core() {
    if (refused_in_random_test()) return;
    Device& d = dev_;
    if (transfer_busy(d)) return;
    IconSequence& q = *d.sequence;
    ScopeExit restore{keep_screen()};
    if (q.enter_sequence(FN_OK, d.txt(_ERASEP324)) == ENTER_CANCELLED || d.quit) return;
    uint8_t seq[DB_MAX_ICONS];
    const int n = std::min(q.length(), DB_MAX_ICONS);
    std::memcpy(seq, q.icons(), size_t(n));
    // An empty sequence, or one that is not exactly stored, only gets a notice.
    if (n <= 0 || !(d.db->DbFind(DB_AREA_SEMACODE, seq, n) & DB_MATCH_EXACT)) {
        d.error_beep();
        d.functions->show_notice(d.txt(_NOTSTOR327));
        return;
    }
    // The question names each key of the sequence and is cut to MAX_MENU_MSG before it is asked.
    const std::string question = t(_ERASEA325) + " " + sequence_names(d, seq, n) + t(_ERASEB326);
    if (!ask(question.substr(0, MAX_MENU_MSG)) || transfer_busy(d)) return;
    d.db->DbDelete(DB_AREA_SEMACODE, seq, n);
    d.speech->delete_recording(seq, n, 'M');
}

}  // namespace lt
