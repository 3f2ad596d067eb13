/*
 * Keeps the activity records in the Activity database area and drives the four-key activity row
 * shown in icon-sequence mode. Each record method builds a byte key from the activity number,
 * split into lo (low 6 bits) and hi (the rest), then reads the record or replaces it through
 * read_record and replace_record. Every write clears row_drawn_, so the next draw_activity_row
 * paints the row again. What the row shows comes from a temporary activity and frame when one is
 * set, otherwise from CrntActivity and CrntActRow; in choose mode (GetActivity) it pages through
 * the activity list using choose_pos_ and choose_next_.
 */
#include "vocab/activities.h"

#include <algorithm>
#include <cstring>

#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/main_loop.h"
#include "dbase/database.h"
#include "screen/geometry.h"
#include "vocab/record_util.h"
#include "vocab/vocab_names.h"

namespace lt {

namespace {

// lo is at most 63 and hi fits a byte for any number below MAX_ACTIVITIES (3999 >> 6 is 62); for
// example 200 gives lo 8 and hi 3. Because lo never reaches 68 or 72, records that begin with (lo,
// hi) never collide with the list or header keys.
uint8_t lo_of(int n) { return static_cast<uint8_t>(n & 0x3F); }
uint8_t hi_of(int n) { return static_cast<uint8_t>(n >> 6); }

// Clears only the outputs that were passed in; the message is cleared by zeroing the first byte of
// a buffer that already exists, and a null *message is left alone.
void empty_outputs(unsigned char** message, char* iconName, char* label, int* flag, int* colour) {
    if (message && *message) (*message)[0] = 0;
    if (iconName) iconName[0] = 0;
    if (label) label[0] = 0;
    if (flag) *flag = 0;
    if (colour) *colour = 0;
}

}  // namespace

// The seams capture this, so every call through them reaches this object's methods while they are
// set.
Activities::Activities(Device& dev) : dev_(dev) {
    Seams& s = dev_.seams;
    s.activity_key_at = [this](int x, int y) { return activity_key_at(x, y); };
    s.activity_key_hidden = [this](int code) { return activity_key_marked_now(code) != 0; };
    s.temporary_activity_shown = [this] { return temporary_shown(); };
    s.activity_choose = [this](int code) { choose_from_key(code); };
    s.activity_message = [this](int index, unsigned char** msg, int* flag, unsigned char key_bytes[4]) {
        return shown_key_message(index, msg, flag, key_bytes);
    };
}

Activities::~Activities() = default;

// Icon-sequence mode is the SpCom setting equal to COMM_MODE; the row is only drawn, touched and
// paged in this mode.
bool Activities::icon_mode() const { return dev_.status.SpCom == COMM_MODE; }

// An unset hook reads as not entering.
bool Activities::entering() const { return hooks.entering_sequence && hooks.entering_sequence(); }

// ---- records ---------------------------------------------------------------------

int Activities::activity_key_message(int activity, int frameid, int key, unsigned char** message, char* iconName,
                                     char* label, int* flag, int* colour) {
    // A failed range check clears the outputs and returns 0, so callers see the same result as for
    // a missing record.
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES) ||
        !LT_CHECK(dev_, frameid >= 0 && frameid < MAX_FRAMES) ||
        !LT_CHECK(dev_, key >= 0 && key < KEYS_PER_FRAME)) {
        empty_outputs(message, iconName, label, flag, colour);
        return 0;
    }
    // Key [lo, hi, frame, key]: activity 200, frame 2, key 6 gives {8, 3, 2, 6}.
    const uint8_t k[4] = {lo_of(activity), hi_of(activity), static_cast<uint8_t>(frameid), static_cast<uint8_t>(key)};
    const int n = dev_.db->DbGet(DB_AREA_ACT, k, 4, message, iconName, label, flag, colour);
    // Negative DbGet results read as a zero-length message.
    return n < 0 ? 0 : n;
}

