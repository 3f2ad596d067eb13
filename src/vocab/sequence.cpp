/*
 * Runs the icon-sequence engine and connects it to the device through the seams and activity hooks
 * that the constructor fills with lambdas on this object. Each icon goes through add_icon or
 * append_icon, and the sequence is then looked up in the Semacode area, where the DbFind result
 * serves as the state. The byte after the last icon is kept as a mark (255, the terminator or the
 * dead-end mark), and probe_dead_end leaves 242 there when the sequence leads nowhere.
 * reset_sequence restarts with the theme prefix. update_dynamic_activity follows the partial
 * sequence to a linked activity. enter_sequence runs its own key loop to read a whole sequence for
 * the storing screens.
 */
#include "vocab/sequence.h"

#include <algorithm>
#include <cstring>

#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "menus/menu.h"
#include "screen/screen.h"

namespace lt {

CKey* key_at_position(Device& dev, int code) {
    // A layout code packs the row in the high nibble and the column in the low one: code 0x23 is
    // row 2, column 3.
    if (!dev.files || code < 0) return nullptr;
    KeyLayout& keys = dev.files->keys;
    const int row = code >> 4, col = code & 15;
    if (row >= keys.rows() || col >= keys.cols()) return nullptr;
    return &keys.key(row, col);
}

CKey* key_of_icon(Device& dev, int icon) {
    if (!dev.files) return nullptr;
    const uint8_t pos = dev.files->keys.position_of(icon);
    // A position is one byte, so key_at_position sees codes 0..255 only; the layout's no-position
    // value gives null.
    return pos == KeyLayout::kNoPosition ? nullptr : key_at_position(dev, pos);
}

// A key of the layout: its icon code (255: none) and contents of its own.
bool IconSequence::layout_key(int code, int* icon, std::string* contents) const {
    // A code outside the layout or without files yields false with *icon and *contents left
    // untouched.
    const CKey* k = key_at_position(dev_, code);
    if (!k) return false;
    *icon = k->Icon.value;
    contents->assign(reinterpret_cast<const char*>(k->Contents.bytes()), k->Contents.length());
    // A key counts as usable when it shows an icon other than the 255 mark or when it carries
    // contents of its own.
    return *icon != ICON_MARK || !contents->empty();
}

bool IconSequence::layout_key_hidden(int code) const {
    const CKey* k = key_at_position(dev_, code);
    return k && k->Hidden.value != 0;
}

void IconSequence::set_shown(const uint8_t* icons, int n, int mark) {
    // n is clamped to 0..DB_MAX_ICONS. icons_ holds DB_MAX_ICONS + 2 bytes, so the mark at
    // icons_[n] fits even when n is the maximum.
    n = std::clamp(n, 0, int(DB_MAX_ICONS));
    if (n > 0) std::memcpy(icons_, icons, size_t(n));
    length_ = n;
    icons_[n] = uint8_t(mark);
}

void IconSequence::install_layout_hooks() {
    Seams& s = dev_.seams;
    // These lambdas hold this, so the engine has to stay in place for as long as the device may
    // call the hooks.
    s.layout_key = [this](int code, int* icon, std::string* contents) { return layout_key(code, icon, contents); };
    s.layout_key_hidden = [this](int code) { return layout_key_hidden(code); };
}

IconSequence::IconSequence(Device& dev) : dev_(dev) {
    Seams& s = dev_.seams;
    install_layout_hooks();
    // The activities see whether enter_sequence is running through this hook.
    if (dev_.activities) dev_.activities->hooks.entering_sequence = [this] { return entering_; };
    s.add_icon = [this](int icon, int key, unsigned char** msg, int* len) { return add_icon(icon, key, msg, len); };
    s.reset_sequence = [this](int keep_prefix, int redraw) { reset_sequence(keep_prefix, redraw); };
    s.remove_last_icon = [this] { remove_last_icon(0); };
    s.sequence_state = [this] { return state_; };
    s.set_sequence_state = [this](int st) { state_ = st; };
}

IconSequence::~IconSequence() = default;

bool IconSequence::icon_mode() const { return dev_.status.SpCom == COMM_MODE; }

int IconSequence::theme_prefix(uint8_t out[2]) const {
    // The Theme setting is clamped to 0..2 and says how many of the two theme icons start each
    // sequence; both bytes of out are always filled, and only the first p are used.
    int p = dev_.status.Theme;
    if (p < 0) p = 0;
    if (p > 2) p = 2;
    out[0] = static_cast<uint8_t>(int(dev_.status.ThemeIcon1));
    out[1] = static_cast<uint8_t>(int(dev_.status.ThemeIcon2));
    return p;
}

int IconSequence::look_up(int len) {
    // An empty sequence gives 0, the dead-end state, without asking the database.
    if (len <= 0) return 0;
    return dev_.db->DbFind(DB_AREA_SEMACODE, icons_, len);
}

void IconSequence::redraw_grid() {
    dev_.screen->draw_key_grid();
}

int IconSequence::evaluate_sequence(bool with_look_up) {
    // Outside icon-sequence mode the stored state is returned unchanged.
    if (!icon_mode()) return state_;
    if (length_ == 0) {
        state_ = SEQ_EMPTY;
        return state_;
    }
    // Without a look-up only the empty case is refreshed.
    if (!with_look_up) return state_;
    if (icons_[length_ - 1] == ICON_DEAD_END) {
        state_ = SEQ_DEAD_END;
        return state_;
    }
    const int found = look_up(length_);
    // The database is asked in every case, but a complete-prefix sequence that already has the
    // terminator after it stays complete, because the terminator chose the complete reading.
    if (state_ == SEQ_COMPLETE_PREFIX && icons_[length_] == ICON_TERMINATOR) state_ = SEQ_COMPLETE;
    else state_ = found;
    return state_;
}

int IconSequence::append_icon(int icon) {
    if (icon == ICON_TERMINATOR) {
        dev_.error_beep();
        return -1;
    }
    // The dead-end mark is still accepted when the sequence is full. It goes to
    // icons_[DB_MAX_ICONS], and the mark then sits in the extra last byte of icons_.
    if (length_ >= DB_MAX_ICONS && icon != ICON_DEAD_END) {
        evaluate_sequence(true);
        dev_.error_beep();
        return -1;
    }
    icons_[length_++] = static_cast<uint8_t>(icon);
    icons_[length_] = ICON_MARK;
    // With 242 as the last icon, the evaluation yields SEQ_DEAD_END without a look-up.
    return evaluate_sequence(true);
}

void IconSequence::probe_dead_end() {
    // The mark goes after the sequence: appended, evaluated (state 0) and the
    // length taken back, so 242 stays as the byte after the last icon.
    append_icon(ICON_DEAD_END);
    // Leaves 242 at icons_[length_], so mark() reports the dead end.
    --length_;
    state_ = SEQ_DEAD_END;
}

int IconSequence::add_icon(int icon, int key, unsigned char** message, int* len) {
    (void)key;
    if (len) *len = 0;
    // After a dead end, or when any icon other than the terminator follows a complete sequence, a
    // new sequence starts and the theme prefix is kept.
    if (state_ == SEQ_DEAD_END || (state_ == SEQ_COMPLETE && icon != ICON_TERMINATOR)) reset_sequence(1, 0);

    if (icon != ICON_TERMINATOR) {
        append_icon(icon);
        // The state is looked up again, which replaces the value append_icon set; if the append
        // was refused, the unchanged sequence is looked up.
        state_ = look_up(length_);
    } else {
        const int found = look_up(length_);
        // The terminator chooses between readings. A sequence that is only a prefix cannot end
        // here and becomes a dead end. A complete-prefix one becomes complete with the terminator
        // written after its icons.
        if (found == SEQ_PREFIX) {
            state_ = SEQ_DEAD_END;
        } else if (found == SEQ_COMPLETE_PREFIX) {
            state_ = SEQ_COMPLETE;
            icons_[length_] = ICON_TERMINATOR;
        } else {
            state_ = found;
        }
    }
    update_dynamic_activity();

    // SEQ_EMPTY (-120) is negative too, but an empty sequence is not marked as a dead end.
    if (state_ == SEQ_DEAD_END || state_ < 0) {
        if (state_ != SEQ_EMPTY) {
            // A buffer the caller already holds is released, because no message goes with a dead
            // end.
            if (message && *message) dev_.buffers->buffer_free(message);
            probe_dead_end();
        }
    } else if (state_ == SEQ_COMPLETE) {
        int flag = 0;
        unsigned char* msg = nullptr;
        int n = dev_.db->DbGet(DB_AREA_SEMACODE, icons_, length_, &msg, nullptr, nullptr, &flag, nullptr);
        // A failed read that passes the check is reported as a message of length 0.
        if (!LT_CHECK(dev_, n >= 0)) n = 0;
        // With a message pointer the caller takes the buffer (possibly null) and frees it; without
        // one it is freed here.
        if (message) *message = msg;
        else if (msg) dev_.buffers->buffer_free(&msg);
        if (len) *len = n;
        // A set flag stands for a recorded message. It is queued as speech request 'M', keyed by
        // the icon sequence.
        if (flag) {
            SpeechRequest& sp = dev_.loop->speech;
            sp.type = 'M';
            std::memcpy(sp.key, icons_, static_cast<size_t>(length_));
            sp.length = length_;
            dev_.loop->sw_speak = 0;
        }
    }
    redraw_grid();
    return state_;
}

void IconSequence::reset_sequence(int keep_prefix, int redraw) {
    if (dev_.activities && dev_.activities->temporary_shown()) {
        const bool menu = dev_.menus->open();
        // The flag passed is true only when no redraw was asked for, the device is in
        // icon-sequence mode and no menu is open.
        dev_.activities->clear_temporary(!redraw && icon_mode() && !menu);
    }
    length_ = 0;
    uint8_t prefix[2];
    const int p = keep_prefix ? theme_prefix(prefix) : 0;
    if (p > 0) {
        std::memcpy(icons_, prefix, static_cast<size_t>(p));
        length_ = p;
        int found = look_up(p);
        // Only the states 0 to 3 are kept for the prefix; a negative result or anything above
        // SEQ_COMPLETE_PREFIX counts as a dead end.
        state_ = found > SEQ_COMPLETE_PREFIX || found < 0 ? SEQ_DEAD_END : found;
    } else {
        state_ = SEQ_EMPTY;
    }
    icons_[length_] = ICON_MARK;
    if (redraw && icon_mode()) redraw_grid();
    // With no prefix in icon-sequence mode this sets SEQ_EMPTY; in other cases the state just set
    // stays.
    evaluate_sequence(false);
}

void IconSequence::remove_last_icon(int quiet) {
    if (!icon_mode()) return;
    if (length_ == 0) {
        // Taking back from an empty sequence resets it with no theme prefix and with a redraw.
        reset_sequence(0, 1);
        return;
    }
    --length_;
    // The mark moves back one place, so a 242 or terminator that followed the removed icon is
    // gone.
    icons_[length_] = ICON_MARK;
    evaluate_sequence(true);
    redraw_grid();
    if (!quiet) update_dynamic_activity();
}

void IconSequence::update_dynamic_activity() {
    if (!dev_.status.DynAct || !dev_.activities) return;
    // Only partial sequences of 1 to 4 icons are looked up, under a Spell key made of
    // SPELL_ACTIVITY_LINK followed by the icons.
    if (state_ != SEQ_EMPTY && length_ >= 1 && length_ <= 4) {
        uint8_t key[DB_MAX_ICONS + 1];
        key[0] = SPELL_ACTIVITY_LINK;
        std::memcpy(key + 1, icons_, static_cast<size_t>(length_));
        unsigned char* msg = nullptr;
        const int n = dev_.db->DbGetBytes(DB_AREA_SPELL, key, length_ + 1, &msg, nullptr, nullptr, nullptr, nullptr);
        int activity = -1;
        if (n == 1) activity = msg[0];
        else if (n == 2) activity = (msg[1] - 1) * 64 + (msg[0] - 1);
        if (msg) dev_.buffers->buffer_free(&msg);
        // A link whose number is out of range is no link.
        if (activity >= 0 && activity < MAX_ACTIVITIES) {
            dev_.activities->activity_show(activity, true);
            return;
        }
    }
    // With no valid link, a temporary activity still on screen is taken away, but only in
    // icon-sequence mode.
    if (dev_.activities->temporary_shown()) {
        if (!LT_CHECK(dev_, dev_.status.SpCom == COMM_MODE)) return;
        dev_.activities->clear_temporary(true);
    }
}

// ---- reading a whole sequence ---------------------------------------------------

int IconSequence::key_to_icon_or_function(int key, bool* is_function) {
    *is_function = false;
    // A PC key arrives as key 0. Only Enter and Esc count, as OK and Cancel; any other PC key
    // gives -1.
    if (key == 0 && dev_.keys->current_pc_key()) {
        const uint32_t pc = static_cast<uint32_t>(dev_.keys->current_pc_key());
        if (pc != PC_ENTER && pc != PC_ESC) return -1;
        *is_function = true;
        return pc == PC_ENTER ? FN_OK : FN_CANCEL;
    }
    auto first_function = [&](const unsigned char* m, int n) {
        // A message stands for a function when its first byte is a function byte and the second,
        // the function number, is not 0.
        if (n >= 2 && is_function_byte(m[0]) && m[1] != 0) {
            *is_function = true;
            return static_cast<int>(m[1]);
        }
        return -1;
    };
    if (key >= ACTIVITY_KEY_FIRST && key <= ACTIVITY_KEY_LAST) {
        if (!dev_.activities) return -1;
        unsigned char* msg = nullptr;
        int flag = 0;
        unsigned char kb[4];
        // The low nibble of an activity key selects the activity key whose message is read.
        const int n = dev_.activities->shown_key_message(key & 0x0F, &msg, &flag, kb);
        const int fn = msg ? first_function(msg, n) : -1;
        if (msg) dev_.buffers->buffer_free(&msg);
        return fn;
    }
    if (key < 0 || key > 72) return -1;
    int code = key;
    // With Locations 1 the layout is read one row down, 16 codes further on.
    if (dev_.status.Locations == 1) code += 16;
    int icon = -1;
    std::string contents;
    if (!layout_key(code, &icon, &contents)) return -1;
    // A key with contents gives the function found in them, or -1, and never its icon.
    if (!contents.empty()) {
        return first_function(reinterpret_cast<const unsigned char*>(contents.data()),
                              static_cast<int>(contents.size()));
    }
    return icon;
}

int IconSequence::enter_sequence(int end_function, const char* prompt, int keep_prefix) {
    dev_.screen->show_prompt(prompt, true);
    // entering_ stays true until the loop ends, so the activities' hook reports a sequence being
    // read.
    entering_ = true;
    if (!icon_mode()) {
        dev_.status.SpCom.Set(COMM_MODE);
        redraw_grid();
    }
    // The sequence starts with the theme prefix (when keep_prefix is set) and is drawn at once.
    reset_sequence(keep_prefix, 1);

    int result = ENTER_CANCELLED;
    bool done = false;
    while (!done) {
        // PC keys are accepted too: Enter and Esc stand for OK and Cancel.
        const int key = static_cast<int16_t>(
            dev_.keys->get_key(GK_ACCEPT_TOOLS | GK_ACCEPT_USER1 | GK_ACCEPT_USER2 | GK_ACCEPT_PC_KEYS));
        // Leaving on quit keeps result at ENTER_CANCELLED.
        if (dev_.quit) break;
        bool is_function = false;
        int value;
        if (key == KEY_TOOLS || key == KEY_USER1 || key == KEY_USER2 || key == KEY_CANCEL) {
            is_function = true;
            value = FN_CANCEL;
        } else if (key == KEY_OK) {
            is_function = true;
            value = FN_OK;
        } else {
            value = key_to_icon_or_function(key, &is_function);
        }
        if (is_function) {
            if (end_function && value == end_function) {
                // A complete-prefix sequence ended by the end function counts as complete, as the
                // terminator would make it.
                if (state_ == SEQ_COMPLETE_PREFIX) state_ = SEQ_COMPLETE;
                result = ENTER_END_FUNCTION;
                done = true;
            } else if (value == FN_DELETE_LAST_SELECTION || value == FN_DELETE_ICON) {
                remove_last_icon(1);
                // When the sequence is still a dead end after an icon is taken back, the 242 mark
                // is written again.
                if (state_ == SEQ_DEAD_END) probe_dead_end();
                redraw_grid();
            } else if (value == FN_CANCEL) {
                result = ENTER_CANCELLED;
                done = true;
            } else {
                dev_.error_beep();
            }
            continue;
        }
        if (value < 0) {
            // A key without an icon, an activity key without a function, or
            // another PC key: nothing to add.
            dev_.error_beep();
            continue;
        }
        // A refused icon has already beeped and leaves the sequence as it was.
        if (append_icon(value) < 0) continue;
        // Without an end function the first complete sequence ends the reading; with one, only
        // that function ends it.
        if (state_ == SEQ_COMPLETE && !end_function) {
            result = ENTER_COMPLETE;
            done = true;
        } else if (state_ == SEQ_DEAD_END) {
            probe_dead_end();
        }
        redraw_grid();
    }

    dev_.screen->show_prompt(prompt, false);
    entering_ = false;
    go_to_toolbox(dev_);
    // An empty sequence counts as cancelled, whatever the loop decided.
    return length_ == 0 ? ENTER_CANCELLED : result;
}

}  // namespace lt
