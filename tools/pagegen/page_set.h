// A stock page set written as readable text, checked and stored into a device's
// Page area through the device's own page interfaces.
//
//   set "Area name" type 3 home "Home"       the set: area name, layout type of
//                                            its pages, the page it starts on
//   page "Food"                              a page (numbered from 4 in order)
//   key ROW COL ICON "Label" "message" [colour N]
//   top COL ICON "Label" "message" [colour N]   a top-row key (columns 0, 1, 6,
//                                            7) of a page whose type is not 1
//
// Messages are text with key functions in braces: {GOTO-HOME}, {SET-PAGE(Food)};
// \" \\ \{ escape. Every key whose message has speakable text gets the record
// flag, so that the set's recorded speech holds one recording for it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lt {

class Device;

struct PageSetKey {
    int line = 0;
    int code = 0;  // row * 16 + column, or 44..47 for the top row
    std::string icon, label;
    std::string message;  // device bytes (function codes, Windows-1252 text)
    std::vector<std::pair<int, std::string>> links;  // (function number, page name)
    int colour = 0;
    bool speakable = false;
};

struct PageSetPage {
    int line = 0;
    std::string name;
    std::vector<PageSetKey> keys;
};

struct PageSet {
    std::string area_name;
    int layout_type = 0;
    std::string home;
    std::vector<PageSetPage> pages;
};

struct PageSetTables {
    std::set<std::string> icons;           // names of the symbol library
    std::map<std::string, int> functions;  // English function names -> numbers
};

// Reads and checks a page set; "" when good, else "FILE:LINE: why".
std::string read_page_set(const std::string& text, const std::string& file, const PageSetTables& tables,
                          PageSet& out);

// Stores the set into the device's (empty) Page area, numbering its pages from
// 4, and sets the mode, layout and home and current page. "" when stored.
std::string store_page_set(Device& dev, const PageSet& set);

// The tables from the symbol library (icons.tsv) and the function names file.
PageSetTables read_page_set_tables(const std::string& icons_tsv, const std::string& function_names);

}  // namespace lt
