// The main window: the PC menu bar over a client area that is the device
// screen (640 x 480, or 800 x 480 on the wide screen). It translates the
// mouse, the keyboard, the PC menu, the accelerators and the context menus
// into posts to the device or into PC commands.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <functional>
#include <map>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;

namespace lt {

class Device;
class QtHost;
class MainWindow;

// The client area. Painting goes through the screen's with_screen hook.
class DeviceScreen : public QWidget {
    Q_OBJECT
public:
    DeviceScreen(MainWindow& window, int width, int height);

    // The scale: 1, 2, 3, or 0 to fit the window.
    int scale_mode() const { return mode_; }
    void set_scale_mode(int mode);
    QSize device_size() const { return device_; }
    // A device-screen rectangle changed: repaint where it is shown.
    void update_device_rect(const QRect& r);
    QPoint to_device(QPointF p, bool* inside = nullptr) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    MainWindow& window_;
    QSize device_;
    int mode_ = 1;
    bool pressed_outside_ = false;  // a press on the margin around the screen selects nothing
};

// Seams for the vocabulary view (the rich-text reports and Write with Icons):
// their owner fills them. While `command` is empty the view's commands
// (Save, the Edit menu, the Vocabulary menu, Look up, Write with Icons, Play
// WAV File) are greyed.
struct VocabularyViewHooks {
    // Runs a view or listing command: 32702, 32703, 32706, 32707..32714,
    // 32720, 32722, 32724, 32727..32735.
    std::function<void(int id)> command;
    // Hides the view and gives the client area back to the device screen.
    std::function<void()> close;
    // Recorded-speech files exist for the listing shown (Play WAV File).
    std::function<bool()> has_recordings;
};

// Where the device screen (device pixels) is drawn in a client area: scaled
// 1, 2 or 3 times (`mode`), or with mode 0 as large as the area allows keeping
// the aspect ratio; centred.
QRectF device_target_rect(QSizeF area, QSize device, int mode);
// A point of the client area in device pixels, clamped into the screen;
// `inside` tells whether it fell on the device screen at all.
QPoint client_to_device(QPointF p, QSizeF area, QSize device, int mode, bool* inside = nullptr);

// Where a saved window position is used (the client area's upper-left corner
// as stored): nothing means centre the window.
std::optional<QPoint> usable_window_position(std::optional<QPoint> saved, QSize screen, int client_width);
// The position to store for a window whose frame and inner geometry are
// given: the inner corner (what a later move() places) with the stored offset.
QPoint window_position_to_save(const QRect& frame, const QRect& geometry);
// Where to move() a new window for a stored position (the inverse).
QPoint window_position_to_restore(QPoint saved);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QtHost& host, int client_width);
    ~MainWindow() override;

    QtHost& host() { return host_; }
    Device& dev();
    DeviceScreen* screen() { return screen_; }

    // ---- PC menu ----------------------------------------------------------------
    // Loads menu 191 with the texts of the current language, the "Go to"
    // entries and the user-key items, and attaches it.
    void build_menu();
    void remove_menu();
    bool has_menu() const;
    // F4 and command 40002.
    void toggle_menu_bar();
    // A lasting line under the device screen (the no-audio notice).
    void show_status(const QString& text);
    // A brief coloured frame around the device screen (the error beep seen).
    void flash_frame();
    // Scales the device screen (1, 2, 3, or 0 to fit the window) and
    // remembers the choice.
    void set_screen_scale(int mode);
    // The user-key items show the keys' messages.
    void fill_user_key_items();
    // Brings every item's state up to date (and the accelerator table).
    void update_menu_states();
    // Whether a command may run now (its item would be enabled).
    bool command_enabled(int id) const;
    // The item of a command in the menu bar, or null.
    QAction* action(int id) const;

    // The window procedure's command handling.
    void command(int id);

    // ---- keyboard ----------------------------------------------------------------
    // The active accelerator table: ACCEL_DEVICE (148) or ACCEL_VIEW (149).
    uint8_t accelerator_table() const;
    // The keyboard table, the switch emulation and characters.
    void key_down(QKeyEvent* e);
    void key_up(QKeyEvent* e);

    // ---- mouse -------------------------------------------------------------------
    void right_button_up(QPoint pos);
    // The device found key `key` (or, with -1, an icon of the icon browser)
    // under a right click at pos: the context menu, whose choice is posted.
    void context_menu(int key, QPoint pos);
    bool minimised() const { return minimised_; }
    // The right-click menus can be switched off (on by default).
    bool context_menus_enabled = true;
    // Shows a context menu at a point of the client area and returns the
    // chosen item (empty: the menu's own exec; tests pick an item instead).
    std::function<QAction*(QMenu& menu, QPoint pos)> popup_runner;

    // ---- vocabulary view -----------------------------------------------------------
    VocabularyViewHooks view_hooks;
    // The view's owner reports its state: created at all, active (shown over
    // the device screen) and editable.
    void set_view_state(bool exists, bool active, bool editable);
    bool view_active() const { return view_active_; }
    void close_view_if_active();
    // The modeless find dialog of the view (null when closed).
    void set_find_dialog(QWidget* dialog) { find_dialog_ = dialog; }

    // The key context menu's header for a key ("(R1C2)", " Activity Key 3").
    QString key_description(int key) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent*) override;
    // Open board files dropped on the window are imported.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void changeEvent(QEvent*) override;

private:
    bool menu_open() const;
    bool switch_blocked() const;
    bool available(int id) const;
    void post_command_later(int id, int context_key);
    QString text(int n) const;
    bool accelerator(QKeyEvent* e, QObject* receiver);

    QtHost& host_;
    DeviceScreen* screen_ = nullptr;
    std::map<int, QAction*> actions_;
    std::vector<QAction*> picture_actions_;  // Import Pictures and Import Visual Scenes
    std::map<int, QMenu*> popups_;  // by title text number
    QMenu* tools_menu_ = nullptr;
    std::map<int, QAction*> scale_actions_;  // by mode
    QWidget* flash_ = nullptr;
    QWidget* find_dialog_ = nullptr;
    bool view_exists_ = false, view_active_ = false, view_editable_ = false;
    bool minimised_ = false;
    QPoint icon_point_;     // pointer position kept for the icon copy commands
    int context_key_ = -1;  // key under the pointer when the key context menu opened
    bool forwarding_ = false;  // a key is being handed on to the find dialog
};

}  // namespace lt
