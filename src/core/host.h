// The narrow interface through which the device side reaches its host.
//
// The device logic runs on the main thread and never returns to a host event
// loop: every wait calls Host::pump. A host (the Qt shell, the headless
// scripted host, a test host) serves its own events there and pushes user
// input into the device's InputQueue; it never calls into the device from
// inside pump.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace lt {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

struct FileDialogRequest {
    bool save = false;
    std::string title;       // Windows-1252, like every device text
    std::string filter;      // e.g. "Memory transfer files (*.mti)"
    std::string directory;   // device path or absolute path
    std::string file_name;   // proposed name
};

class AudioDevice;  // speech/audio_device.h
struct Document;    // reports/document.h
struct WwiWrite;    // reports/write_icons.h
struct WwiSettings; // reports/write_icons.h
struct PictureChoice;   // reports/report_host.h
struct PrintJob;        // reports/report_host.h
struct BookRequest;     // reports/report_host.h
struct ReportSettings;  // reports/report_host.h

// A word typed in the Write with Icons view, waiting for the device's answer.
struct WwiPending {
    std::string before;  // the text from the writing start to the caret (pictures as 0x01)
    char typed = ' ';
    int forced_start = -1, forced_end = -1;  // F6 / F7 marks (positions in `before`)
};

class InputQueue;  // core/input_queue.h

// One item of a device menu as the host may show or script it: its caption
// (Windows-1252) and the screen rectangles of its first and second button
// (second empty for a single key).
struct MenuItemView {
    std::string caption;
    Rect first, second;
};

class Host {
public:
    virtual ~Host() = default;

    // One idle step: serve the host's pending events. With `block` set, wait
    // until something arrives (input, a wake(), or at most the 100 ms timer).
    virtual void pump(bool block) = 0;
    // Thread-safe: make a blocked pump return (input was queued, a key was posted).
    virtual void wake() = 0;

    // The device screen changed inside r (device pixels).
    virtual void invalidate(const Rect& r) = 0;

    virtual void beep_error() = 0;
    virtual void beep_click() = 0;

    // A modal box; texts are Windows-1252.
    virtual MsgResult message_box(const std::string& title, const std::string& text,
                                  MsgButtons buttons) = 0;
    // A failed internal check. The default shows the "Program Error!" box text
    // through message_box; Yes and Cancel continue, No ends the process.
    virtual MsgResult report_check(const std::string& expr, const std::string& file, int line,
                                   const std::string& title, const std::string& box_text) {
        return message_box(title, box_text, MsgButtons::YesNoCancel);
    }

    // A file chooser; returns the chosen path (host file system) or nothing.
    virtual std::optional<std::string> file_dialog(const FileDialogRequest& request) = 0;
    // A chooser that takes several existing files; the paths in the order
    // chosen, empty when cancelled. The default asks for one file.
    virtual std::vector<std::string> file_dialog_many(const FileDialogRequest& request) {
        std::optional<std::string> one = file_dialog(request);
        if (!one) return {};
        return {*one};
    }

    // A modal list of choices (texts Windows-1252); the index chosen, -1 when
    // cancelled.
    virtual int choose_item(const std::string& title, const std::vector<std::string>& items) = 0;
    // A modal list where several items can be chosen; their indexes in
    // ascending order, empty when cancelled or none was chosen.
    virtual std::vector<int> choose_items(const std::string& title, const std::vector<std::string>& items) = 0;

    // Wall clock for the device clock and log stamps.
    virtual std::chrono::system_clock::time_point now() = 0;

    // The sound card, or a silent device with the same timing.
    virtual AudioDevice& audio() = 0;

    // True when the host drives the software timers itself (Timers::tick from
    // pump) instead of the background tick thread: deterministic test time.
    virtual bool drives_timers() const { return false; }

