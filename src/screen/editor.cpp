/*
 * Text editors on the device screen. Each Editor holds a byte string with a caret, an optional
 * anchor for the selection and the start of the last added message, and word-wraps it into a table
 * of line starts. Editors owns a stack of editors; only the top one, crntedit, is drawn. Every
 * public edit opens a Scope, and when the outermost one closes the current editor scrolls to its
 * caret and redraws, with a per-line cache skipping lines that have not changed. Tokens between
 * 0xAB and 0xBB can move as single units, and tokens_to_codes turns them into function codes for
 * storage.
 */
#include "screen/editor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/main_loop.h"
#include "core/device.h"
#include "core/message.h"
#include "core/timers.h"
#include "screen/fonts.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "vocab/display_text.h"
#include "core/texts.h"

namespace lt {

namespace {

constexpr bool FALSE = false;
constexpr int CARET_BLINK = 50;   // timer units of the caret's blink
constexpr int TEXT_LEFT = 5;      // text starts this far right of the editor's left edge
constexpr int TEXT_TOP = 2;
constexpr int SELECTION_BG = PAL_BLACK;
constexpr int SELECTION_FG = PAL_WHITE;
constexpr int SCROLL_TROUGH = 247;  // 0xBBBBBB

bool is_space_or_tab(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Every public editing operation runs inside one of these: the outermost end
// scrolls the current editor to its caret and redraws it.
struct Editor::Scope {
    // Counts nesting, so an operation that calls others (insert_text calling delete_selection)
    // scrolls and redraws only once, at the outermost end.
    explicit Scope(Editor& e) : owner(e.owner_) { owner.begin_edit(); }
    ~Scope() { owner.end_edit(); }
    Editors& owner;
};

// Geometry comes from the kind and the screen width. The main editor gets capacity 0, meaning it
// is bounded by MAIN_WINDOW_LIMIT and drops old lines instead. An unknown kind fails the check and
// becomes an entry editor.
Editor::Editor(Device& dev, Editors& owner, int kind, int capacity)
    : dev_(dev), owner_(owner), kind_(kind), capacity_(std::max(0, capacity)) {
    const bool wide = dev_.globals.WideScreen != 0;
    switch (kind) {
        case EDITOR_ENTRY:
            set_geometry(wide ? 24 : 19, 50, (wide ? 750 : 600) - SCROLL_BAR_WIDTH, 46);
            break;
        case EDITOR_MAIN:
            capacity_ = 0;
            set_geometry(wide ? 204 : 164, 7, wide ? 373 : 292, 84);
            break;
        case EDITOR_FULL:
            set_geometry(wide ? 24 : 19, 100, (wide ? 750 : 600) - SCROLL_BAR_WIDTH, 370);
            break;
        default:
            LT_CHECK(dev_, FALSE);
            kind_ = EDITOR_ENTRY;
            set_geometry(wide ? 24 : 19, 50, (wide ? 750 : 600) - SCROLL_BAR_WIDTH, 46);
            break;
    }
    const int cap = capacity_ > 0 ? capacity_ : MAIN_WINDOW_LIMIT;
    // The line table has half the capacity plus one entries, at least 20: capacity 100 gives 51.
    table_size_ = std::max(20, cap / 2 + 1);
    line_starts_.assign(size_t(table_size_), -1);
    line_starts_[0] = 0;
    set_text_size(SET_ED1_FONT);
}

Editor::~Editor() = default;

void Editor::set_geometry(int left, int top, int width, int height, int scroll_mode) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    scroll_mode_ = scroll_mode;
    frame_drawn_ = false;
}

void Editor::set_text_size(int size) {
    // The main editor accepts only SET_ED1_FONT; any other size fails the check and is replaced.
    if (is_main() && !LT_CHECK(dev_, "textsize == SET_ED1_FONT" && size == SET_ED1_FONT)) size = SET_ED1_FONT;
    text_size_ = size;
    if (size == SET_ED1_FONT) {
        widths_ = dev_.fonts->width_table(SET_ED1_FONT);
    } else {
        // Other sizes have no width table, so each of the 256 bytes is measured on its own.
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            widths_[size_t(b)] = dev_.fonts->measure_text(std::string_view(&c, 1), size).width();
        }
    }
    line_height_ = dev_.fonts->line_height(size);
    if (line_height_ <= 0) line_height_ = 16;
    // Widths changed, so the whole text is wrapped again.
    rewrap(0);
}

int Editor::line_height() const { return line_height_; }

// 4 pixels of the height are not used for text, and at least one line is always counted: height 46
// with 16-pixel lines gives 2.
int Editor::visible_lines() const { return std::max(1, (height_ - 4) / line_height_); }

int Editor::char_width(unsigned char c, int x) const {
    // A tab reaches the next multiple of TAB_PIXELS from where it starts, so its width depends on
    // x; this is why widths are always summed from a line start.
    if (c == '\t') return TAB_PIXELS - (x % TAB_PIXELS);
    return widths_[c];
}

int Editor::text_width(int from, int to) const {
    int x = 0;
    // x starts at 0, so tab stops are measured from `from`, and callers pass a line start.
    for (int i = std::max(0, from); i < to && i < text_length(); ++i) x += char_width(static_cast<unsigned char>(text_[size_t(i)]), x);
    return x;
}

int Editor::line_start(int line) const {
    if (line < 0 || line >= lines_) return -1;
    return line_starts_[size_t(line)];
}

int Editor::line_end(int line) const {
    return line + 1 < lines_ ? line_starts_[size_t(line + 1)] : text_length();
}

// Finds the last line whose start is at or before offset, or 0 if there is none. When more than
// 1000 lines are scrolled past, the search starts 5 lines above the first visible line, if that
// line starts before offset.
int Editor::line_of(int offset) const {
    int i = 0;
    if (first_ > 1000 && first_ - 5 < lines_ && line_starts_[size_t(first_ - 5)] < offset) i = first_ - 5;
    int found = 0;
    for (; i < lines_; ++i) {
        if (line_starts_[size_t(i)] > offset) break;
        found = i;
    }
    return found;
}

int Editor::selection_begin() const { return has_selection() ? std::min(anchor_, caret_) : caret_; }
int Editor::selection_end() const { return has_selection() ? std::max(anchor_, caret_) : caret_; }

// ---- word wrap ----------------------------------------------------------------------

void Editor::rewrap(int from) {
    int line = line_of(std::clamp(from, 0, text_length()));
    // Wrapping restarts one line earlier because an edit can let a word move back up onto the
    // previous line.
    if (line > 0) --line;
    int start = line_starts_[size_t(line)];
    if (start < 0) {
        line = 0;
        start = 0;
    }
    // Lines are filled to 20 pixels less than the editor's width.
    const int limit = width_ - 20;
    const int n = text_length();
    int idx = line;
    // When the table is full the check fails and wrapping stops, so the rest of the text stays on
    // the last line.
    auto add_line = [&](int s) {
        if (idx + 1 >= table_size_) {
            LT_CHECK(dev_, "line table" && idx + 1 < table_size_);
            return false;
        }
        line_starts_[size_t(++idx)] = s;
        return true;
    };
    int i = start;
    int w = 0, candidate = -1;
    int line_begin = start;
    bool room = true;
    while (i < n && room) {
        const unsigned char c = static_cast<unsigned char>(text_[size_t(i)]);
        // CR, and an LF right after it, ends the line; the next line starts after them.
        if (c == '\r') {
            int next = i + 1;
            if (next < n && text_[size_t(next)] == '\n') ++next;
            room = add_line(next);
            i = line_begin = next;
            w = 0;
            candidate = -1;
            continue;
        }
        const int cw = char_width(c, w);
        if (w + cw < limit) {
            w += cw;
            ++i;
            if (is_space_or_tab(c)) candidate = i;
            continue;
        }
        // The width runs out at this byte: break at the candidate, else here
        // (a line always keeps at least one byte).
        int next = candidate > line_begin ? candidate : i;
        if (next <= line_begin) next = line_begin + 1;
        room = add_line(next);
        i = line_begin = next;
        w = 0;
        candidate = -1;
    }
    // Lines past the last one are reset to -1.
    lines_ = idx + 1;
    std::fill(line_starts_.begin() + lines_, line_starts_.end(), -1);
}

// ---- raw text changes ---------------------------------------------------------------

void Editor::erase(int pos, int n) {
    // Offsets after the erased range move back by n, and offsets inside it move to pos; -1 stays
    // -1. For example, caret 10 after erase(4, 3) becomes 7. Callers rewrap afterwards.
    pos = std::clamp(pos, 0, text_length());
    n = std::clamp(n, 0, text_length() - pos);
    if (n == 0) return;
    text_.erase(size_t(pos), size_t(n));
    auto shift = [&](int& p) {
        if (p < 0) return;
        if (p >= pos + n) p -= n;
        else if (p > pos) p = pos;
    };
    shift(caret_);
    shift(anchor_);
    shift(addition_start_);
    LT_CHECK(dev_, "m_iTextLen >= 0" && text_length() >= 0);
}

// No positions move here; insert_text adjusts the caret and addition_start_ itself.
void Editor::insert_raw(int pos, std::string_view s) {
    pos = std::clamp(pos, 0, text_length());
    text_.insert(size_t(pos), s);
}

// ---- editing ----------------------------------------------------------------------------

void Editor::add_message_text(const unsigned char* message, int length) {
    Scope scope(*this);
    if (!message || length <= 0) return;
    // The message's tokens become the shown text, cut to EDIT_WORK_BUFFER bytes.
    std::string shown = message_token_text(dev_, message, size_t(length), EDIT_WORK_BUFFER);
    if (shown.size() > size_t(EDIT_WORK_BUFFER)) shown.resize(size_t(EDIT_WORK_BUFFER));
    if (capacity_ > 0) {
        // The capacity check counts the selection as removed, because insert_text replaces it;
        // text that would still not fit beeps and nothing is inserted.
        const int after = text_length() - (selection_end() - selection_begin()) + static_cast<int>(shown.size());
        if (after > capacity_) {
            dev_.error_beep();
            return;
        }
    }
    const int begin = selection_begin();
    insert_text(shown, true);
    // Marks where the addition begins, so undo_last_addition removes exactly the text inserted
    // here.
    addition_start_ = std::min(begin, caret_);
}

void Editor::undo_last_addition() {
    Scope scope(*this);
    // If the caret has moved before the addition's start, the addition is only forgotten and no
    // text is removed.
    if (addition_start_ < 0 || addition_start_ > caret_) {
        addition_start_ = -1;
        return;
    }
    const int from = addition_start_;
    erase(from, caret_ - from);
    caret_ = from;
    anchor_ = -1;
    addition_start_ = -1;
    clear_sticky();
    rewrap(from);
}

void Editor::clear() {
    // The full editor is never cleared this way.
    if (kind_ == EDITOR_FULL) return;
    Scope scope(*this);
    set_selection(0, -1);
    delete_selection();
    addition_start_ = -1;
}

// An end of -1 means the text's end. Equal ends without extend_ give a plain caret with no anchor.
// For example, (0, -1) on 12 bytes gives anchor 0 and caret 12.
void Editor::set_selection(int beg, int end) {
    Scope scope(*this);
    if (!LT_CHECK(dev_, "iBeg >= -1" && beg >= -1)) beg = -1;
    if (!LT_CHECK(dev_, "iEnd >= -1" && end >= -1)) end = -1;
    const int n = text_length();
    beg = std::min(beg, n);
    end = std::min(end, n);
    if (beg != end || extend_) {
        anchor_ = beg;
        caret_ = end < 0 ? n : end;
    } else {
        anchor_ = -1;
        caret_ = beg < 0 ? n : beg;
    }
    caret_placed_ = false;
    clear_sticky();
}

void Editor::delete_selection() {
    Scope scope(*this);
    if (!has_selection()) {
        anchor_ = -1;
        return;
    }
    const int b = selection_begin(), e = selection_end();
    anchor_ = -1;
    erase(b, e - b);
    caret_ = b;
    clear_sticky();
    rewrap(b);
}

void Editor::insert_text(std::string_view text, bool rewrap_now) {
    Scope scope(*this);
    // Text after a NUL is ignored.
    size_t z = text.find('\0');
    if (z != std::string_view::npos) text = text.substr(0, z);
    if (has_selection()) delete_selection();
    anchor_ = -1;
    std::string ins(text);
    if (is_main()) {
        // In the main editor, text longer than the limit keeps only its first MAIN_WINDOW_KEEP
        // bytes.
        if (ins.size() > size_t(MAIN_WINDOW_LIMIT)) ins.resize(size_t(MAIN_WINDOW_KEEP));
        const int new_len = text_length() + static_cast<int>(ins.size());
        if (new_len > MAIN_WINDOW_LIMIT) {
            // Drop whole wrapped lines from the front until the text fits.
            const int d = new_len - MAIN_WINDOW_KEEP;
            int cut = text_length();
            for (int l = 0; l < lines_; ++l)
                if (line_starts_[size_t(l)] >= d) {
                    cut = line_starts_[size_t(l)];
                    break;
                }
            erase(0, cut);
            first_ = 0;
            rewrap(0);
        }
    } else {
        // Other editors cut the insertion to the room left by their capacity.
        const int room = capacity_ - text_length();
        if (!LT_CHECK(dev_, "iLen >= 0" && room >= 0)) return;
        if (ins.size() > size_t(room)) ins.resize(size_t(room));
    }
    const int at = caret_;
    insert_raw(at, ins);
    // An addition start after the insertion point moves with its text.
    if (addition_start_ > at) addition_start_ += static_cast<int>(ins.size());
    caret_ = at + static_cast<int>(ins.size());
    LT_CHECK(dev_, "m_iCaretLoc <= m_iTextLen" && caret_ <= text_length());
    clear_sticky();
    // With rewrap_now false the text is left unwrapped, and the caller rewraps.
    if (rewrap_now) rewrap(at);
}

// Returns -1 when another 0xBB comes first, so an end byte without its own start is a plain byte.
int Editor::token_start_before(int end) const {
    // end indexes a 0xBB; the token's 0xAB is the nearest one before it with no
    // other 0xBB between.
    for (int i = end - 1; i >= 0; --i) {
        const unsigned char c = static_cast<unsigned char>(text_[size_t(i)]);
        if (c == TOKEN_START) return i;
        if (c == TOKEN_END) return -1;
    }
    return -1;
}

int Editor::token_end_after(int start) const {
    for (int i = start + 1; i < text_length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text_[size_t(i)]);
        if (c == TOKEN_END) return i;
        if (c == TOKEN_START) return -1;
    }
    return -1;
}

