/*
 * Drives switch scanning, joystick and head-pointer selection over page, activity, menu and
 * on-screen-keyboard keys: a highlight frame moves over blocks, rows or columns and then keys, and
 * the key chosen is posted as key presses. start() allocates four timers whose ticks, like the
 * speech player's end-of-prompt callback, only set atomic flags. step(), called repeatedly on the
 * main thread, restarts when the layout snapshot changed, feeds queued switch events to the
 * handler of the current set, then acts on the flags. restart() takes the grid type, step period
 * and scan set from the settings, and start_cycle() builds the lines that on_step() advances
 * through. While a menu or the on-screen keyboard is open, keys are found by probing what lies
 * under a lattice of points; the highlight is drawn into the screen image with the covered pixels
 * saved so that remove_overlay() can put them back.
 */
#include "menus/scanning.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "screen/geometry.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/sequence.h"
#include "menus/menu.h"
#include "vocab/pages.h"

namespace lt {

namespace {
// Switch lines by role.
constexpr uint32_t MOVE_LINES = SW_INPUT3 | SW_1;   // the two-switch "move" switch
constexpr uint32_t CHOOSE_LINES = SW_INPUT4 | SW_2; // the two-switch "choose" switch
// Joystick lines.
constexpr uint32_t JOY_UP = SW_1, JOY_DOWN = SW_2, JOY_LEFT = SW_INPUT3, JOY_RIGHT = SW_INPUT4, JOY_FIRE = SW_INPUT0;
// Longest real wait for a prompt on virtual time (a silent player takes it at
// once; a loaded machine running a sanitizer build may take seconds).
constexpr int PROMPT_WAIT_REAL_MS = 10000;

// Directions offered by the directional set: four, or eight with diagonals.
constexpr int kDirs[8][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {1, 1}, {1, -1}, {-1, -1}, {-1, 1}};

// Pointer mark colours by HpColor: black, red, green, blue, yellow, magenta, cyan, white.
constexpr int kPointerColours[8] = {0, 35, 191, 210, 5, 30, 180, 255};
constexpr int DWELL_BAR = 8;  // height of the dwell progress bar
}  // namespace

const char* scan_set_name(ScanSet s) {
    switch (s) {
        case ScanSet::Direct: return "direct";
        case ScanSet::Standard: return "standard";
        case ScanSet::Alternate: return "alternate";
        case ScanSet::Directional: return "directional";
        case ScanSet::TwoSwitchStep: return "two-switch step";
        case ScanSet::TwoSwitchAuto: return "two-switch automatic";
        case ScanSet::Joystick: return "joystick";
        case ScanSet::Block: return "block";
        case ScanSet::HeadPointer: return "head pointer";
    }
    return "?";
}

Scanning::Scanning(Device& dev) : dev_(dev) {}

// Each of the four timers is freed only if start() got one (ids below zero are skipped), and the
// speech link set by start() is cleared.
Scanning::~Scanning() {
    // The timers and the speech outlive scanning: give back what start() took.
    if (dev_.speech) dev_.speech->links.resume_scan = nullptr;
    if (!dev_.timers) return;
    for (int* t : {&step_timer_, &accept_timer_, &idle_timer_, &dwell_timer_})
        if (*t >= 0) dev_.timers->timer_free(t);
}

// Must run before step(), which reads the timers allocated here; it assumes the device has timers.
void Scanning::start() {
    // The playback thread tells when a prompt has ended: a flag only.
    if (dev_.speech) dev_.speech->links.resume_scan = [this] { prompt_done_.store(true); };
    Timers& t = *dev_.timers;
    step_timer_ = t.timer_alloc();
    accept_timer_ = t.timer_alloc();
    idle_timer_ = t.timer_alloc();
    dwell_timer_ = t.timer_alloc();
    // Tick thread: flags only; step() does the work on the main thread.
    t.timer_set(step_timer_, 1, [this](int) { step_due_.store(true); });
    t.timer_set(accept_timer_, 1, [this](int) { accept_due_.store(true); });
    t.timer_set(idle_timer_, 1, [this](int) { idle_due_.store(true); });
    t.timer_set(dwell_timer_, 1, [this](int) { dwell_due_.store(true); });
}

// ---- settings --------------------------------------------------------------------

int Scanning::scan_rows(int type) {
    // Row counts include the top row, which has eight columns whatever the type: type 1 is the top
    // row over four rows of eight.
    switch (type) {
        case 2: return 3;
        case 3: return 4;
        case 4: return 3;
        default: return 5;
    }
}

// Columns of the rows below the top row: type 2 has 4, type 3 has 5, type 4 has 2, any other 8.
int Scanning::scan_cols(int type) {
    switch (type) {
        case 2: return 4;
        case 3: return 5;
        case 4: return 2;
        default: return 8;
    }
}

// An open menu always scans as type 1; otherwise the type comes from Locations in COMM_MODE or
// from the page layout, and any value outside 1 to 4 becomes 1.
int Scanning::grid_type() const {
    if (dev_.menus->open()) return 1;
    if (dev_.status.SpCom == COMM_MODE) {
        const int l = dev_.status.Locations;
        return (l >= 1 && l <= 4) ? l : 1;
    }
    const int t = dev_.pages->layout_type();
    return (t >= 1 && t <= 4) ? t : 1;
}

// ScanSpeed is clamped to 0..21 before indexing the speed table, so an out-of-range setting stays
// inside it.
int Scanning::step_period() const { return kSpeedTable[std::clamp(int(dev_.status.ScanSpeed), 0, 21)]; }

// The wait before a choice is taken equals one step with ActDelay on, for the two-switch automatic
// set, and for ScanType 2 on type 2 or 4 grids or the directional set; otherwise it is the fixed
// SCAN_ACCEPT_UNITS.
int Scanning::acceptance_period() const {
    const CSettings& s = dev_.status;
    if (s.ActDelay || set_ == ScanSet::TwoSwitchAuto ||
        (s.ScanType == 2 && (type_ == 2 || type_ == 4 || set_ == ScanSet::Directional)))
        return step_period();
    return SCAN_ACCEPT_UNITS;
}

// With ScanActLast and row scanning the cycle starts at row 1, so row_order puts the top row last.
int Scanning::first_row() const {
    return (dev_.status.ScanActLast && dev_.status.ScanDirection == 0) ? 1 : 0;
}

bool Scanning::columns() const { return dev_.status.ScanDirection == 1; }

// The screen counts as a switch only for SelTech 1 or 2, and never for the direct or head-pointer
// sets.
bool Scanning::screen_is_switch() const {
    if (!dev_.status.ScreenAsSwitch) return false;
    const int t = dev_.status.SelTech;
    return (t == 1 || t == 2) && set_ != ScanSet::Direct && set_ != ScanSet::HeadPointer;
}

// The snapshot that step() compares with the one taken at restart; any field that differs restarts
// scanning.
Scanning::Layout Scanning::layout_now() const {
    Layout l;
    l.menu = dev_.menus->open();
    l.keyboard = dev_.screen && dev_.screen->keyboard_open();
    l.special = dev_.screen && dev_.screen->special_mode();
    l.wide = wide_screen(dev_);
    l.mode = dev_.status.SpCom == COMM_MODE ? 2 : 0;
    l.type = grid_type();
    l.method = dev_.status.SelTech;
    if (free_layout()) {
        // Another menu, a message box or another keyboard changes what lies
        // under a coarse lattice of points.
        auto key_of = [this, menu = l.menu](int x, int y) { return menu ? dev_.menus->key_at(x, y) : dev_.screen->keyboard_key_at(x, y); };
        // For menus and the keyboard, the key under each point of a 40-pixel lattice, plus 2, is
        // mixed into a 64-bit hash (xor, then multiply), so a different arrangement of keys gives
        // a different value and a restart.
        uint64_t h = 1469598103934665603ull;
        const int width = screen_width(dev_);
        for (int y = 10; y < SCREEN_HEIGHT; y += 40)
            for (int x = 10; x < width; x += 40) h = (h ^ uint64_t(key_of(x, y) + 2)) * 1099511628211ull;
        l.keys = h;
    }
    return l;
}

// Besides choosing, this writes settings: Locations 1 or 3 sets ScanDirection8 to 2 for row or
// column scanning and to 0 otherwise, and the single-switch standard set with Locations 3 turns
// column scanning into rows.
ScanSet Scanning::choose_set() {
    CSettings& s = dev_.status;
    if (s.Locations == 1 || s.Locations == 3) s.ScanDirection8.Set(s.ScanDirection <= 1 ? 2 : 0);
    const Layout l = layout_now();
    // A screen in special mode is always selected directly.
    if (l.special) return ScanSet::Direct;
    // A menu scans as a type-1 grid like a page (its keys where it draws them),
    // the on-screen keyboard by its rows of keys.
    const int g = (l.keyboard && !l.menu) ? 1 : type_;
    // Types 2 and 4 have the fewest and largest cells; there ScanDirection8 decides between block
    // scanning and scanning the grid as a whole.
    const bool big = g == 2 || g == 4;
    switch (int(s.SelTech)) {
        case 1:
            if (!big) {
                if (s.ScanDirection == 2 || s.ScanDirection == 3) return ScanSet::Directional;
                if (s.ScanType == 2) return ScanSet::Alternate;
                if (s.Locations == 3 && s.ScanDirection == 1) s.ScanDirection.Set(0);
                return ScanSet::Standard;
            }
            if (s.ScanDirection8 != 2) return ScanSet::Block;
            return s.ScanType == 2 ? ScanSet::Alternate : ScanSet::Standard;
        case 2:
            if (!big) {
                if (s.ScanDirection == 2 || s.ScanDirection == 3) return ScanSet::Directional;
                return s.ScanMode1 ? ScanSet::TwoSwitchAuto : ScanSet::TwoSwitchStep;
            }
            if (s.ScanDirection8 != 2) return ScanSet::Block;
            if (s.ScanMode1) return s.ScanType == 2 ? ScanSet::Alternate : ScanSet::Standard;
            return ScanSet::TwoSwitchStep;
        // SelTech 3 is the head pointer, 4 the joystick (block scanning on types 2 and 4), and any
        // other value direct selection.
        case 3: return ScanSet::HeadPointer;
        case 4: return big ? ScanSet::Block : ScanSet::Joystick;
        default: return ScanSet::Direct;
    }
}

// ---- grid and keys ------------------------------------------------------------------

QRect Scanning::extent_rect(const ScanExtent& e) const {
    // Zero rows or columns give an empty rectangle. Row 0 uses the type-1 pitch and starts one
    // pixel above the screen; grid rows start at y 95 with the grid's own pitch, so row 2 begins
    // one row pitch below 95.
    if (e.rows <= 0 || e.cols <= 0) return QRect();
    const bool wide = wide_screen(dev_);
    const KeyGeometry t1 = key_geometry(1, wide);
    const KeyGeometry g = key_geometry(type_, wide);
    if (e.row == 0) {
        if (e.rows == 1) return QRect(e.col * t1.col_pitch, -1, e.cols * t1.col_pitch + 1, t1.row_pitch);
        // The top row and grid rows below it: one frame around both.
        return QRect(e.col * g.col_pitch, -1, e.cols * g.col_pitch + 1, t1.row_pitch + (e.rows - 1) * g.row_pitch);
    }
    return QRect(e.col * g.col_pitch, g.row_pitch * (e.row - 1) + 95, e.cols * g.col_pitch + 1, e.rows * g.row_pitch);
}

QRect Scanning::px_of(const ScanExtent& e) const { return extent_rect(e); }

bool Scanning::message_window_item() const {
    if (dev_.menus->open()) return false;
    return dev_.screen && dev_.screen->message_frame_shown();
}

// Positions outside the grid give KEY_NONE; row 0 accepts eight columns for every type.
int Scanning::key_at_position(int row, int col) const {
    if (row < 0 || col < 0 || row >= scan_rows(type_) || col >= (row == 0 ? 8 : scan_cols(type_))) return KEY_NONE;
    if (dev_.menus->open()) {
        // The menu maps points of its own layout: try the cell's centre, then
        // points around it.
        const QRect r = extent_rect(ScanExtent{row, col, 1, 1, row == 0}).intersected(QRect(0, 4, screen_width(dev_), SCREEN_HEIGHT - 4));
        if (r.isEmpty()) return KEY_NONE;
        const QPoint c = r.center();
        // Probes go to the centre, then to four points a quarter of the cell's width and height
        // away; the first that hits a key wins.
        const int dx = r.width() / 4, dy = r.height() / 4;
        const QPoint probes[5] = {c, c + QPoint(-dx, -dy), c + QPoint(dx, -dy), c + QPoint(-dx, dy), c + QPoint(dx, dy)};
        for (const QPoint& p : probes) {
            const int k = dev_.menus->key_at(p.x(), p.y());
            if (k >= 0) return k;
        }
        return KEY_NONE;
    }
    const bool icon = dev_.status.SpCom == COMM_MODE;
    // A type-1 page whose grid top is 4 has grid keys in its top row, and its rows are numbered
    // from the top row.
    const bool top_grid = !icon && type_ == 1 && grid_top(dev_, 1, false) == 4;
    if (row == 0) {
        // Columns 2 to 5 of the top row are the message window while it is shown; in COMM_MODE the
        // top row holds codes 112 to 119.
        if (col >= 2 && col <= 5 && message_window_item()) return KEY_MESSAGE_WINDOW;
        if (icon) return 112 + col;
        if (top_grid) return col;
        if (col >= 2 && col <= 5) return KEY_NONE;
        return Pages::PageTopRowKey(col);
    }
    // Codes run 16 per row: row 2, column 3 gives 3 + 16 * 1 = 19, or 3 + 16 * 2 = 35 when rows
    // are numbered from the top row.
    if (icon || type_ != 1 || !top_grid) return col + 16 * (row - 1);
    return col + 16 * row;
}

bool Scanning::choosable(int code) const {
    if (code < 0) return false;
    if (dev_.menus->open()) return true;
    // The message window is passed over when SkipTextArea is set; an open menu accepts every
    // non-negative code.
    if (code == KEY_MESSAGE_WINDOW) return !dev_.status.SkipTextArea;
    if (dev_.status.SpCom != COMM_MODE) {
        if (dev_.pages->key_hidden_now(code)) return false;
    } else if (code >= 112 && code <= 119) {
        const bool temp = dev_.activities->temporary_shown();
        if ((!dev_.status.GetActivity || temp) && dev_.activities->activity_key_marked_now(code) != 0) return false;
    } else {
        // With Locations 1 the sequence layout is asked about the code 16 above.
        const int lc = dev_.status.Locations == 1 ? code + 16 : code;
        if (dev_.sequence->layout_key_hidden(lc)) return false;
    }
    // Predictive selection: keys drawn blank are passed over.
    if (dev_.status.PredSel && dev_.keys && !dev_.keys->key_selectable(code)) return false;
    return true;
}

int Scanning::rows_now() const {
    // A free layout has as many rows as lines were found, never fewer than one.
    if (free_layout()) return std::max(1, int(discover().size()));
    return scan_rows(type_);
}

// The cycle order of rows is first_row onwards, then the rows before it: with 5 rows and first row
// 1, it is 1, 2, 3, 4, 0.
std::vector<int> Scanning::row_order() const {
    std::vector<int> order;
    const int n = rows_now();
    // first_row is limited to the last row, so a one-row layout still starts at row 0.
    const int first = std::min(first_row(), n - 1);
    for (int r = first; r < n; ++r) order.push_back(r);
    for (int r = 0; r < first; ++r) order.push_back(r);
    return order;
}

// True while a menu or the on-screen keyboard is open; both then use the discovered keys instead
// of the grid.
bool Scanning::free_layout() const {
    return dev_.menus->open() || dev_.screen->keyboard_open();
}

// A menu, a message box or the on-screen keyboard has keys where its own layout
// puts them: they are found by asking it what lies under a lattice of points,
// and grouped into rows by their tops.
const std::vector<Scanning::Line>& Scanning::discover() const {
    // Kept until the next restart: a change of what the layout shows restarts.
    if (free_valid_) return free_lines_;
    // The flag is set before the search, so the lines are found once per restart however often
    // they are asked for.
    free_valid_ = true;
    free_lines_ = find_free_keys();
    return free_lines_;
}

std::vector<Scanning::Line> Scanning::find_free_keys() const {
    const bool menu = dev_.menus->open();
    auto key_of = [this, menu](int x, int y) { return menu ? dev_.menus->key_at(x, y) : dev_.screen->keyboard_key_at(x, y); };
    std::vector<std::pair<int, QRect>> keys;  // in order of first sight
    const int width = screen_width(dev_);
    constexpr int STEP = 6;
    // Every 6 pixels from y 4 the layout is asked for the key under the point; each key's box
    // grows to the union of the 6-pixel cells where it was seen.
    for (int y = 4; y < SCREEN_HEIGHT; y += STEP)
        for (int x = 0; x < width; x += STEP) {
            const int k = key_of(x, y);
            if (k < 0) continue;
            auto it = std::find_if(keys.begin(), keys.end(), [k](const auto& p) { return p.first == k; });
            if (it == keys.end()) keys.push_back({k, QRect(x, y, STEP, STEP)});
            else it->second = it->second.united(QRect(x, y, STEP, STEP));
        }
    // The stable sort keeps keys with equal tops in the order first seen.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.second.top() < b.second.top(); });
    std::vector<Line> lines;
    for (const auto& [code, box] : keys) {
        // A key whose top is within half a key of the row's first top joins it.
        if (lines.empty() || box.top() > lines.back().items.front().px.top() + 8 + box.height() / 2) lines.push_back(Line{});
        Item it;
        it.code = code;
        // The 8-pixel margin lets the highlight frame, 8 to 9 pixels thick, lie around the key
        // rather than over it.
        it.px = box.adjusted(-8, -8, 8, 8);
        lines.back().items.push_back(it);
    }
    for (size_t r = 0; r < lines.size(); ++r) {
        auto& items = lines[r].items;
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.px.left() < b.px.left(); });
        QRect u;
        for (size_t c = 0; c < items.size(); ++c) {
            items[c].ext = ScanExtent{int(r), int(c), 1, 1, false};
            u = u.united(items[c].px);
        }
        lines[r].px = u;
        lines[r].ext = ScanExtent{int(r), 0, 1, int(items.size()), false};
    }
    return lines;
}