    // Observations of the device's output, for scripted hosts and tests.
    virtual void on_output(const char* kind, const std::string& text) {}
    virtual void on_speak(const std::string& file) {}
    // The scan highlight was drawn over rows row..row+rows-1 and columns
    // col..col+cols-1 of the scan grid (row 0 is the top row).
    virtual void on_scan(int row, int col, int rows, int cols) {}
    // A notice appears on the device screen (texts Windows-1252).
    virtual void on_notice(const std::string& text) {}
    // The random test mode ended after `keys` keys, in which `selections`
    // turns selected something and `outputs` messages were output.
    virtual void on_random_test_end(long keys, long selections, long outputs) {}
    // The device waits for a key at top level (the shell updates its menu states).
    virtual void on_waiting(bool top_level) {}
    // The window title changed.
    virtual void set_title(const std::string& title) {}
    // The orderly shutdown begins (before anything is saved): the shell
    // stores its window position.
    virtual void on_shutdown() {}
    // A right click the device placed: over key `key` of the device screen,
    // or (key -1) over an icon of the open icon browser at x, y. The host may
    // offer its context menu there; it posts the command chosen as input.
    virtual void context_menu(int key, int x, int y) {}
    // Show or hide the mouse pointer over the device screen.
    virtual void set_pointer_visible(bool visible) {}

    // ---- the vocabulary view ----
    // Show a report made by listing command `command` (the view replaces the
    // previous one, after the save question when that was edited). Returns
    // false when the user kept the previous report.
    virtual bool show_document(const Document& doc, int command) { return false; }
    // A line of text asked for (the look-up's word); nothing when cancelled.
    virtual std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) {
        return std::nullopt;
    }
    // Write with Icons: the settings from the preferences, after the set-up
    // dialog when that is to be shown; false when it was cancelled.
    virtual bool wwi_setup(WwiSettings& s) { return true; }
    // Write with Icons: the word waiting for an answer (taken once), and the answer.
    virtual std::optional<WwiPending> take_wwi_word() { return std::nullopt; }
    virtual void wwi_answer(const WwiWrite& w) {}
    // A list of key pictures to choose from (the reports' own lists): an
    // item's index, -1 cancelled, -2 the other button. The default offers the
    // items' texts through choose_item.
    virtual int choose_pictures(PictureChoice& c);
    // The Icon Rationale dialog: the icon's key picture and its rationale;
    // the new text after Save, nothing after Cancel. The default asks through
    // ask_text.
    virtual std::optional<std::string> edit_rationale(const PictureChoice& icon, const std::string& text);
    // The key picture of the report shown that was double-clicked (its index
    // in the report's pictures), taken once; -1 when none waits.
    virtual int take_view_picture() { return -1; }
    // What the vocabulary view holds now (edits included) from its body on;
    // false when no report is shown.
    virtual bool view_document(Document& out) { return false; }
    // Print (or, with job.pdf, export as PDF) through the host's printer
    // dialog: the pages printed, 0 when it failed (*error says why), -1 when
    // the user cancelled. The default has no printer.
    virtual int print(const PrintJob& job, std::string* error) { return -1; }
    // The Print Board Book dialog; false when it was cancelled.
    virtual bool board_book_setup(BookRequest& r) { return false; }
    // The report settings of the PC preferences.
    virtual ReportSettings report_settings();
    // A PC preference changed from a report's dialog (a check box cleared).
    virtual void store_preference(const std::string& name, int value) {}
    // The device drew a menu (its items in order), an item's value, or a
    // message box (texts Windows-1252).
    virtual void on_menu(const std::vector<MenuItemView>& items) {}
    virtual void on_menu_value(const std::string& caption, const std::string& text) {}
    virtual void on_box(const std::string& text) {}
    // PC preference: messages saved without a recording get one made from
    // their text by the synthetic voice (on unless the user turned it off).
    virtual bool auto_recordings() const { return true; }
    // A help page was drawn: its title line, then its display lines.
    virtual void on_help_page(const std::vector<std::string>& lines) {}
    // The device that this host serves was created: its input queue.
    virtual void on_attach(InputQueue& input) {}

    // How much the kept backups of the vocabulary may hold together (the
    // newest three are kept whatever their size).
    virtual uintmax_t backup_limit_bytes() { return uintmax_t{300} << 20; }

    // Put a picture on the system clipboard; false when the host has none or
    // it was refused.
    virtual bool copy_image(const QImage& image) { return false; }
};

}  // namespace lt
