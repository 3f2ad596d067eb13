// Printed boards: pages of a user area (or the core keyboard, or the frames of
// an activity) drawn key by key with the device's key painter, one board per
// PDF page, each key at its place on the device screen, with a footer (area,
// board name, "page n of N") and on every key that goes to another page of the
// book a badge with that page's number, so the printed book is used like the
// device.
#pragma once

#include <QImage>
#include <QRect>
#include <filesystem>
#include <string>
#include <vector>

class QPagedPaintDevice;

namespace lt {

class Device;

struct BoardOptions {
    bool colours = true;       // key colours (off: every key white)
    enum Labels { OnKey, Above, Below } labels = Below;  // Above/Below: printed as text beside the key
    bool hidden_keys = false;  // print keys marked hidden
    bool empty_cells = true;   // keep empty cells as blank keys
};

struct BoardKey {
    QImage picture;
    QRect place;             // on the device screen
    std::string label;       // printed beside the key (Above / Below)
    int link_page = -1;      // page number the key goes to, -1 none
    int row = 0;             // grid row (0: the top row)
};

struct Board {
    std::string name;  // page name, the core keyboard's or "activity - frame"
    int page = -1;     // page number for pages, -1 otherwise
    QSize screen;
    std::vector<BoardKey> keys;
};

// Boards of one page (by name), of the core keyboard, of an activity's frames
// (by name), or of the whole area (every page; an area without pages gives
// its core keyboard and activity frames). Empty with *error when the name is
// unknown or there is nothing to print.
std::vector<Board> page_board(Device& dev, const std::string& name, const BoardOptions& o, std::string* error);
std::vector<Board> core_board(Device& dev, const BoardOptions& o, std::string* error);
std::vector<Board> activity_boards(Device& dev, const std::string& name, const BoardOptions& o, std::string* error);
std::vector<Board> area_book(Device& dev, const BoardOptions& o, std::string* error);

// Draw the boards on a paged device (a printer, a PDF writer; landscape),
// one board per page; the number of pages, 0 on failure.
int paint_board_book(Device& dev, const std::vector<Board>& boards, QPagedPaintDevice& out, const BoardOptions& o);
// Write the boards as a PDF, one board per page at the locale's paper size.
bool write_board_book(Device& dev, const std::vector<Board>& boards, const std::filesystem::path& path,
                      const BoardOptions& o, std::string* error);

}  // namespace lt
