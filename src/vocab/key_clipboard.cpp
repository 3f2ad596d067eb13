// The key context commands and the key clipboard of KeyFunctions: copying,
// cutting and pasting a key's whole record between icon keys, icon sequences,
// activity keys and page locations, and taking the last paste back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/paths.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "screen/screen.h"

namespace lt {

namespace {

// The database area and key of a key address (false for an icon key).
bool db_place(const KeyAddress& a, int* area, const uint8_t** key, int* len) {
    // Sequence keys are length-prefixed: bytes[0] counts the icons that follow, so the database
    // key skips that count byte. Activity addresses use all 4 bytes and page addresses all 3. Icon
    // keys and empty addresses return false because they are not database records.
    switch (a.kind) {
        case KeyKind::Sequence:
            *area = DB_AREA_SEMACODE;
            *key = a.bytes + 1;
            *len = a.bytes[0];
            return true;
        case KeyKind::Activity:
            *area = DB_AREA_ACT;
            *key = a.bytes;
            *len = 4;
            return true;
        case KeyKind::Page:
            *area = DB_AREA_PAGE;
            *key = a.bytes;
            *len = 3;
            return true;
        default:
            return false;
    }
}

// Recording type of a key kind (0: none).
char recording_type(KeyKind k) {
    // The letter is passed to the speech file naming in recording_path. A result of 0 means the
    // kind has no recording file, which write_key treats as a recording that cannot be carried.
    switch (k) {
        case KeyKind::Sequence: return 'M';
        case KeyKind::Activity: return 'A';
        case KeyKind::Page: return 'P';
        default: return 0;
    }
}

// Copies a name into a fixed field, cut to fit.
template <size_t N>
void set_name(char (&dst)[N], const char* src) {
    // The length is capped at N-1 so the terminator always fits. For example, with N = 33 a
    // 40-character name keeps its first 32 characters.
    size_t n = std::strlen(src);
    if (n > N - 1) n = N - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// This is the size cap handed to read_file, because read_recording loads the whole file into
// memory at once.
constexpr size_t RECORDING_MAX = 64u << 20;  // a recorded message is read whole


// Every field except rgb_colour is compared, the recording bytes included. KC_SETUP uses this to
// tell whether the setup changed the key at all.
bool same_record(const KeyRecord& a, const KeyRecord& b) {
    return a.exists == b.exists && a.message == b.message && std::strcmp(a.icon, b.icon) == 0 &&
           std::strcmp(a.label, b.label) == 0 && a.flag == b.flag && a.colour == b.colour &&
           a.recording == b.recording;
}

}  // namespace

void KeyFunctions::key_context_command(int command) {
    // context_key is taken and reset to -1 before dispatch. A later command with no key from the
    // context therefore falls through to the pick_key prompt.
    dev_.LastPcCommand = command;
    dev_.keys->clear_current_pc_key();
    int key = context_key;
    context_key = -1;
    switch (command) {
        case KC_SETUP: {
            if (!hooks.setup_key) {
                unavailable();
                break;
            }
            // What the key held before is kept for Undo when the setup changed it.
            const KeyAddress a = resolve_key(key, false);
            // The Undo is built before the setup hook runs, so previous holds the record as it was
            // before. It replaces undo_ only when the record differs afterwards, so a setup that
            // changed nothing leaves the earlier undo in place.
            Undo before;
            before.target = a;
            if (a.kind != KeyKind::None) read_key(a, before.previous);
            hooks.setup_key(key);
            if (a.kind != KeyKind::None) {
                KeyRecord after;
                read_key(a, after);
                if (!same_record(before.previous, after)) {
                    before.valid = true;
                    undo_ = std::move(before);
                }
            }
            break;
        }
        case KC_CUT:
            if (key < 0) key = pick_key(dev_.txt(_SELKCUT300));
            if (key >= 0) cut_key(key);
            break;
        case KC_COPY:
            if (key < 0) key = pick_key(dev_.txt(_SELKCPY299));
            if (key >= 0) copy_key(key);
            break;
        case KC_PASTE:
            // This is checked before prompting, so the user is never asked to pick a target when
            // there is nothing to paste.
            if (!clipboard_.full) {
                dev_.error_beep();
                show_notice(dev_.txt(_CLPEMP302));
                break;
            }
            if (key < 0) key = pick_key(dev_.txt(_SELKPST301));
            if (key >= 0) paste_key(key);
            break;
        case KC_UNDO_PASTE:
            undo_paste();
            break;
        default:
            break;
    }
}

int KeyFunctions::pick_key(const char* prompt) {
    dev_.screen->show_prompt(prompt, true);
    // picking_ is set only while get_key waits, so other code can tell that a key is being chosen
    // for a clipboard command.
    picking_ = true;
    // The cast to int16_t makes a code with bit 15 set negative. Callers treat any negative result
    // as no key.
    const int key = static_cast<int16_t>(dev_.keys->get_key(GK_ACCEPT_TOOLS | GK_ACCEPT_PC_KEYS));
    picking_ = false;
    dev_.screen->show_prompt(prompt, false);
    // Tools or a PC key (Esc) gives up.
    if (key == KEY_TOOLS || (key == 0 && dev_.keys->current_pc_key())) return -1;
    return key;
}

KeyAddress KeyFunctions::resolve_key(int code, bool for_paste) {
    // The current area is stored even in an empty address, so undo_paste can refuse an undo taken
    // in another area.
    KeyAddress a;
    a.area = dev_.globals.Area;
    if (code < 0 || code >= KEY_TOOLS) return a;
    if (dev_.screen->keyboard_open()) return a;
    const bool icon_mode = dev_.status.SpCom == COMM_MODE;
    const bool activity_key = code >= ACTIVITY_KEY_FIRST && code <= ACTIVITY_KEY_LAST;
    if (!icon_mode) {
        const int page = dev_.pages->current_page();
        // In page mode the toolbox page, activity keys, codes from 0xE0 up and the message window
        // have no page location to copy or paste.
        if (page == TOOLBOX_PAGE || activity_key || code >= 0xE0 || code == KEY_MESSAGE_WINDOW) return a;
        a.kind = KeyKind::Page;
        // The page number is split into its low 6 bits and the rest. Page 130, for example, gives
        // bytes 2 and 2, followed by the key code.
        a.bytes[0] = static_cast<uint8_t>(page & 0x3F);
        a.bytes[1] = static_cast<uint8_t>(page >> 6);
        a.bytes[2] = static_cast<uint8_t>(code);
        a.length = 3;
        return a;
    }
    if (activity_key) {
        Activities& acts = *dev_.activities;
        // When no temporary activity is shown and an activity is being chosen, the activity keys
        // list activities rather than holding keys of their own.
        if (!acts.temporary_shown() && dev_.status.GetActivity) return a;  // choose mode lists activities
        const Activities::Shown shown = acts.current_activity_and_frame();
        a.kind = KeyKind::Activity;
        a.bytes[0] = static_cast<uint8_t>(shown.activity & 0x3F);
        a.bytes[1] = static_cast<uint8_t>(shown.activity >> 6);
        a.bytes[2] = static_cast<uint8_t>(shown.frame);
        a.bytes[3] = static_cast<uint8_t>(code & 0x0F);
        a.length = 4;
        return a;
    }
    // Layout codes are row*16+column, so adding 16 for Locations 1 moves the key down one row.
    if (code > 72) return a;
    const int layout_code = dev_.status.Locations == 1 ? code + 16 : code;
    int icon = -1;
    std::string contents;
    if (!dev_.sequence->layout_key(layout_code, &icon, &contents)) return a;
    // A key with contents of its own is addressed by its layout position. Otherwise its icon
    // extends the icon sequence.
    if (!contents.empty()) {
        a.kind = KeyKind::IconKey;
        a.bytes[0] = static_cast<uint8_t>(layout_code);
        a.length = 1;
        return a;
    }
    // Icons outside a byte and the terminator, dead-end and mark icons cannot be part of a stored
    // sequence, so the address stays empty.
    if (icon < 0 || icon > 255 || icon == ICON_TERMINATOR || icon == ICON_DEAD_END || icon == ICON_MARK) return a;
    // The sequence in progress, or the theme prefix once the last sequence is
    // over, followed by the key's icon.
    IconSequence& q = *dev_.sequence;
    uint8_t base[DB_MAX_ICONS];
    int n;
    if (q.state() == SEQ_COMPLETE || q.state() == SEQ_DEAD_END) {
        n = q.theme_prefix(base);
    } else {
        n = q.length();
        std::memcpy(base, q.icons(), static_cast<size_t>(n));
    }
    // There must be room in the address for the key's icon after the base. For example, base {5,9}
    // and icon 12 give bytes {3,5,9,12} with a length of 4.
    if (n >= DB_MAX_ICONS) return a;
    a.kind = KeyKind::Sequence;
    a.bytes[0] = static_cast<uint8_t>(n + 1);
    std::memcpy(a.bytes + 1, base, static_cast<size_t>(n));
    a.bytes[n + 1] = static_cast<uint8_t>(icon);
    a.length = n + 2;
    (void)for_paste;
    return a;
}

bool KeyFunctions::read_key(const KeyAddress& a, KeyRecord& out) {
    // out is reset first, so any failed read leaves a record whose exists is false. undo_paste
    // relies on this to clear a key that held nothing.
    out = KeyRecord{};
    if (a.kind == KeyKind::IconKey) {
        const CKey* k = key_at_position(dev_, a.bytes[0]);
        if (!k) return false;
        const unsigned char* c = k->Contents.bytes();
        out.message.assign(c, c + k->Contents.length());
        set_name(out.icon, k->IconName.c_str());
        set_name(out.label, k->Label.c_str());
        out.colour = k->Color.value;
        // rgb_colour marks the colour as a layout colour. write_key stores such a colour only on
        // an icon key and writes 0 to the database instead.
        out.rgb_colour = true;
        out.exists = !out.message.empty();
        return out.exists;
    }
    int area = 0, len = 0;
    const uint8_t* key = nullptr;
    if (!db_place(a, &area, &key, &len)) return false;
    Database& db = *dev_.db;
    if (!(db.DbFind(area, key, len) & DB_MATCH_EXACT)) return false;
    unsigned char* msg = nullptr;
    const int n = db.DbGetBytes(area, key, len, &msg, out.icon, out.label, &out.flag, &out.colour);
    if (msg && n > 0) out.message.assign(msg, msg + n);
    // The message buffer comes from DbGetBytes and is given back through the device buffers once
    // it has been copied.
    if (msg) dev_.buffers->buffer_free(&msg);
    out.exists = true;
    if (out.flag) read_recording(a, out.recording);
    return true;
}

bool KeyFunctions::write_key(const KeyAddress& a, const KeyRecord& r) {
    // An empty message with no flag means the key is to be emptied rather than given a record.
    const bool clear = r.message.empty() && !r.flag;
    if (a.kind == KeyKind::IconKey) {
        CKey* k = key_at_position(dev_, a.bytes[0]);
        // The contents are a zero-terminated setting of 240 bytes.
        const bool fits = r.message.size() <= static_cast<size_t>(k ? k->Contents.MaxLen() : 0) &&
                          std::find(r.message.begin(), r.message.end(), 0) == r.message.end();
        if (!k || !fits) {
            dev_.error_beep();
            return false;
        }
        k->Contents.Set(r.message.data(), r.message.size());
        k->Label.Set(r.label);
        k->IconName.Set(r.icon);
        // The colour is copied only when it came from a layout key. A cleared key keeps its
        // current colour.
        if (!clear && r.rgb_colour) k->Color.Set(r.colour);
        dev_.db->dirty.keys = true;
        redraw_key(a);
        return true;
    }
    int area = 0, len = 0;
    const uint8_t* key = nullptr;
    if (!db_place(a, &area, &key, &len)) return false;
    Database& db = *dev_.db;

    if (a.kind == KeyKind::Sequence && !clear) {
        // No stored sequence may hide another: a proper prefix of this one
        // stored, or this one the prefix of a stored one.
        bool conflict = (db.DbFind(area, key, len) & DB_MATCH_PREFIX) != 0;
        // DB_MATCH_PREFIX means a longer stored sequence starts with this one. The loop then tries
        // each shorter prefix of length 1 to len-1. For example, storing {5,9,12} is refused when
        // {5} or {5,9} is stored.
        for (int i = 1; i < len && !conflict; ++i) conflict = (db.DbFind(area, key, i) & DB_MATCH_EXACT) != 0;
        if (conflict) {
            dev_.error_beep();
            show_notice(dev_.txt(_HIDESEQ93));
            return false;
        }
    }

    // The recording goes with the record: the flag says a recording belongs
    // to the key only when its file could be carried along.
    const char type = recording_type(a.kind);
    const bool carry = type != 0;
    // For kinds that have recordings, the flag survives only when recording bytes travel with the
    // record. A flagged record read from a key whose file was missing is therefore stored
    // unflagged.
    const int flag = carry ? (r.flag && !r.recording.empty()) : r.flag;

    KeyRecord old;
    // The old record is read before it is overwritten. The plain database path uses it to put the
    // record back, and the carry step uses it to remove the old recording.
    const bool had = read_key(a, old);
    // Key colours of the layout are not colour numbers of the database.
    const int colour = r.rgb_colour ? 0 : r.colour;
    const int n = static_cast<int>(r.message.size());
    int result;
    if (a.kind == KeyKind::Activity) {
        // Both replace the old record and put it back when the new one does not fit.
        result = dev_.activities->activity_store_key(a.bytes[0] | (a.bytes[1] << 6), a.bytes[2], a.bytes[3],
                                                     r.message.data(), n, r.icon, r.label, flag, colour);
    } else if (a.kind == KeyKind::Page) {
        result = dev_.pages->PageSetKey(a.bytes[0] | (a.bytes[1] << 6), a.bytes[2], r.message.data(), n, r.icon,
                                        r.label, flag, colour);
    } else {
        // The old record is deleted first. On a clear nothing is added and result is DB_OK. If
        // adding fails, the old record is added back.
        db.DbDelete(area, key, len);
        result = clear ? DB_OK : db.DbAdd(area, key, len, r.message.data(), n, r.icon, r.label, flag, colour);
        if (result != DB_OK && had)
            db.DbAdd(area, key, len, old.message.data(), static_cast<int>(old.message.size()), old.icon, old.label,
                     old.flag, old.colour);
    }
    if (result != DB_OK) {
        dev_.error_beep();
        show_notice(dev_.txt(_NOMEM91));
        return false;
    }
    // Recording files change only after the record is stored, so a refused write leaves the old
    // file untouched.
    if (carry) {
        if (flag) write_recording(a, r.recording);
        else if (had && old.flag) write_recording(a, {});  // the old recording goes with the old record
    }
    redraw_key(a);
    return true;
}

std::string KeyFunctions::recording_path(const KeyAddress& a) const {
    const char type = recording_type(a.kind);
    if (!type) return {};
    // Sequence addresses name the file by their icons without the count byte. Other kinds use all
    // their address bytes. The area is passed so that each area has its own files.
    const uint8_t* codes = a.kind == KeyKind::Sequence ? a.bytes + 1 : a.bytes;
    const int n = a.kind == KeyKind::Sequence ? a.bytes[0] : a.length;
    return dev_.speech->file_name(codes, n, type, a.area);
}

bool KeyFunctions::read_recording(const KeyAddress& a, std::vector<uint8_t>& out) {
    out.clear();
    const std::string path = recording_path(a);
    if (path.empty()) return false;
    std::string bytes;
    // out is always cleared first. An unreadable, oversized or empty file all give false, and
    // read_key then leaves the record without a recording.
    if (!read_file(dev_.paths.map(path), bytes, RECORDING_MAX)) return false;
    out.assign(bytes.begin(), bytes.end());
    return !out.empty();
}

void KeyFunctions::write_recording(const KeyAddress& a, const std::vector<uint8_t>& bytes) {
    const std::string path = recording_path(a);
    if (path.empty()) return;
    // An empty recording means the file is removed. Removal errors are ignored through the
    // error_code, so a missing file is not treated as a failure.
    if (bytes.empty()) {
        std::error_code ec;
        std::filesystem::remove(dev_.paths.map(path), ec);
        return;
    }
    // A failed write only beeps, because the record it belongs to has already been stored.
    if (!write_file_atomic(dev_.paths.map_for_write(path), bytes.data(), bytes.size())) dev_.error_beep();
}

void KeyFunctions::redraw_key(const KeyAddress& a) {
    // Page keys are redrawn through Pages and activity keys through their row. Icon keys and
    // sequences redraw the whole key grid.
    switch (a.kind) {
        case KeyKind::Activity:
            dev_.activities->redraw_activity_row();
            break;
        case KeyKind::Page:
            dev_.pages->draw_page_keys();
            break;
        default:
            dev_.screen->draw_key_grid();
            break;
    }
}

bool KeyFunctions::copy_key(int code) {
    const KeyAddress a = resolve_key(code, false);
    KeyRecord rec;
    // Why a key cannot be copied, said to the user (null: it can).
    int why = 0;
    // Any refusal below empties the clipboard, so a failed copy never leaves older contents to be
    // pasted.
    if (a.kind == KeyKind::None) {
        why = _CPYNKEY2467;
    } else if (a.kind == KeyKind::Sequence) {
        // Only a stored sequence that continues to no other.
        const int found = dev_.db->DbFind(DB_AREA_SEMACODE, a.bytes + 1, a.bytes[0]);
        if (!(found & DB_MATCH_EXACT)) why = _CPYNMSG2469;
        else if (found & DB_MATCH_PREFIX) why = _CPYLONG2470;
    }
    if (!why && !read_key(a, rec)) why = a.kind == KeyKind::Sequence ? _CPYNMSG2469 : _CPYEMPT2468;
    if (why) {
        clipboard_ = Clipboard{};
        dev_.error_beep();
        show_notice(dev_.txt(why));
        return false;
    }
    clipboard_ = Clipboard{};
    clipboard_.source = a;
    clipboard_.record = std::move(rec);
    clipboard_.full = true;
    // The page or activity the message links to travels with it by name.
    const std::vector<uint8_t>& m = clipboard_.record.message;
    // Each element's length advances the walk. If several elements link to a page or an activity,
    // the last one decides linked_name and linked_page.
    for (size_t i = 0; i < m.size();) {
        const Element e = read_element(m.data() + i, m.size() - i);
        if (e.has_text && (e.function == FN_SET_ACTIVITY || e.function == FN_SET_PAGE ||
                           e.function == FN_SET_PAGE_TEMPORARY)) {
            clipboard_.linked_name = e.text;
            clipboard_.linked_page = e.function != FN_SET_ACTIVITY;
        }
        i += static_cast<size_t>(e.length);
    }
    return true;
}

bool KeyFunctions::cut_key(int code) {
    // copy_key fills the clipboard first, so a cut that is later declined still leaves the key
    // copied.
    if (!copy_key(code)) return false;
    const KeyAddress& a = clipboard_.source;
    if (a.kind == KeyKind::Sequence) {
        // Name the sequence by its keys' labels (the icon code without one).
        std::string names;
        for (int i = 0; i < a.bytes[0]; ++i) {
            const int icon = a.bytes[1 + i];
            const CKey* k = key_of_icon(dev_, icon);
            names += k && k->Label.c_str()[0] ? std::string(k->Label.c_str()) : std::to_string(icon);
            names += ' ';
        }
        // The label list is cut to 64 bytes before it is formatted into the 512-byte confirmation
        // text.
        if (names.size() > 64) names.resize(64);
        char text[512];
        std::snprintf(text, sizeof text, dev_.txt(_CUTSEQQ303), names.c_str());
        if (!ask(text)) return false;
    }
    KeyRecord empty;
    if (a.kind == KeyKind::IconKey) {
        // An icon key keeps its icon; its contents and label go.
        const CKey* k = key_at_position(dev_, a.bytes[0]);
        if (k) set_name(empty.icon, k->IconName.c_str());
    }
    // Undo puts the cut key back.
    Undo before;
    before.target = a;
    before.previous = clipboard_.record;
    before.valid = true;
    const KeyAddress target = a;
    // undo_ is replaced only after the key has really been emptied, so a failed cut keeps the
    // earlier undo.
    if (!write_key(target, empty)) return false;
    undo_ = std::move(before);
    return true;
}

bool KeyFunctions::paste_key(int code) {
    if (!clipboard_.full) {
        dev_.error_beep();
        show_notice(dev_.txt(_CLPEMP302));
        return false;
    }
    const KeyAddress a = resolve_key(code, true);
    if (a.kind == KeyKind::None) {
        dev_.error_beep();
        return false;
    }
    Undo before;
    before.target = a;
    // The previous record is read even when the target is empty; its exists is then false. The
    // clipboard is left full, so the same record can be pasted again.
    read_key(a, before.previous);
    before.valid = true;
    if (!write_key(a, clipboard_.record)) return false;
    undo_ = std::move(before);
    return true;
}

bool KeyFunctions::undo_paste() {
    // Addresses only mean something in the area they were taken in, so an undo recorded in another
    // area is refused.
    if (!undo_.valid || undo_.target.area != dev_.globals.Area) {
        dev_.error_beep();
        show_notice(dev_.txt(_NOUNDO304));
        return false;
    }
    // A key that held nothing before the paste is cleared again.
    const KeyRecord previous = undo_.previous.exists ? undo_.previous : KeyRecord{};
    const KeyAddress target = undo_.target;
    // valid is cleared before writing, so the undo can be used only once, even when the write
    // fails.
    undo_.valid = false;
    return write_key(target, previous);
}

}  // namespace lt