int Activities::activity_store_key(int activity, int frameid, int key, const unsigned char* message, int mlen,
                                   const char* iconName, const char* label, int flag, int colour) {
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES) ||
        !LT_CHECK(dev_, frameid >= 0 && frameid < MAX_FRAMES) ||
        !LT_CHECK(dev_, key >= 0 && key < KEYS_PER_FRAME))
        return DB_BADARG;
    // A negative length is stored as an empty message.
    if (mlen < 0) mlen = 0;
    const uint8_t k[4] = {lo_of(activity), hi_of(activity), static_cast<uint8_t>(frameid), static_cast<uint8_t>(key)};
    // Only bit 0 of the flag is kept. The last argument decides whether a new record is added, so
    // an empty message with flag 0 only removes the key.
    const int r = replace_record(dev_, DB_AREA_ACT, k, 4, message, mlen, iconName, label, flag & 1, colour,
                                 mlen > 0 || (flag & 1));
    // The stored key may be on screen, so the row must be drawn again.
    row_drawn_ = false;
    return r;
}

int Activities::activity_header(int activity, int* first, int* frames, char* iconName, char* name) {
    // Zeroed first so that every failure path leaves 0 in these outputs.
    if (first) *first = 0;
    if (frames) *frames = 0;
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES)) {
        empty_outputs(nullptr, iconName, name, nullptr, nullptr);
        return 0;
    }
    const uint8_t k[3] = {ACT_HEADER_CODE, lo_of(activity), hi_of(activity)};
    StoredRecord rec;
    if (!read_record(dev_, DB_AREA_ACT, k, 3, rec)) {
        empty_outputs(nullptr, iconName, name, nullptr, nullptr);
        return 0;
    }
    // A header message shorter than two bytes leaves the missing values at 0.
    if (first && !rec.message.empty()) *first = rec.message[0];
    if (frames && rec.message.size() > 1) *frames = rec.message[1];
    if (iconName) std::memcpy(iconName, rec.icon, ICON_BUF);
    if (name) std::memcpy(name, rec.label, LABEL_BUF);
    return 1;
}

int Activities::activity_set_header(int activity, int first, int frames, const char* iconName, const char* name) {
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES)) return DB_BADARG;
    const uint8_t k[3] = {ACT_HEADER_CODE, lo_of(activity), hi_of(activity)};
    // first and frames are truncated to one byte each.
    const uint8_t msg[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(frames)};
    const int r = replace_record(dev_, DB_AREA_ACT, k, 3, msg, 2, iconName, name, 0, 0, true);
    row_drawn_ = false;
    return r;
}

int Activities::activity_frame_count(int activity) {
    int frames = 0;
    if (!activity_header(activity, nullptr, &frames, nullptr, nullptr)) return 0;
    return frames;
}

// The frame count grows by one but is capped at max + 1 and MAX_FRAMES, with a minimum of 1. For
// example, frames 3 with max 2 stays at 3, and frames 3 with max 10 becomes 4. When the header
// write fails, the old count is returned.
int Activities::activity_add_frame(int activity, int max) {
    int first = 0, frames = 0;
    char icon[ICON_BUF], name[LABEL_BUF];
    if (!activity_header(activity, &first, &frames, icon, name)) return 0;
    int n = frames + 1;
    if (n > max + 1) n = max + 1;
    if (n > MAX_FRAMES) n = MAX_FRAMES;
    if (n < 1) n = 1;
    if (activity_set_header(activity, first, n, icon, name) != DB_OK) return frames;
    return n;
}

int Activities::read_list(std::vector<int>& out) {
    out.clear();
    const uint8_t k[1] = {ACT_LIST_CODE};
    StoredRecord rec;
    if (!read_record(dev_, DB_AREA_ACT, k, 1, rec)) return 0;
    // Byte pairs are little-endian and an odd trailing byte is ignored; bytes {200, 0, 8, 1} give
    // activities 200 and 264.
    for (size_t i = 0; i + 1 < rec.message.size(); i += 2) out.push_back(rec.message[i] | rec.message[i + 1] << 8);
    return static_cast<int>(out.size());
}

