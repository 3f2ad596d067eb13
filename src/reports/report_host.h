// What the reports ask of their host besides the plain lists and boxes of
// core/host.h: a list of choices drawn as key pictures, the Icon Rationale
// editor, the printer (or a PDF file), the board book's choices and the
// report settings of the PC preferences.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "reports/board_book.h"

class QPagedPaintDevice;

namespace lt {

// A list whose items are key pictures with a text (Icon Sequence Selection,
// Choices). The answer: an item's index, CHOICE_CANCELLED, or CHOICE_OTHER
// for the dialog's other button ("No Key").
struct PictureChoice {
    std::string title;
    std::string prompt;
    struct Item {
        std::vector<QImage> keys;  // the keys pressed, in order
        std::string text;          // what they say (Windows-1252)
    };
    std::vector<Item> items;
    std::string check_text;    // a check box under the list (empty: none)
    bool checked = false;      // its state, in and out
    std::string other_button;  // a second answer besides OK (empty: Cancel)
};
constexpr int CHOICE_CANCELLED = -1;
constexpr int CHOICE_OTHER = -2;

// One thing to print: the paint function draws every page on the device it
// is given (a printer or a PDF writer, already set to the page size) and
// returns the number of pages, 0 when it failed.
struct PrintJob {
    std::string title;  // the document's name (Windows-1252)
    bool pdf = false;   // Export as PDF: a PDF file chosen by the user, no printer
    bool landscape = false;  // boards are printed across the page
    std::function<int(QPagedPaintDevice&)> paint;
};

// The Print Board Book dialog: the boards that can be printed (pages, the
// core keyboard, activities), which are chosen, and the options.
struct BookRequest {
    std::vector<std::string> items;  // Windows-1252
    std::vector<int> chosen;         // indexes into items, ascending
    BoardOptions options;
};

// The report settings copied from the PC preferences for one report.
struct ReportSettings {
    bool show_labels = true;  // ShowLabels: key pictures carry their labels
    int size_index = 5;       // IconDisplaySize 0..10 (the size table of Write with Icons)
    bool one_size = false;    // DrawAllIconsOneSizeinWwI: pictures scaled to that size
};

}  // namespace lt
