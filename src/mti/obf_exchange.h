// Open boards: communication boards shared between AAC programs as JSON
// board files (".obf") and ZIP packages of boards, pictures and sounds with a
// manifest (".obz"). Import turns boards into pages of the current user area
// (all or nothing); export writes pages as boards.
//
// Our own fields ride in "ext_lumentalker_..." members, which other programs
// ignore: the page layout type of a board, and per button its key code, key
// colour and the exact message (text runs and key functions in order), so
// that a board exported here comes back the same.
#pragma once

#include <string>
#include <vector>

namespace lt {

class Device;
struct ExportState;

// Largest board file or package read.
constexpr size_t OBF_MAX_FILE = 256u << 20;
constexpr int OBF_MAX_BOARDS = 1000;
constexpr int OBF_MAX_BUTTONS = 2000;  // per board

struct BoardResult {
    bool ok = false;
    std::string error;               // why it failed (UTF-8)
    std::vector<std::string> notes;  // what was skipped and why (UTF-8)
    int boards = 0, buttons = 0, pictures = 0, sounds = 0;
    int library_pictures = 0;  // of the pictures, those that are symbols of our library (imported by name)
    // The summary lines in the device's language: counts, then the notes,
    // then the error.
    std::vector<std::string> summary(const Device& dev, bool import) const;
};

// A layout type that holds a board grid of rows x columns: the smallest of
// 2 x 2 (4), 2 x 4 (2), 3 x 5 (3), else 5 x 8 (1). `row_offset` is 1 when a
// grid of at most 4 rows goes below the reserved top row of type 1.
int board_layout_for_grid(int rows, int columns, int* row_offset);

// The key colour (0..30) whose fill is nearest to a CSS colour ("rgb(r, g,
// b)", "rgba(...)", "#rrggbb", "#rgb"); -1 when the text is not a colour.
int key_colour_for_css(const std::string& css);
std::string css_for_key_colour(int colour);

// The required members of what we export, checked as the format's schema
// asks: a board's format, id, locale, name, buttons, grid (rows, columns,
// order of rows x columns), images, sounds; each button's id; each image's
// and sound's id with data, path or url; ids unique; grid cells naming
// buttons. A manifest's format, root and paths. Empty when valid, else the
// first fault.
std::string check_board_json(const std::string& json);
std::string check_manifest_json(const std::string& json);

class BoardExchange {
public:
    explicit BoardExchange(Device& dev);

    // Imports a board file or package (host path) into the current user
    // area: each board a new page. On failure the area is left as it was.
    BoardResult import_file(const std::string& path);
    // Exports pages of the current user area (all named user pages when
    // `pages` is empty; names in Windows-1252) to a package (.obz) or, for a
    // single page, a board file (.obf, pictures and sounds embedded). An
    // icon-sequence area (asked for no pages) gives its core keyboard and
    // each of its activities as boards: what a core key says alone, a
    // button opening the activity its icon brings up, an activity's frames as
    // the rows of its board, SET-ACTIVITY keys opening that activity's board.
    BoardResult export_file(const std::string& path, const std::vector<std::string>& pages);

    // The PC menu's File -> Import Boards... and Export Boards...: a file
    // dialog (a file dropped on the window answers it), then the result.
    void import_menu();
    void export_menu();

private:
    // The pages as boards (returns the last board's JSON, for a board file);
    // the core keyboard and its activities as boards. `root` gets the root board's path.
    std::string export_pages(ExportState& st, const char* locale, const std::vector<int>& pages, std::string& root);
    bool export_keyboard(ExportState& st, const char* locale, std::string& root);

    Device& dev_;
};

}  // namespace lt
