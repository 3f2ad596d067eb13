// The vocabulary reports as a device subsystem: the listing commands (each
// asks what to list through the host's lists, makes its report and hands it
// to the host's vocabulary view), Write with Icons (answering the words typed
// in the view), Play WAV File, the Icon Rationale of a key picture, printing
// the view and the board book. Everything runs in the device loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reports/document.h"
#include "reports/vocab_reports.h"

namespace lt {

class Device;
class WriteWithIcons;
struct Board;
struct BoardOptions;

class Reports {
public:
    explicit Reports(Device& dev);
    ~Reports();
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    // A command of the Vocabulary menu (listings, Write with Icons, Play WAV
    // File), Print, Export as PDF, Print Board Book or the Icon Rationale.
    void command(int id);
    // Write with Icons: the view has an ended word waiting for its answer.
    void word_typed();

    // The rationale text of a core icon (the two Spell-area records joined,
    // at most 254 characters), and storing a new one (empty: removed).
    std::string rationale(int icon);
    bool set_rationale(int icon, const std::string& text);

    // The report options of the PC preferences (labels, picture scale).
    ReportOptions options();

    // The boards the Print Board Book dialog offers, in its order: every
    // page, the core keyboard, every activity.
    struct BookItem {
        enum Kind { Page, Core, Activity } kind = Page;
        std::string name;
    };
    std::vector<BookItem> book_items();
    std::vector<Board> book_boards(const std::vector<BookItem>& chosen, const BoardOptions& o, std::string* error);

private:
    void listing(int command);
    void write_with_icons();
    void play_wav();
    void edit_rationale();
    void print_view(bool pdf);
    void print_book();
    void tell(const std::string& text);

    Device& dev_;
    std::unique_ptr<WriteWithIcons> writer_;
    std::vector<PlayItem> play_list_;  // of the report shown last
    Document shown_;                   // the report shown last (its pictures' icons)
    int shown_command_ = 0;
};

}  // namespace lt