// A whole token is one unit, as is a CR LF pair. For text "a«Go»" with p = 5, s = 1 and the unit
// is 4 bytes.
int Editor::unit_before(int p) const {
    if (p <= 0) return 0;
    const unsigned char c = static_cast<unsigned char>(text_[size_t(p - 1)]);
    if (tokens_are_units() && c == TOKEN_END) {
        const int s = token_start_before(p - 1);
        if (s >= 0) return p - s;
    }
    if (c == '\n' && p >= 2 && text_[size_t(p - 2)] == '\r') return 2;
    return 1;
}

// The mirror of unit_before: a token from its 0xAB through its 0xBB, or a CR LF pair, is one unit.
int Editor::unit_after(int p) const {
    if (p >= text_length()) return 0;
    const unsigned char c = static_cast<unsigned char>(text_[size_t(p)]);
    if (tokens_are_units() && c == TOKEN_START) {
        const int e = token_end_after(p);
        if (e >= 0) return e + 1 - p;
    }
    if (c == '\r' && p + 1 < text_length() && text_[size_t(p + 1)] == '\n') return 2;
    return 1;
}

void Editor::backspace() {
    Scope scope(*this);
    if (has_selection()) {
        delete_selection();
        return;
    }
    anchor_ = -1;
    if (caret_ <= 0) return;
    const int n = unit_before(caret_);
    const int from = caret_ - n;
    erase(from, n);
    caret_ = from;
    clear_sticky();
    rewrap(from);
}

