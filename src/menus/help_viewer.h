// Help on the device: the user's manual and the lesson read page by page in a
// device menu (contents, search, paging, font size), and the short help of one
// function or menu shown from the same files by their markers:
//   {Document  {Lesson  {Contents   where the manual, lesson and contents start
//   {T022      help on function 22           {M17  {M17:18  help on a menu, an item
// A line holding both braces is a marker line and is never shown.
#pragma once

#include <string>
#include <vector>

namespace lt {

class Device;

// The device menus that have help ("{M<n>"): the text numbers of their titles,
// and the page viewer's own number.
// Every device menu is here: a menu's title text (or, for a title that is no
// fixed text, the number the menu gives to Menus::set_help).
constexpr int kHelpMenus[] = {17,  61,  100, 6,   251, 40,  468, 206, 228, 149, 49,  265, 650, 534,
                              1017, 345, 236, 126, 145, 651, 672, 305, 328, 7,   181, 217, 569, 554};

constexpr int HELP_MANUAL = 30;     // show_help kind: the manual (ONLINE-MANUAL)
constexpr int HELP_LESSON = 'Z';    // the lesson (LESSON-PLAN)
constexpr int HELP_MENU_TOPIC = 'M';  // with a menu number: that menu's help
constexpr size_t HELP_WIDTH = 40;   // characters of a display line
constexpr size_t HELP_LINE_MAX = 127;  // longer file lines are read in pieces
constexpr int HELP_MENU_ID = 1017;  // the page viewer's menu

// Key positions of the page viewer's options (row << 4 | column).
enum HelpKey : int {
    HK_CONTENTS = 0x40,
    HK_FIND = 0x43,
    HK_FIND_NEXT = 0x44,
    HK_GOTO = 0x45,
    HK_PAGE_UP = 0x46,  // "Large Font" / "Small Font" on the first page
    HK_PAGE_DOWN = 0x47,
    HK_LINE_UP = 0x35,
    HK_LINE_DOWN = 0x36,
    HK_VIEW_SELECTION = 0x37,
    HK_CANCEL = 0x48,
};

class HelpViewer {
public:
    explicit HelpViewer(Device& dev);

    // kind HELP_MANUAL or HELP_LESSON opens the page viewer; a menu number
    // asks for menu help ({M<menu>, or {M<menu>:<item>), any other kind for the
    // help on function `kind` ({T%03d). Kind 0 is an internal error.
    void show_help(int kind, int menu = 0, int item = 0);
    // The help menu: Tool and Menu Help, On-Line Manual, Lesson Plan.
    void help_menu();
    // The help key: asks for a key and shows the help of its function.
    void help_for_key();

    // ---- the text (public for tests) ---------------------------------------------
    // The file of the manual in the current language, or of the lesson.
    std::string help_file(bool lesson) const;
    // Reads a help file into lines (CR LF or LF; pieces of at most 127 bytes).
    bool load(const std::string& device_path);
    void load_text(const std::string& text);
    // Opens the part after a start marker ("{Document", "{Lesson") for paging.
    bool open_part(const std::string& start_marker);
    // The text after a marker line up to the next marker line, or "" when the
    // marker is not there.
    std::string topic(const std::string& marker) const;
    // Every marker of the loaded file ("{T022", "{M17:18" ...).
    std::vector<std::string> markers() const;
    // A file line as display lines of at most `width` characters: broken after
    // the last blank within the width, or after a hyphen when the word after
    // it fits in a line, else hard.
    static std::vector<std::string> wrap(const std::string& line, size_t width = HELP_WIDTH);

    // Display lines of the open part, its contents (headings) and paging.
    const std::vector<std::string>& lines() const { return display_; }
    const std::vector<std::string>& headings() const { return headings_; }
    int lines_per_page() const { return per_page_; }
    void set_lines_per_page(int n) { per_page_ = n > 0 ? n : 1; }
    int page() const { return top_ / per_page_; }
    int pages() const;
    int top_line() const { return top_; }
    void go_to_page(int p);
    void scroll(int lines);
    // The page of a heading's text (-1 when the heading is not in the text).
    int heading_page(size_t heading) const;
    // Searches from after the last match (or the current page) for `text`
    // without regard to case, wrapping at the end; moves to the page of the
    // match. headings_only looks at the heading lines alone. False: not found.
    bool find_text(const std::string& text, bool headings_only);
    bool find_next();
    // Position of the last match (display line, column), -1 for none.
    int match_line() const { return match_line_; }

private:
    void page_viewer(char kind);
    void short_viewer(const std::string& title, const std::string& text);
    void draw_page(bool contents);
    void not_available(const std::string& file);
    int text_size() const { return large_ ? 5 : 3; }
    int line_height() const;

    Device& dev_;
    std::vector<std::string> file_;      // the file's lines
    std::vector<std::string> display_;   // wrapped lines of the open part, markers out
    std::vector<bool> is_heading_;       // display lines that are headings
    std::vector<std::string> headings_;  // the contents entries
    int per_page_ = 12;
    int top_ = 0;
    int match_line_ = -1, match_col_ = -1;
    std::string last_find_;
    bool last_headings_ = false;
    bool large_ = false;
    int selected_ = 0;                   // the highlighted contents entry
    std::string file_name_;
};

}  // namespace lt