// Items of rows row_lo..row_hi in cycle order; by_columns re-sorts them stably by column (by left
// edge in free layouts), so each column keeps its row order.
std::vector<Scanning::Item> Scanning::all_items(int row_lo, int row_hi, bool by_columns) const {
    std::vector<Item> out;
    if (free_layout()) {
        for (const Line& l : discover())
            if (l.ext.row >= row_lo && l.ext.row <= row_hi)
                for (const Item& it : l.items) out.push_back(it);
        if (by_columns)
            std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.px.left() < b.px.left(); });
        return out;
    }
    const bool menu = dev_.menus->open();
    auto row_items = [&](int r, std::vector<Item>& v) {
        const int cols = r == 0 ? 8 : scan_cols(type_);
        for (int c = 0; c < cols; ++c) {
            Item it;
            // The message window takes columns 2 to 5 of the top row as a single item at column 2;
            // columns 3 to 5 add nothing.
            if (r == 0 && !menu && c >= 2 && c <= 5 && message_window_item()) {
                if (c != 2) continue;
                it.ext = ScanExtent{0, 2, 1, 4, true};
                it.code = KEY_MESSAGE_WINDOW;
            } else {
                it.ext = ScanExtent{r, c, 1, 1, r == 0};
                it.code = key_at_position(r, c);
            }
            if (!choosable(it.code)) continue;
            // A menu item wider than one cell is one position.
            if (menu && !v.empty() && v.back().code == it.code && v.back().ext.row == r) {
                // A menu item covering the next cell in the same row widens the previous item
                // instead of adding one: an item over columns 2 and 3 becomes one item of 2
                // columns.
                v.back().ext.cols += 1;
                v.back().px = px_of(v.back().ext);
                continue;
            }
            it.px = px_of(it.ext);
            v.push_back(it);
        }
    };
    std::vector<int> rows;
    for (int r : row_order())
        if (r >= row_lo && r <= row_hi) rows.push_back(r);
    if (!by_columns) {
        for (int r : rows) row_items(r, out);
        return out;
    }
    std::vector<Item> grid;
    for (int r : rows) row_items(r, grid);
    std::stable_sort(grid.begin(), grid.end(), [](const Item& a, const Item& b) { return a.ext.col < b.ext.col; });
    return grid;
}

