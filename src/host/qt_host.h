// The Qt desktop shell: one main window whose client area is the device
// screen, with the PC menu bar, accelerators, context menus and the PC tools.
// Window events only post input to the device (InputQueue) and wake the pump;
// the device runs on the main thread and pumps Qt events inside its waits.
#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/host.h"

class QDialog;

namespace lt {
class BeepPlayer;
}

namespace lt {

class Device;
class MainWindow;
class PcTools;
class Registry;
class ReportView;

class QtHost : public QObject, public Host {
    Q_OBJECT
public:
    // `registry_root`: where the per-user preferences live (tests give a folder
    // of their own).
    explicit QtHost(std::filesystem::path registry_root = {});
    ~QtHost() override;

    // Creates the main window for the device (start-up steps 4c to 4i): the
    // client area follows the wide-screen setting, the saved position is used
    // when it is on the screen, the PC menu is attached when the screen is at
    // least 480 pixels high, accelerator table 148 is active.
    void attach(Device* dev);
    // After the device main loop returned: stop the timer and close the window.
    void finish();

    Device* device() { return dev_; }
    MainWindow* window() { return window_.get(); }
    // The client area: the widget the device screen is painted in.
    QWidget* screen_widget();
    PcTools& tools() { return *tools_; }
    Registry& registry() { return *registry_; }

    // ---- Host --------------------------------------------------------------------
    void pump(bool block) override;
    void wake() override;
    void invalidate(const Rect& r) override;
    void beep_error() override;
    void beep_click() override;
    uintmax_t backup_limit_bytes() override;
    MsgResult message_box(const std::string& title, const std::string& text, MsgButtons buttons) override;
    std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
    std::vector<std::string> file_dialog_many(const FileDialogRequest& request) override;
    int choose_item(const std::string& title, const std::vector<std::string>& items) override;
    std::vector<int> choose_items(const std::string& title, const std::vector<std::string>& items) override;
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    // The sound card (opened on first use) unless set_audio gave another device.
    AudioDevice& audio() override;
    void set_audio(AudioDevice* a) { audio_ = a; }
    void set_title(const std::string& title) override;
    void on_waiting(bool top_level) override;
    void on_shutdown() override;
    void set_pointer_visible(bool visible) override;
    void context_menu(int key, int x, int y) override;
    // The system clipboard takes the picture.
    bool copy_image(const QImage& image) override;
    bool show_document(const Document& doc, int command) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) override;
    bool wwi_setup(WwiSettings& s) override;
    bool auto_recordings() const override;
    std::optional<WwiPending> take_wwi_word() override;
    void wwi_answer(const WwiWrite& w) override;
    int choose_pictures(PictureChoice& c) override;
    std::optional<std::string> edit_rationale(const PictureChoice& icon, const std::string& text) override;
    int take_view_picture() override;
    bool view_document(Document& out) override;
    int print(const PrintJob& job, std::string* error) override;
    bool board_book_setup(BookRequest& r) override;
    ReportSettings report_settings() override;
    void store_preference(const std::string& name, int value) override;
    // The vocabulary view (null before attach).
    ReportView* view() { return view_; }

    // ---- posting to the device ----------------------------------------------------
    // A PC key for the device loop (PendingPcKey); `signal` also wakes the pump.
    void post_pc_key(uint32_t code, bool signal = true);
    // A device button: its press, then its release.
    void post_device_button(int code);
    // LastPcCommand (and, for the key context commands, the key under the pointer).
    void post_command(int id, int context_key = -1);
    void post_touch(int x, int y, bool pressed);
    // The right button went up at x, y: the device finds what is under it.
    void post_right_click(int x, int y);
    // An icon context command on the icon browser's icon at x, y.
    void post_icon_command(int id, int x, int y);
    // A PC command the device runs at its next wait for a key (LastPcCommand
    // and the PC key that runs it).
    void post_device_command(int id);
    // The pointer moved without a button (head pointing).
    void post_move(int x, int y);
    void post_quit();
    // Plays a device beep at BeepVolume; false without a sound card.
    bool play_beep(bool error);
    // Says once, in the window and on the terminal, that there is no audio output.
    void show_no_audio();
    // A dialog opens or the window loses the input: whatever the device
    // holds pressed (pointer, switch keys) is released.
    void release_held_input();
    // From outside the window (the end of the desktop session, a termination
    // signal): open modal dialogs are cancelled, then the shutdown is posted.
    void request_shutdown();

    // ---- test and automation hooks ------------------------------------------------
    // When set, message boxes, file dialogs and the shell's own dialogs go
    // here instead of showing modally.
    std::function<MsgResult(const std::string& title, const std::string& text, MsgButtons)> message_box_hook;
    std::function<std::optional<std::string>(const FileDialogRequest&)> file_dialog_hook;
    // A file dropped on the window: the answer of the next open-file dialog.
    void answer_next_file_dialog(const std::string& path) { dropped_file_ = path; }
    std::function<int(const std::string&, const std::vector<std::string>&)> choose_item_hook;
    std::function<std::vector<int>(const std::string&, const std::vector<std::string>&)> choose_items_hook;
    std::function<int(QDialog&)> dialog_hook;
    // Runs a dialog modally (or through dialog_hook); returns its result.
    int exec_dialog(QDialog& d);

    // Copies with other program directories: this one's place in the cascade
    // (its window is moved by 32 pixels per slot) and the program directory's
    // name, shown in the title when it is not the default one.
    int window_slot = 0;
    std::string home_label;

    // The screen width mode taken from the wide-screen setting at start.
    bool wide() const { return wide_; }
    int client_width() const { return wide_ ? 800 : 640; }

private:
    Device* dev_ = nullptr;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<PcTools> tools_;
    std::unique_ptr<MainWindow> window_;
    ReportView* view_ = nullptr;  // a child of the client area
    void view_command(int id);
    void show_view(bool on);
    QTimer tick_;  // 100 ms: a blocked pump regains control at least this often
    AudioDevice* audio_ = nullptr;
    bool wide_ = false;
    bool initialised_ = false;
    bool no_audio_shown_ = false;
    bool beeps_checked_ = false;
    std::unique_ptr<BeepPlayer> beeps_;
    bool shutdown_requested_ = false;  // no more dialogs: the session or a signal ends the program
    std::unique_ptr<AudioDevice> own_audio_;
    std::optional<std::string> dropped_file_;
};

}  // namespace lt