void Editor::delete_word() {
    Scope scope(*this);
    if (has_selection()) {
        delete_selection();
        return;
    }
    anchor_ = -1;
    // Byte 176 also separates words here.
    auto sep = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 176; };
    int p = caret_;
    while (p > 0 && sep(static_cast<unsigned char>(text_[size_t(p - 1)]))) --p;
    while (p > 0 && !sep(static_cast<unsigned char>(text_[size_t(p - 1)]))) {
        const int u = unit_before(p);
        p -= u;
    }
    if (p == caret_) return;
    const int from = p;
    erase(from, caret_ - from);
    caret_ = from;
    clear_sticky();
    rewrap(from);
}

// With extend_ the old caret becomes the anchor if there is none yet; without it any selection is
// dropped.
void Editor::move_caret(int to) {
    to = std::clamp(to, 0, text_length());
    if (extend_) {
        if (anchor_ < 0) anchor_ = caret_;
    } else {
        anchor_ = -1;
    }
    caret_ = to;
    caret_placed_ = false;
}

void Editor::caret_left() {
    Scope scope(*this);
    clear_sticky();
    // Without extend_, moving left over a selection only collapses it to its beginning;
    // caret_right does the same to its end.
    if (!extend_ && has_selection()) {
        move_caret(selection_begin());
        return;
    }
    move_caret(caret_ - unit_before(caret_));
}

