// The usage log (language activity monitor): while DataLogging is on, every
// message the device outputs is kept with its time and the way it was
// selected, and so are user-area and page changes. The log lives in memory and
// is written to VOC\DATA.LOG (header, then the body) at every save point; it
// is personal data, so it is only ever written atomically and never leaves
// the program directory unless the user saves or exports it.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lt {

class Device;
struct MenuItem;

constexpr size_t LOG_SIZE = 250000;     // the body never grows beyond this
constexpr size_t LOG_DROP = 10000;      // bytes dropped (in whole lines) when it would
constexpr size_t LOG_TEXT_MAX = 1024;   // longest text of one entry
constexpr const char* kLogFile = "VOC\\DATA.LOG";

// Log destinations of the device menu: the serial port, or a folder under
// the program directory standing for the card or the disk.
enum LogDestination : int { LOG_DEST_SERIAL = 0, LOG_DEST_SD = 1, LOG_DEST_USB = 2 };

// One parsed line of the body (for the summary and the open-board log).
struct LogLine {
    std::tm when{};       // date from the last date header, time from the line
    bool dated = false;   // a date header came before it
    std::string kind;     // "SEM", "ACT", "PAG", "???", "CTL", or "" without a kind
    std::string text;
};

// Words a day and the most used messages of a log.
struct LogSummary {
    struct Day {
        std::string date;  // "YYYY-MM-DD"
        int words = 0;
        int messages = 0;
    };
    std::vector<Day> days;
    std::vector<std::pair<std::string, int>> top;  // message, count; most used first
};

class DataLog {
public:
    explicit DataLog(Device& dev);
    ~DataLog();
    DataLog(const DataLog&) = delete;
    DataLog& operator=(const DataLog&) = delete;

    // Reads the log file (its header skipped) into the buffer; a missing or
    // unreadable file starts an empty log.
    void log_open();
    // Parses the text of a log file into the buffer (what log_open reads).
    void load_text(std::string_view file_text);

    bool enabled() const;
    // Turns logging on or off, logging "RECORD ON" before / "RECORD OFF" after.
    void set_enabled(bool on);

    // Appends one entry (with a date header first when the day changed); a
    // null kind writes the entry without kind and quotes.
    void log_entry(std::string_view text, const char* kind);
    // After a message was output: its printable text, or, when there was none
    // but a recording was played, the digitized-message note.
    void log_output(const std::string& text, const char* kind, bool recorded);
    void log_area_change(int old_area, int new_area);
    void log_page_change(int new_page);
    // LAM-MARKER inside a message: the text up to the next function code is
    // taken out of the output and logged as a control entry.
    void log_marker();

    // Writes the log file when something changed. True when nothing failed.
    bool log_flush();
    // The device menu's Save: a named file in the destination's folder, or
    // the serial port.
    void log_save();
    void log_clear(bool ask);
    // The PC export: flush, then copy the log file to the chosen file (.obl
    // writes the open-board log instead of the text).
    void log_export_pc();

    // The logging menu (on/off, destination, save, clear, export to the PC).
    void logging_menu();
    // The usage summary for the PC: words a day and the most used messages as
    // a table and a bar chart, shown in the host's document view.
    void show_summary();
    // The two items the review menu shows ("Data Logging", "Logging Destination").
    std::vector<MenuItem> review_items();

    // ---- state -------------------------------------------------------------
    const std::string& body() const { return body_; }
    bool dirty() const { return dirty_; }
    int destination() const { return destination_; }
    void set_destination(int d);
    // Header lines of the current language, each ending CR LF.
    std::string header() const;
    std::string file_text() const { return header() + body_; }
    // Folder of a destination ("LOGS\SD", "LOGS\USB").
    static std::string destination_folder(int destination);
    // The date of a time as the header writes it ("YY-MM-DD").
    static std::string date_text(const std::tm& t);

    // The time source (the device clock; tests set it).
    std::function<std::chrono::system_clock::time_point()> clock;

    // ---- reading the log back ------------------------------------------------
    static std::vector<LogLine> parse(std::string_view body);
    static LogSummary summarize(const std::vector<LogLine>& lines, size_t top = 10);
    // The open-board log (JSON) of the lines.
    static std::string to_obl(const std::vector<LogLine>& lines, const std::string& user);

private:
    std::tm local_now() const;
    void find_last_date();
    void make_room(size_t needed);
    bool write_to(const std::string& device_path, std::string* shown_name);
    std::string date_format() const;

    Device& dev_;
    std::string body_;
    long last_date_ = -1;  // offset of the date inside the last date header
    bool dirty_ = false;
    int destination_ = LOG_DEST_SD;
};

}  // namespace lt