int Activities::write_list(const std::vector<int>& list) {
    std::vector<uint8_t> bytes;
    bytes.reserve(list.size() * 2);
    for (int a : list) {
        // The low byte comes first, matching what read_list decodes.
        bytes.push_back(static_cast<uint8_t>(a & 0xFF));
        bytes.push_back(static_cast<uint8_t>((a >> 8) & 0xFF));
    }
    const uint8_t k[1] = {ACT_LIST_CODE};
    // With an empty list nothing new is added, so the old list record is only removed.
    return replace_record(dev_, DB_AREA_ACT, k, 1, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                          0, 0, !bytes.empty());
}

int Activities::activity_count() {
    std::vector<int> list;
    return read_list(list);
}

// A negative position returns -1 without a check failure; a position at or past the list length
// fails the internal check.
int Activities::activity_at(int act_num) {
    std::vector<int> list;
    const int n = read_list(list);
    if (act_num < 0) return -1;
    if (!LT_CHECK(dev_, act_num < n)) return -1;
    return list[static_cast<size_t>(act_num)];
}

int Activities::activity_position(int activity) {
    std::vector<int> list;
    read_list(list);
    auto it = std::find(list.begin(), list.end(), activity);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

int Activities::activity_list_insert(int activity, int position) {
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES)) return DB_BADARG;
    std::vector<int> list;
    // len is the record's byte length, two bytes per entry; position -1 means after the last
    // entry.
    const int len = read_list(list) * 2;
    if (position == -1) position = len / 2;
    if (!LT_CHECK(dev_, position >= 0 && position <= (len / 2))) return DB_BADARG;
    // Each activity is listed once only; a second insert returns DB_EXISTS and writes nothing.
    if (std::find(list.begin(), list.end(), activity) != list.end()) return DB_EXISTS;  // listed once only
    list.insert(list.begin() + position, activity);
    const int r = write_list(list);
    row_drawn_ = false;
    return r;
}

int Activities::activity_list_remove(int activity) {
    std::vector<int> list;
    read_list(list);
    auto it = std::find(list.begin(), list.end(), activity);
    if (it == list.end()) return 0;
    list.erase(it);
    // The write result is not passed on; 1 only means the activity was found in the list.
    write_list(list);
    row_drawn_ = false;
    return 1;
}

// Scans every header key (prefix 72) and returns the first in scan order whose label matches by
// names_equal. Keys that are not 3 bytes long are skipped.
int Activities::activity_find(const char* name) {
    if (!name || !*name) return -1;
    Database& db = *dev_.db;
    const uint8_t prefix[1] = {ACT_HEADER_CODE};
    // -1 when no header record exists at all.
    if (db.DbScanPrefix(prefix, 1, nullptr, DB_AREA_ACT) <= 0) return -1;
    uint8_t key[DB_MAX_KEY];
    int klen = 0;
    while (db.DbNextMatch(prefix, 1, key, &klen) == 1) {
        if (klen != 3) continue;
        char label[LABEL_BUF];
        db.DbGet(DB_AREA_ACT, key, klen, nullptr, nullptr, label, nullptr, nullptr);
        if (names_equal(label, name)) {
            // Rebuilds the number from lo and hi: key {72, 8, 3} gives 8 + 3 * 64 = 200.
            const int a = key[1] + key[2] * 64;
            if (a < MAX_ACTIVITIES) return a;
        }
    }
    return -1;
}

int Activities::read_masks(int activity, std::vector<uint16_t>& masks) {
    masks.clear();
    // Mask records are 3 bytes long, so they never collide with 4-byte key records even though
    // both start with (lo, hi).
    const uint8_t k[3] = {lo_of(activity), hi_of(activity), ACT_MASKS_CODE};
    StoredRecord rec;
    if (!read_record(dev_, DB_AREA_ACT, k, 3, rec)) return 0;
    for (size_t i = 0; i + 1 < rec.message.size(); i += 2)
        masks.push_back(static_cast<uint16_t>(rec.message[i] | rec.message[i + 1] << 8));
    return static_cast<int>(masks.size());
}

