// Scanning: access to the whole device with one or two switches, a joystick or
// a head pointer (emulated with the mouse pointer).
//
// The scan highlight is a frame of four strips in colour 29 drawn over the
// screen; the pixels it covers are saved and put back when it moves. Every
// batch of screen drawing on the device thread suspends it (Screen::Context),
// so other drawing never paints over a stale frame or saves one.
//
// The scan grid follows the current key type: 5 x 8 for type 1 (menus scan as
// a type-1 grid), 3 x 4, 4 x 5 and 3 x 2 for types 2, 3 and 4, row 0 being the
// top row above the page grid (activity keys, top-row keys and the message
// window). On restart the handler set is chosen from the access settings; its
// four operations are start, switch event, step tick and acceptance tick.
//
// Threads: the step, acceptance, inactivity and dwell timers call back on the
// tick thread and only set flags; step() runs on the main thread inside every
// key wait and does the work (switch events, steps, selections, drawing).
#pragma once

#include <QImage>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lt {

class Device;

enum class ScanSet : int {
    Direct = 0,     // direct selection: no scanning
    Standard,       // one switch, automatic row-column (or single-key with ScanType 1)
    Alternate,      // one switch, inverse: the highlight moves while the switch is held
    Directional,    // a one-key highlight moved in a chosen direction
    TwoSwitchStep,  // one switch moves, the other chooses
    TwoSwitchAuto,  // automatic row-column; one switch chooses, the other skips ahead
    Joystick,       // a one-key highlight moved by four direction lines
    Block,          // key by key over a grid of few large keys
    HeadPointer,    // dwell selection with the pointer
};
const char* scan_set_name(ScanSet s);

// Scan states.
constexpr int SCAN_IDLE = 0;
constexpr int SCAN_ROWS = 1;
constexpr int SCAN_KEYS = 2;
constexpr int SCAN_PENDING = 3;
constexpr int SCAN_DIRECTIONS = 4;  // directional set: offering directions
constexpr int SCAN_BLOCKS = 6;
constexpr int SCAN_BLOCK_HELD = 7;
constexpr int SCAN_ROW_HELD = 8;

// Acceptance period without ActDelay, in timer units.
constexpr int SCAN_ACCEPT_UNITS = 10;
// Colour of the highlight frame.
constexpr int SCAN_HIGHLIGHT_COLOUR = 29;

struct ScanExtent {
    int row = 0, col = 0, rows = 0, cols = 0;
    bool top = false;
    bool operator==(const ScanExtent&) const = default;
};

class Scanning {
public:
    explicit Scanning(Device& dev);
    ~Scanning();
    Scanning(const Scanning&) = delete;
    Scanning& operator=(const Scanning&) = delete;

    // Allocates the timers (start-up, after key input).
    void start();

    // Re-reads the settings, chooses the handler set and the timers, clears
    // the state, starts the first cycle and drains pending switch events.
    // Called when the access settings or the screen layout change (the main
    // thread notices a layout change by itself at its next step).
    void restart();
    // The main thread's scan step, run in every key wait.
    void step();
    // Stops both timers, removes the highlight; the next press starts again.
    void stop_scanning();

    // ---- the highlight ---------------------------------------------------------
    void set_highlight(int row_start, int col_start, int rows, int cols, bool top);
    // Hides the highlight and forgets its extent.
    void clear_highlight();
    // Nested: while the count is positive the highlight is off the screen.
    void suspend_highlight();
    void resume_highlight();
    int suspension() const { return led_state_saved_; }
    bool highlight_active() const { return active_; }
    bool highlight_on_screen() const { return drawn_; }
    const ScanExtent& extent() const { return ext_; }
    // Screen rectangle of an extent in the current grid (may reach y = -1).
    QRect extent_rect(const ScanExtent& e) const;
    QRect highlight_rect() const { return rect_; }
    // Screen::Context: a batch of drawing on the device thread begins / ends.
    void screen_change_begins();
    void screen_change_ends();

    // ---- grid ------------------------------------------------------------------
    int grid_type() const;
    static int scan_rows(int type);
    static int scan_cols(int type);
    // The key code of a grid position (row 0 = the top row); -1 for none.
    int key_at_position(int row, int col) const;
    int key_under_highlight() const;

    // ---- state ------------------------------------------------------------------
    ScanSet set() const { return set_; }
    int state() const { return state_; }
    bool running() const { return running_; }
    int rescans_left() const { return rescans_; }
    int step_period() const;
    int acceptance_period() const;
    int step_timer() const { return step_timer_; }
    int acceptance_timer() const { return accept_timer_; }
    int inactivity_timer() const { return idle_timer_; }