// Fills lines_ with rows, or with column strips when by_columns, from rows row_lo..row_hi; rows
// with nothing choosable give no line.
void Scanning::build_lines(int row_lo, int row_hi, bool by_columns) {
    lines_.clear();
    if (free_layout()) {
        for (const Line& l : discover())
            if (l.ext.row >= row_lo && l.ext.row <= row_hi) lines_.push_back(l);
        return;
    }
    const bool menu = dev_.menus->open();
    std::vector<int> rows;
    for (int r : row_order())
        if (r >= row_lo && r <= row_hi) rows.push_back(r);
    if (rows.empty()) return;
    auto add_row = [&](int r) {
        Line l;
        for (const Item& it : all_items(r, r, false)) l.items.push_back(it);
        if (l.items.empty()) return;
        // A row's frame spans the full row, eight columns for the top row, even when some of its
        // keys are not choosable.
        l.ext = ScanExtent{r, 0, 1, r == 0 ? 8 : scan_cols(type_), r == 0};
        l.px = px_of(l.ext);
        lines_.push_back(std::move(l));
    };
    if (!by_columns) {
        for (int r : rows) add_row(r);
        return;
    }
    // Column strips. Above a grid of another pitch the top row is a line of
    // its own, scanned before the columns.
    const bool same_pitch = type_ == 1 || menu;
    int lo = row_lo, hi = row_hi;
    if (!same_pitch && lo == 0) {
        if (std::find(rows.begin(), rows.end(), 0) != rows.end()) add_row(0);
        lo = 1;
    }
    if (lo > hi) return;
    const int cols = same_pitch ? 8 : scan_cols(type_);
    // The items of all strip rows are read once and split by the column each one starts in, so a
    // merged item appears in one strip only.
    std::vector<Item> grid = all_items(lo, hi, false);
    for (int c = 0; c < cols; ++c) {
        Line l;
        for (const Item& it : grid)
            if (it.ext.col == c || (it.ext.cols > 1 && c >= it.ext.col && c < it.ext.col + it.ext.cols && c == it.ext.col))
                l.items.push_back(it);
        if (l.items.empty()) continue;
        l.ext = ScanExtent{lo, c, hi - lo + 1, 1, lo == 0};
        l.px = px_of(l.ext);
        lines_.push_back(std::move(l));
    }
}

void Scanning::build_all() {
    blocks_.clear();
    if (free_layout()) return;  // rows straight away
    const std::vector<int> order = row_order();
    // Blocks of up to four rows, in cycle order, never across the wrap.
    std::pair<int, int> b{-1, -1};
    // Consecutive rows join a block while it has fewer than four; a row that does not follow the
    // last starts a new block. Order 0..4 gives blocks 0-3 and 4; order 1, 2, 3, 4, 0 gives 1-4
    // and 0.
    for (int r : order) {
        if (b.first >= 0 && r == b.second + 1 && r - b.first < 4) {
            b.second = r;
            continue;
        }
        if (b.first >= 0) blocks_.push_back(b);
        b = {r, r};
    }
    if (b.first >= 0) blocks_.push_back(b);
    // Blocks with nothing to choose are passed over.
    std::vector<std::pair<int, int>> kept;
    for (auto bl : blocks_)
        if (!all_items(bl.first, bl.second, false).empty()) kept.push_back(bl);
    blocks_ = kept;
}

// A block: its rows across the whole width (the top row alone has 8 columns).
ScanExtent Scanning::block_extent(std::pair<int, int> b) const {
    // A block frame spans the whole grid width; only a block of the top row alone has eight
    // columns.
    const int rows = b.second - b.first + 1;
    const bool top_only = b.first == 0 && rows == 1;
    return ScanExtent{b.first, 0, rows, top_only ? 8 : scan_cols(type_), b.first == 0};
}

int Scanning::key_under_highlight() const {
    if (!active_) return KEY_NONE;
    // In a free layout the key is the one show_item recorded; a highlighted line gives KEY_NONE.
    if (free_layout()) return highlight_code_;
    // A four-column extent at top-row column 2 is the message window, which has no single grid
    // cell.
    if (ext_.row == 0 && ext_.col == 2 && ext_.cols == 4 && ext_.rows == 1 && message_window_item())
        return KEY_MESSAGE_WINDOW;
    return key_at_position(ext_.row, ext_.col);
}

// ---- the highlight -------------------------------------------------------------------