void Editor::caret_right() {
    Scope scope(*this);
    clear_sticky();
    if (!extend_ && has_selection()) {
        move_caret(selection_end());
        return;
    }
    move_caret(caret_ + unit_after(caret_));
}

// Scanning back, an 0xBB met first means p is outside any token. An 0xAB whose end is at or after
// p means p is inside that token, and the caret goes past the end when moving down or to the start
// when moving up.
int Editor::snap_out_of_token(int p, bool forward) const {
    if (!tokens_are_units()) return p;
    // Inside a token when an 0xAB stands before p and its 0xBB at or after p.
    for (int i = p - 1; i >= 0; --i) {
        const unsigned char c = static_cast<unsigned char>(text_[size_t(i)]);
        if (c == TOKEN_END) return p;
        if (c == TOKEN_START) {
            const int e = token_end_after(i);
            if (e < 0 || e < p) return p;
            return forward ? e + 1 : i;
        }
    }
    return p;
}

// sticky_ keeps the pixel column across repeated vertical moves; other moves clear it. Moving down
// from the last line goes to the text's end, and moving up from the first line goes to 0.
void Editor::caret_vertical(int n, bool down) {
    Scope scope(*this);
    const int c = line_of(caret_);
    if (sticky_ < 0) sticky_ = text_width(line_starts_[size_t(c)], caret_);
    int target;
    if (down) {
        if (c >= lines_ - 1) {
            move_caret(text_length());
            return;
        }
        target = std::min(lines_ - 1, c + std::max(1, n));
    } else {
        if (c == 0) {
            if (caret_ != 0) move_caret(0);
            return;
        }
        target = std::max(0, c - std::max(1, n));
    }
    const int start = line_starts_[size_t(target)];
    const int end = line_end(target);
    // On a wrapped line the offset of the next line's start belongs to that line.
    const int last = (target + 1 < lines_) ? std::max(start, end - 1) : end;
    int pos = start, sum = 0;
    while (pos < last) {
        const unsigned char ch = static_cast<unsigned char>(text_[size_t(pos)]);
        if (ch == '\r') break;
        const int cw = char_width(ch, sum);
        // Stops at the first byte whose middle reaches the column. With column 13 and 8-pixel
        // bytes: 0 + 4 < 13 moves on, 8 + 4 < 13 moves on, 16 + 4 stops at pos 2.
        if (sum + cw / 2 >= sticky_) break;
        sum += cw;
        ++pos;
    }
    move_caret(snap_out_of_token(pos, down));
}

