/*
 * Reads a help file into lines and serves two views from it, both found through marker lines that
 * hold braces. For the manual and the lesson, open_part collects the contents headings and wraps
 * the part's lines into display lines. page_viewer then pages, searches and jumps through them in
 * a device menu whose overlay, draw_page, paints the current page. For short help, show_help
 * builds a {T or {M marker, topic returns the text up to the next marker, and short_viewer pages
 * that text. Both viewers share display_, top_, per_page_ and match_line_, so nested help saves
 * that state and puts it back.
 */
#include "menus/help_viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/check.h"
#include "core/scope_exit.h"
#include "core/device.h"
#include "core/host.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/text_ids.h"
#include "core/texts.h"
#include "menus/menu.h"
#include "screen/fonts.h"
#include "screen/geometry.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "vocab/functions.h"

namespace lt {

namespace {

// The page viewers derive lines per page as (TEXT_BOTTOM - TEXT_TOP - 20) / line height, where the
// 20 is the title row; with the fallback 20-pixel line height that gives (328 - 4 - 20) / 20 = 15
// lines.
constexpr int TEXT_TOP = 4, TEXT_BOTTOM = 328;  // above the option keys (rows 3 and 4)
// Also used as the background of the line holding the last search match.
constexpr int SELECTED_BG = 5;                  // the highlighted contents entry

// The braces may be anywhere and in any order; such lines are skipped in the display, and they end
// a topic's text.
bool is_marker_line(const std::string& l) {
    return l.find('{') != std::string::npos && l.find('}') != std::string::npos;
}

// Goes through unsigned char so that bytes above 127 never reach tolower as negative values;
// find_next lowers both needle and line to compare without regard to case.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only blanks and tabs are stripped; headings are compared in this trimmed form on both sides.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// The marker code of a marker line ("{T022}" -> "{T022"), or "".
std::string marker_of(const std::string& l) {
    // When there is no '{', find('}', npos) also gives npos. The code stops before the closing
    // brace, so "{M17:18}" gives "{M17:18", the same form show_help builds with snprintf, and any
    // text after the brace is ignored.
    const size_t a = l.find('{'), b = l.find('}', a);
    if (a == std::string::npos || b == std::string::npos) return "";
    return l.substr(a, b - a);
}

// Adapts a no-argument action to the menu's two-int option callback, whose arguments are ignored;
// label holds a text id, not a string.
MenuItem key_item(int pos, int text, std::function<void()> fn) {
    MenuItem m;
    m.label = text;
    m.pos = pos;
    m.opt_fn = [fn = std::move(fn)](int, int) { fn(); };
    return m;
}

}  // namespace

HelpViewer::HelpViewer(Device& dev) : dev_(dev) {}

// ---- the text ---------------------------------------------------------------------------

std::string HelpViewer::help_file(bool lesson) const {
    // The lesson has one file for every language; the Spanish manual is chosen only when texts
    // exist and report Spanish, and otherwise the default manual is used.
    if (lesson) return "HELP\\LESSON.TXT";
    return dev_.texts && dev_.texts->language() == LANG_SPANISH ? "HELP\\SPMANUAL.TXT" : "HELP\\MANUAL.TXT";
}

// Splits on LF and drops one trailing CR per line, so both CR LF and LF files work; NUL, tab and
// stray CR become blanks. The do-while stores an empty line as one empty entry, and it cuts long
// lines so that a 300-byte line becomes pieces of 127, 127 and 46.
void HelpViewer::load_text(const std::string& text) {
    file_.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // At the last line end equals size, so pos passes it and the loop ends; a final newline
        // therefore adds no empty line.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (char& c : line)
            if (c == '\0' || c == '\t' || c == '\r') c = ' ';
        // Lines longer than the line buffer arrive in pieces.
        do {
            file_.push_back(line.substr(0, HELP_LINE_MAX));
            line = line.size() > HELP_LINE_MAX ? line.substr(HELP_LINE_MAX) : std::string();
        } while (!line.empty());
    }
}