void Scanning::set_highlight(int row_start, int col_start, int to_row, int to_col, bool top) {
    // Negative arguments are reported through LT_CHECK and taken as 0; to_row and to_col fill the
    // rows and cols of the extent.
    if (!LT_CHECK(dev_, row_start >= 0)) row_start = 0;
    if (!LT_CHECK(dev_, to_row >= 0)) to_row = 0;
    if (!LT_CHECK(dev_, col_start >= 0)) col_start = 0;
    if (!LT_CHECK(dev_, to_col >= 0)) to_col = 0;
    ScanExtent e{row_start, col_start, to_row, to_col, top};

    // A one-row top-row highlight at column 2 widens to four columns while the message window is
    // shown.
    if (top && row_start == 0 && col_start == 2 && to_row == 1 && message_window_item()) e.cols = 4;
    show(e, extent_rect(e));
}

// The overlay is redrawn only when not suspended; otherwise resume_highlight draws it later from
// the stored extent.
void Scanning::show(const ScanExtent& e, const QRect& px) {
    ext_ = e;
    rect_ = px;
    active_ = true;
    if (led_state_saved_ == 0) {
        remove_overlay();
        draw_overlay();
    }
    if (!px.isEmpty()) dev_.host.on_scan(e.row, e.col, e.rows, e.cols);
}

void Scanning::clear_highlight() {
    active_ = false;
    rect_ = QRect();
    if (led_state_saved_ == 0) {
        remove_overlay();
        draw_overlay();  // what else the overlay shows (the head pointer's marks)
    }
}

// Suspensions nest: the overlay comes off at the first and returns only when the count falls back
// to zero, so two suspends and one resume keep it hidden.
void Scanning::suspend_highlight() {
    if (++led_state_saved_ == 1) remove_overlay();
}

void Scanning::resume_highlight() {
    const int led_state_saved = led_state_saved_;
    // A resume with no suspension is reported and ignored, so the count never goes below zero.
    if (!LT_CHECK(dev_, led_state_saved > 0)) return;
    if (--led_state_saved_ == 0) draw_overlay();
}

// Calls made while the overlay itself is being drawn or removed are ignored; each counted begin
// pairs with one end, and an end with no counted begin does nothing.
void Scanning::screen_change_begins() {
    if (drawing_) return;
    ++change_depth_;
    suspend_highlight();
}

void Scanning::screen_change_ends() {
    if (drawing_ || change_depth_ == 0) return;
    --change_depth_;
    resume_highlight();
}

// The pixels under the clipped rectangle are saved before filling, so remove_overlay can put them
// back; a rectangle wholly off the image is neither saved nor drawn.
void Scanning::put_rect(const QRect& r, int colour) {
    Screen& s = *dev_.screen;
    Screen::Context ctx(s);
    QImage& img = ctx.image();
    const QRect c = r.intersected(img.rect());
    if (c.isEmpty()) return;
    overlay_.push_back(Overlay{c, img.copy(c)});
    s.fill_rect(c.left(), c.top(), c.right(), c.bottom(), colour);
}

// Four bands: top 8 high, bottom 9 high from 7 above the bottom edge, sides 9 wide between them. A
// 100 by 50 rectangle at 0, 0 gives (0,0,100,8), (0,43,100,9), (0,8,9,41) and (92,8,9,41).
void Scanning::put_frame(const QRect& r, int colour) {
    if (r.isEmpty()) return;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    put_rect(QRect(x, y, w, 8), colour);
    put_rect(QRect(x, y + h - 7, w, 9), colour);
    if (h > 9) {
        put_rect(QRect(x, y + 8, 9, h - 9), colour);
        put_rect(QRect(x + w - 8, y + 8, 9, h - 9), colour);
    }
}

void Scanning::draw_overlay() {
    // A second draw without a removal in between is skipped, so each saved background is taken
    // from the screen without the overlay.
    if (!dev_.screen || drawn_) return;
    const bool pointer = set_ == ScanSet::HeadPointer;
    // With nothing highlighted, the head pointer's dwell bar or cross may still be drawn.
    if (!active_ && !(pointer && (dwell_key_ >= 0 || pointer_.x() >= 0))) return;
    // drawing_ makes screen_change_begins and screen_change_ends ignore calls made during this
    // drawing.
    drawing_ = true;
    {
        Screen::Context ctx(*dev_.screen);
        if (active_) put_frame(rect_, SCAN_HIGHLIGHT_COLOUR);
        if (pointer) {
            const int colour = kPointerColours[std::clamp(int(dev_.status.HpColor), 0, 7)];
            if (dwell_key_ >= 0 && !dwell_rect_.isEmpty()) {
                if (dev_.status.Highlight) put_frame(dwell_rect_, SCAN_HIGHLIGHT_COLOUR);
                // Dwell progress: a bar filling the key's bottom edge.
                const QRect& k = dwell_rect_;
                // The bar is inset 10 pixels each side and grows with progress in thousandths: for
                // a key 100 wide at progress 500 it is 40 pixels; a finished dwell fills it.
                const int full = std::max(0, k.width() - 20);
                const int w = dwell_done_ ? full : full * dwell_progress_ / 1000;
                if (w > 0) put_rect(QRect(k.x() + 10, k.bottom() - DWELL_BAR - 2, w, DWELL_BAR), colour);
            }
            if (pointer_.x() >= 0) {
                // A cross with arms 21 pixels long and 3 thick, centred on the pointer.
                put_rect(QRect(pointer_.x() - 10, pointer_.y() - 1, 21, 3), colour);
                put_rect(QRect(pointer_.x() - 1, pointer_.y() - 10, 3, 21), colour);
            }
        }
    }
    drawing_ = false;
    drawn_ = true;
}

void Scanning::remove_overlay() {
    if (!dev_.screen) return;
    if (!drawn_) return;
    drawing_ = true;
    {
        Screen::Context ctx(*dev_.screen);
        QImage& img = ctx.image();
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // Restoring in reverse order of saving leaves overlapping pieces with the earliest saved
        // pixels, the screen as it was before any piece was drawn.
        for (auto it = overlay_.rbegin(); it != overlay_.rend(); ++it) {
            // A screen recreated at another size no longer holds these pixels.
            if (!img.rect().contains(it->r)) continue;
            p.drawImage(it->r.topLeft(), it->saved);
            ctx.changed(it->r);
        }
    }
    overlay_.clear();
    drawing_ = false;
    drawn_ = false;
}

// ---- timers -------------------------------------------------------------------------

void Scanning::arm_step() {
    // The due flag is cleared before the count starts, so a tick left from an earlier count does
    // not move the highlight at once.
    step_due_.store(false);
    if (step_timer_ >= 0) dev_.timers->timer_start_count(step_timer_, period_);
}

void Scanning::stop_step() {
    if (step_timer_ >= 0) dev_.timers->timer_stop(step_timer_);
    step_due_.store(false);
}

void Scanning::arm_accept() {
    accept_due_.store(false);
    // The acceptance period is computed at each arming, from the current set and settings.
    if (accept_timer_ >= 0) dev_.timers->timer_start_count(accept_timer_, acceptance_period());
}

void Scanning::arm_idle() {
    idle_due_.store(false);
    if (idle_timer_ >= 0) dev_.timers->timer_start_count(idle_timer_, 6 * period_);
}

// No click during a restart, at volume 0, in random testing, or while a prompt being waited for is
// still speaking.
void Scanning::scan_beep() {
    if (restarting_ || dev_.status.ScanBeepVolume == 0 || dev_.in_random_test()) return;
    if (prompt_wait_ && prompt_speaking()) return;
    dev_.host.beep_click();
}

bool Scanning::prompt_speaking() const { return dev_.speech && dev_.speech->speaking() != 0; }

// Key prompts are not spoken with a menu open, nor when no key is under the highlight.
void Scanning::prompt_item() {
    if (!dev_.status.AudPrompts || dev_.in_random_test()) return;
    if (dev_.menus->open()) return;
    const int code = key_under_highlight();
    if (code < 0) return;
    // The flag is cleared before the prompt starts, so an earlier prompt's end does not end this
    // wait.
    prompt_done_ = false;
    dev_.speech->key_prompt(code);
    wait_for_prompt();
}

// A row (or column) just lit speaks its row prompt.
void Scanning::prompt_line() {
    if (!dev_.status.AudPrompts || dev_.in_random_test() || !dev_.speech || free_layout()) return;
    if (!active_) return;
    prompt_done_ = false;
    // The scan waits only when row_prompt reports that it started a prompt.
    if (dev_.speech->row_prompt(ext_.row, ext_.col, columns(), type_)) wait_for_prompt();
}