void Editor::caret_up(int n) { caret_vertical(n, false); }
void Editor::caret_down(int n) { caret_vertical(n, true); }

// Replaces everything: the text is cut at NUL and at capacity, the caret goes to the end, and the
// line table is rebuilt from scratch.
void Editor::reset_from_text(std::string_view text) {
    Scope scope(*this);
    size_t z = text.find('\0');
    if (z != std::string_view::npos) text = text.substr(0, z);
    text_.assign(text);
    if (capacity_ > 0 && text_length() > capacity_) text_.resize(size_t(capacity_));
    caret_ = text_length();
    anchor_ = -1;
    addition_start_ = -1;
    first_ = 0;
    clear_sticky();
    std::fill(line_starts_.begin(), line_starts_.end(), -1);
    line_starts_[0] = 0;
    lines_ = 1;
    rewrap(0);
}

void Editor::suspend() { ++suspend_; }

// Suspensions are counted; only the last resume clears the cache and draws the whole editor.
void Editor::resume() {
    if (suspend_ <= 0) return;
    if (--suspend_ == 0) {
        owner_.clear_cache();
        redraw(true);
    }
}

// ---- scrolling and drawing ---------------------------------------------------------------

void Editor::scroll_to_caret() {
    const int c = line_of(caret_);
    const int v = visible_lines();
    int f = first_;
    if (c < f) f = c;
    else if (c >= f + v) f = c - v + 1;
    // Also pulls the view up so no empty lines show at the bottom. With 10 lines, 4 visible and
    // first 8, first becomes 6.
    if (f > 0 && lines_ - f < v) f = std::max(0, lines_ - v);
    if (f != first_) {
        first_ = f;
        caret_placed_ = false;
    }
}

bool Editor::drawable() const { return suspend_ == 0 && owner_.crntedit == this && dev_.screen; }

// The caret is drawn by inverting pixels, so it is hidden before any line is repainted. Lines
// whose text and selection match the cache are skipped, and a frame redraw clears the cache
// because it paints over every line.
void Editor::redraw(bool full) {
    if (!drawable()) return;
    Screen& s = *dev_.screen;
    Screen::Context ctx(s);
    if (!frame_drawn_ || full) {
        s.fill_rect(left_, top_, left_ + width_ - 1, top_ + height_ - 1, PAL_WHITE);
        s.fill_rect(left_, top_, left_ + width_ - 1, top_, PAL_BLACK);
        s.fill_rect(left_, top_ + height_ - 1, left_ + width_ - 1, top_ + height_ - 1, PAL_BLACK);
        s.fill_rect(left_, top_, left_, top_ + height_ - 1, PAL_BLACK);
        s.fill_rect(left_ + width_ - 1, top_, left_ + width_ - 1, top_ + height_ - 1, PAL_BLACK);
        frame_drawn_ = true;
        owner_.clear_cache();
    }
    if (scroll_mode_ != SCROLL_MODE_NONE) draw_scroll_bar();
    owner_.hide_caret();
    const int v = std::min(visible_lines(), MAX_VIS_LINES);
    const int lh = line_height_;
    const int sb = selection_begin(), se = selection_end();
    for (int i = 0; i < v; ++i) {
        const int line = first_ + i;
        std::string t;
        int ls = 0;
        if (line < lines_) {
            ls = line_starts_[size_t(line)];
            int le = line_end(line);
            // The line ending's CR LF or CR is not drawn.
            if (le - ls >= 2 && text_[size_t(le - 2)] == '\r' && text_[size_t(le - 1)] == '\n') le -= 2;
            else if (le > ls && text_[size_t(le - 1)] == '\r') le -= 1;
            if (!LT_CHECK(dev_, "iTextLen < sizeof(tbuf) / sizeof(tbuf[0])" && le - ls < VIS_LINE_TEXT))
                le = ls + VIS_LINE_TEXT - 1;
            t = text_.substr(size_t(ls), size_t(le - ls));
        }
        // Selection bounds within this line.
        int lb = -1, lend = -1;
        if (has_selection() && line < lines_) {
            lb = std::clamp(sb - ls, 0, int(t.size()));
            lend = std::clamp(se - ls, 0, int(t.size()));
            if (lb == lend) lb = lend = -1;
        }
        if (!LT_CHECK(dev_, "iLine < MAX_VIS_LINES" && i < MAX_VIS_LINES)) break;
        Editors::CachedLine& cl = owner_.cache(i);
        if (cl.valid && cl.text == t && cl.sel_begin == lb && cl.sel_end == lend) continue;
        cl.valid = true;
        cl.text = t;
        cl.sel_begin = lb;
        cl.sel_end = lend;
        draw_line(i, t, lb, lend);
    }
    (void)lh;
    // The caret.
    const int c = line_of(caret_);
    if (c >= first_ && c < first_ + v) {
        const int x = left_ + TEXT_LEFT + text_width(line_starts_[size_t(c)], caret_);
        const int y = top_ + TEXT_TOP + line_height_ * (c - first_);
        // The caret's x is kept 3 pixels inside the right edge.
        owner_.show_caret(std::min(x, left_ + width_ - 3), y, line_height_);
        caret_placed_ = true;
    }
}

