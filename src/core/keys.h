// Key input: the 8-slot key queue, posting with its acceptance rules, the
// pointer, auto-repeat, the switch and button lines, waiting for a key, the
// next-character reader of the editors and the random test mode.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/command_ids.h"

namespace lt {

class Device;
struct Rect;

// Key codes.
constexpr int KEY_MESSAGE_WINDOW = 127;
constexpr int KEY_TIMEOUT = 127;
constexpr int KEY_TOOLS = 208;
constexpr int KEY_USER1 = 209;
constexpr int KEY_USER2 = 210;
constexpr int KEY_POWER = 211;
constexpr int KEY_OK = 256;
constexpr int KEY_CANCEL = 257;
constexpr int KEY_RELEASE = 0x8000;
constexpr int KEY_NONE = -1;

// get_key flags.
constexpr int GK_ACCEPT_TIMEOUT = 0x01;
constexpr int GK_ACCEPT_TOOLS = 0x02;
constexpr int GK_RETURN_POWER = 0x04;
constexpr int GK_ACCEPT_USER1 = 0x08;
constexpr int GK_ACCEPT_USER2 = 0x10;
constexpr int GK_TOP_LEVEL = 0x20;
constexpr int GK_ACCEPT_PC_KEYS = 0x40;

// PC keys (scan code << 8, or the character).
constexpr uint32_t PC_BACKSPACE = 0x08, PC_ENTER = 0x0D, PC_ESC = 0x1B;
constexpr uint32_t PC_F1 = 0x3B00, PC_F2 = 0x3C00, PC_F3 = 0x3D00, PC_F4 = 0x3E00, PC_F6 = 0x4000,
                   PC_F8 = 0x4200, PC_F10 = 0x4400, PC_F11 = 0x4500;
constexpr uint32_t PC_UP = 0x4800, PC_LEFT = 0x4B00, PC_RIGHT = 0x4D00, PC_DOWN = 0x5000;
// The host commands' codes (PC_CMD_*) are in core/command_ids.h.

// Switch and button lines (bits of SwitchState).
constexpr uint32_t SW_INPUT0 = 0x001, SW_INPUT3 = 0x002, SW_INPUT4 = 0x004, SW_2 = 0x008, SW_1 = 0x010,
                   SW_POWER = 0x020, SW_TOOLS = 0x040, SW_USER1 = 0x080, SW_USER2 = 0x100;
constexpr int SWITCH_LINES = 9;

// Repeat table: delay and interval in timer units, by AutoRepeat 0..21.
extern const int kRepeatDelay[22];
extern const int kRepeatInterval[22];
// Debounce / scan speed periods by choice 0..21.
extern const int kSpeedTable[22];

class KeyInput {
public:
    explicit KeyInput(Device& dev);
    ~KeyInput();

    // Allocate the auto-repeat and debounce timers (start-up).
    void start();

    void post_key(int code);
    void queue_key(int code, int pressed);
    void post_touch(int x, int y, bool pressed);
    // The host lost the input (a dialog or another window took it): the
    // pointer button, the PC keys held as switches and Ctrl count as released.
    void release_all();
    int key_at(int x, int y, Rect* rect = nullptr);
    int get_key(int flags);
    void flush_keys();
    void unget_keys(const int* codes, int count);
    int key_selectable(int code);
    // Called by the tick while input polling is on.
    void poll_switch_lines();
    // Switch-event ring (scanning reads it): returns -1 when empty.
    int read_switch_event();
    // Puts an event (a line mask, bit 15 for a release) into the ring: the
    // screen used as a switch.
    void post_switch_event(int event);
    // True once after a switch line changed (the indicator wants drawing).
    bool take_indicator_due() { return indicator_due_.exchange(false); }

    void start_random_test(long stop_count);
    void start_random_test(long stop_count, uint32_t seed) {
        random_seed_ = seed;
        start_random_test(stop_count);
    }

    // The next queued code without waiting: -1 when none, 0 for a PC key (the
    // busy-speaking wait and the recording loop read keys this way).
    int next_code() { return read_next_code(0); }
    // Stops the auto-repeat timer (before recording).
    void stop_repeat();

    bool queue_empty() const;
    int queued() const;
    bool waiting_for_key() const { return waiting_; }
    int current_pc_key() const { return current_pc_key_; }
    void clear_current_pc_key() { current_pc_key_ = 0; }
    bool key_pressed_mark() const { return key_pressed_mark_; }
    void clear_key_pressed_mark() { key_pressed_mark_ = false; }
    uint32_t held_buttons() const { return held_buttons_; }
    bool tools_held() const { return tools_held_; }
    int top_level_wait() const { return top_level_; }
    long random_counter() const { return random_counter_; }

    // Set by the page and key editing screens.
    bool edit_mode = false;
    // Set by the host from the keyboard's input language.
    bool us_keyboard = true;
    // Ctrl held on the PC keyboard (Esc in text entry gives character 27).
    bool ctrl_held = false;

private:
    int read_next_code(int flags);
    // The auto-repeat tick (timer thread): writes the held key into the ring
    // and restarts the timer, nothing more.
    void queue_repeat();
    // Writes one code into the ring (under the timer lock).
    void ring_put(int code, bool repeat);
    int random_key(int flags);
    int layout_code(int code) const;
    bool page_mode() const;
    bool menu_open() const;
    bool qwerty_open() const;
    void release_pointer();

    Device& dev_;

    // The ring: codes and a control byte (bits 0-2 write index, 3-5 read index).
    std::atomic<uint16_t> ring_[8];
    std::atomic<bool> ring_repeat_[8];  // the slot holds an auto-repeat of the held key
    std::atomic<uint8_t> control_{0};

    int current_pc_key_ = 0;
    int repeat_timer_ = -1;
    std::atomic<int> last_pressed_{-1};
    std::atomic<int> repeat_interval_{0};  // auto-repeat period in timer units, set when the key goes down
    std::atomic<bool> key_pressed_mark_{false};
    int top_level_ = 0;
    bool waiting_ = false;

    // Pointer tracking.
    int tracked_key_ = -1;
    int release_code_ = -1;
    bool button_down_ = false;
    int prompted_key_ = -1;  // auditory prompts: the key whose prompt was asked for

    // Switch lines.
    int line_timer_[SWITCH_LINES];
    int line_period_[SWITCH_LINES];
    uint32_t line_state_ = 0;
    uint32_t reported_state_ = 0;
    uint32_t held_buttons_ = 0;
    bool tools_held_ = false;
    uint16_t switch_ring_[8] = {};
    std::atomic<bool> indicator_due_{false};
    bool screen_switch_down_ = false;
    std::atomic<uint8_t> switch_control_{0};

    // Random test mode.
    long random_counter_ = 0;
    long random_stop_ = 0;
    uint32_t random_seed_ = 12345;
    long random_selections_ = 0, random_outputs_ = 0;  // the loop's counts when the test started
};

}  // namespace lt