void Scanning::wait_for_prompt() {
    // The scan waits until the prompt has been spoken.
    prompt_wait_ = true;
    // The start time bounds the wait to six step periods in step().
    prompt_since_ = dev_.timers->ticks();
    // On virtual time the clock does not move while the player works: without
    // this wait the ticks would run past every prompt before the playback
    // thread took it, and each would end only by the six steps' limit.
    if (dev_.host.drives_timers() && dev_.speech) dev_.speech->wait_player_idle(PROMPT_WAIT_REAL_MS);
}

// ---- restart and the main-thread step -----------------------------------------------

void Scanning::restart() {
    // restarting_ keeps scan_beep silent throughout the restart.
    restarting_ = true;
    stop_step();
    if (accept_timer_ >= 0) dev_.timers->timer_stop(accept_timer_);
    if (idle_timer_ >= 0) dev_.timers->timer_stop(idle_timer_);
    if (dwell_timer_ >= 0) dev_.timers->timer_stop(dwell_timer_);
    accept_due_ = idle_due_ = dwell_due_ = false;
    free_valid_ = false;
    // type_ is set before choose_set, which reads it.
    type_ = grid_type();
    period_ = step_period();
    set_ = choose_set();
    layout_ = layout_now();
    started_ = true;
    state_ = SCAN_IDLE;
    running_ = parked_ = false;
    rescans_ = -1;
    pending_key_ = -1;
    pending_posted_ = false;
    prompt_wait_ = false;
    held_ = 0;
    lines_.clear();
    blocks_.clear();
    dwell_key_ = -1;
    dwell_done_ = false;
    dwell_progress_ = 0;
    samples_.clear();
    // Only the head pointer keeps its mark's position across a restart.
    if (set_ != ScanSet::HeadPointer) pointer_ = QPoint(-1, -1);
    clear_highlight();
    // Switch events queued before the restart are read and dropped, so they do not act on the new
    // layout.
    if (dev_.keys)
        while (dev_.keys->read_switch_event() >= 0) {
        }
    // Direct and head-pointer selection have no cycle; the joystick parks on its start key; every
    // other set starts a cycle at once.
    switch (set_) {
        case ScanSet::Direct:
        case ScanSet::HeadPointer: break;
        case ScanSet::Joystick: park(); break;
        default: start_cycle(); break;
    }
    restarting_ = false;
}

void Scanning::step() {
    // The first call, or any change in the layout snapshot, restarts before any event is taken.
    if (!started_ || layout_now() != layout_) restart();
    if (dev_.keys)
        for (int e; (e = dev_.keys->read_switch_event()) >= 0;) on_switch(e);
    // exchange reads and clears each flag in one step, so a tick arriving meanwhile is kept for
    // the next call.
    if (accept_due_.exchange(false)) on_accept();
    if (step_due_.exchange(false)) on_step();
    if (idle_due_.exchange(false)) {
        // Two-switch step scanning stops after six step periods without a press; a resting
        // joystick selects unless Manual is set.
        if (set_ == ScanSet::TwoSwitchStep) stop_scanning();
        else if ((set_ == ScanSet::Joystick || (set_ == ScanSet::Block && dev_.status.SelTech == 4)) &&
                 !dev_.status.Manual && active_) {
            // A joystick resting on a key selects it (Selection Type AUTO).
            select(key_under_highlight());
        }
    }
    // The scan waits for the prompt, but never longer than six steps' time.
    const bool prompt_ended = prompt_done_.exchange(false) || !prompt_speaking() ||
                              dev_.timers->ticks() - prompt_since_ > 6L * period_ / TICK_UNITS;
    // When the awaited prompt ends, automatic sets get their step timer again unless it is already
    // counting.
    if (prompt_wait_ && prompt_ended) {
        prompt_wait_ = false;
        if (running_ && (state_ == SCAN_ROWS || state_ == SCAN_KEYS || state_ == SCAN_BLOCKS ||
                         state_ == SCAN_DIRECTIONS) &&
            !(step_timer_ >= 0 && dev_.timers->timer_remaining(step_timer_) > 0))
            if (set_ == ScanSet::Standard || set_ == ScanSet::TwoSwitchAuto || set_ == ScanSet::Directional ||
                (set_ == ScanSet::Block && dev_.status.SelTech == 1))
                arm_step();
    }
    if (set_ == ScanSet::HeadPointer) pointer_step();
}

void Scanning::stop_scanning() {
    stop_step();
    if (accept_timer_ >= 0) dev_.timers->timer_stop(accept_timer_);
    accept_due_ = false;
    state_ = SCAN_IDLE;
    rescans_ = -1;
    running_ = false;
    pending_key_ = -1;
    // The two-switch automatic set and the joystick fall back to the parked highlight on the start
    // key; the others clear it.
    if (set_ == ScanSet::TwoSwitchAuto || set_ == ScanSet::Joystick) {
        park();
        return;
    }
    parked_ = false;
    clear_highlight();
}

// The one-key highlight on the starting key.
void Scanning::park() {
    // All choosable items of every row go into one line, so parking works in any layout.
    std::vector<Item> items = all_items(0, rows_now() - 1, false);
    running_ = false;
    state_ = SCAN_IDLE;
    if (items.empty()) {
        parked_ = false;
        clear_highlight();
        return;
    }
    // The start cell is row 2 column 4 on type 1, row 1 column 2 on type 3, otherwise the first
    // item.
    int sr = 0, sc = 0;
    if (type_ == 1) sr = 2, sc = 4;
    else if (type_ == 3) sr = 1, sc = 2;
    size_t pick = 0;
    // The last item covering the start cell wins; with none, the first item is taken.
    for (size_t i = 0; i < items.size(); ++i) {
        const ScanExtent& e = items[i].ext;
        if (e.row == sr && sc >= e.col && sc < e.col + e.cols) pick = i;
    }
    // This single line of all items is what neighbour and the joystick move in.
    lines_.clear();
    Line l;
    l.items = items;
    lines_.push_back(l);
    line_ = 0;
    item_ = int(pick);
    parked_ = true;
    show_item(item_);
}

// ---- drawing lines and items ---------------------------------------------------------

void Scanning::show_line(int i) {
    if (i < 0 || i >= int(lines_.size())) return;
    highlight_code_ = KEY_NONE;
    show(lines_[size_t(i)].ext, lines_[size_t(i)].px);
    prompt_line();
}

void Scanning::show_item(int i) {
    if (line_ < 0 || line_ >= int(lines_.size())) return;
    const auto& items = lines_[size_t(line_)].items;
    if (i < 0 || i >= int(items.size())) return;
    highlight_code_ = items[size_t(i)].code;
    show(items[size_t(i)].ext, items[size_t(i)].px);
}

// Moves index one on, wrapping to 0 at count; each wrap uses one rescan, so with Rescans 2 the
// third wrap stops scanning after three full passes. An empty count stops at once. False means
// scanning stopped.
bool Scanning::advance(int& index, int count) {
    if (count <= 0) {
        stop_scanning();
        return false;
    }
    if (++index < count) return true;
    index = 0;
    if (rescans_ <= 0) {
        stop_scanning();
        return false;
    }
    --rescans_;
    return true;
}

// ---- a cycle ------------------------------------------------------------------------