int Activities::activity_key_marked(int activity, int frameid, int key) {
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES) ||
        !LT_CHECK(dev_, frameid >= 0 && frameid < MAX_FRAMES) ||
        !LT_CHECK(dev_, key >= 0 && key < KEYS_PER_FRAME))
        return 0;
    std::vector<uint16_t> masks;
    read_masks(activity, masks);
    if (frameid >= static_cast<int>(masks.size())) return 0;
    // Frames beyond the stored masks read as unmarked.
    return (masks[static_cast<size_t>(frameid)] >> key) & 1;
}

int Activities::activity_set_key_marked(int activity, int frameid, int key, bool marked) {
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES) ||
        !LT_CHECK(dev_, frameid >= 0 && frameid < MAX_FRAMES) ||
        !LT_CHECK(dev_, key >= 0 && key < KEYS_PER_FRAME))
        return DB_BADARG;
    std::vector<uint16_t> masks;
    read_masks(activity, masks);
    // The mask list is padded with zero words so earlier frames stay unmarked; size 1 with frame 3
    // grows to size 4.
    if (static_cast<int>(masks.size()) <= frameid) masks.resize(static_cast<size_t>(frameid) + 1, 0);
    uint16_t& m = masks[static_cast<size_t>(frameid)];
    // key is below KEYS_PER_FRAME (9), so its bit fits the 16-bit word.
    m = static_cast<uint16_t>(marked ? (m | (1u << key)) : (m & ~(1u << key)));
    std::vector<uint8_t> bytes;
    for (uint16_t w : masks) {
        bytes.push_back(static_cast<uint8_t>(w & 0xFF));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    const uint8_t k[3] = {lo_of(activity), hi_of(activity), ACT_MASKS_CODE};
    const int r = replace_record(dev_, DB_AREA_ACT, k, 3, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                 nullptr, 0, 0, true);
    row_drawn_ = false;
    return r;
}

// The last number handed out is kept as 2 little-endian bytes in the Spell area. The search starts
// after it and then wraps to 0; for example, with last 3998 it tries 3999 and then 0 upward. A
// number is free when DbGet of its header does not return 1. Only with reserve is the counter
// rewritten.
int Activities::activity_next_free(bool reserve) {
    Database& db = *dev_.db;
    const uint8_t ck[1] = {SPELL_LAST_ACTIVITY};
    StoredRecord counter;
    int last = -1;
    if (read_record(dev_, DB_AREA_SPELL, ck, 1, counter) && counter.message.size() >= 2)
        last = counter.message[0] | counter.message[1] << 8;
    auto is_free = [&](int a) {
        const uint8_t k[3] = {ACT_HEADER_CODE, lo_of(a), hi_of(a)};
        return db.DbGet(DB_AREA_ACT, k, 3, nullptr, nullptr, nullptr, nullptr, nullptr) != 1;
    };
    int found = -1;
    if (last >= 0 && last < MAX_ACTIVITIES - 1)
        for (int a = last + 1; a < MAX_ACTIVITIES && found < 0; ++a)
            if (is_free(a)) found = a;
    // When the upward search finds nothing, or the counter is missing or at the top, the search
    // starts again from 0.
    for (int a = 0; a < MAX_ACTIVITIES && found < 0; ++a)
        if (is_free(a)) found = a;
    if (found >= 0 && reserve) {
        const uint8_t v[2] = {static_cast<uint8_t>(found & 0xFF), static_cast<uint8_t>(found >> 8)};
        replace_record(dev_, DB_AREA_SPELL, ck, 1, v, 2, nullptr, nullptr, 0, 0, true);
    }
    return found;
}