// The line is split at tabs and selection bounds. Tabs become filled rectangles, black when
// selected; other segments go through draw_text clipped at the right edge. Segment widths come
// from char_width with the running x, so tab stops match text_width.
void Editor::draw_line(int i, const std::string& t, int sel_b, int sel_e) {
    Screen& s = *dev_.screen;
    const int lh = line_height_;
    const int y = top_ + TEXT_TOP + i * lh;
    const int bottom = std::min(y + lh - 1, top_ + height_ - 2);
    const int right = left_ + width_ - 2;
    s.fill_rect(left_ + 1, y, right, bottom, PAL_WHITE);
    int x = 0;  // from the text's left edge
    size_t seg = 0;
    auto flush = [&](size_t to) {
        if (to <= seg) return;
        const bool selected = sel_b >= 0 && int(seg) >= sel_b && int(seg) < sel_e;
        int w = 0;
        for (size_t j = seg; j < to; ++j) w += char_width(static_cast<unsigned char>(t[j]), x + w);
        const int px = left_ + TEXT_LEFT + x;
        if (px <= right) {
            const QRect r(px, y, std::min(w, right - px + 1), bottom - y + 1);
            if (t[seg] == '\t') {
                s.fill_rect(r.left(), r.top(), r.right(), r.bottom(), selected ? SELECTION_BG : PAL_WHITE);
            } else {
                s.draw_text(selected ? SELECTION_BG : PAL_WHITE, selected ? SELECTION_FG : PAL_BLACK, text_size_,
                            t.substr(seg, to - seg), r, DT_LEFT | DT_TOP | DT_SINGLELINE);
            }
        }
        x += w;
        seg = to;
    };
    for (size_t j = 0; j < t.size(); ++j) {
        const bool boundary = int(j) == sel_b || int(j) == sel_e;
        if (t[j] == '\t' || boundary || (j > 0 && t[j - 1] == '\t')) flush(j);
    }
    flush(t.size());
}

// 19-pixel arrows sit at both ends. When every line fits, the arrows are drawn off and there is no
// thumb. The thumb height is proportional and at least 8, and its position comes from the lines
// below the view; at the text's end nothing is below, so the thumb sits on the down arrow.
void Editor::draw_scroll_bar() {
    Screen& s = *dev_.screen;
    const int x = left_ + width_;
    const int H = height_;
    const int v = visible_lines();
    s.fill_rect(x, top_, x + SCROLL_BAR_WIDTH - 1, top_ + H - 1, PAL_WHITE);
    const QRect trough_all(x, top_ + 19, SCROLL_BAR_WIDTH, std::max(0, H - 38));
    if (lines_ <= v) {
        s.draw_resource_image(x, top_, 19, 19, RES_SCROLL_UP_OFF);
        s.draw_resource_image(x, top_ + H - 19, 19, 19, RES_SCROLL_DOWN_OFF);
        s.pattern_rect(trough_all, SCROLL_TROUGH, PAL_WHITE);
        thumb_ = QRect();
        return;
    }
    s.draw_resource_image(x, top_, 19, 19, RES_SCROLL_UP);
    s.draw_resource_image(x, top_ + H - 19, 19, 19, RES_SCROLL_DOWN);
    const int thumb = std::max(8, v * (H - 37) / lines_);
    const int below = std::max(0, lines_ - first_ - v) * (H - thumb - 37) / std::max(1, lines_ - v);
    const int track_top = top_ + 19, track_bottom = top_ + H - 19;  // exclusive
    const int thumb_top = std::max(track_top, track_bottom - below - thumb);
    thumb_ = QRect(x, thumb_top, SCROLL_BAR_WIDTH, std::min(thumb, track_bottom - thumb_top));
    s.pattern_rect(QRect(x, track_top, SCROLL_BAR_WIDTH, thumb_top - track_top), SCROLL_TROUGH, PAL_WHITE);
    s.pattern_rect(QRect(x, thumb_.bottom() + 1, SCROLL_BAR_WIDTH, track_bottom - thumb_.bottom() - 1), SCROLL_TROUGH,
                   PAL_WHITE);
    s.draw_scroll_thumb(thumb_);
}

