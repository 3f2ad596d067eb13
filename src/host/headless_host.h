// The headless host: runs the device without a window, feeding it a script of
// touches, keys and PC keys, and prints what the device does:
//   output KIND TEXT    every message output
//   speak NAME          every recorded-speech request
//   beep                every error beep
//   check FILE:LINE EXPR every failed internal check
//   menu A|B|...        a device menu was drawn (its items' captions)
//   value CAPTION TEXT  an item's value was drawn
//   box TEXT            a message box was shown
//   context A|B|...     a right click opened a context menu (its items)
//   clipboard image W H a picture was put on the clipboard
//   wrote N TEXT        Write with Icons wrote N key pictures for TEXT
//   view TEXT           the vocabulary view's text ("view" lines)
//   saved FILE          the view was saved ("save" lines)
// Time is virtual: one software-timer tick per idle wait, so runs are
// deterministic and fast.
#pragma once

#include <QImage>

#include <deque>
#include <map>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "core/host.h"

namespace lt {

class Device;

class HeadlessHost : public Host {
public:
    // Script lines come from `script` (a file's stream or standard input).
    HeadlessHost(std::istream& script, std::ostream& out);
    ~HeadlessHost() override;

    void attach(Device* dev) { dev_ = dev; }

    void pump(bool block) override;
    void wake() override {}
    void invalidate(const Rect&) override {}
    void beep_error() override;
    void beep_click() override {}
    MsgResult message_box(const std::string& title, const std::string& text, MsgButtons buttons) override;
    MsgResult report_check(const std::string& expr, const std::string& file, int line,
                           const std::string& title, const std::string& box_text) override;
    std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
    std::vector<std::string> file_dialog_many(const FileDialogRequest& request) override;
    int choose_item(const std::string& title, const std::vector<std::string>& items) override;
    std::vector<int> choose_items(const std::string& title, const std::vector<std::string>& items) override;
    std::chrono::system_clock::time_point now() override;
    AudioDevice& audio() override;
    bool drives_timers() const override { return true; }
    void on_output(const char* kind, const std::string& text) override;
    void on_speak(const std::string& file) override;
    bool show_document(const Document& doc, int command) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) override;
    void on_scan(int row, int col, int rows, int cols) override;
    void on_notice(const std::string& text) override;
    void on_random_test_end(long keys, long selections, long outputs) override;
    void on_menu(const std::vector<MenuItemView>& items) override;
    void on_menu_value(const std::string& caption, const std::string& text) override;
    // A right click the device placed: prints "context ITEM|ITEM..." and
    // takes the next "choose" answer (none: the menu is dismissed).
    void context_menu(int key, int x, int y) override;
    // Keeps the picture and prints "clipboard image W H".
    bool copy_image(const QImage& image) override;
    const QImage& clipboard() const { return clipboard_; }
    // Messages saved without a recording get one made from their text (on
    // unless turned off, as the window's PC preference).
    bool auto_recordings() const override { return auto_recordings_; }
    void set_auto_recordings(bool on) { auto_recordings_ = on; }
    void on_box(const std::string& text) override;
    void on_help_page(const std::vector<std::string>& lines) override;
    // The reports: the report shown is kept as the view's content; lists of
    // key pictures and the board book's list take "choose" answers, the
    // rationale an "answer" line, printing a "file" line (a PDF is written).
    int choose_pictures(PictureChoice& c) override;
    std::optional<std::string> edit_rationale(const PictureChoice& icon, const std::string& text) override;
    int take_view_picture() override;
    bool view_document(Document& out) override;
    int print(const PrintJob& job, std::string* error) override;
    bool board_book_setup(BookRequest& r) override;
    ReportSettings report_settings() override;
    bool wwi_setup(WwiSettings& s) override;
    // Write with Icons: the word a "type" or "viewkey" line ended, and the
    // device's answer, taken into the view's text.
    std::optional<WwiPending> take_wwi_word() override;
    void wwi_answer(const WwiWrite& w) override;
    void store_preference(const std::string& name, int value) override;
    // A PC preference as the "pref" lines set it (the defaults otherwise).
    int preference(const std::string& name) const;

