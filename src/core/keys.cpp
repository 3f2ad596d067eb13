/*
 * Turns pointer touches, posted key codes, switch and button lines and a scripted random walk into
 * device key codes that the device thread reads. Producers write an eight-slot ring whose write
 * index sits in bits 0-2 of control_ and whose read index sits in bits 3-5; post_key filters a
 * code, queue_key starts auto-repeat and ring_put stores it and wakes the host. get_key drains the
 * ring through read_next_code, calling idle_step while nothing waits. start() must run once the
 * timers exist, because it hooks poll_switch_lines into the timer tick. Switch inputs take their
 * own ring, read by read_switch_event.
 */
#include "core/keys.h"
#include "core/main_loop.h"

#include <mutex>

#include "core/check.h"
#include "core/device.h"
#include "core/timers.h"
#include "menus/scanning.h"
#include "screen/geometry.h"

namespace lt {

// Indexed by the AutoRepeat setting (0 to 21): the count before the first repeat; index 0 is never
// used, since queue_key starts no repeat when AutoRepeat is 0.
const int kRepeatDelay[22] = {0,   80,  100, 100, 125, 150, 150, 150, 200, 200, 200,
                              275, 300, 325, 350, 400, 450, 500, 600, 700, 800, 1000};
// The count between later repeats, indexed by the same AutoRepeat setting; AutoRepeat 4 gives a
// first repeat after 125 and then one every 40.
const int kRepeatInterval[22] = {0,   10,  20,  30,  40,  50,  60,  70,  80,  90,  100,
                                 110, 120, 130, 140, 150, 170, 200, 250, 300, 400, 500};
// Debounce counts for the switch lines, indexed by ReleaseTime or AccTime; index 0 (3) is the
// short period that button lines always use.
const int kSpeedTable[22] = {3,   10,  20,  30,  40,  50,  60,  70,  80,  90,  100,
                             110, 120, 130, 140, 150, 170, 200, 250, 300, 400, 500};

namespace {
// Switch lines in polling order: mask and, for the button lines, the key code.
struct Line {
    // The bit of this line in dev.SwitchState and in the line_state_ and reported_state_ masks.
    uint32_t mask;
    // A non-zero key makes the line a button whose changes are queued as that key code; lines with
    // 0 go to the switch ring instead.
    int key;  // 0 for switch inputs
};
// Order matters: poll_switch_lines debounces lines in this order, so when several lines change in
// the same tick, the earlier one starts its timer first.
constexpr Line kLines[SWITCH_LINES] = {
    {SW_INPUT0, 0}, {SW_1, 0}, {SW_2, 0}, {SW_INPUT3, 0}, {SW_INPUT4, 0},
    {SW_POWER, KEY_POWER}, {SW_TOOLS, KEY_TOOLS}, {SW_USER1, KEY_USER1}, {SW_USER2, KEY_USER2},
};
}  // namespace

// Slots are cleared and every line starts with no timer (-1) and the shortest debounce period,
// until start() allocates the timers.
KeyInput::KeyInput(Device& dev) : dev_(dev) {
    for (auto& r : ring_) r = 0;
    for (auto& r : ring_repeat_) r = false;
    for (int i = 0; i < SWITCH_LINES; ++i) {
        line_timer_[i] = -1;
        line_period_[i] = kSpeedTable[0];
    }
}

// Once key input is gone the tick must not call it, so poll_lines is cleared under the timer lock
// before any timer is freed.
KeyInput::~KeyInput() {
    // The timers outlive key input: give back what start() took.
    if (!dev_.timers) return;
    Timers& t = *dev_.timers;
    {
        std::lock_guard g(t.lock());
        t.poll_lines = nullptr;
    }
    if (repeat_timer_ >= 0) t.timer_free(&repeat_timer_);
    for (int& line : line_timer_)
        if (line >= 0) t.timer_free(&line);
}

// The repeat timer's callback re-posts the last key. The line timers have no callback:
// poll_switch_lines only checks whether they expired.
void KeyInput::start() {
    Timers& t = *dev_.timers;
    repeat_timer_ = t.timer_alloc();
    t.timer_set(repeat_timer_, 1, [this](int) { queue_repeat(); });
    for (int i = 0; i < SWITCH_LINES; ++i) {
        line_timer_[i] = t.timer_alloc();
        t.timer_set(line_timer_[i], line_period_[i], nullptr);
    }
    t.poll_lines = [this] { poll_switch_lines(); };
}

// Every SpCom value other than COMM_MODE counts as page mode.
bool KeyInput::page_mode() const { return dev_.status.SpCom != COMM_MODE; }
// An unset seam counts as no menu open.
bool KeyInput::menu_open() const { return dev_.seams.menu_open && dev_.seams.menu_open(); }
bool KeyInput::qwerty_open() const { return dev_.seams.qwerty_open && dev_.seams.qwerty_open(); }

// With Locations at 1, grid codes below 112 move down one row (16 codes), so code 5 becomes 21;
// activity codes 112 and above are unchanged.
int KeyInput::layout_code(int code) const {
    if (dev_.status.Locations == 1 && code < 112) return code + 16;
    return code;
}

// ---- the queue ----------------------------------------------------------------

bool KeyInput::queue_empty() const {
    // The ring is empty when the write index (low three bits) equals the read index (next three
    // bits).
    uint8_t c = control_.load();
    return (c & 7) == ((c >> 3) & 7);
}

int KeyInput::queued() const {
    // Unread codes modulo 8: with write 2 and read 6, (2 - 6) & 7 gives 4.
    uint8_t c = control_.load();
    return ((c & 7) - ((c >> 3) & 7)) & 7;
}

// Only device keys (below 128 once the release bit is masked off) are filtered. Any other code
// goes straight to queue_key.
void KeyInput::post_key(int code) {
    const Seams& s = dev_.seams;
    if ((code & 0x7FFF) < 128) {
        const int base = code & 0x7FFF;
        const bool release = code & KEY_RELEASE;
        const int lc = layout_code(base);
        const bool menu = menu_open();
        // Page locations are looked up by the code itself (the main loop does
        // not shift them), so the hidden-keys test uses it too.
        auto page_hidden = [&] {
            return !menu && !qwerty_open() && s.page_key_hidden && s.page_key_hidden(base);
        };
        // In page mode a hidden page key is dropped. In communication mode an activity key
        // (112-119) is dropped when the row is not shown or a temporary activity covers it, and
        // other keys are checked at their shifted layout code.
        if (page_mode()) {
            if (page_hidden()) return;
        } else if (!menu) {
            const bool activity = base >= 112 && base <= 119;
            const bool temp = s.temporary_activity_shown && s.temporary_activity_shown();
            if (activity && (!dev_.status.GetActivity || temp) && s.activity_key_hidden &&
                s.activity_key_hidden(base))
                return;
            if (!activity && base != KEY_MESSAGE_WINDOW && s.layout_key_hidden && s.layout_key_hidden(lc))
                return;
        }
        // Auditory prompts with direct selection: the first press of a key only speaks its prompt
        // and is swallowed, and a second press of the same key is queued. Releases are never
        // queued here; they stop the repeat and the scanning.
        if (dev_.status.SelTech == 0 && dev_.status.AudPrompts && !menu) {
            if (release) {
                if (repeat_timer_ >= 0) dev_.timers->timer_stop(repeat_timer_);
                if (dev_.scanning) dev_.scanning->stop_scanning();
                return;
            }
            if (prompted_key_ != base) {
                prompted_key_ = base;
                if (s.auditory_prompt) s.auditory_prompt(base);
                return;
            }
            prompted_key_ = -1;
        }
    }
    // The second argument is not used by queue_key.
    queue_key(code, 1);
}

// A press stores last_pressed_ for the repeat, clicks when Beeps is on, and for codes below
// KEY_TOOLS starts the repeat timer with the first-delay count. A release stops the repeat.
void KeyInput::queue_key(int code, int pressed) {
    // Producers are the main thread and the auto-repeat tick; the timer lock
    // keeps two posts at the same moment from taking the same slot.
    std::lock_guard g(dev_.timers->lock());
    if (code & KEY_RELEASE) {
        if (repeat_timer_ >= 0) dev_.timers->timer_stop(repeat_timer_);
    } else {
        last_pressed_ = code;
        if (dev_.status.Beeps) dev_.click_beep();
        if (code < KEY_TOOLS) {
            key_pressed_mark_ = true;
            const int ar = dev_.status.AutoRepeat;
            if (ar != 0 && repeat_timer_ >= 0) {
                repeat_interval_ = kRepeatInterval[ar];
                dev_.timers->timer_start_count(repeat_timer_, kRepeatDelay[ar]);
            }
        }
    }
    ring_put(code, false);
}

// Writes the slot at the write index and then advances it modulo 8. The caller holds the timer
// lock, so the auto-repeat tick and the main thread never take the same slot.
void KeyInput::ring_put(int code, bool repeat) {
    uint8_t c = control_.load();
    int w = c & 7;
    ring_[w].store(static_cast<uint16_t>(code));
    ring_repeat_[w].store(repeat);
    control_.store(static_cast<uint8_t>((c & ~7) | ((w + 1) & 7)));
    dev_.host.wake();
}

// Runs from the repeat timer; it re-queues the last pressed key flagged as a repeat and rearms the
// timer with the interval count instead of the first delay.
void KeyInput::queue_repeat() {
    std::lock_guard g(dev_.timers->lock());
    const int code = last_pressed_;
    if (code < 0) return;
    // Whether the key still counts, and the click, are the reader's business.
    ring_put(code, true);
    if (code < KEY_TOOLS && repeat_timer_ >= 0) dev_.timers->timer_start_count(repeat_timer_, repeat_interval_);
}

void KeyInput::stop_repeat() {
    if (repeat_timer_ >= 0) dev_.timers->timer_stop(repeat_timer_);
}

// Discards unread codes by moving the read index up to the write index, keeping only the write
// bits and copying them into the read bits.
void KeyInput::flush_keys() {
    {
        std::lock_guard g(dev_.timers->lock());
        uint8_t c = control_.load();
        control_.store(static_cast<uint8_t>((c & 7) | ((c & 7) << 3)));
    }
    if (repeat_timer_ >= 0) dev_.timers->timer_stop(repeat_timer_);
}

// Moves the read index back one slot per code and writes the codes from the last to the first, so
// codes[0] is read first. More than 7 would overrun unread codes, so the count is capped.
void KeyInput::unget_keys(const int* codes, int count) {
    std::lock_guard g(dev_.timers->lock());
    if (count > 7) count = 7;  // the ring holds at most 7 unread codes
    uint8_t c = control_.load();
    int r = (c >> 3) & 7;
    for (int i = count - 1; i >= 0; --i) {
        r = (r - 1) & 7;
        ring_[r].store(static_cast<uint16_t>(codes[i]));
    }
    control_.store(static_cast<uint8_t>((c & 7) | (r << 3)));
}

// Returns the next ring code, 0 for a pending PC key (held in current_pc_key_) or KEY_NONE when
// neither waits. A PC key is only taken once the ring is empty.
int KeyInput::read_next_code(int flags) {
    current_pc_key_ = 0;
    int code;
    for (;;) {
        if (queue_empty()) {
            if (dev_.PendingPcKey) {
                current_pc_key_ = static_cast<int>(dev_.PendingPcKey);
                dev_.PendingPcKey = 0;
                return 0;
            }
            return KEY_NONE;
        }
        bool repeat;
        {
            std::lock_guard g(dev_.timers->lock());
            uint8_t c = control_.load();
            int r = (c >> 3) & 7;
            code = ring_[r].load();
            repeat = ring_repeat_[r].load();
            control_.store(static_cast<uint8_t>((c & 7) | (((r + 1) & 7) << 3)));
        }
        // Only codes written by queue_repeat carry the repeat flag; a repeat whose key predictive
        // selection no longer allows is dropped and the loop reads on.
        if (!repeat) break;
        // An auto-repeat counts only while its key can still be selected.
        if (!menu_open() && !qwerty_open() && !key_selectable(code)) {
            if (code == last_pressed_) stop_repeat();  // a newer key keeps its own repeat
            continue;
        }
        if (dev_.status.Beeps) dev_.click_beep();
        break;
    }
    if (code < KEY_TOOLS) key_pressed_mark_ = true;
    // Power shuts the device down unless the caller asked for it back or a transfer runs. Codes
    // read while waiting for the Power release are discarded, and shutdown() throws
    // DeviceShutdown, so nothing after it runs.
    if (code == KEY_POWER && !(flags & GK_RETURN_POWER) &&
        !(dev_.seams.transfer_running && dev_.seams.transfer_running())) {
        // Shut down once the Power button is released.
        for (;;) {
            while (queue_empty()) dev_.idle_step();
            std::lock_guard g(dev_.timers->lock());
            uint8_t c = control_.load();
            int r = (c >> 3) & 7;
            int next = ring_[r].load();
            control_.store(static_cast<uint8_t>((c & 7) | (((r + 1) & 7) << 3)));
            if (next == (KEY_POWER | KEY_RELEASE)) break;
        }
        dev_.shutdown();
    }
    return code;
}

// Blocks until an accepted key arrives. Releases and unaccepted Tools, User or PC keys are
// skipped. An unaccepted timeout reads the display aloud when SpeakDisplay is on. The scanning
// steps and the host pump runs only while the ring is empty.
int KeyInput::get_key(int flags) {
    if (dev_.in_random_test()) {
        int k = random_key(flags);
        if (k != KEY_NONE) return k;
    }
    // top_level_ and waiting_ describe this wait to the shell through on_waiting and the
    // menu-state seam, and are reset before returning.
    top_level_ = flags & GK_TOP_LEVEL;
    if (dev_.seams.update_menu_states) dev_.seams.update_menu_states();
    dev_.host.on_waiting(top_level_ != 0);
    int result = KEY_NONE;
    waiting_ = true;
    for (;;) {
        int code = read_next_code(flags);
        if (code == 0 && current_pc_key_ && !(flags & GK_ACCEPT_PC_KEYS)) code = KEY_NONE;
        if (code == KEY_TIMEOUT) {
            if (flags & GK_ACCEPT_TIMEOUT) {
                result = code;
                break;
            }
            if (dev_.status.SpeakDisplay && dev_.seams.speak_display) dev_.seams.speak_display();
            code = KEY_NONE;
        } else if (code == KEY_TOOLS || code == KEY_USER1 || code == KEY_USER2) {
            const int need = code == KEY_TOOLS ? GK_ACCEPT_TOOLS : code == KEY_USER1 ? GK_ACCEPT_USER1 : GK_ACCEPT_USER2;
            if (flags & need) {
                result = code;
                break;
            }
            code = KEY_NONE;
        } else if (code != KEY_NONE && !(code & KEY_RELEASE)) {
            result = code;
            break;
        }
        if (code == KEY_NONE && queue_empty()) {
            if (dev_.scanning) dev_.scanning->step();
            dev_.idle_step();
        }
        if (dev_.in_random_test()) {
            int k = random_key(flags);
            if (k != KEY_NONE) {
                result = k;
                break;
            }
        }
    }
    waiting_ = false;
    top_level_ = 0;
    if (menu_open() && dev_.seams.update_menu_states) dev_.seams.update_menu_states();
    return result;
}

// ---- predictive selection -----------------------------------------------------

int KeyInput::key_selectable(int code) {
    // Returns 1 (selectable) unless both predictive selection settings are on. Activity keys and
    // the page top-row keys 44-47 are checked at their own code. Page type 1 uses the code itself,
    // and every other case uses the code one row lower (code + 16).
    const Seams& s = dev_.seams;
    if (dev_.status.PredSel == 0 || dev_.status.IconPred == 0) return 1;
    if (s.picking_key && s.picking_key()) return 1;
    if (code > 119 || code == KEY_MESSAGE_WINDOW) return 1;
    if (!s.key_drawn_mark) return 1;
    if (code >= 112) return s.key_drawn_mark(code);
    if (page_mode() && code >= 44 && code <= 47) return s.key_drawn_mark(code);
    const int type = s.page_layout_type ? s.page_layout_type() : 1;
    if (page_mode() && type == 1) return s.key_drawn_mark(code);
    return s.key_drawn_mark(code + 16);
}

// ---- the pointer --------------------------------------------------------------

int KeyInput::key_at(int x, int y, Rect* rect) {
    // Maps device pixels to the grid code col + row * 16, with the column capped at 7 and the row
    // at 4. The grid is 640 pixels wide on the narrow screen and 800 on the wide one, and 475 high
    // from the grid top.
    if (!LT_CHECK(dev_, !dev_.in_pump())) return KEY_NONE;
    const int SCREEN_WIDTH = screen_width(dev_);
    if (!LT_CHECK(dev_, x >= 0 && x < SCREEN_WIDTH)) return KEY_NONE;
    if (!LT_CHECK(dev_, y >= 0 && y < SCREEN_HEIGHT)) return KEY_NONE;
    const bool wide = SCREEN_WIDTH == SCREEN_WIDTH_WIDE;
    const bool pm = page_mode();
    const int page_type = dev_.seams.page_layout_type ? dev_.seams.page_layout_type() : 1;
    const int type = pm ? page_type : 1;
    const KeyGeometry g = key_geometry(type, wide, grid_top(dev_, type, menu_open()));
    const int left = g.x0;
    const int right = left + 800 - (wide ? 0 : 160);
    const int bottom = g.y0 + 475;
    if (x < left || x >= right || y >= bottom) return KEY_NONE;
    const int pitch_x = g.col_pitch, pitch_y = g.row_pitch;
    // Pages of other types keep the type-1 top row. Its columns 2 to 5 are not keys, and the
    // rectangle is 80 pixels per column on the narrow screen or 100 on the wide one; column 1 wide
    // spans 101 to 201.
    if (pm && page_type != 1 && y < g.y0) {
        // The top row has the same eight columns above every page type.
        int col = (x - 1) / key_geometry(1, wide).col_pitch;
        if (col >= 2 && col <= 5) return KEY_NONE;
        if (col > 6) col = 7;
        int key = dev_.seams.page_top_row_key ? dev_.seams.page_top_row_key(col) : (col < 2 ? 44 + col : 40 + col);
        if (rect) *rect = Rect{1 + col * 80 * (wide ? 5 : 4) / 4, 4, 1 + (col + 1) * 80 * (wide ? 5 : 4) / 4, 99};
        return key;
    }
    if (y < g.y0) return KEY_NONE;
    int col = (x - left) / pitch_x;
    int row = (y - g.y0) / pitch_y;
    const int page = dev_.seams.current_page ? dev_.seams.current_page() : int(dev_.status.CrntPage);
    // On a type-1 page the middle top-row columns are keys only on page 3.
    if (pm && page_type == 1 && row == 0 && col >= 2 && col <= 5 && page != 3) return KEY_NONE;
    if (col > 6) col = 7;
    if (row > 3) row = 4;
    if (rect) {
        rect->left = g.x0 + col * pitch_x + g.inset_x;
        rect->top = g.y0 + row * pitch_y + g.inset_y;
        rect->right = rect->left + g.width;
        rect->bottom = rect->top + g.height;
    }
    return col + row * 16;
}

// When the screen acts as a switch, each press or release change becomes a switch 1 event, and a
// release after that mode ends still lets switch 1 go. Otherwise the point is clamped to the
// screen and resolved through the open menu, the message window in edit mode, the keyboard, then
// the activity row (communication mode only) and the grid.
void KeyInput::post_touch(int x, int y, bool pressed) {
    const Seams& s = dev_.seams;
    // The screen as a switch: a touch anywhere is switch 1.
    if (dev_.scanning && dev_.scanning->screen_is_switch()) {
        if (pressed == screen_switch_down_) return;
        screen_switch_down_ = pressed;
        post_switch_event(static_cast<int>(SW_1) | (pressed ? 0 : KEY_RELEASE));
        return;
    }
    if (!pressed && screen_switch_down_) {
        screen_switch_down_ = false;
        post_switch_event(static_cast<int>(SW_1) | KEY_RELEASE);
        return;
    }
    const int width = screen_width(dev_);
    if (x < 0) x = 0;
    if (x >= width) x = width - 1;
    if (y < 0) y = 0;
    if (y >= SCREEN_HEIGHT) y = SCREEN_HEIGHT - 1;

    int key = KEY_NONE;
    if (y >= 4) {
        const bool wide = width == SCREEN_WIDTH_WIDE;
        if (menu_open() && s.menu_key_at) key = s.menu_key_at(x, y);
        else if (edit_mode && y < 99 && x >= (wide ? 201 : 161) && x <= (wide ? 600 : 480)) key = KEY_MESSAGE_WINDOW;
        else if (qwerty_open() && s.qwerty_key_at) key = s.qwerty_key_at(x, y);
        else {
            if (!page_mode() && s.activity_key_at) key = s.activity_key_at(x, y);
            if (key == KEY_NONE) key = key_at(x, y);
        }
        // With direct selection, a key that predictive selection hides selects nothing.
        if (key != KEY_NONE && dev_.status.SelTech == 0 && !key_selectable(key)) key = KEY_NONE;
    }

    // Activation on release: the key under the pointer is only highlighted while pressed, and
    // lifting posts its press and its release together. Dragging off every key and lifting posts
    // nothing.
    if (dev_.status.UseKeyRelease) {
        if (pressed) {
            if (key != tracked_key_) {
                if (tracked_key_ >= 0 && s.highlight_key) s.highlight_key(tracked_key_, false);
                tracked_key_ = key;
                if (key >= 0 && s.highlight_key) s.highlight_key(key, true);
            }
        } else {
            int k = tracked_key_;
            tracked_key_ = KEY_NONE;
            if (k >= 0) {
                if (s.highlight_key) s.highlight_key(k, false);
                post_key(k);
                post_key(k | KEY_RELEASE);
            }
        }
        return;
    }
    // Otherwise one press per button-down is posted, and its release code is kept for
    // release_pointer.
    if (pressed) {
        if (button_down_) return;  // once until the release
        button_down_ = true;
        if (key >= 0) {
            if (s.highlight_key) s.highlight_key(key, true);
            release_code_ = key | KEY_RELEASE;
            post_key(key);
        }
    } else {
        button_down_ = false;
        release_pointer();
    }
}

// Called when the window loses input: an unfinished release-activated press is dropped, a pending
// pointer release is posted, Ctrl is cleared and the four switch input lines are dropped from
// SwitchState.
void KeyInput::release_all() {
    if (tracked_key_ >= 0) {
        // Activation on release: a press the user never finished selects nothing.
        if (dev_.seams.highlight_key) dev_.seams.highlight_key(tracked_key_, false);
        tracked_key_ = KEY_NONE;
    }
    button_down_ = false;
    release_pointer();
    ctrl_held = false;
    dev_.SwitchState &= ~(SW_INPUT3 | SW_INPUT4 | SW_1 | SW_2);
}

// Posts the release kept by post_touch, at most once, through the same filtering as a press.
void KeyInput::release_pointer() {
    if (release_code_ < 0) return;
    int code = release_code_;
    release_code_ = KEY_NONE;
    if (dev_.seams.highlight_key) dev_.seams.highlight_key(code & 0x7FFF, false);
    post_key(code);
}

// ---- switch lines -------------------------------------------------------------

void KeyInput::poll_switch_lines() {
    // Runs from the timer tick. A line change is passed on only when its debounce timer expires
    // and the line still differs from what was last reported, so a bounce that returns before
    // expiry reports nothing.
    Timers& t = *dev_.timers;
    // Expired debounce timers pass their line's change on.
    for (int i = 0; i < SWITCH_LINES; ++i) {
        if (line_timer_[i] < 0 || !t.timer_expired(line_timer_[i])) continue;
        t.timer_stop(line_timer_[i]);
        const uint32_t m = kLines[i].mask;
        if ((line_state_ & m) == (reported_state_ & m)) continue;
        reported_state_ ^= m;
        const bool press = line_state_ & m;
        if (kLines[i].key == 0) {
            // The period is set for the next change: after a press the ReleaseTime count debounces
            // the release, after a release the AccTime count debounces the next press.
            line_period_[i] = kSpeedTable[press ? int(dev_.status.ReleaseTime) : int(dev_.status.AccTime)];
            uint8_t c = switch_control_.load();
            int w = c & 7;
            switch_ring_[w] = static_cast<uint16_t>(m | (press ? 0 : KEY_RELEASE));
            switch_control_.store(static_cast<uint8_t>((c & ~7) | ((w + 1) & 7)));
            dev_.host.wake();
        } else {
            line_period_[i] = kSpeedTable[0];
            if (press) held_buttons_ |= m;
            else held_buttons_ &= ~m;
            if (kLines[i].key == KEY_TOOLS) tools_held_ = press;
            queue_key(kLines[i].key | (press ? 0 : KEY_RELEASE), 1);
        }
    }
    // One changed line per tick starts its debounce timer.
    const uint32_t now = dev_.SwitchState.load();
    // line_state_ follows the raw state only one line per tick; any other changed lines are picked
    // up on later ticks.
    if (now == line_state_) return;
    for (int i = 0; i < SWITCH_LINES; ++i) {
        const uint32_t m = kLines[i].mask;
        if ((now & m) == (line_state_ & m)) continue;
        if (line_timer_[i] >= 0) t.timer_start_count(line_timer_[i], line_period_[i]);
        line_state_ ^= m;
        // The indicator is drawn by the device thread at its next idle step.
        indicator_due_.store(true);
        dev_.host.wake();
        break;
    }
}

// Writes the switch ring under the timer lock, since the tick writes it too.
void KeyInput::post_switch_event(int event) {
    std::lock_guard g(dev_.timers->lock());
    uint8_t c = switch_control_.load();
    int w = c & 7;
    switch_ring_[w] = static_cast<uint16_t>(event);
    switch_control_.store(static_cast<uint8_t>((c & ~7) | ((w + 1) & 7)));
    dev_.host.wake();
}

int KeyInput::read_switch_event() {
    // The tick writes the ring under the timer lock: reading under it keeps
    // the two from overwriting each other's index.
    std::lock_guard g(dev_.timers->lock());
    uint8_t c = switch_control_.load();
    int w = c & 7, r = (c >> 3) & 7;
    // -1 when the switch ring holds no event.
    if (w == r) return -1;
    int e = switch_ring_[r];
    switch_control_.store(static_cast<uint8_t>((c & 7) | (((r + 1) & 7) << 3)));
    return e;
}

// ---- random test mode ---------------------------------------------------------

void KeyInput::start_random_test(long stop_count) {
    // Counts from the main loop are kept as a baseline, so the end report gives only the
    // selections and outputs made during this run.
    random_counter_ = 0;
    random_selections_ = dev_.loop ? dev_.loop->selections : 0;
    random_outputs_ = dev_.loop ? dev_.loop->outputs : 0;
    random_stop_ = stop_count;
    dev_.random_test = RANDOM_TEST_MARKER;
}

// A stop count of 0 runs until Esc or a queued Tools press.
int KeyInput::random_key(int flags) {
    // Esc or a queued Tools press stops the generation.
    bool stop = dev_.PendingPcKey == PC_ESC;
    if (!queue_empty()) {
        uint8_t c = control_.load();
        for (int r = (c >> 3) & 7; r != (c & 7); r = (r + 1) & 7)
            if (ring_[r].load() == KEY_TOOLS) stop = true;
    }
    // Stopping clears the marker, reports the totals to the host and returns KEY_NONE, so get_key
    // waits for real input again.
    if (stop || (random_stop_ && random_counter_ >= random_stop_)) {
        random_stop_ = random_counter_;
        dev_.random_test = 0;
        if (dev_.loop)
            dev_.host.on_random_test_end(random_counter_, dev_.loop->selections - random_selections_,
                                         dev_.loop->outputs - random_outputs_);
        return KEY_NONE;
    }
    dev_.idle_step();
    ++random_counter_;
    // A linear congruential step on random_seed_; the bits from 16 up, taken modulo n, choose
    // among n values.
    auto rnd = [this](int n) {
        random_seed_ = random_seed_ * 1103515245u + 12345u;
        return static_cast<int>((random_seed_ >> 16) % static_cast<uint32_t>(n));
    };
    int key;
    // Every 46th key is a timeout and every 101st a Tools press, when the caller accepts them.
    if ((flags & GK_ACCEPT_TIMEOUT) && random_counter_ % 46 == 0) {
        key = KEY_TIMEOUT;
    } else if ((flags & GK_ACCEPT_TOOLS) && random_counter_ % 101 == 0) {
        key = KEY_TOOLS;
    } else if (menu_open()) {
        // In a menu every fourth key alternates Cancel (counter 4, 12 ...) and OK (counter 8, 16
        // ...); the others come from the menu's own chooser.
        if (random_counter_ % 4 == 0) key = (random_counter_ & 4) ? KEY_CANCEL : KEY_OK;
        else key = dev_.seams.menu_random_key ? dev_.seams.menu_random_key(random_counter_) : KEY_OK;
    } else if (qwerty_open() && dev_.seams.qwerty_key) {
        // Any of the keyboard's 66 keys, its OK and Cancel among them, so the
        // walk always gets out of a spelling prompt (the keyboard checks the index).
        key = rnd(66);
    } else {
        // Rows and columns follow the page layout type. On a type-1 page the middle top-row cells
        // become a timeout or key 16, and in communication mode row 0 maps to the activity keys
        // and the rows below move up one, so row 1 column 3 gives 3.
        const int type = page_mode() && dev_.seams.page_layout_type ? dev_.seams.page_layout_type() : 1;
        int rows, cols;
        switch (type) {
            case 2: rows = 2, cols = 4; break;
            case 3: rows = 3, cols = 5; break;
            case 4: rows = 2, cols = 2; break;
            default: rows = 5, cols = 8; break;  // 36 keys: the top row's usable keys and four rows of 8
        }
        int row = rnd(rows), col = rnd(cols);
        key = col + row * 16;
        if (type == 1 && row == 0 && col >= 2 && col <= 5) {
            key = (flags & GK_ACCEPT_TIMEOUT) ? KEY_TIMEOUT : 16;
        } else if (type == 1 && !page_mode()) {
            if (row == 0) key = 112 + col;
            else key = col + (row - 1) * 16;
        }
    }
    // The chosen key is shown to the seam before it is returned as if it were pressed.
    if (dev_.seams.show_random_test) dev_.seams.show_random_test(random_counter_, key);
    return key;
}

}  // namespace lt