void Scanning::start_cycle() {
    const CSettings& s = dev_.status;
    rescans_ = s.Rescans;
    running_ = true;
    parked_ = false;
    pending_key_ = -1;
    pending_posted_ = false;
    block_ = line_ = item_ = 0;
    build_all();
    const int last = rows_now() - 1;
    auto one_line = [&](bool column_major) {
        lines_.clear();
        Line l;
        l.items = all_items(0, last, column_major);
        if (!l.items.empty()) lines_.push_back(l);
    };
    switch (set_) {
        case ScanSet::Block:
            // The block set scans every key as one line, column by column when ScanDirection8 is
            // 1.
            one_line(s.ScanDirection8 == 1);
            state_ = SCAN_KEYS;
            break;
        case ScanSet::Directional: {
            // The directional set starts from the parked key; with nothing to park on there is no
            // cycle.
            park();
            if (!parked_) return;
            // park leaves scanning stopped, so running and rescans are set again here.
            running_ = true;
            parked_ = false;
            rescans_ = s.Rescans;
            state_ = SCAN_DIRECTIONS;
            direction_ = 0;
            break;
        }
        case ScanSet::Joystick:
            park();
            return;
        default:
            // Standard scanning with a non-zero ScanType steps key by key through one line;
            // QuarterRC with blocks scans blocks first; otherwise rows or column strips.
            if (set_ == ScanSet::Standard && s.ScanType != 0) {
                one_line(false);
                state_ = SCAN_KEYS;
            } else if (s.QuarterRC && !blocks_.empty()) {
                state_ = SCAN_BLOCKS;
            } else {
                build_lines(0, last, columns());
                state_ = SCAN_ROWS;
            }
            break;
    }
    if (state_ == SCAN_BLOCKS) {
        if (blocks_.empty()) return stop_scanning();
        const ScanExtent e = block_extent(blocks_[0]);
        show(e, px_of(e));
    } else if (state_ == SCAN_ROWS) {
        if (lines_.empty()) return stop_scanning();
        show_line(0);
    } else if (state_ == SCAN_KEYS) {
        if (lines_.empty()) return stop_scanning();
        show_item(0);
        prompt_item();
    } else if (state_ == SCAN_DIRECTIONS) {
        show_direction();
    }
    // Sets that move by themselves run the step timer from the start.
    const bool automatic = set_ == ScanSet::Standard || set_ == ScanSet::TwoSwitchAuto ||
                           (set_ == ScanSet::Directional && s.SelTech == 1) ||
                           (set_ == ScanSet::Block && s.SelTech == 1);
    // With ScanType 1 the two-switch step and block sets move only while the move switch is held;
    // one held since before the cycle keeps them moving.
    const bool held_moves = (held_ & MOVE_LINES) && s.ScanType == 1;
    if (automatic || ((set_ == ScanSet::TwoSwitchStep || set_ == ScanSet::Block) && held_moves) ||
        (set_ == ScanSet::Alternate && held_)) {
        // While a prompt is awaited the step timer stays off; step() arms it when the prompt ends.
        if (!prompt_wait_) arm_step();
    }
    if (set_ == ScanSet::TwoSwitchStep) arm_idle();
}

void Scanning::enter_block() {
    if (block_ < 0 || block_ >= int(blocks_.size())) return stop_scanning();
    const auto b = blocks_[size_t(block_)];
    build_lines(b.first, b.second, columns());
    if (lines_.empty()) return stop_scanning();
    state_ = SCAN_ROWS;
    line_ = 0;
    show_line(0);
}

void Scanning::enter_line() {
    if (line_ < 0 || line_ >= int(lines_.size()) || lines_[size_t(line_)].items.empty()) return stop_scanning();
    state_ = SCAN_KEYS;
    item_ = 0;
    show_item(0);
    prompt_item();
}

// One step of the automatic movement (the standard set's step tick).
void Scanning::on_step() {
    const CSettings& s = dev_.status;
    // For the joystick the step tick only repeats the last direction while one is held.
    if (set_ == ScanSet::Joystick || (set_ == ScanSet::Block && s.SelTech == 4)) {
        // A held direction goes on moving.
        if (held_ & (JOY_UP | JOY_DOWN | JOY_LEFT | JOY_RIGHT)) joystick_move(joy_dr_, joy_dc_);
        return;
    }
    if (!running_) return;
    bool moved = false;
    switch (state_) {
        // A held block or row that got no second press within a step returns to plain scanning and
        // moves on.
        case SCAN_BLOCK_HELD: state_ = SCAN_BLOCKS; [[fallthrough]];
        case SCAN_BLOCKS:
            if (!advance(block_, int(blocks_.size()))) return;
            {
                const ScanExtent e = block_extent(blocks_[size_t(block_)]);
                show(e, px_of(e));
            }
            moved = true;
            break;
        case SCAN_ROW_HELD: state_ = SCAN_ROWS; [[fallthrough]];
        case SCAN_ROWS:
            if (!advance(line_, int(lines_.size()))) return;
            show_line(line_);
            moved = true;
            break;
        case SCAN_KEYS:
            // The directional set moves its key one neighbour further along the chosen direction.
            if (set_ == ScanSet::Directional) {
                if (!move_direction()) return;
            } else {
                if (line_ >= int(lines_.size()) || !advance(item_, int(lines_[size_t(line_)].items.size()))) return;
                show_item(item_);
            }
            prompt_item();
            moved = true;
            break;
        case SCAN_DIRECTIONS: {
            // Eight directions with diagonals when ScanDirection is 3; otherwise the first four,
            // the straight ones.
            const int n = s.ScanDirection == 3 ? 8 : 4;
            if (!advance(direction_, n)) return;
            show_direction();
            moved = true;
            break;
        }
        default: return;
    }
    if (!moved || !running_) return;
    scan_beep();
    // Re-arm: the automatic sets always, the others while their switch is held.
    bool again = false;
    switch (set_) {
        case ScanSet::Standard:
        case ScanSet::TwoSwitchAuto: again = true; break;
        case ScanSet::Directional:
        case ScanSet::Block: again = s.SelTech == 1 || (s.ScanType == 1 && (held_ & MOVE_LINES)); break;
        case ScanSet::TwoSwitchStep: again = s.ScanType == 1 && (held_ & MOVE_LINES); break;
        case ScanSet::Alternate: again = held_ != 0; break;
        default: break;
    }
    if (again && !prompt_wait_) arm_step();
}

void Scanning::on_accept() {
    if (state_ != SCAN_PENDING) return;
    const int code = pending_key_;
    pending_key_ = -1;
    select(code);
    after_selection();
}

void Scanning::select(int code) {
    if (code < 0 || !dev_.keys) return;
    dev_.keys->post_key(code);
    dev_.keys->post_key(code | KEY_RELEASE);
}

void Scanning::after_selection() {
    const CSettings& s = dev_.status;
    // Standard and two-switch step scanning stop after every choice.
    if (set_ == ScanSet::Standard || set_ == ScanSet::TwoSwitchStep) return stop_scanning();
    // With AutoRestart the directional set goes on from the chosen key, the joystick stays put,
    // and the others start a new cycle.
    if (s.AutoRestart) {
        if (set_ == ScanSet::Directional) {
            // Go on from the chosen key.
            running_ = true;
            rescans_ = s.Rescans;
            state_ = SCAN_DIRECTIONS;
            direction_ = 0;
            show_direction();
            if (s.SelTech == 1) arm_step();
            return;
        }
        if (set_ == ScanSet::Joystick) return;  // the highlight stays where it is
        start_cycle();
        return;
    }
    // Without AutoRestart these sets stay parked on the chosen key.
    if (set_ == ScanSet::Directional || set_ == ScanSet::Joystick || set_ == ScanSet::TwoSwitchAuto) {
        stop_step();
        running_ = false;
        state_ = SCAN_IDLE;
        parked_ = true;
        if (set_ == ScanSet::Directional) show_item(item_);
        return;
    }
    stop_scanning();
}

// ---- directional movement -----------------------------------------------------------

// The item next to `from` in direction (dr, dc) by screen position; wraps to the
// far side when there is none (wrapped set).
int Scanning::neighbour(int from, int dr, int dc, bool* wrapped) const {
    if (wrapped) *wrapped = false;
    if (line_ < 0 || line_ >= int(lines_.size())) return -1;
    const auto& items = lines_[size_t(line_)].items;
    if (from < 0 || from >= int(items.size())) return -1;
    if (items.size() < 2) return from;
    // Distances run centre to centre; for direction (dr, dc), along is the distance in that
    // direction and across the distance off it: an item 50 right and 10 down, going right, has
    // along 50 and across 10.
    const QPoint c = items[size_t(from)].px.center();
    // Distance along the direction and across it (scaled the same for diagonals).
    auto measure = [&](const QPoint& p, long* along, long* across) {
        const long x = p.x() - c.x(), y = p.y() - c.y();
        *along = x * dc + y * dr;
        *across = std::labs(x * dr - y * dc);
    };
    int best = -1;
    long best_s = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (int(i) == from) continue;
        long along, across;
        measure(items[i].px.center(), &along, &across);
        // Only items ahead within a cone where across is at most twice along qualify; the score
        // along + 2 * across prefers those in line, so the example scores 70.
        if (along <= 0 || across > 2 * along) continue;
        const long s = along + 2 * across;
        if (best < 0 || s < best_s) best = int(i), best_s = s;
    }
    if (best >= 0) return best;
    // Wrap: the farthest item on the other side, nearest across.
    for (size_t i = 0; i < items.size(); ++i) {
        if (int(i) == from) continue;
        long along, across;
        measure(items[i].px.center(), &along, &across);
        if (along >= 0) continue;
        // Wrapping takes items behind, preferring the farthest back and nearest the line: going
        // right from x 700 in a row from 0 to 700, the item at x 0 scores -700 and wins.
        const long s = 4 * across + along;
        if (best < 0 || s < best_s) best = int(i), best_s = s;
    }
    if (best < 0) return from;
    if (wrapped) *wrapped = true;
    return best;
}