// ---- tokens to function codes ---------------------------------------------------------------

std::string Editor::stored_text() const { return tokens_to_codes(dev_, text_); }

// Each token "«name(arg)»" naming a function becomes a code. An unterminated token is copied as it
// is with the rest of the text, and an unknown name is left unchanged. The argument is cut to
// TOKEN_ARG_MAX bytes.
std::string tokens_to_codes(Device& dev, std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != TOKEN_START) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t e = text.find(static_cast<char>(TOKEN_END), i + 1);
        if (e == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        const std::string_view token = text.substr(i + 1, e - i - 1);
        std::string_view name = token, arg;
        const size_t open = token.find('(');
        if (open != std::string_view::npos) {
            name = token.substr(0, open);
            size_t close = token.find(')', open + 1);
            arg = token.substr(open + 1, (close == std::string_view::npos ? token.size() : close) - open - 1);
            if (arg.size() > size_t(TOKEN_ARG_MAX)) arg = arg.substr(0, TOKEN_ARG_MAX);
        }
        const int f = function_matching(dev, name);
        if (f == 0) {
            out.append(text.substr(i, e - i + 1));  // names no function: left as it is
            i = e + 1;
            continue;
        }
        const std::string a(arg);
        if (f == 8) {
            out += static_cast<char>(0xA5);
            out += static_cast<char>(8);
            out += static_cast<char>(std::atoi(a.c_str()) & 0xFF);
        } else if (f == 88) {
            // Two numbers are read from the argument, each at least 1, and packed as (r - 1) * 16
            // + col: "2,3" gives 19.
            int r = 1, col = 1;
            const char* p = a.c_str();
            char* endp = nullptr;
            long v = std::strtol(p, &endp, 10);
            if (endp != p) {
                r = int(v);
                p = endp;
                while (*p && !(*p >= '0' && *p <= '9') && *p != '-') ++p;
                long v2 = std::strtol(p, &endp, 10);
                if (endp != p) col = int(v2);
            }
            if (r < 1) r = 1;
            if (col < 1) col = 1;
            out += static_cast<char>(0xA5);
            out += static_cast<char>(88);
            out += static_cast<char>(((r - 1) * 16 + col) & 0xFF);
        } else if (f == 65) {
            // The argument is split at its comma and looked up through the seam; found indices are
            // stored plus one, and otherwise the defaults stay.
            int d = 16, k = 0x30;
            const size_t comma = a.find(',');
            if (comma != std::string::npos && dev.seams.ir_code_lookup) {
                int di = -1, ci = -1;
                dev.seams.ir_code_lookup(a.substr(0, comma), a.substr(comma + 1), &di, &ci);
                if (di >= 0) {
                    d = di + 1;
                    k = ci >= 0 ? ci + 1 : 0x30;
                }
            }
            out += static_cast<char>(0xA6);
            out += 'A';
            out += static_cast<char>(d & 0xFF);
            out += static_cast<char>(k & 0xFF);
        } else {
            // Other functions get FN2 and their number, followed by "(arg)" when the function
            // takes text.
            out += static_cast<char>(FN2);
            out += static_cast<char>(f);
            if (function_takes_text(f)) {
                out += '(';
                out.append(a);
                out += ')';
            }
        }
        i = e + 1;
    }
    return out;
}

// Compares against the names of functions 1 to 250 byte for byte, with space and hyphen treated as
// equal and case significant. Names of a different length and "UNKNOWN" are skipped, and 0 means
// no match.
int function_matching(Device& dev, std::string_view name) {
    if (!dev.texts || name.empty()) return 0;
    auto same = [](unsigned char a, unsigned char b) {
        if (a == ' ') a = '-';
        if (b == ' ') b = '-';
        return a == b;
    };
    for (int f = 1; f <= 250; ++f) {
        const char* fn = dev.texts->function_name(f);
        if (!fn) continue;
        const std::string_view n(fn);
        if (n.size() != name.size() || n == "UNKNOWN") continue;
        bool ok = true;
        for (size_t j = 0; j < n.size() && ok; ++j)
            ok = same(static_cast<unsigned char>(n[j]), static_cast<unsigned char>(name[j]));
        if (ok) return f;
    }
    return 0;
}