int Activities::activity_delete(int activity) {
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES)) return 0;
    Database& db = *dev_.db;
    const uint8_t hk[3] = {ACT_HEADER_CODE, lo_of(activity), hi_of(activity)};
    // had is 1 only when a header record was deleted; key records are removed either way.
    const int had = db.DbDelete(DB_AREA_ACT, hk, 3) == DB_OK ? 1 : 0;
    const uint8_t prefix[2] = {lo_of(activity), hi_of(activity)};
    // Masks and key records all start with (lo, hi).
    while (db.DbScanPrefix(prefix, 2, nullptr, DB_AREA_ACT) > 0) {
        // Each pass starts a new prefix scan and deletes the first match. A failed match or a
        // failed delete ends the loop, which would otherwise retry the same key forever.
        uint8_t key[DB_MAX_KEY];
        int klen = 0;
        const int result = db.DbNextMatch(prefix, 2, key, &klen);
        if (!LT_CHECK(dev_, result > 0)) break;
        if (db.DbDelete(DB_AREA_ACT, key, klen) != DB_OK) break;
    }
    activity_list_remove(activity);
    // The activity's recording files in the current area are removed using the "A" tag with lo and
    // hi.
    delete_recording_files(dev_, dev_.globals.Area, "A", lo_of(activity), hi_of(activity));
    // A deleted activity cannot stay shown as the temporary activity.
    if (temp_activity_ == activity) temp_activity_ = -1;
    row_drawn_ = false;
    return had;
}

// ---- the activity row ---------------------------------------------------------------

Activities::Shown Activities::current_activity_and_frame() const {
    // A temporary activity takes precedence over the current one.
    if (temp_activity_ >= 0) return {temp_activity_, temp_frame_};
    return {dev_.status.CrntActivity, dev_.status.CrntActRow};
}

void Activities::activity_show(int activity, bool temporary) {
    if (!LT_CHECK(dev_, activity >= 0 && activity < MAX_ACTIVITIES)) return;
    // The temporary request is honoured only while DynActTemp is on; otherwise the activity
    // becomes current.
    const bool temp = temporary && dev_.status.DynActTemp;
    // Showing what is already shown does nothing, not even a redraw. For the current activity this
    // holds only outside choose mode.
    if (temp ? temp_activity_ == activity : (!dev_.status.GetActivity && dev_.status.CrntActivity == activity))
        return;
    // An unlisted activity beeps and leaves all state unchanged.
    if (activity_position(activity) < 0) {
        dev_.error_beep();
        return;
    }
    if (temp) {
        temp_activity_ = activity;
        temp_frame_ = 0;
    } else {
        temp_activity_ = -1;  // another activity shown: the temporary one goes
        dev_.status.CrntActivity.Set(activity);
        dev_.status.CrntActRow.Set(0);
        dev_.status.GetActivity.Set(0);
        // Leaving choose mode forgets the page so the next CHOOSE-ACTIVITY starts at the top.
        choose_pos_ = -1;
    }
    if (icon_mode()) redraw_activity_row();
}

int Activities::set_activity(const char* name) {
    // Without a main loop the activity is shown as current, not temporary.
    const int a = activity_find(name);
    if (a < 0) {
        dev_.error_beep();
        return 0;
    }
    // While the selection keeps the temporary activity, the one set is temporary too.
    activity_show(a, dev_.loop && dev_.loop->sel.temp_activity_hold);
    return 1;
}

void Activities::more_items() {
    if (!icon_mode()) return;
    if (temp_activity_ >= 0) {
        // Frame count capped at MAX_FRAMES; with 3 frames frame 2 wraps to 0, and with no header
        // (0 frames) the frame stays 0.
        const int frames = std::min(activity_frame_count(temp_activity_), MAX_FRAMES);
        temp_frame_ = temp_frame_ + 1 >= frames ? 0 : temp_frame_ + 1;
    } else if (dev_.status.GetActivity) {
        if (choose_pos_ < 0) choose_pos_ = 0;
        // Called for its side effect on choose_next_; the entries it returns are not used here.
        choose_entries();  // where the page after the one shown starts
        choose_pos_ = choose_next_;
    } else {
        const int frames = std::min(activity_frame_count(dev_.status.CrntActivity), MAX_FRAMES);
        // With 2 frames, row 1 + 1 = 2 wraps to 0.
        const int row = dev_.status.CrntActRow + 1;
        dev_.status.CrntActRow.Set(row >= frames ? 0 : row);
    }
    redraw_activity_row();
}

