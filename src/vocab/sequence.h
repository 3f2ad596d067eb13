// The icon-sequence engine: in icon-sequence mode each key carries an icon,
// and a stored message is reached by a short sequence of icons. The engine
// collects the icons, looks the sequence up in the Semacode area after every
// icon and decides whether it is complete, may go on, or leads nowhere. It
// keeps the theme prefix (icons that start every sequence), shows the
// activity linked to a partial sequence, takes icons back, and reads a whole
// sequence for the storing screens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dbase/chain_image.h"

namespace lt {

class Device;
class CKey;

// The key of the current key layout at a layout code (row * 16 + column of
// the layout: a key code, one row down when Locations is 1), or null outside
// the layout.
CKey* key_at_position(Device& dev, int code);
// The key of the layout that shows an icon (the layout's map from icon code to
// position), or null.
CKey* key_of_icon(Device& dev, int icon);

// Special icon codes.
constexpr int ICON_TERMINATOR = 185;  // ends a sequence that is complete and prefix
constexpr int ICON_DEAD_END = 242;    // the mark written after a sequence that leads nowhere
constexpr int ICON_MARK = 255;        // the mark after an added icon

// Sequence states.
constexpr int SEQ_EMPTY = -120;
constexpr int SEQ_DEAD_END = 0;
constexpr int SEQ_PREFIX = 1;
constexpr int SEQ_COMPLETE = 2;
constexpr int SEQ_COMPLETE_PREFIX = 3;

// First key byte of a dynamic activity link in the Spell area.
constexpr uint8_t SPELL_ACTIVITY_LINK = 48;

// Results of enter_sequence.
constexpr int ENTER_CANCELLED = 0;
constexpr int ENTER_COMPLETE = 1;
constexpr int ENTER_END_FUNCTION = 2;

class IconSequence {
public:
    explicit IconSequence(Device& dev);
    ~IconSequence();
    IconSequence(const IconSequence&) = delete;
    IconSequence& operator=(const IconSequence&) = delete;

    // Adds the icon of key `key` and returns the new state. When the sequence
    // became complete, *message receives its stored message (a scratch buffer
    // the caller frees) and *len its length; otherwise *message is untouched
    // (null from the caller) and *len 0. A recorded message is requested as
    // the main loop's speech request 'M'.
    int add_icon(int icon, int key, unsigned char** message, int* len);
    // Empties the sequence, or leaves the theme prefix in it; clears a shown
    // temporary activity.
    void reset_sequence(int keep_prefix, int redraw);
    // Takes back the last icon (DELETE-ICON, DELETE-LAST-SELECTION); quiet
    // leaves the activity row alone.
    void remove_last_icon(int quiet);
    // The state of the sequence; with look_up it is looked up again.
    int evaluate_sequence(bool look_up);
    // Shows the activity linked to the partial sequence, or takes a shown
    // linked activity away when there is none.
    void update_dynamic_activity();
    // Reads a sequence for the storing screens: icons until the sequence is
    // complete (when no end function is given) or the end function is chosen.
    // The sequence stays in the engine for the caller (icons(), length()).
    int enter_sequence(int end_function, const char* prompt, int keep_prefix = 1);

    // Appends one icon (refused with the error beep when 5 are held, and for
    // the terminator); the state is then looked up. Returns the state, or -1
    // when refused.
    int append_icon(int icon);
    // Probes with the dead-end mark: state 0, mark 242 after the sequence.
    void probe_dead_end();

    // Fills the main loop's hooks to the key layout (the key at a code, its
    // icon code and contents; its hidden property).
    void install_layout_hooks();
    bool layout_key(int code, int* icon, std::string* contents) const;
    bool layout_key_hidden(int code) const;

    int state() const { return state_; }
    void set_state(int s) { state_ = s; }
    int length() const { return length_; }
    const uint8_t* icons() const { return icons_; }
    // Puts a sequence in place as it is shown: its icons and the byte after
    // them (a restored or pictured state; the engine's own adds go through add_icon).
    void set_shown(const uint8_t* icons, int n, int mark);
    // The byte after the last icon (255, 185 or 242).
    int mark() const { return icons_[length_]; }
    // The theme prefix the settings ask for (0..2 icons), in icons.
    int theme_prefix(uint8_t out[2]) const;
    bool entering() const { return entering_; }

private:
    bool icon_mode() const;
    int look_up(int len);
    void redraw_grid();
    // One key of enter_sequence: an icon (>= 0), a function (as -number), or
    // 0 for nothing usable.
    int key_to_icon_or_function(int key, bool* is_function);

    Device& dev_;
    uint8_t icons_[DB_MAX_ICONS + 2] = {ICON_MARK};
    int length_ = 0;
    int state_ = SEQ_EMPTY;
    bool entering_ = false;
};

}  // namespace lt
