// Activities: named, numbered sets of key contents arranged in frames, shown on
// the four keys of the activity row in icon-sequence mode (key indices 0, 1, 6
// and 7, codes 112, 113, 118, 119; the middle of the row is the message window).
//
// Records in the Activity area (area 6):
//   [68]                 the activity list: 16-bit little-endian numbers, in
//                        display order
//   [72, lo, hi]         header: message byte 0 the first value, byte 1 the
//                        number of frames; icon name; label = the name
//   [lo, hi, 192]        marked-keys masks, one 16-bit word per frame; bit k
//                        marks key k of that frame hidden
//   [lo, hi, frame, key] an activity key: message, icon, label, flag, colour
// lo = number & 0x3F, hi = number >> 6.
//
// State: the settings CrntActivity, CrntActRow (its frame), GetActivity (choose
// mode), DynAct and DynActTemp; here the temporary activity (shown for a
// partial icon sequence), its frame and the first position of the choose list.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/host.h"
#include "dbase/chain_image.h"

namespace lt {

class Device;

constexpr int MAX_ACTIVITIES = 4000;
constexpr int MAX_FRAMES = 16;
constexpr int KEYS_PER_FRAME = 9;
constexpr uint8_t ACT_LIST_CODE = 68;     // key of the activity list record
constexpr uint8_t ACT_HEADER_CODE = 72;   // first key code of a header
constexpr uint8_t ACT_MASKS_CODE = 192;   // third key code of the marked-keys masks
constexpr uint8_t SPELL_LAST_ACTIVITY = 0x41;  // Spell-area key of the last activity number handed out
constexpr int ACTIVITY_KEY_FIRST = 112;   // activity key codes 112..119 (index = code & 0x0F)
constexpr int ACTIVITY_KEY_LAST = 119;
// The key indices shown on the activity row, by row position 0..3.
constexpr int ACTIVITY_ROW_INDEX[4] = {0, 1, 6, 7};

// What the row drawing hands to the screen for one of its four keys.
struct ActivityRowKey {
    int index = 0;           // key index 0, 1, 6 or 7 (code 112 + index)
    bool choose = false;     // a choose-list entry (activity icon and name)
    int activity = -1;       // the activity shown (choose list: the listed one)
    int frame = 0;
    bool filled = false;     // drawn with something (a message, a recording, a listed activity)
    bool marked = false;     // hidden by the frame's marked-keys mask
    int colour = 0;
    char icon[ICON_BUF] = {};
    char label[LABEL_BUF] = {};
};

class Activities {
public:
    explicit Activities(Device& dev);
    ~Activities();
    Activities(const Activities&) = delete;
    Activities& operator=(const Activities&) = delete;

    // ---- records ----------------------------------------------------------------

    // DbGet of key [lo, hi, frame, key] in area 6: the message length (0 when
    // missing), outputs as DbGet. Out-of-range numbers are internal-check
    // failures and read as missing.
    int activity_key_message(int activity, int frame, int key, unsigned char** message, char* iconName,
                             char* label, int* flag, int* colour);
    // Replace an activity key: the old record goes, the new one is added when
    // the message is not empty or the flag is set. DB_OK or the add result; when
    // the new record does not fit, the old one is put back (DB_NOROOM).
    int activity_store_key(int activity, int frame, int key, const unsigned char* message, int mlen,
                           const char* iconName, const char* label, int flag, int colour);
    // Byte 1 of the header; 0 when there is no header.
    int activity_frame_count(int activity);
    // One frame more, at most max + 1 (and at most MAX_FRAMES); the header is
    // replaced. Returns the new frame count, 0 without a header.
    int activity_add_frame(int activity, int max);
    // 1 when the header exists; first value, frame count, icon name (ICON_BUF)
    // and name (LABEL_BUF) are optional outputs.
    int activity_header(int activity, int* first, int* frames, char* iconName, char* name);
    // Write (replace) a header. DB_OK, or the add result (the old header is
    // kept when the new one does not fit).
    int activity_set_header(int activity, int first, int frames, const char* iconName, const char* name);

    // Number of listed activities (the list's length / 2).
    int activity_count();
    // The activity at a list position, -1 out of range ("act_num < NumberOfActivities()").
    int activity_at(int position);
    // The list position of an activity, -1 when it is not listed.
    int activity_position(int activity);
    // Insert into the list at position (-1: at the end). DB_OK, DB_NOROOM, or
    // DB_BADARG after the internal check "position <= (len / 2)".
    int activity_list_insert(int activity, int position);
    // Remove from the list; 1 removed, 0 not listed.
    int activity_list_remove(int activity);
    // The activity whose name equals `name` without regard to case, or -1.
    int activity_find(const char* name);