void Activities::choose_activity() {
    if (!icon_mode()) return;
    temp_activity_ = -1;
    dev_.status.CrntActRow.Set(0);
    // A page already being shown in choose mode is kept; otherwise the list starts at position 0.
    if (!dev_.status.GetActivity || choose_pos_ < 0) choose_pos_ = 0;
    dev_.status.GetActivity.Set(1);
    redraw_activity_row();
}

// Fills four slots with -1 and then takes listed activities from choose_pos_, skipping those the
// area hides; a position past the end restarts at 0. With six unhidden entries and position 4, the
// result is {a4, a5, -1, -1} and the next page starts at 0.
std::vector<int> Activities::choose_entries() {
    std::vector<int> list;
    const int n = read_list(list);
    std::vector<int> shown(4, -1);
    int pos = choose_pos_ < 0 ? 0 : choose_pos_;
    if (pos >= n) pos = 0;
    int count = 0;
    for (; pos < n && count < 4; ++pos) {
        const int a = list[static_cast<size_t>(pos)];
        if (hooks.area_hides_activity && hooks.area_hides_activity(a)) continue;
        shown[static_cast<size_t>(count++)] = a;
    }
    // Skip hidden ones after the last shown so the next page does not come up empty.
    while (pos < n && hooks.area_hides_activity && hooks.area_hides_activity(list[static_cast<size_t>(pos)])) ++pos;
    choose_next_ = pos >= n ? 0 : pos;
    return shown;
}

void Activities::choose_from_key(int code) {
    // The low nibble is the key index: 112 gives 0 and 119 gives 7.
    const int key = code & 0x0F;
    // Only the four keys beside the message window offer activities; another
    // activity key code (a posted key, a switch) is refused like an empty one.
    if (key != 0 && key != 1 && key != 6 && key != 7) {
        dev_.error_beep();
        return;
    }
    const std::vector<int> shown = choose_entries();
    // Maps index 0, 1, 6, 7 to slots 0, 1, 2, 3.
    const int a = shown[static_cast<size_t>(key < 2 ? key : key - 4)];
    if (a < 0) {
        dev_.error_beep();
        return;
    }
    // The picked activity becomes current at frame 0, and choose mode ends.
    temp_activity_ = -1;
    dev_.status.CrntActivity.Set(a);
    dev_.status.CrntActRow.Set(0);
    dev_.status.GetActivity.Set(0);
    choose_pos_ = -1;
    redraw_activity_row();
}

void Activities::clear_temporary(bool redraw) {
    // Nothing to forget: no redraw happens either.
    if (temp_activity_ < 0) return;
    temp_activity_ = -1;
    temp_frame_ = 0;
    if (redraw && icon_mode()) redraw_activity_row();
}

int Activities::activity_key_at(int x, int y, Rect* rect) {
    if (!icon_mode() || entering()) return -1;
    const bool wide = wide_screen(dev_);
    const int width = wide ? SCREEN_WIDTH_WIDE : SCREEN_WIDTH_NORMAL;
    if (x < 1 || x > width || y < 4 || y > 99) return -1;
    const KeyGeometry g = key_geometry(1, wide);
    int col = (x - 1) / g.col_pitch;
    if (col >= 2 && col <= 5) return -1;
    if (col > 6) col = 7;
    if (rect) *rect = Rect{1 + col * g.col_pitch, 4, 1 + col * g.col_pitch + g.width, 100};
    return ACTIVITY_KEY_FIRST + col;
}

int Activities::activity_key_marked_now(int code) {
    if (code < ACTIVITY_KEY_FIRST || code > ACTIVITY_KEY_LAST) return 0;
    const Shown s = current_activity_and_frame();
    // A shown activity or frame out of range reads as unmarked.
    if (s.activity < 0 || s.activity >= MAX_ACTIVITIES || s.frame < 0 || s.frame >= MAX_FRAMES) return 0;
    return activity_key_marked(s.activity, s.frame, code & 0x0F);
}

