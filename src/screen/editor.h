// The message window editor: a small word-wrapping text editor drawn directly
// on the device screen. It keeps a text buffer with a caret and an optional
// selection, wraps the text into lines by pixel width (tabs to multiples of
// 150 pixels), scrolls so that the caret stays visible, draws a scroll bar and
// redraws only the screen lines that changed. The same class serves the main
// message window (kind 0), a second full-size editor (kind 1) and the short
// text-entry fields of menus and prompts (kind 4).
//
// Function names may stand in the text as tokens between 0xAB and 0xBB; in the
// text-entry kinds a token is one unit for the caret and for deleting, and
// stored_text() turns tokens into function codes.
//
// All editors share one Editors object (dev.editors): the current editor
// (`crntedit`), the visible-line cache, the caret and the edit-nesting count.
// Every editing operation raises the nesting count while it runs; when the
// outermost one ends, the current editor scrolls to its caret and redraws.
#pragma once

#include <QRect>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lt {

class Device;
class Editors;

constexpr int EDITOR_MAIN = 0;        // the main message window
constexpr int EDITOR_FULL = 1;        // the second full-size editor
constexpr int EDITOR_ENTRY = 4;       // a text-entry field of a menu or prompt
constexpr int MAX_VIS_LINES = 11;
constexpr int VIS_LINE_TEXT = 200;    // bytes of one cached screen line
constexpr int MAIN_WINDOW_LIMIT = 2000;
constexpr int MAIN_WINDOW_KEEP = 1800;
constexpr int EDIT_WORK_BUFFER = 8149;
constexpr int TAB_PIXELS = 150;
constexpr int SCROLL_BAR_WIDTH = 19;
constexpr int SCROLL_MODE_NONE = 3;   // scroll-bar mode that draws no scroll bar
constexpr unsigned char TOKEN_START = 0xAB;
constexpr unsigned char TOKEN_END = 0xBB;
constexpr int TOKEN_ARG_MAX = 323;

class Editor {
public:
    // Use Editors::create; kinds other than 0, 1 and 4 are the internal error "FALSE".
    Editor(Device& dev, Editors& owner, int kind, int capacity);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    int kind() const { return kind_; }
    bool is_main() const { return kind_ == EDITOR_MAIN; }
    // Tokens are units only outside the main and the full-size editor.
    bool tokens_are_units() const { return kind_ != EDITOR_MAIN && kind_ != EDITOR_FULL; }

    // ---- editing ------------------------------------------------------------------
    // Converts a message for display (function codes become their display
    // form) and inserts it at the caret; a text-entry field that would
    // overflow refuses with the error beep. Remembers where the addition began.
    void add_message_text(const unsigned char* message, int length);
    void add_message_text(std::string_view message) {
        add_message_text(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()));
    }
    // Deletes from the start of the last addition to the caret.
    void undo_last_addition();
    bool can_undo() const { return addition_start_ >= 0; }
    // Selects all and deletes it (not applied to the full-size editor).
    void clear();
    void set_selection(int beg, int end);
    void delete_selection();
    // Deletes a selection first, inserts at the caret, caret after the text.
    void insert_text(std::string_view text, bool rewrap = true);
    // Deletes the unit before the caret (a token, a "\r\n" pair, else a byte).
    void backspace();
    // Deletes back to the start of the word before the caret (the separators
    // after it first).
    void delete_word();
    void caret_left();
    void caret_right();
    void caret_up(int n = 1);
    void caret_down(int n = 1);
    void set_extend(bool on) { extend_ = on; }
    bool extend() const { return extend_; }
    // Only SET_ED1_FONT is accepted for the main window ("textsize == SET_ED1_FONT").
    void set_text_size(int size);
    // Replaces the text: caret at its end, no selection, rewrapped.
    void reset_from_text(std::string_view text);
    // Nested: the last resume clears the line cache and redraws with the caret.
    void suspend();
    void resume();
    bool suspended() const { return suspend_ > 0; }

    // The text with every token that names a function replaced by its code.
    std::string stored_text() const;

    // ---- state ----------------------------------------------------------------------
    const std::string& text() const { return text_; }
    int text_length() const { return static_cast<int>(text_.size()); }
    int capacity() const { return capacity_; }
    int caret() const { return caret_; }
    int anchor() const { return anchor_; }
    bool has_selection() const { return anchor_ >= 0 && anchor_ != caret_; }
    int selection_begin() const;
    int selection_end() const;
    int sticky_column() const { return sticky_; }
    int lines() const { return lines_; }
    int first_visible() const { return first_; }
    int visible_lines() const;
    int line_start(int line) const;
    int line_of(int offset) const;
    int line_height() const;
    int text_size() const { return text_size_; }
    QRect rect() const { return QRect(left_, top_, width_, height_); }
    int scroll_mode() const { return scroll_mode_; }
    void set_geometry(int left, int top, int width, int height, int scroll_mode = 0);
    bool frame_drawn() const { return frame_drawn_; }
    void invalidate_frame() { frame_drawn_ = false; }

    // Pixel width of the byte at offset i when the line's running width is x.
    int char_width(unsigned char c, int x) const;
    // Pixel width of text[from, to) laid out from the line's left edge.
    int text_width(int from, int to) const;

    // Redraws the changed lines (the whole window with `full`). Only the
    // current editor draws, and not while suspended.
    void redraw(bool full = false);
    // Scrolls so that the caret's line is visible.
    void scroll_to_caret();
    // The scroll-bar thumb as last drawn (empty when all lines fit).
    QRect thumb() const { return thumb_; }