    // Saves the device screen as PNG; false when there is no screen or it fails.
    bool screenshot(const std::string& path);

    // Ready for another script after the last one ended (the device loop can be
    // entered again once its quit flag is cleared).
    void restart() {
        ended_ = false;
        pending_.clear();
        wait_ticks_ = 0;
        choose_answers_.clear();
        text_answers_.clear();
    }

    int failed_checks() const { return checks_; }
    // Whether the first wait says on the terminal that speech is silent
    // (the command line's runs do; tests and tools leave it off).
    bool announce_silence = false;
    // Script lines that could not be understood.
    int bad_lines() const { return bad_lines_; }
    // Answers left over at a list they were not meant for, or at the end.
    int stray_answers() const { return stray_answers_; }
    void set_audio(AudioDevice* audio) { audio_ = audio; }

private:
    bool device_idle_for_input() const;
    void feed_next();
    bool run_line(const std::string& line);

    std::istream& script_;
    std::ostream& out_;
    Device* dev_ = nullptr;
    // Input items of the current line still to feed, one per device wait,
    // each with its code.
    enum class Pending {
        PcKey,         // a PC key or PC command
        DeviceKey,     // a device key, pressed and released
        SwitchDown,    // switch lines (a bit set) pressed
        SwitchUp,      // switch lines let go
        Ticks,         // let `code` ticks pass
        Report,        // a listing command of the Vocabulary menu
        TouchRelease,  // a held touch let go at x << 16 | y
        ViewKey,       // a key typed into the vocabulary view (a character, or one of kView...)
    };
    static constexpr uint32_t kViewF6 = 0x100, kViewF7 = 0x101, kViewEsc = 0x102, kViewBackspace = 0x103;
    // Types one key into the view; true when it handed the device a word to answer.
    bool type_in_view(uint32_t key);
    // "view": prints the view's text; "save N": File -> Save with filter N.
    void print_view();
    void save_view(int filter);
    std::deque<std::pair<Pending, uint32_t>> pending_;
    long wait_ticks_ = 0;
    // Answers for the next lists of choices: one index, several, or {-1},
    // each with its script line and the number of input lines fed before it
    // (an answer is meant for a list of the input line that follows it).
    struct Answer {
        std::vector<int> items;
        long line = 0;
        long fed_before = 0;
    };
    std::deque<Answer> choose_answers_;
    std::deque<std::string> text_answers_;  // for the next questions asking a text ("answer" lines)
    std::deque<std::string> file_answers_;
    long input_lines_fed_ = 0;
    // Warns (stderr) about answers no list took.
    void warn_unused_answers();
    std::vector<int> next_choice(const std::string& title, const std::vector<std::string>& items);
    // The items of the menu drawn last (captions in UTF-8), for select lines.
    std::vector<MenuItemView> menu_;
    bool ended_ = false;
    bool audio_told_ = false;
    int checks_ = 0;
    int bad_lines_ = 0;
    int stray_answers_ = 0;
    long line_no_ = 0;
    AudioDevice* audio_ = nullptr;
    QImage clipboard_;
    std::unique_ptr<AudioDevice> own_audio_;  // silent, consumed at once (virtual time)
    std::chrono::system_clock::time_point start_;
    bool auto_recordings_ = true;
    // The vocabulary view: the report shown, the picture double-clicked, the
    // find position, the PC preferences set by "pref" lines.
    std::unique_ptr<Document> shown_;
    int shown_command_ = 0;
    int view_picture_ = -1;
    int find_from_ = 0;
    std::string find_text_;
    bool find_word_ = false, find_case_ = false;
    std::map<std::string, int> prefs_;
    void find_in_view(bool next);
    // Write with Icons typing: the word waiting for the device, the typed
    // character it ended with, the F6 / F7 marks (positions from the writing start).
    std::optional<WwiPending> wwi_word_;
    bool wwi_awaiting_ = false;  // a word was handed on and its answer has not come
    char wwi_typed_ = 0;
    int forced_start_ = -1, forced_end_ = -1;
};

// Parses a script key name ("Enter", "F5", "a") into a PC key; 0 when unknown.
uint32_t parse_pc_key(const std::string& name);

}  // namespace lt