void Activities::fill_row_key(ActivityRowKey& k, int activity, int frame, int index) {
    k.activity = activity;
    k.frame = frame;
    // Out-of-range numbers are still recorded in k, but it stays unfilled.
    if (activity < 0 || activity >= MAX_ACTIVITIES || frame < 0 || frame >= MAX_FRAMES) return;
    unsigned char* msg = nullptr;
    int flag = 0;
    const int len = activity_key_message(activity, frame, index, &msg, k.icon, k.label, &flag, &k.colour);
    if (!k.label[0] && msg && len > 0) {
        // A key without label shows the start of its message.
        const int n = std::min(len, LABEL_BUF - 1);
        std::memcpy(k.label, msg, static_cast<size_t>(n));
        k.label[n] = 0;
    }
    // The message buffer is returned to the device buffers once the label has been taken.
    if (msg) dev_.buffers->buffer_free(&msg);
    // A key counts as filled when it has a message or its flag is set.
    k.filled = len > 0 || flag;
    k.marked = activity_key_marked(activity, frame, index) != 0;
}

void Activities::draw_activity_row() {
    if (row_drawn_ || entering()) return;
    // A temporary activity overrides choose mode, and its keys are drawn instead.
    if (dev_.status.GetActivity && temp_activity_ < 0) {
        const std::vector<int> shown = choose_entries();
        for (int pos = 0; pos < 4; ++pos) {
            ActivityRowKey k;
            k.index = ACTIVITY_ROW_INDEX[pos];
            k.choose = true;
            k.activity = shown[static_cast<size_t>(pos)];
            if (k.activity >= 0) {
                activity_header(k.activity, nullptr, nullptr, k.icon, k.label);
                k.filled = true;
            }
            // Listed entries mark 16 and empty slots mark 0; the marks are set even when
            // draw_row_key is unset.
            marks_[pos] = k.filled ? 16 : 0;
            if (hooks.draw_row_key) hooks.draw_row_key(k);
        }
    } else {
        const Shown s = current_activity_and_frame();
        for (int pos = 0; pos < 4; ++pos) {
            ActivityRowKey k;
            k.index = ACTIVITY_ROW_INDEX[pos];
            fill_row_key(k, s.activity, s.frame, k.index);
            // Keys hidden by the frame's mask mark 0 even when they have content.
            marks_[pos] = k.filled && !k.marked ? 16 : 0;
            if (hooks.draw_row_key) hooks.draw_row_key(k);
        }
    }
    row_drawn_ = true;
}

void Activities::redraw_activity_row() {
    row_drawn_ = false;
    if (icon_mode()) draw_activity_row();
}

int Activities::drawn_mark(int code) const {
    // Row codes map to the same slots that draw_activity_row filled.
    switch (code & 0x0F) {
        case 0: return marks_[0];
        case 1: return marks_[1];
        case 6: return marks_[2];
        case 7: return marks_[3];
        default: return 16;
    }
}

int Activities::shown_key_message(int index, unsigned char** message, int* flag, unsigned char key_bytes[4]) {
    const Shown s = current_activity_and_frame();
    // Zeroed first; on the out-of-range path the message and key bytes are left untouched.
    if (flag) *flag = 0;
    // A current activity or frame out of range (a damaged settings file) has no keys.
    if (s.activity < 0 || s.activity >= MAX_ACTIVITIES || s.frame < 0 || s.frame >= MAX_FRAMES || index < 0 ||
        index >= KEYS_PER_FRAME)
        return 0;
    const int len = activity_key_message(s.activity, s.frame, index, message, nullptr, nullptr, flag, nullptr);
    // The key bytes follow the record key layout [lo, hi, frame, index] of the shown activity.
    if (key_bytes) {
        key_bytes[0] = lo_of(s.activity);
        key_bytes[1] = hi_of(s.activity);
        key_bytes[2] = static_cast<unsigned char>(s.frame);
        key_bytes[3] = static_cast<unsigned char>(index);
    }
    return len;
}

}  // namespace lt