void Scanning::show_direction() {
    const int d = std::clamp(direction_, 0, 7);
    const int n = neighbour(item_, kDirs[d][0], kDirs[d][1], nullptr);
    // target_ is the key offered; directional_press moves there when it is chosen.
    target_ = n < 0 ? item_ : n;
    show_item(target_);
}

bool Scanning::move_direction() {
    const int d = std::clamp(direction_, 0, 7);
    bool wrapped = false;
    const int n = neighbour(item_, kDirs[d][0], kDirs[d][1], &wrapped);
    if (n < 0) return false;
    // A wrap costs one rescan; with none left scanning stops.
    if (wrapped) {
        if (rescans_ <= 0) {
            stop_scanning();
            return false;
        }
        --rescans_;
    }
    item_ = n;
    show_item(item_);
    return true;
}

// ---- switch events ----------------------------------------------------------------

void Scanning::on_switch(int event) {
    const bool release = event & KEY_RELEASE;
    // The low nine bits are the switch lines; held_ keeps which lines are down.
    const uint32_t mask = uint32_t(event) & 0x1FF;
    if (release) held_ &= ~mask;
    else held_ |= mask;
    const CSettings& s = dev_.status;
    // The move switch's lines and SW_INPUT0 count as move; any other line chooses.
    const bool move = mask & (MOVE_LINES | SW_INPUT0);
    switch (set_) {
        case ScanSet::Direct:
        case ScanSet::HeadPointer: return;
        case ScanSet::Standard:
            if (!release) standard_press();
            return;
        case ScanSet::Alternate:
            if (release) alternate_release();
            else alternate_press();
            return;
        case ScanSet::TwoSwitchStep:
            if (!release) {
                if (move) two_step_move();
                else two_step_choose();
                return;
            }
            // Releasing choose after a two-switch choice releases the key posted at the press and
            // ends scanning; any release with ScanType 1 stops the movement, and any release
            // restarts the idle wait.
            if (!move && pending_key_ >= 0) {
                if (pending_posted_ && dev_.keys) dev_.keys->post_key(pending_key_ | KEY_RELEASE);
                pending_key_ = -1;
                pending_posted_ = false;
                stop_scanning();
            }
            if (s.ScanType == 1) stop_step();
            arm_idle();
            return;
        case ScanSet::TwoSwitchAuto:
            if (!release) auto_press(move);
            return;
        case ScanSet::Directional:
            if (release) {
                if (s.SelTech == 2 && s.ScanType == 1) stop_step();
                return;
            }
            // With SelTech 2 the switch either moves or chooses; with one switch both are false.
            directional_press(s.SelTech == 2 && move, s.SelTech == 2 && !move);
            return;
        case ScanSet::Block:
            // With a joystick the block set moves by single positions and chooses on JOY_FIRE.
            if (s.SelTech == 4) {
                if (release) return stop_step();
                if (mask & JOY_FIRE) return select_current();
                joystick_move((mask & JOY_DOWN) ? 1 : (mask & JOY_UP) ? -1 : 0,
                              (mask & JOY_RIGHT) ? 1 : (mask & JOY_LEFT) ? -1 : 0);
                return;
            }
            if (release) {
                if (s.ScanType == 1 && s.SelTech == 2) stop_step();
                return;
            }
            block_press(s.SelTech == 2 && move, s.SelTech == 2 && !move);
            return;
        case ScanSet::Joystick:
            if (release) {
                if (!(held_ & (JOY_UP | JOY_DOWN | JOY_LEFT | JOY_RIGHT))) stop_step();
                return;
            }
            if (mask & JOY_FIRE) return select_current();
            joystick_move((mask & JOY_DOWN) ? 1 : (mask & JOY_UP) ? -1 : 0,
                          (mask & JOY_RIGHT) ? 1 : (mask & JOY_LEFT) ? -1 : 0);
            return;
    }
}

// A press when stopped starts a cycle. In blocks or rows, ScanMode1 enters at once; without it the
// first press holds the state and a second press before the next step enters, while a step tick
// instead moves on.
void Scanning::standard_press() {
    const CSettings& s = dev_.status;
    if (!running_) return start_cycle();
    switch (state_) {
        case SCAN_BLOCKS:
            if (!s.ScanMode1) {
                state_ = SCAN_BLOCK_HELD;
                arm_step();  // no second press within a step: scanning goes on
                return;
            }
            [[fallthrough]];
        case SCAN_BLOCK_HELD:
            enter_block();
            if (running_) arm_step();
            return;
        case SCAN_ROWS:
            if (!s.ScanMode1) {
                state_ = SCAN_ROW_HELD;
                arm_step();
                return;
            }
            [[fallthrough]];
        case SCAN_ROW_HELD:
            enter_line();
            if (running_ && !prompt_wait_) arm_step();
            return;
        case SCAN_KEYS:
            // On a key the choice waits for the acceptance period; a press during that wait
            // cancels it and starts a new cycle.
            state_ = SCAN_PENDING;
            pending_key_ = key_under_highlight();
            stop_step();
            arm_accept();
            return;
        case SCAN_PENDING:
            if (accept_timer_ >= 0) dev_.timers->timer_stop(accept_timer_);
            accept_due_ = false;
            start_cycle();
            return;
        default: return;
    }
}

void Scanning::two_step_move() {
    if (prompt_wait_) dev_.speech->stop_speech();
    prompt_wait_ = false;
    if (idle_timer_ >= 0) dev_.timers->timer_stop(idle_timer_);
    idle_due_ = false;
    // A move press steps once, or starts a stopped cycle; with ScanType 1 holding it keeps the
    // highlight moving.
    if (running_ && state_ != SCAN_PENDING) {
        on_step();
    } else if (!running_) {
        start_cycle();
        scan_beep();
    }
    if (running_ && dev_.status.ScanType == 1 && !prompt_wait_) arm_step();
    else stop_step();
}

void Scanning::two_step_choose() {
    if (prompt_wait_) dev_.speech->stop_speech();
    prompt_wait_ = false;
    if (idle_timer_ >= 0) dev_.timers->timer_stop(idle_timer_);
    idle_due_ = false;
    if (!running_) return;
    switch (state_) {
        case SCAN_BLOCKS:
            scan_beep();
            enter_block();
            return;
        case SCAN_ROWS:
            scan_beep();
            enter_line();
            return;
        case SCAN_KEYS: {
            stop_step();
            state_ = SCAN_PENDING;
            pending_key_ = key_under_highlight();
            // The key is pressed at once and released when the choose switch is released; with no
            // key under the highlight scanning stops.
            pending_posted_ = pending_key_ >= 0;
            if (pending_posted_ && dev_.keys) dev_.keys->post_key(pending_key_);
            if (!pending_posted_) stop_scanning();
            return;
        }
        default: return;
    }
}

void Scanning::auto_press(bool move) {
    // A choose press while parked takes the parked key after the acceptance period.
    if (!move && parked_) {
        // The parked key is chosen as it stands.
        running_ = true;
        parked_ = false;
        state_ = SCAN_PENDING;
        pending_key_ = key_under_highlight();
        arm_accept();
        return;
    }
    if (!running_) return start_cycle();
    if (!move) return standard_press();
    if (state_ == SCAN_PENDING) {
        if (accept_timer_ >= 0) dev_.timers->timer_stop(accept_timer_);
        accept_due_ = false;
        return start_cycle();
    }
    // Skip ahead at once.
    on_step();
}

void Scanning::alternate_press() {
    if (!running_) {
        start_cycle();
        if (running_) arm_step();
        return;
    }
    if (state_ == SCAN_PENDING) {
        if (accept_timer_ >= 0) dev_.timers->timer_stop(accept_timer_);
        accept_due_ = false;
        start_cycle();
        if (running_) arm_step();
        return;
    }
    // While any switch is held the highlight moves; the choice comes at release.
    arm_step();  // the highlight moves while the switch is held
}

void Scanning::alternate_release() {
    // The release acts only once every line is up.
    if (held_ != 0 || !running_) return;
    stop_step();
    switch (state_) {
        case SCAN_BLOCKS: enter_block(); return;
        case SCAN_ROWS: enter_line(); return;
        case SCAN_KEYS:
            state_ = SCAN_PENDING;
            pending_key_ = key_under_highlight();
            arm_accept();
            return;
        default: return;
    }
}