private:
    friend class Editors;
    struct Scope;
    void rewrap(int from);
    void erase(int pos, int n);
    void insert_raw(int pos, std::string_view s);
    int line_end(int line) const;
    int unit_before(int p) const;
    int unit_after(int p) const;
    int token_start_before(int end) const;
    int token_end_after(int start) const;
    int snap_out_of_token(int p, bool forward) const;
    void caret_vertical(int n, bool down);
    bool drawable() const;
    void draw_line(int i, const std::string& t, int sel_b, int sel_e);
    void draw_scroll_bar();
    void move_caret(int to);
    void clear_sticky() { sticky_ = -1; }

    Device& dev_;
    Editors& owner_;
    int kind_;
    int capacity_;   // maximum text length; 0: none (the main window trims instead)
    std::string text_;
    int caret_ = 0;
    int anchor_ = -1;
    bool extend_ = false;
    std::vector<int> line_starts_;
    int table_size_ = 20;
    int lines_ = 1;
    int first_ = 0;
    int sticky_ = -1;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int scroll_mode_ = 0;
    int text_size_ = 7;
    std::array<int, 256> widths_{};
    int line_height_ = 16;
    QRect thumb_;
    int suspend_ = 0;
    bool frame_drawn_ = false;
    bool caret_placed_ = false;
    int addition_start_ = -1;
};

// The shared state of the editors.
class Editors {
public:
    explicit Editors(Device& dev);
    ~Editors();
    Editors(const Editors&) = delete;
    Editors& operator=(const Editors&) = delete;

    // Opens an editor of a kind (0 main window, 1 full-size, 4 text entry)
    // with a capacity and an optional initial text (converted for display as
    // add_message_text does) and makes it current. Open editors form a stack
    // (a prompt may open over the message window); the Editors own them.
    Editor* create(int kind, int capacity, std::string_view initial = {});
    // Closes an editor: it is destroyed and the editor opened before it (if
    // any) becomes current again.
    void close(Editor* e);

    Editor* crntedit = nullptr;   // the editor that receives text (top of the stack)
    // The open main (0) or full-size (1) editor, or null.
    Editor* editor(int index) const;
    // An editor is open (the main loop's take-back goes to it).
    bool open() const { return crntedit != nullptr; }

    // Groups operations into one redraw: nested; when the outermost ends, the
    // current editor scrolls to its caret and redraws.
    void begin_edit();
    void end_edit();
    int nesting() const { return nesting_; }

    // Visible-line cache (one editor is drawn at a time).
    struct CachedLine {
        std::string text;
        int sel_begin = -1, sel_end = -1;
        bool valid = false;
    };
    void clear_cache();
    CachedLine& cache(int line);

    // The caret (shown on a software timer of 50 units while an editor is open).
    struct Caret {
        int x = 0, y = 0, height = 0;
        bool shown = false;
        bool placed = false;
    };
    Caret& caret() { return caret_; }
    void hide_caret();
    void show_caret(int x, int y, int height);
    // Blink step: shows or hides the caret.
    void blink();
    // Device-thread idle step: blinks when the caret timer has run out.
    void idle();

    // Editors whose frame must be redrawn after the screen was rebuilt.
    void invalidate_frames();

private:
    void toggle_caret_pixels();
    void start_blink();
    void stop_blink();

    Device& dev_;
    std::vector<std::unique_ptr<Editor>> stack_;
    std::array<CachedLine, MAX_VIS_LINES> cache_{};
    Caret caret_;
    int blink_timer_ = -1;
    std::atomic<bool> blink_due_{false};
    int nesting_ = 0;
};

// A text with every token (0xAB name 0xBB, the name optionally followed by
// "(argument)") that names a function replaced by its function code; tokens
// that name no function stay as they are.
std::string tokens_to_codes(Device& dev, std::string_view text);
// The first function 1..250 whose active name equals `name`, a space in one
// matching a hyphen in the other; 0 when none.
int function_matching(Device& dev, std::string_view name);

}  // namespace lt