    // ---- pointer ------------------------------------------------------------------
    // The pointer moved over the device screen (head pointing).
    void pointer_moved(int x, int y);
    // The key the pointer rests on (-1 none) and the dwell progress 0..1000.
    int dwell_key() const { return dwell_key_; }
    int dwell_progress() const { return dwell_progress_; }
    // A click anywhere while the screen acts as a switch.
    bool screen_is_switch() const;

private:
    struct Item {
        ScanExtent ext;
        QRect px;  // on the screen
        int code = -1;
    };
    struct Line {
        ScanExtent ext;
        QRect px;
        std::vector<Item> items;
    };
    struct Overlay {
        QRect r;
        QImage saved;
    };

    // Settings and choice.
    ScanSet choose_set();
    int first_row() const;
    bool columns() const;
    // Layout: the choosable items in cycle order.
    void build_lines(int row_lo, int row_hi, bool by_columns);
    void build_all();
    std::vector<Item> all_items(int row_lo, int row_hi, bool by_columns) const;
    bool choosable(int code) const;
    bool message_window_item() const;
    bool free_layout() const;
    const std::vector<Line>& discover() const;
    std::vector<Line> find_free_keys() const;
    int rows_now() const;
    std::vector<int> row_order() const;
    QRect px_of(const ScanExtent& e) const;
    ScanExtent block_extent(std::pair<int, int> rows) const;

    // Drawing.
    void show(const ScanExtent& e, const QRect& px);
    void show_line(int i);
    void show_item(int i);
    void draw_overlay();
    void remove_overlay();
    void put_frame(const QRect& r, int colour);
    void put_rect(const QRect& r, int colour);

    // Timers.
    void arm_step();
    void stop_step();
    void arm_accept();
    void arm_idle();
    void scan_beep();
    void prompt_item();
    void prompt_line();
    void wait_for_prompt();
    bool prompt_speaking() const;

    // Handler operations.
    void start_cycle();
    void on_switch(int event);
    void on_step();
    void on_accept();
    void select(int code);
    void after_selection();
    void park();
    bool advance(int& index, int count);

    // Sets.
    void standard_press();
    void two_step_move();
    void two_step_choose();
    void directional_press(bool move, bool choose);
    void joystick_move(int dr, int dc);
    void block_press(bool move, bool choose);
    void alternate_press();
    void alternate_release();
    void auto_press(bool move);
    void enter_block();
    void enter_line();
    void select_current();
    // Directional movement over the items of the current line by position.
    int neighbour(int from, int dr, int dc, bool* wrapped) const;
    void show_direction();
    bool move_direction();

    // Head pointer.
    void pointer_step();
    int pointer_key(int x, int y, QRect* rect) const;

    // Layout signature: a change restarts scanning.
    struct Layout {
        bool menu = false, keyboard = false, special = false, wide = false;
        int mode = 0, type = 0, method = 0;
        uint64_t keys = 0;  // what a menu or keyboard shows where
        bool operator==(const Layout&) const = default;
    };
    Layout layout_now() const;

    Device& dev_;
    ScanSet set_ = ScanSet::Direct;
    int state_ = SCAN_IDLE;
    bool running_ = false;
    bool parked_ = false;
    int rescans_ = -1;
    int type_ = 1;
    std::vector<Line> lines_;
    int block_ = 0, line_ = 0, item_ = 0;
    std::vector<std::pair<int, int>> blocks_;  // row ranges
    int pending_key_ = -1;
    bool pending_posted_ = false;
    uint32_t held_ = 0;  // switch lines held now
    int direction_ = 0;  // directional set: index into the offered directions
    int highlight_code_ = -1;  // the key of the item shown (free layouts)
    int target_ = 0;     // directional set: the key the offered direction leads to
    int joy_dr_ = 0, joy_dc_ = 0;  // joystick: the last direction moved
    int period_ = 100;   // step period taken at restart
    bool prompt_wait_ = false;
    long prompt_since_ = 0;  // tick the prompt was asked for
    std::atomic<bool> prompt_done_{false};
    bool restarting_ = false;
    bool started_ = false;
    Layout layout_{};
    mutable std::vector<Line> free_lines_;
    mutable bool free_valid_ = false;

    // Highlight.
    bool active_ = false;  // an extent is set
    bool drawn_ = false;   // the overlay is on the screen
    bool drawing_ = false;
    int led_state_saved_ = 0;
    int change_depth_ = 0;
    ScanExtent ext_{};
    QRect rect_;
    std::vector<Overlay> overlay_;

    // Timers and their flags (set on the tick thread).
    int step_timer_ = -1, accept_timer_ = -1, idle_timer_ = -1, dwell_timer_ = -1;
    std::atomic<bool> step_due_{false}, accept_due_{false}, idle_due_{false}, dwell_due_{false};

    // Head pointer.
    std::vector<QPoint> samples_;
    QPoint pointer_{-1, -1};
    QPoint raw_{-1, -1};
    bool have_raw_ = false;
    long last_sample_tick_ = -1;
    int dwell_key_ = -1;
    QRect dwell_rect_;
    int dwell_progress_ = 0;
    bool dwell_done_ = false;
};

}  // namespace lt