void Scanning::directional_press(bool move, bool choose) {
    const CSettings& s = dev_.status;
    const bool one = !move && !choose;
    if (!running_) {
        if (parked_ && choose) return select_current();
        start_cycle();
        return;
    }
    if (move) {
        on_step();
        if (s.ScanType == 1 && running_) arm_step();
        return;
    }
    // In directions a press sets off towards the offered key; with one switch the key then moves
    // by itself along that direction.
    switch (state_) {
        case SCAN_DIRECTIONS:
            // Set off towards the offered key.
            item_ = target_;
            state_ = SCAN_KEYS;
            show_item(item_);
            prompt_item();
            if (one && !prompt_wait_) arm_step();
            return;
        case SCAN_KEYS:
            // With two switches choose selects at once; with one the choice waits for acceptance,
            // and a press during the wait offers the directions again from there.
            if (choose) return select_current();
            state_ = SCAN_PENDING;
            pending_key_ = key_under_highlight();
            stop_step();
            arm_accept();
            return;
        case SCAN_PENDING:
            // Not this one: offer the directions again from here.
            if (accept_timer_ >= 0) dev_.timers->timer_stop(accept_timer_);
            accept_due_ = false;
            state_ = SCAN_DIRECTIONS;
            direction_ = 0;
            show_direction();
            arm_step();
            return;
        default: return;
    }
}

void Scanning::block_press(bool move, bool choose) {
    if (!running_) {
        start_cycle();
        return;
    }
    if (move) {
        on_step();
        if (dev_.status.ScanType == 1 && running_) arm_step();
        return;
    }
    // With two switches choose selects at once; one switch takes the highlighted key after
    // acceptance, or cancels a pending choice and restarts.
    if (choose) return select_current();
    // One switch.
    if (state_ == SCAN_KEYS) {
        state_ = SCAN_PENDING;
        pending_key_ = key_under_highlight();
        stop_step();
        arm_accept();
    } else if (state_ == SCAN_PENDING) {
        if (accept_timer_ >= 0) dev_.timers->timer_stop(accept_timer_);
        accept_due_ = false;
        start_cycle();
    }
}

void Scanning::joystick_move(int dr, int dc) {
    if (dr == 0 && dc == 0) return;
    // A joystick moved while nothing is shown starts from the parked key.
    if (!parked_ && !running_) park();
    if (set_ == ScanSet::Block) {
        if (!running_) start_cycle();
        const int n = int(lines_.empty() ? 0 : lines_[0].items.size());
        if (n == 0) return;
        // The block set moves through its one line, down or right forward and up or left back,
        // wrapping: with 10 items, back from 0 gives 9.
        item_ = (item_ + ((dr > 0 || dc > 0) ? 1 : n - 1)) % n;
        show_item(item_);
    } else {
        // Otherwise the highlight moves to the spatial neighbour, wrapping at the edges without
        // using rescans.
        bool wrapped = false;
        const int n = neighbour(item_, dr, dc, &wrapped);
        if (n >= 0) {
            item_ = n;
            show_item(item_);
        }
    }
    joy_dr_ = dr;
    joy_dc_ = dc;
    scan_beep();
    prompt_item();
    // The step timer repeats the move while the direction is held; without Manual the idle timer
    // selects the key once the joystick rests.
    arm_step();  // held: the highlight goes on moving
    if (!dev_.status.Manual) arm_idle();
}

void Scanning::select_current() {
    const int code = key_under_highlight();
    stop_step();
    if (idle_timer_ >= 0) dev_.timers->timer_stop(idle_timer_);
    idle_due_ = false;
    select(code);
    after_selection();
}

// ---- head pointer ---------------------------------------------------------------------

void Scanning::pointer_moved(int x, int y) {
    // Only stores the point, clamped to the screen; pointer_step takes it up at its next tick.
    raw_ = QPoint(std::clamp(x, 0, screen_width(dev_) - 1), std::clamp(y, 0, SCREEN_HEIGHT - 1));
    have_raw_ = true;
}

int Scanning::pointer_key(int x, int y, QRect* rect) const {
    int key = KEY_NONE;
    if (y < 4) return KEY_NONE;
    // Keys are looked up in order: an open menu, the on-screen keyboard, then activity keys in
    // COMM_MODE and then the key layout; points in the top 4 pixels have none.
    if (dev_.menus->open()) key = dev_.menus->key_at(x, y);
    else if (dev_.screen->keyboard_open()) key = dev_.screen->keyboard_key_at(x, y);
    else {
        if (dev_.status.SpCom == COMM_MODE) key = dev_.activities->activity_key_at(x, y);
        if (key == KEY_NONE && dev_.keys) key = dev_.keys->key_at(x, y);
    }
    if (key < 0) return KEY_NONE;
    // In a free layout the dwell rectangle is the discovered item's; a key not found leaves it
    // empty.
    if (rect && free_layout()) {
        *rect = QRect();
        for (const Line& l : discover())
            for (const Item& it : l.items)
                if (it.code == key) *rect = it.px;
        return key;
    }
    if (rect) {
        // The scan-grid cell under the point shows the dwell.
        const bool wide = wide_screen(dev_);
        const KeyGeometry t1 = key_geometry(1, wide), g = key_geometry(type_, wide);
        ScanExtent e;
        // Above y 95 the cell is in the top row by type-1 pitch, at most column 7, with the
        // message window over columns 2 to 5; below, the grid cell is clamped to the last row and
        // column.
        if (y < 95) {
            e = ScanExtent{0, std::min(7, x / t1.col_pitch), 1, 1, true};
            if (key == KEY_MESSAGE_WINDOW) e.col = 2, e.cols = 4;
        } else {
            e = ScanExtent{std::min(rows_now() - 1, 1 + (y - 95) / g.row_pitch), std::min(scan_cols(type_) - 1, x / g.col_pitch), 1, 1, false};
        }
        *rect = extent_rect(e);
    }
    return key;
}

void Scanning::pointer_step() {
    const long now = dev_.timers->ticks();
    bool redraw = false;
    // At most one sample is taken per tick.
    if (have_raw_ && now != last_sample_tick_) {
        last_sample_tick_ = now;
        // Averaging: the mark follows the mean of the last n + 1 positions.
        samples_.push_back(raw_);
        // Averaging 0 to 5 keeps the last 1 to 6 samples; with Averaging 2 the mark sits at the
        // integer mean of the last three positions.
        const size_t keep = size_t(std::clamp(int(dev_.status.Averaging), 0, 5)) + 1;
        while (samples_.size() > keep) samples_.erase(samples_.begin());
        long sx = 0, sy = 0;
        for (const QPoint& p : samples_) sx += p.x(), sy += p.y();
        const QPoint avg(int(sx / long(samples_.size())), int(sy / long(samples_.size())));
        if (avg != pointer_) {
            pointer_ = avg;
            redraw = true;
            QRect r;
            const int key = pointer_key(avg.x(), avg.y(), &r);
            // A new key under the mark restarts the dwell, timed from the speed table at AccTimeHp
            // clamped to 2..21; no key stops it.
            if (key != dwell_key_) {
                dwell_key_ = key;
                dwell_rect_ = r;
                dwell_done_ = false;
                dwell_progress_ = 0;
                dwell_due_ = false;
                if (key >= 0) dev_.timers->timer_start_count(dwell_timer_, kSpeedTable[std::clamp(int(dev_.status.AccTimeHp), 2, 21)]);
                else dev_.timers->timer_stop(dwell_timer_);
            }
        }
    }
    if (dwell_key_ >= 0 && !dwell_done_) {
        const int period = kSpeedTable[std::clamp(int(dev_.status.AccTimeHp), 2, 21)];
        const int left = dev_.timers->timer_remaining(dwell_timer_);
        // Progress in thousandths from the time left: a period of 200 with 50 left gives 750. A
        // redraw is asked for only when it crosses a multiple of 50.
        const int p = std::clamp(1000 - left * 1000 / std::max(1, period), 0, 1000);
        if (p / 50 != dwell_progress_ / 50) redraw = true;
        dwell_progress_ = p;
    }
    // The dwell chooses once; dwell_done_ keeps it from choosing again until the mark moves to
    // another key.
    if (dwell_due_.exchange(false) && dwell_key_ >= 0 && !dwell_done_) {
        dwell_done_ = true;
        dwell_progress_ = 1000;
        redraw = true;
        if (dev_.status.Beeps == 0) scan_beep();
        select(dwell_key_);
    }
    // While the highlight is suspended the mark is updated but not drawn.
    if (redraw && led_state_saved_ == 0) {
        remove_overlay();
        draw_overlay();
    }
}

}  // namespace lt