// file_name_ is set even when loading fails, and on failure file_ keeps whatever was loaded
// before. An empty mapped path means the device path could not be mapped.
bool HelpViewer::load(const std::string& device_path) {
    file_name_ = device_path;
    const std::filesystem::path p = dev_.paths.map(device_path);
    std::ifstream in(p, std::ios::binary);
    if (p.empty() || !in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cap applies before splitting into lines.
    if (text.size() > (8u << 20)) text.resize(8u << 20);  // no help file is this large
    load_text(text);
    return true;
}

// Returns at least one element, which may be empty. For example, "aaaa bbbb-cccc" at width 10: the
// blank scan gives cut 4. The hyphen at 9 lies after it, and its following word "cccc" (4
// characters) fits, so cut becomes 10, giving "aaaa bbbb-" and "cccc".
std::vector<std::string> HelpViewer::wrap(const std::string& line, size_t width) {
    std::vector<std::string> out;
    std::string rest = line;
    while (rest.size() > width) {
        size_t cut = std::string::npos;
        // At the last blank within the width, or after a later hyphen whose
        // following word fits in a line.
        for (size_t i = width; i > 0; --i)
            if (rest[i] == ' ') {
                cut = i;
                break;
            }
        // Only hyphens later than the blank cut are tried, so a hyphen wins only when it breaks
        // later than the last blank.
        for (size_t i = width - 1; i > 0 && (cut == std::string::npos || i > cut); --i)
            if (rest[i] == '-') {
                size_t word_end = rest.find(' ', i + 1);
                if (word_end == std::string::npos) word_end = rest.size();
                if (word_end - (i + 1) <= width) {
                    cut = i + 1;
                    break;
                }
            }
        // Index 0 is never tested, so a blank or hyphen only at the start counts as no break, and
        // the line is cut hard at the width.
        if (cut == std::string::npos || cut == 0) cut = width;
        std::string head = rest.substr(0, cut);
        while (!head.empty() && head.back() == ' ') head.pop_back();
        out.push_back(head);
        size_t next = cut;
        while (next < rest.size() && rest[next] == ' ') ++next;
        rest = rest.substr(next);
    }
    out.push_back(rest);
    return out;
}

// Lists the markers in file order, duplicates included.
std::vector<std::string> HelpViewer::markers() const {
    std::vector<std::string> v;
    for (const std::string& l : file_)
        if (is_marker_line(l)) v.push_back(marker_of(l));
    return v;
}

// Marker codes must match exactly, so "{M17" does not find "{M17:18". Only the first matching
// marker line counts.
std::string HelpViewer::topic(const std::string& marker) const {
    for (size_t i = 0; i < file_.size(); ++i) {
        if (!is_marker_line(file_[i]) || marker_of(file_[i]) != marker) continue;
        std::string text;
        for (size_t j = i + 1; j < file_.size() && !is_marker_line(file_[j]); ++j) {
            if (!text.empty()) text += '\n';
            text += file_[j];
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // A marker that is present but has no body gives " ", so callers can tell it apart from a
        // missing marker, which gives "".
        return text.empty() ? std::string(" ") : text;
    }
    return "";
}

// Resets all view state before anything else, so a failed open leaves an empty display. When there
// is no {Contents marker, i ends at the size and the headings stay empty.
bool HelpViewer::open_part(const std::string& start_marker) {
    display_.clear();
    is_heading_.clear();
    headings_.clear();
    top_ = 0;
    match_line_ = match_col_ = -1;
    selected_ = 0;
    // The contents: the text lines after {Contents up to the next marker.
    size_t i = 0;
    for (; i < file_.size(); ++i)
        if (is_marker_line(file_[i]) && marker_of(file_[i]) == "{Contents") break;
    for (size_t j = i + 1; j < file_.size() && !is_marker_line(file_[j]); ++j)
        if (!trim(file_[j]).empty()) headings_.push_back(trim(file_[j]));
    size_t start = 0;
    for (; start < file_.size(); ++start)
        if (is_marker_line(file_[start]) && marker_of(file_[start]) == start_marker) break;
    if (start == file_.size()) return false;
    // Takes every non-marker line to the end of the file, not just to the next marker, so parts
    // placed later are shown too.
    for (size_t j = start + 1; j < file_.size(); ++j) {
        if (is_marker_line(file_[j])) continue;
        // A file line counts as a heading when its trimmed text equals a contents entry; each of
        // its wrapped pieces gets the same flag.
        const bool heading = std::find(headings_.begin(), headings_.end(), trim(file_[j])) != headings_.end();
        for (const std::string& d : wrap(file_[j])) {
            display_.push_back(d);
            is_heading_.push_back(heading);
        }
    }
    return true;
}

// Rounds up and gives at least one page even with no lines: 25 lines at 12 per page make 3 pages.
int HelpViewer::pages() const { return std::max(1, int((display_.size() + size_t(per_page_) - 1) / size_t(per_page_))); }

// Out-of-range pages clamp to the first or last page, and top_ lands on a page boundary.
void HelpViewer::go_to_page(int p) { top_ = std::clamp(p, 0, pages() - 1) * per_page_; }

void HelpViewer::scroll(int lines) {
    // Line scrolling leaves top_ unaligned, and page() is then the page holding the top line; the
    // upper bound keeps at least the last line on screen.
    top_ = std::clamp(top_ + lines, 0, std::max(0, int(display_.size()) - 1));
}

int HelpViewer::heading_page(size_t heading) const {
    if (heading >= headings_.size()) return -1;
    for (size_t i = 0; i < display_.size(); ++i)
        if (is_heading_[i] && trim(display_[i]) == headings_[heading]) return int(i) / per_page_;
    return -1;
}

bool HelpViewer::find_text(const std::string& text, bool headings_only) {
    last_find_ = text;
    last_headings_ = headings_only;
    // When the last match is on the current page, the search continues after it; otherwise it
    // restarts at column 0 of the top line.
    if (match_line_ < 0 || match_line_ / per_page_ != page()) {
        // A new search starts at the top of the current page.
        match_line_ = top_;
        match_col_ = -1;
    }
    return find_next();
}

bool HelpViewer::find_next() {
    if (last_find_.empty() || display_.empty()) return false;
    const std::string needle = lower(last_find_);
    const int n = int(display_.size());
    int line = match_line_ < 0 ? top_ : match_line_;
    // One column past the last match, so overlapping matches are found in turn; with no match (-1)
    // the search begins at column 0.
    int col = match_col_ + 1;
    // Every line once, the starting one again up to where the search began.
    for (int step = 0; step <= n; ++step) {
        const int l = (line + step) % n;
        if (!(last_headings_ && !is_heading_[size_t(l)])) {
            const std::string hay = lower(display_[size_t(l)]);
            const size_t from = step == 0 ? size_t(std::max(col, 0)) : 0;
            // col can lie past the end of a short line, and then find is not called.
            const size_t at = from <= hay.size() ? hay.find(needle, from) : std::string::npos;
            if (at != std::string::npos && !(step == n && int(at) >= col)) {
                match_line_ = l;
                match_col_ = int(at);
                // The match moves the view to the start of its page, not to the match line itself.
                top_ = (l / per_page_) * per_page_;
                return true;
            }
        }
    }
    return false;
}

// ---- on the device ----------------------------------------------------------------------

int HelpViewer::line_height() const {
    // Without fonts the height is a fixed 20 pixels; otherwise it is the largest of 8, the font's
    // line step and its glyph height, plus 2, for size 3 or 5 depending on large_.
    if (!dev_.fonts) return 20;
    // The glyphs' own height: the font's line step is tighter than its tallest letters.
    return std::max({8, dev_.fonts->line_height(text_size()), dev_.fonts->text_height(text_size())}) + 2;
}

void HelpViewer::not_available(const std::string& file) {
    char b[512];
    // The localized format receives the file name; snprintf truncates the result to the 512-byte
    // buffer.
    std::snprintf(b, sizeof b, dev_.txt(_HLPNA540), file.c_str());
    dev_.menus->notify(b);
}

// Kind 0 fails the check and nothing is shown.
void HelpViewer::show_help(int kind, int menu, int item) {
    if (!LT_CHECK(dev_, kind != 0 && "help_type && \"No HELP\"")) return;
    const bool lesson = kind == HELP_LESSON;
    // Help on a function or menu may come from inside the page viewer (F1 on
    // its keys): the viewer's text and place come back afterwards.
    struct Saved {
        std::vector<std::string> file, display, headings;
        std::vector<bool> is_heading;
        int per_page, top, match_line, match_col, selected;
        std::string file_name;
    } saved{file_, display_, headings_, is_heading_, per_page_, top_, match_line_, match_col_, selected_, file_name_};
    // Manual and lesson keep their freshly loaded state; only single-entry help puts the earlier
    // viewer state back, on every return path through the ScopeExit.
    const bool one_entry = kind != HELP_MANUAL && !lesson;
    ScopeExit restore{[&] {
        if (!one_entry) return;
        file_ = std::move(saved.file);
        display_ = std::move(saved.display);
        headings_ = std::move(saved.headings);
        is_heading_ = std::move(saved.is_heading);
        per_page_ = saved.per_page;
        top_ = saved.top;
        match_line_ = saved.match_line;
        match_col_ = saved.match_col;
        selected_ = saved.selected;
        file_name_ = std::move(saved.file_name);
    }};
    const std::string file = help_file(lesson);
    // The notice names the device path that failed, such as HELP\LESSON.TXT.
    if (!load(file)) {
        not_available(file);
        return;
    }
    if (kind == HELP_MANUAL || lesson) {
        if (!open_part(lesson ? "{Lesson" : "{Document")) {
            dev_.menus->notify(dev_.txt(_NOTFND558));
            return;
        }
        page_viewer(lesson ? 'L' : 'D');
        return;
    }
    char marker[32];
    // Builds "{M17:18" for menu 17 item 18, "{M17" for the menu alone, and "{T022" for function
    // 22.
    if (menu && item) std::snprintf(marker, sizeof marker, "{M%d:%d", menu, item);
    else if (menu) std::snprintf(marker, sizeof marker, "{M%d", menu);
    else std::snprintf(marker, sizeof marker, "{T%03d", kind);
    std::string text = topic(marker);
    // Items without their own entry fall back to the help of their menu.
    if (text.empty() && menu && item) text = topic("{M" + std::to_string(menu));  // the menu's help for its items
    if (text.empty()) {
        dev_.menus->notify(dev_.txt(_NOTFND558));
        return;
    }
    short_viewer("", text);  // a function's entry starts with its name
}

// Without a screen or fonts it returns before telling the host, so the host sees only pages that
// were drawn.
void HelpViewer::draw_page(bool contents) {
    if (!dev_.screen || !dev_.fonts) return;
    Screen& s = *dev_.screen;
    const int w = s.width();
    s.fill_rect(4, TEXT_TOP, w - 5, TEXT_BOTTOM, PAL_BACKGROUND);
    const int size = text_size();
    const int lh = line_height();
    char title[64];
    // In contents mode, pages and the shown page count headings, and the page shown is the one
    // holding selected_.
    const int total = contents ? std::max(1, int((headings_.size() + size_t(per_page_) - 1) / size_t(per_page_))) : pages();
    const int shown = contents ? selected_ / per_page_ : page();
    std::snprintf(title, sizeof title, dev_.txt(_HLPPG560), shown + 1, total);
    s.draw_text(PAL_BACKGROUND, PAL_BLACK, 1, title, QRect(8, TEXT_TOP, w - 16, 18), DT_RIGHT | DT_SINGLELINE);
    // The host receives the title first, then each row as drawn.
    std::vector<std::string> host_lines{title};
    for (int i = 0; i < per_page_; ++i) {
        const int n = contents ? (selected_ / per_page_) * per_page_ + i : top_ + i;
        const std::vector<std::string>& src = contents ? headings_ : display_;
        if (n < 0 || size_t(n) >= src.size()) break;
        const QRect r(12, TEXT_TOP + 20 + i * lh, w - 24, lh);
        const bool sel = contents && n == selected_;
        const bool match = !contents && n == match_line_;
        s.draw_text(sel || match ? SELECTED_BG : PAL_BACKGROUND, PAL_BLACK, size, src[size_t(n)], r,
                    DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        host_lines.push_back(src[size_t(n)]);
    }
    dev_.host.on_help_page(host_lines);
}

// The keys are rebuilt on every redraw because they depend on state: contents mode has its own
// set, and the page-up key becomes the font toggle when the top line is 0. rebuild is declared
// before it is defined because the item callbacks call redraw, and redraw calls rebuild. All
// lambdas capture locals by reference, which holds only while run_menu runs.
void HelpViewer::page_viewer(char kind) {
    Menus& m = *dev_.menus;
    const int lh = line_height();
    set_lines_per_page((TEXT_BOTTOM - TEXT_TOP - 20) / lh);
    bool contents = false;
    std::vector<MenuItem> items;
    std::function<void()> rebuild;
    auto redraw = [&] {
        rebuild();
        m.refresh();
    };
    auto size_changed = [&] {
        // The top line is kept rather than page-aligned, and clamped to the last line when the
        // text got shorter.
        const int keep = top_;
        const int h = line_height();
        set_lines_per_page((TEXT_BOTTOM - TEXT_TOP - 20) / h);
        top_ = std::min(keep, std::max(0, int(display_.size()) - 1));
    };
    rebuild = [&] {
        items.clear();
        if (contents) {
            items.push_back(key_item(HK_CONTENTS, _RETMAN559, [&] {
                contents = false;
                redraw();
            }));
            items.push_back(key_item(HK_LINE_UP, _LNUP546, [&] {
                selected_ = std::max(0, selected_ - 1);
                redraw();
            }));
            items.push_back(key_item(HK_LINE_DOWN, _LNDN547, [&] {
                // With no headings, min gives -1, and the next line puts it back to 0.
                selected_ = std::min(int(headings_.size()) - 1, selected_ + 1);
                if (selected_ < 0) selected_ = 0;
                redraw();
            }));
            items.push_back(key_item(HK_VIEW_SELECTION, _VIEWSEL548, [&] {
                // -1 means the entry was not found in the text; the viewer then stays in contents
                // mode.
                const int p = heading_page(size_t(selected_));
                if (p < 0) {
                    m.notify(dev_.txt(_NOTFND558));
                    return;
                }
                contents = false;
                go_to_page(p);
                redraw();
            }));
            items.push_back(key_item(HK_PAGE_UP, _PGUP544, [&] {
                selected_ = std::max(0, selected_ - per_page_);
                redraw();
            }));
            items.push_back(key_item(HK_PAGE_DOWN, _PGDN545, [&] {
                // The outer max keeps 0 when there are no headings.
                selected_ = std::max(0, std::min(int(headings_.size()) - 1, selected_ + per_page_));
                redraw();
            }));
        } else {
            items.push_back(key_item(HK_CONTENTS, _TOC543, [&] {
                // Contents mode is refused when the file had no {Contents entries.
                if (headings_.empty()) {
                    m.notify(dev_.txt(_NOTFND558));
                    return;
                }
                contents = true;
                redraw();
            }));
            items.push_back(key_item(HK_FIND, _FIND541, [&] {
                std::string text = last_find_;
                // Prefilled with the last search text and limited to 40 characters; a cancel or
                // empty text only redraws.
                if (!m.spell(dev_.txt(_FINDP552), text, 40) || text.empty()) return redraw();
                // Choice 0 (headings) searches the heading lines only, 1 searches all text, and a
                // negative value means cancelled.
                const int scope = m.choose_item(dev_.txt(_SRCHSC554), {dev_.txt(_HEADNG555), dev_.txt(_ALLTXT556)});
                if (scope < 0) return redraw();
                char b[128];
                std::snprintf(b, sizeof b, dev_.txt(_SRCHING557), text.c_str());
                m.prompt(b);
                // Forces find_text to restart at the top of the current page, so a new Find never
                // continues after an old match.
                match_line_ = -1;
                const bool found = find_text(text, scope == 0);
                m.prompt("");
                if (!found) m.notify(dev_.txt(_NOTFND558));
                redraw();
            }));
            items.push_back(key_item(HK_FIND_NEXT, _FINDNX542, [&] {
                if (!find_next()) m.notify(dev_.txt(_NOTFND558));
                redraw();
            }));
            items.push_back(key_item(HK_GOTO, _GOTOPG551, [&] {
                std::string text;
                if (m.spell(dev_.txt(_GOTOPGP553), text, 5) && !text.empty()) {
                    // A typed page is 1-based and at most 5 characters; non-numbers give 0 from
                    // atoi and fall to the beep.
                    const int p = std::atoi(text.c_str());
                    if (p >= 1 && p <= pages()) go_to_page(p - 1);
                    else dev_.error_beep();
                }
                redraw();
            }));
            if (top_ == 0) {
                items.push_back(key_item(HK_PAGE_UP, large_ ? _SMFONT550 : _LGFONT549, [&] {
                    large_ = !large_;
                    size_changed();
                    redraw();
                }));
            } else {
                items.push_back(key_item(HK_PAGE_UP, _PGUP544, [&] {
                    top_ = std::max(0, top_ - per_page_);
                    redraw();
                }));
            }
            items.push_back(key_item(HK_PAGE_DOWN, _PGDN545, [&] {
                // Pages down only when another line exists past this page; top_ may be unaligned
                // after line scrolling.
                if (top_ + per_page_ < int(display_.size())) top_ += per_page_;
                else dev_.error_beep();
                redraw();
            }));
            items.push_back(key_item(HK_LINE_UP, _LNUP546, [&] {
                scroll(-1);
                redraw();
            }));
            items.push_back(key_item(HK_LINE_DOWN, _LNDN547, [&] {
                // Stops at the last line so that one line always stays on screen.
                if (top_ + 1 < int(display_.size())) scroll(1);
                redraw();
            }));
        }
        // HK_CANCEL 0x48 splits into row 4, column 8.
        MenuItem cancel = Menus::cancel_item([&m](int, int) { m.leave(); }, HK_CANCEL >> 4, HK_CANCEL & 0x0F);
        items.push_back(std::move(cancel));
    };
    rebuild();
    (void)kind;
    // The page under the keys; nested menus (Find's prompt, the scope) draw without it.
    m.set_overlay([this, &contents] { draw_page(contents); });
    m.set_help(HELP_MENU_ID);
    m.run_menu(items, "");
}

// Every '\n'-separated piece is wrapped separately. The <= test handles a text without a final
// newline, and an empty text still gives one empty line. The outer viewer's display state is moved
// out and put back only by the cancel key. Paging keeps to this menu's refresh without rebuilding
// any keys.
void HelpViewer::short_viewer(const std::string& title, const std::string& text) {
    // The entry as display lines; the viewer pages through them.
    std::vector<std::string> lines;
    if (!title.empty()) {
        lines.push_back(title);
        lines.push_back("");
    }
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        for (const std::string& d : wrap(text.substr(pos, end - pos))) lines.push_back(d);
        pos = end + 1;
    }
    // What an open page viewer shows, back before the screen under this one is drawn again.
    std::vector<std::string> outer_display = std::move(display_), outer_headings = std::move(headings_);
    std::vector<bool> outer_is_heading = std::move(is_heading_);
    const int outer_top = top_, outer_per_page = per_page_, outer_match = match_line_;
    auto put_back = [&] {
        display_ = std::move(outer_display);
        headings_ = std::move(outer_headings);
        is_heading_ = std::move(outer_is_heading);
        top_ = outer_top;
        per_page_ = outer_per_page;
        match_line_ = outer_match;
    };
    display_ = lines;
    is_heading_.assign(display_.size(), false);
    headings_.clear();
    top_ = 0;
    match_line_ = -1;
    const int lh = line_height();
    set_lines_per_page((TEXT_BOTTOM - TEXT_TOP - 20) / lh);
    Menus& m = *dev_.menus;
    std::vector<MenuItem> items;
    items.push_back(key_item(HK_PAGE_UP, _PGUP544, [&] {
        // Beeps on the first page but still clamps.
        if (top_ == 0) dev_.error_beep();
        top_ = std::max(0, top_ - per_page_);
        m.refresh();
    }));
    items.push_back(key_item(HK_PAGE_DOWN, _PGDN545, [&] {
        if (top_ + per_page_ < int(display_.size())) top_ += per_page_;
        else dev_.error_beep();
        m.refresh();
    }));
    // Cancel as in the page viewer, so that Esc closes it too.
    items.push_back(Menus::cancel_item([&m, &put_back](int, int) {
        put_back();
        m.leave();
    }, HK_CANCEL >> 4, HK_CANCEL & 0x0F));
    m.set_overlay([this] { draw_page(false); });
    m.run_menu(items, "");
}

// The prompt appears only when the current message holds nothing after HELP; otherwise the next
// function in it is taken as the one asked about. Key functions are switched off while reading, so
// the function is returned rather than run. The Tools button runs the toolbox and asks again. A
// plain character or no function drops the message and beeps, HELP again ends quietly, and any
// other function number goes to show_help as its kind.
void HelpViewer::help_for_key() {
    // The next key or function: its help. The help key again ends without help.
    KeyFunctions& f = *dev_.functions;
    // A function after HELP in the same message is the one asked about; alone,
    // the help key asks for a key (the Tools button first shows the toolbox).
    CharOrFunction r;
    for (;;) {
        int rest = 0;
        const bool ask = !dev_.loop->current_rest(&rest) || rest == 0;
        const std::string prompt = std::string(dev_.txt(_HELPK532)) + "\n" + dev_.txt(_HELPKB533);
        if (ask) dev_.screen->show_prompt(prompt.c_str(), true);
        if (ask) dev_.host.on_notice(std::string(dev_.txt(_HELPK532)) + " " + dev_.txt(_HELPKB533));
        dev_.loop->run_key_functions = false;
        r = dev_.loop->next_char_or_function(1);
        dev_.loop->run_key_functions = true;
        if (ask) dev_.screen->show_prompt(prompt.c_str(), false);
        if (dev_.quit) return;
        if (r.ch >= 0 || r.function != FN_GOTO_TOOLBOX) break;
        f.run_function(FN_GOTO_TOOLBOX, 1);
    }
    if (r.ch >= 0 || r.function == 0) {
        dev_.loop->drop_current_message();
        dev_.error_beep();
        return;
    }
    if (r.function == FN_HELP) return;
    show_help(r.function);
}

// The item callbacks only record a choice and leave; the choice runs after run_menu returns, and
// the cancel key at row 4, column 8 leaves choice at -1, so nothing runs.
void HelpViewer::help_menu() {
    Menus& m = *dev_.menus;
    std::vector<MenuItem> items;
    int choice = -1;
    auto pick = [&m, &choice](int c) {
        return [&m, &choice, c](int, int) {
            choice = c;
            m.leave();
        };
    };
    MenuItem tool = m.action_item(m.t(_TOOLHLP536), nullptr);
    tool.opt_fn = pick(0);
    tool.pos = menu_pos(0, 0);
    MenuItem manual = m.action_item(m.t(_ONLMAN537), nullptr);
    manual.opt_fn = pick(1);
    manual.pos = menu_pos(1, 0);
    MenuItem lesson = m.action_item(m.t(_LESSON538), nullptr);
    lesson.opt_fn = pick(2);
    lesson.pos = menu_pos(2, 0);
    items.push_back(std::move(tool));
    items.push_back(std::move(manual));
    items.push_back(std::move(lesson));
    items.push_back(Menus::cancel_item([&m](int, int) { m.leave(); }, 4, 8));
    m.run_menu(items, m.t(_HELPMNU534));
    // The choice runs once the menu has closed: its screen is the device's again.
    if (choice == 0) help_for_key();
    else if (choice == 1) show_help(HELP_MANUAL);
    else if (choice == 2) show_help(HELP_LESSON);
}

}  // namespace lt