// ---- the shared editor state -------------------------------------------------------------------

Editors::Editors(Device& dev) : dev_(dev) {}

Editors::~Editors() {
    if (blink_timer_ >= 0 && dev_.timers) dev_.timers->timer_free(&blink_timer_);
}

void Editors::begin_edit() { ++nesting_; }

// Only the outermost end scrolls and redraws the current editor.
void Editors::end_edit() {
    if (nesting_ > 0) --nesting_;
    if (nesting_ == 0 && crntedit) {
        crntedit->scroll_to_caret();
        crntedit->redraw();
    }
}

Editor* Editors::create(int kind, int capacity, std::string_view initial) {
    // There is at most one main and one full editor: an existing one of the same kind is closed
    // first.
    if (kind == EDITOR_MAIN || kind == EDITOR_FULL) {
        if (Editor* old = editor(kind)) close(old);
    }
    stack_.push_back(std::make_unique<Editor>(dev_, *this, kind, capacity));
    Editor* e = stack_.back().get();
    crntedit = e;
    clear_cache();
    start_blink();
    if (!initial.empty()) {
        begin_edit();
        e->add_message_text(initial);
        // Initial text is inserted as an addition and then forgotten as one, so undo_last_addition
        // cannot remove it.
        e->addition_start_ = -1;
        end_edit();
    } else {
        e->redraw(true);
    }
    return e;
}

void Editors::close(Editor* e) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](const auto& p) { return p.get() == e; });
    if (it == stack_.end()) return;
    // The caret is hidden while its editor is current, so its inverted pixels do not stay on
    // screen.
    if (crntedit == e) hide_caret();
    stack_.erase(it);
    // The next editor on the stack becomes current and is fully redrawn; with none left, blinking
    // stops and the main loop is told its window changed.
    crntedit = stack_.empty() ? nullptr : stack_.back().get();
    clear_cache();
    if (crntedit) {
        crntedit->invalidate_frame();
        crntedit->redraw(true);
    } else {
        stop_blink();
        // The main loop's message window shows again.
        if (dev_.loop) dev_.loop->window_changed = true;
    }
}

Editor* Editors::editor(int index) const {
    // Returns the first editor of that kind in stack order.
    for (const auto& p : stack_)
        if (p->kind() == index) return p.get();
    return nullptr;
}

void Editors::clear_cache() {
    for (CachedLine& c : cache_) c = CachedLine{};
}

Editors::CachedLine& Editors::cache(int line) { return cache_[size_t(std::clamp(line, 0, MAX_VIS_LINES - 1))]; }

void Editors::invalidate_frames() {
    for (auto& p : stack_) p->invalidate_frame();
    // The screen under the caret was repainted, so it is no longer inverted; toggling it now would
    // invert the wrong pixels.
    caret_.shown = false;  // the screen under it was redrawn
    clear_cache();
}

void Editors::toggle_caret_pixels() {
    if (!dev_.screen || caret_.height <= 0) return;
    // Inverts a 2-pixel column, so a second call restores the screen.
    dev_.screen->invert_rect(caret_.x, caret_.y, caret_.x + 1, caret_.y + caret_.height - 1);
}

void Editors::hide_caret() {
    if (caret_.shown) {
        toggle_caret_pixels();
        caret_.shown = false;
    }
}

void Editors::show_caret(int x, int y, int height) {
    hide_caret();
    caret_.x = x;
    caret_.y = y;
    caret_.height = height;
    caret_.placed = true;
    toggle_caret_pixels();
    caret_.shown = true;
}

void Editors::blink() {
    // No blinking before a caret is placed or while the current editor is suspended.
    if (!crntedit || !caret_.placed || crntedit->suspended()) return;
    toggle_caret_pixels();
    caret_.shown = !caret_.shown;
}

void Editors::start_blink() {
    if (!dev_.timers) return;
    if (blink_timer_ < 0) {
        blink_timer_ = dev_.timers->timer_alloc();
        if (blink_timer_ < 0) return;
        // The timer callback only sets a flag; idle does the drawing in the main loop and restarts
        // the timer after each blink.
        dev_.timers->timer_set(blink_timer_, CARET_BLINK, [this](int) { blink_due_ = true; });
    }
    dev_.timers->timer_start(blink_timer_);
}

void Editors::stop_blink() {
    if (blink_timer_ >= 0 && dev_.timers) dev_.timers->timer_stop(blink_timer_);
    blink_due_ = false;
    caret_.placed = false;
}

void Editors::idle() {
    if (!blink_due_.exchange(false)) return;
    blink();
    if (crntedit && blink_timer_ >= 0 && dev_.timers) dev_.timers->timer_start(blink_timer_);
}

}  // namespace lt