    // Bit `key` of the frame's marked-keys mask.
    int activity_key_marked(int activity, int frame, int key);
    int activity_set_key_marked(int activity, int frame, int key, bool marked);

    // A free activity number after the last one handed out (Spell record 0x41),
    // wrapping to 0; with `reserve` the number becomes the last handed out.
    // -1 when every number is taken.
    int activity_next_free(bool reserve);
    // Remove an activity: header, masks, every key record, its list entry.
    // Returns 1 when a header was removed.
    int activity_delete(int activity);

    // ---- the activity row -----------------------------------------------------------

    struct Shown {
        int activity;
        int frame;
    };
    // The temporary activity and its frame when one is shown, else CrntActivity
    // and CrntActRow.
    Shown current_activity_and_frame() const;

    // Show an activity (SET-ACTIVITY, dynamic links). With `temporary` and
    // DynActTemp on it becomes the temporary activity; otherwise the current
    // one (choose mode ends). An activity that is not listed: error beep.
    void activity_show(int activity, bool temporary);
    // SET-ACTIVITY: the named activity becomes current (temporary while the
    // selection holds the temporary activity). Unknown name: error beep, 0.
    int set_activity(const char* name);
    // MORE-ITEMS: the next frame (temporary activity, else current), or in
    // choose mode the next four listed activities. Icon-sequence mode only.
    void more_items();
    // CHOOSE-ACTIVITY: clear the temporary activity, frame 0, show the choose
    // list and enter choose mode. Icon-sequence mode only.
    void choose_activity();
    // An activity key pressed in choose mode picks the listed entry under it.
    void choose_from_key(int code);

    bool temporary_shown() const { return temp_activity_ >= 0; }
    int temporary_activity() const { return temp_activity_; }
    // Forget the temporary activity (icon sequence reset); with `redraw` and in
    // icon-sequence mode the row shows the current activity again.
    void clear_temporary(bool redraw);

    // Touch mapping of the row: 0x70 + column, or -1.
    int activity_key_at(int x, int y, Rect* rect = nullptr);
    int activity_key_marked_now(int code);  // marked bit of an activity key on the row now

    // Draw the row unless it is marked drawn (or a sequence is being entered).
    void draw_activity_row();
    // Clear the drawn mark and draw the row again (icon-sequence mode).
    void redraw_activity_row();
    // The screen was cleared: the row must be drawn again.
    void row_needs_drawing() { row_drawn_ = false; }
    bool row_drawn() const { return row_drawn_; }
    // Drawn mark of activity key `code` (112..119) left by the last drawing:
    // 16 drawn with something, 0 blank; columns 2..5 read as 16.
    int drawn_mark(int code) const;
    // The entries the choose list shows now (up to 4 activities, -1 for none).
    std::vector<int> choose_entries();

    // The main loop's activity-key message: message of key `index` of the shown
    // activity and frame, its flag and the 4 speech key bytes.
    int shown_key_message(int index, unsigned char** message, int* flag, unsigned char key_bytes[4]);

    // ---- seams to the subsystems that are not here yet --------------------------------
    struct Hooks {
        // Draw one key of the activity row on the device screen (screen module).
        // Unset: nothing is drawn; the drawn marks are kept all the same.
        std::function<void(const ActivityRowKey&)> draw_row_key;
        // True while the icon-sequence engine reads a sequence for storing
        // (the row is neither drawn nor touched then). Unset: false.
        std::function<bool()> entering_sequence;
        // True when the current user area hides an activity from the choose
        // list (user areas). Unset: nothing is hidden.
        std::function<bool(int activity)> area_hides_activity;
    } hooks;

private:
    bool icon_mode() const;
    bool entering() const;
    void fill_row_key(ActivityRowKey& k, int activity, int frame, int index);
    int read_list(std::vector<int>& out);
    int write_list(const std::vector<int>& list);
    int read_masks(int activity, std::vector<uint16_t>& masks);

    Device& dev_;
    int temp_activity_ = -1;
    int temp_frame_ = 0;
    int choose_pos_ = -1;        // first list position the choose list shows; -1 none
    int choose_next_ = 0;        // where the next four start
    bool row_drawn_ = false;
    uint8_t marks_[4] = {0, 0, 0, 0};
};

}  // namespace lt
