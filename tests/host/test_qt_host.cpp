// The Qt shell driven through its real window (offscreen): pointer, keyboard
// table, switch emulation, accelerators, PC menu states and commands, context
// menus, shutdown, e-mail, screen capture, preferences and start-up pieces.
#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include <QApplication>
#include <QClipboard>
#include <functional>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QPrintDialog>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <deque>
#include <fstream>
#include <map>
#include <random>

#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/paths.h"
#include "core/text_ids.h"
#include "core/texts.h"
#include "host/commands.h"
#include "host/main_window.h"
#include "host/pc_tools.h"
#include "host/qt_host.h"
#include "host/quit_signals.h"
#include "host/registry.h"
#include "host/report_dialogs.h"
#include "host/report_view.h"
#include "reports/doc_writers.h"
#include "reports/report_host.h"
#include "reports/reports.h"
#include "host/wwi_setup.h"
#include "reports/write_icons.h"
#include "reports/document.h"
#include "host/single_instance.h"
#include "vocab/functions.h"
#include "vocab/pages.h"

using namespace lt;
namespace fs = std::filesystem;

namespace {

// Drives the Qt shell through its real window, run offscreen. Every dialog, message box, file
// dialog and program start is answered by a hook that the fixture records, so each test can check
// what reached the device. QtHostTest builds a QtHost on a fresh config folder and a Device on a
// fresh home folder, and SetUp installs the hooks before attach. Tests either send events to the
// client widget and read the device's input queue with drain and describe, or run the real device
// loop with run_loop, whose steps run only while the device sits idle waiting for a key. A few
// free-standing tests check the pure helpers for window placement, scaling, termination signals
// and the single-instance lock.
QApplication& app() {
    // These are static because QApplication keeps referring to argc and argv for as long as it
    // lives, so they must outlive every test in the process.
    static int argc = 1;
    static char name[] = "test_qt_host";
    static char* argv[] = {name, nullptr};
    // The application is created on the first call and never deleted. Every test in the process
    // therefore shares this one object, which matters because Qt expects only one application per
    // process.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Listed as a base of the fixture, so its constructor runs before any member initialiser. That way
// the application exists before the QtHost and Device members build widgets.
struct AppFirst {
    AppFirst() { app(); }
};

// The folder name joins the tag, the process id and a random number, so separate processes and
// separate calls get distinct folders under the system temp directory. The folder is created
// before it is returned.
fs::path fresh_dir(const char* what) {
    fs::path p = fs::temp_directory_path() /
                 (std::string("lt-qt-") + what + "-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::random_device{}()));
    fs::create_directories(p);
    return p;
}

// Reads four bytes starting at at as a little-endian unsigned value; the caller must make sure at
// + 3 lies inside b. For example, the bytes 80 02 00 00 give 0x280, which is 640.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// One recorded program start: the program path, its arguments, and its working folder. The folder
// stays empty for starts made through helper_runner.
struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::string dir;
};

// AppFirst comes after the gtest base and before all members, so the application exists before
// host and dev are built. host is declared before dev because the Device constructor takes the
// host.
struct QtHostTest : ::testing::Test, AppFirst {
    fs::path home = fresh_dir("home");
    fs::path config = fresh_dir("config");
    QtHost host{config};
    Device dev{host, home};

    std::vector<std::string> boxes;                     // "title|text"
    std::deque<MsgResult> answers;                      // answers to the boxes, then Ok/No
    std::vector<std::string> dialogs;                   // titles of the shell's dialogs
    std::function<int(QDialog&)> on_dialog;             // what a test does in a dialog
    std::optional<std::string> dialog_file;             // answer of file dialogs
    std::vector<FileDialogRequest> file_requests;
    std::vector<Launch> launches;
    std::map<std::string, std::string> programs;        // find_program answers
    int helper_exit = 0;                                // how a viewer or mail program ends
    std::vector<std::string> opened_folders;

    // Every hook is set before host.attach, so whatever attach or the start-up shows already goes
    // to the recorders and never blocks on a real window.
    void SetUp() override {
        // Records each box as "title|text". Queued answers are used first, oldest first. Once the
        // queue is empty, an Ok-only box gets Ok and any other set of buttons gets No.
        host.message_box_hook = [this](const std::string& t, const std::string& x, MsgButtons b) {
            boxes.push_back(t + "|" + x);
            if (!answers.empty()) {
                MsgResult r = answers.front();
                answers.pop_front();
                return r;
            }
            return b == MsgButtons::Ok ? MsgResult::Ok : MsgResult::No;
        };
        // Records the title of each shell dialog, then lets on_dialog act on it. With no on_dialog
        // set, the dialog is rejected, which the shell sees as a cancel.
        host.dialog_hook = [this](QDialog& d) {
            dialogs.push_back(d.windowTitle().toStdString());
            return on_dialog ? on_dialog(d) : int(QDialog::Rejected);
        };
        // Every file dialog gets the same dialog_file answer. An empty optional stands for a
        // cancelled dialog, as the e-mail test's "Cancel ends the command" shows.
        host.file_dialog_hook = [this](const FileDialogRequest& r) {
            file_requests.push_back(r);
            return dialog_file;
        };
        // Records the start and reports success without starting any process, so no real program
        // runs during the tests.
        host.tools().runner = [this](const std::string& p, const std::vector<std::string>& a, const std::string& d) {
            launches.push_back({p, a, d});
            return true;
        };
        // Calls finished with helper_exit before returning. The shell's code for the helper's exit
        // therefore runs inside the very call that started it.
        host.tools().helper_runner = [this](const std::string& p, const std::vector<std::string>& a,
                                            std::function<void(int)> finished) {
            launches.push_back({p, a, ""});
            finished(helper_exit);
            return true;
        };
        host.tools().open_folder = [this](const std::string& dir) { opened_folders.push_back(dir); };
        // A name that is not in programs gives an empty path. The start-up test shows the shell
        // then treats that program as missing and disables e-mail.
        host.tools().find_program = [this](const std::string& name) {
            auto it = programs.find(name);
            return it == programs.end() ? std::string() : it->second;
        };
        // Attach comes last so it runs with all hooks in place; win() and client() depend on the
        // window it creates.
        host.attach(&dev);
    }
    void TearDown() override {
        // Nothing a test did reached device code from inside the pump (or
        // failed any other check).
        EXPECT_EQ(dev.failed_checks, 0);
        // The error_code overloads keep a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(home, ec);
        fs::remove_all(config, ec);
    }

    // Dereferences the window made by attach; it is only valid after SetUp has run.
    MainWindow& win() { return *host.window(); }
    QWidget* client() { return host.screen_widget(); }

    // Pops the device input queue until it is empty and keeps the events in queue order. Each
    // check then sees only the events posted since the last drain.
    std::vector<InputEvent> drain() {
        std::vector<InputEvent> out;
        InputEvent e;
        while (dev.input.pop(e)) out.push_back(e);
        return out;
    }
    // Turns each event into a short text ending in "; ", for example a press at 123,234 becomes
    // "touch 123,234 down; ". A Command adds " at <key>" only when key is 0 or more.
    static std::string describe(const std::vector<InputEvent>& events) {
        std::string s;
        for (const auto& e : events) {
            switch (e.kind) {
                case InputEvent::Kind::Touch:
                    s += "touch " + std::to_string(e.x) + "," + std::to_string(e.y) + (e.pressed ? " down; " : " up; ");
                    break;
                case InputEvent::Kind::PcKey: s += "pc " + std::to_string(e.code) + "; "; break;
                case InputEvent::Kind::PostKey: s += "key " + std::to_string(e.code) + "; "; break;
                case InputEvent::Kind::Command:
                    s += "cmd " + std::to_string(e.code) + (e.key >= 0 ? " at " + std::to_string(e.key) : "") + "; ";
                    break;
                case InputEvent::Kind::Quit: s += "quit; "; break;
                case InputEvent::Kind::Move:
                    s += "move " + std::to_string(e.x) + "," + std::to_string(e.y) + "; ";
                    break;
                case InputEvent::Kind::RightClick:
                    s += "right " + std::to_string(e.x) + "," + std::to_string(e.y) + "; ";
                    break;
                case InputEvent::Kind::IconCommand:
                    s += "icon " + std::to_string(e.code) + " at " + std::to_string(e.x) + "," + std::to_string(e.y) +
                         "; ";
                    break;
                case InputEvent::Kind::ReleaseAll: s += "release all; "; break;
            }
        }
        return s;
    }
    // Runs the device main loop: each step runs once the device waits for a key
    // with nothing left for it (twice in a row, so that posted window events
    // are through too); after the last one the window is closed.
    void run_loop(std::vector<std::function<void()>> steps) {
        size_t next = 0;
        int idle_ticks = 0, ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // The device counts as idle only while it waits for a key with nothing queued: no
            // input event, no key in its key queue and no pending PC key.
            const bool idle = dev.keys->waiting_for_key() && dev.input.empty() && dev.keys->queue_empty() &&
                              dev.PendingPcKey == 0;
            // Any busy tick sets the count back to zero, so a step needs two idle ticks in a row.
            idle_ticks = idle ? idle_ticks + 1 : 0;
            // A step also runs once 500 ticks have passed, about five seconds at 10 ms each, so a
            // device that never goes idle cannot hang the test. ticks only advances while fewer
            // than two idle ticks have been seen.
            if (idle_ticks < 2 && ++ticks < 500) return;
            // Both counters are reset, so the next step again waits for two fresh idle ticks.
            idle_ticks = ticks = 0;
            if (next < steps.size()) {
                steps[next++]();
            } else {
                timer.stop();
                // Closing the window is what lets device_main_loop return. The tests show the
                // device then runs its shutdown and sets quit.
                win().close();
            }
        });
        timer.start();
        // Blocks here. The timer only fires while the device loop processes Qt events, so every
        // step runs from inside the device's wait for a key.
        dev.loop->device_main_loop();
    }
    // Sends a press and a release of key to the client widget, with the given modifiers, as one
    // click.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(client(), key, mods); }
    // A view owner that records its commands.
    std::vector<int> view_commands;
    // The command hook fails the test when a view command runs while the device is inside its
    // event pump. This holds tests to commands that arrive through the device loop. The close hook
    // does nothing.
    void install_view(bool active, bool editable = true) {
        win().view_hooks.command = [this](int id) {
            EXPECT_FALSE(dev.in_pump()) << "view command " << id << " run from the window's event handling";
            view_commands.push_back(id);
        };
        win().view_hooks.close = [] {};
        win().set_view_state(true, active, editable);
    }
    // Reads one value under PRODUCT_KEY\group in the host's registry. A missing value comes back
    // as an empty string.
    std::string prefs_value(const char* group, const char* name) {
        auto v = host.registry().read(std::string(PRODUCT_KEY) + "\\" + group, name);
        return v ? v->toString().toStdString() : "";
    }
};

}  // namespace

// ---- window and pointer ----------------------------------------------------------------

TEST_F(QtHostTest, ClientAreaIsTheDeviceScreenWithTheMenuAbove) {
    // Without WideScreen set, the client area is the 640 by 480 device screen whatever the menu
    // bar takes.
    EXPECT_EQ(client()->size(), QSize(640, 480));
    ASSERT_TRUE(win().has_menu());
    QStringList titles;
    for (QAction* a : win().menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles,
              QStringList({"&File", "&Edit", "&Special Keys", "&Tools", "&Vocabulary", "&Help", "Screen Si&ze"}));
    EXPECT_EQ(win().windowTitle(), "Spanish Bilingual Lumentalker KORVO");
}

// The shell's own menu items come in the device language like the others:
// after a change to Spanish, F4 twice brings the menu bar back in Spanish.
TEST_F(QtHostTest, OwnMenuItemsFollowTheLanguage) {
    // The language is changed behind the shell's back. Only hiding and then showing the bar with
    // F4 makes the menus pick it up, so this checks that the rebuild uses the new texts.
    dev.texts->set_language(LANG_SPANISH);
    press(Qt::Key_F4);
    press(Qt::Key_F4);
    app().processEvents();
    ASSERT_TRUE(win().has_menu());
    QStringList all;
    // Recurses into every submenu, so nested items such as Screen Size's own entries are collected
    // too.
    std::function<void(QMenu*)> walk = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            all << a->text();
            if (a->menu()) walk(a->menu());
        }
    };
    for (QAction* a : win().menuBar()->actions()) {
        all << a->text();
        if (a->menu()) walk(a->menu());
    }
    // Each Spanish text must appear somewhere, and no item may start with the matching English
    // text, so no stale English item can remain beside the new one.
    const std::pair<const char*, const char*> items[] = {
        {"Importar Imágenes como Iconos...", "Import Pictures as Icons"},
        {"Importar Escenas Visuales...", "Import Visual Scenes"},
        {"Restaurar una Copia de Seguridad...", "Restore a Backup"},
        {"Registro de Datos...", "Data Logging"},
        {"Resumen de Uso...", "Usage Summary"},
        {"Importar Tableros...", "Import Boards"},
        {"Exportar Tableros...", "Export Boards"},
        {"Tamaño de &Pantalla", "Screen Si&ze"},
        {"&Ajustar a la Ventana", "&Fit Window"},
    };
    for (auto [spanish, english] : items) {
        // The literals are UTF-8, hence fromUtf8 on both sides of the comparison.
        EXPECT_TRUE(all.contains(QString::fromUtf8(spanish))) << spanish << "\n" << all.join('|').toStdString();
        for (const QString& t : all) EXPECT_FALSE(t.startsWith(QString::fromUtf8(english))) << english;
    }
}

TEST_F(QtHostTest, HidingTheMenuBarKeepsTheClientArea) {
    // Lets the window settle its layout first, so the height measured with the menu is the final
    // one.
    app().processEvents();
    const int with_menu = win().height();
    press(Qt::Key_F4);  // accelerator 40002 in both tables
    app().processEvents();
    EXPECT_FALSE(win().has_menu());
    EXPECT_EQ(client()->size(), QSize(640, 480));
    EXPECT_LT(win().height(), with_menu);
    // Exactly one box comes when the bar is hidden, and its text tells how to bring the bar back.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Lumentalker KORVO|You can make the Menubar visible\nagain by pressing F4 at any time.");
    press(Qt::Key_F4);
    app().processEvents();
    EXPECT_TRUE(win().has_menu());
    EXPECT_EQ(client()->size(), QSize(640, 480));
    // Showing the bar again returns the window to exactly its earlier height, while the client
    // area keeps 640 by 480 throughout.
    EXPECT_EQ(win().height(), with_menu);
    EXPECT_EQ(boxes.size(), 1u);  // the message comes only when the bar goes
}

TEST(QtHostWide, WideScreenGivesAnEightHundredPixelClientArea) {
    AppFirst first;
    const fs::path home = fresh_dir("wide"), config = fresh_dir("wide-config");
    QtHost host{config};
    Device dev{host, home};
    // The flag is set before attach, so the screen widget is built 800 wide from the start. The
    // preferences test shows that a change made while running is not applied to the live screen.
    dev.globals.WideScreen.Set(1);
    host.attach(&dev);
    EXPECT_EQ(host.screen_widget()->size(), QSize(800, 480));
    // Unlike the fixture's TearDown, these plain calls throw if the removal fails.
    fs::remove_all(home);
    fs::remove_all(config);
}

TEST(QtHostPlacement, SavedPositionIsUsedOnlyOnTheScreen) {
    // Each case is checked against a 1280 by 1024 screen and a width of 640. The limits the table
    // pins down are: y 41 used and 40 not, x 1280 used and 1281 not, y 1025 not, x -640 used and
    // -641 not. No saved position is never used.
    const QSize screen(1280, 1024);
    struct Case {
        std::optional<QPoint> saved;
        bool used;
    } cases[] = {
        {std::nullopt, false},         {QPoint(100, 41), true},  {QPoint(100, 40), false},
        {QPoint(1280, 500), true},     {QPoint(1281, 500), false}, {QPoint(100, 1025), false},
        {QPoint(-640, 100), true},     {QPoint(-641, 100), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usable_window_position(c.saved, screen, 640).has_value(), c.used)
            << (c.saved ? c.saved->x() : -1) << "," << (c.saved ? c.saved->y() : -1);
}

// The window is placed again by the corner a move() places, so a frame
// around it does not make it creep at every start.
TEST(QtHostPlacement, TheSavedPositionPutsTheWindowBackWhereItWas) {
    // frame is the outer rectangle and inner the client geometry. Saving and then restoring must
    // give back inner's top-left. With a 1-pixel border and a 20-pixel caption, frame 100,80
    // restores to 101,100; with no frame both corners are 300,200.
    struct Case {
        QRect frame, inner;
    } cases[] = {
        {QRect(100, 80, 646, 529), QRect(101, 100, 640, 508)},  // a caption 20 high, a border of 1
        {QRect(300, 200, 640, 508), QRect(300, 200, 640, 508)},  // no frame at all
    };
    for (const Case& c : cases) {
        const QPoint saved = window_position_to_save(c.frame, c.inner);
        EXPECT_EQ(window_position_to_restore(saved), c.inner.topLeft()) << c.frame.x() << "," << c.frame.y();
    }
}

TEST_F(QtHostTest, ADialogReleasesThePointerAndTheSwitchKeys) {
    // The first click after a dialog is not lost: the press that opened it is
    // released when the dialog comes, so the next click selects again.
    dev.status.SpCom.Set(1);
    std::vector<int> asked;
    // Records each page message code the device asks for, and answers 0.
    dev.seams.page_message = [&](int code, unsigned char**, int*) {
        asked.push_back(code);
        return 0;
    };
    // Builds a key event with a native scan code and optional text and sends it straight to the
    // client widget, bypassing QTest, so exact scan codes reach the switch emulation.
    auto key = [&](QEvent::Type type, Qt::Key k, quint32 scan, const QString& text = {}) {
        QKeyEvent e(type, k, Qt::NoModifier, scan, 0, 0, text);
        QApplication::sendEvent(client(), &e);
    };
    // The list of choices is answered with -1 at once, standing for a cancelled list without any
    // real dialog.
    host.choose_item_hook = [](const std::string&, const std::vector<std::string>&) { return -1; };
    run_loop({
        [&] { QTest::mousePress(client(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 150)); },
        // Left Ctrl held (switch 1) when a list of choices opens; its release goes elsewhere.
        [&] {
            key(QEvent::KeyPress, Qt::Key_Control, 37);
            // The held Ctrl has set its switch bit before the list opens.
            EXPECT_EQ(dev.SwitchState.load(), 0x10u);
            host.choose_item("Transfer", {"one", "two"});
        },
        [&] { QTest::mouseClick(client(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 150)); },
        [&] {
            // After the list the switch state is zero and Ctrl no longer counts as held, although
            // no release was ever sent.
            EXPECT_EQ(dev.SwitchState.load(), 0u);
            EXPECT_FALSE(dev.keys->ctrl_held);
            // The 1 key types again instead of being taken as a switch, now that no switch bit is
            // set.
            key(QEvent::KeyPress, Qt::Key_1, 0, "1");  // a character again, not swallowed
            key(QEvent::KeyRelease, Qt::Key_1, 0, "1");
        },
    });
    // Both the open press before the list and the full click after it reached the device, each
    // asking page message code 1.
    EXPECT_EQ(asked, (std::vector<int>{1, 1}));
    // Message boxes and the shell's dialogs release too.
    drain();
    host.message_box("t", "x", MsgButtons::Ok);
    QDialog d;
    host.exec_dialog(d);
    // message_box and exec_dialog each post one release-all event before showing.
    EXPECT_EQ(describe(drain()), "release all; release all; ");
}

TEST_F(QtHostTest, LeftButtonBecomesTouchPressAndRelease) {
    // At scale 1 the click's pixel is the device pixel. The press and release arrive as two touch
    // events at the same point.
    QTest::mouseClick(client(), Qt::LeftButton, Qt::NoModifier, QPoint(123, 234));
    EXPECT_EQ(describe(drain()), "touch 123,234 down; touch 123,234 up; ");
}

TEST_F(QtHostTest, AClickOnAKeyReachesTheDeviceLoop) {
    dev.status.SpCom.Set(1);  // page mode: the click maps to a page key
    std::vector<int> asked;
    dev.seams.page_message = [&](int code, unsigned char**, int*) {
        asked.push_back(code);
        return 0;
    };
    // A single step; after it the loop waits for idle once more and then closes the window, so the
    // click is handled before the loop ends.
    run_loop({[&] { QTest::mouseClick(client(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 150)); }});
    EXPECT_EQ(asked, std::vector<int>{1});
}

// ---- keyboard ------------------------------------------------------------------------------

TEST_F(QtHostTest, KeysOfTheDeviceViewGivePcKeysAndDeviceButtons) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* want;
    } cases[] = {
        {Qt::Key_Backspace, Qt::NoModifier, "pc 8; "},
        {Qt::Key_Return, Qt::NoModifier, "pc 13; "},
        {Qt::Key_Escape, Qt::NoModifier, "pc 27; "},
        {Qt::Key_Left, Qt::NoModifier, "pc 19200; "},
        {Qt::Key_Up, Qt::NoModifier, "pc 18432; "},
        {Qt::Key_Right, Qt::NoModifier, "pc 19712; "},
        {Qt::Key_Down, Qt::NoModifier, "pc 20480; "},
        {Qt::Key_F1, Qt::NoModifier, "pc 15104; "},
        {Qt::Key_F3, Qt::NoModifier, "pc 15616; "},
        {Qt::Key_F6, Qt::NoModifier, "pc 16384; "},
        {Qt::Key_F11, Qt::NoModifier, "pc 17664; "},
        {Qt::Key_F12, Qt::NoModifier, "pc 17920; "},
        // Accelerators of table 148.
        {Qt::Key_F7, Qt::NoModifier, "key 210; key 32978; "},
        {Qt::Key_F8, Qt::NoModifier, "key 209; key 32977; "},
        {Qt::Key_F9, Qt::NoModifier, "key 208; key 32976; "},
        {Qt::Key_1, Qt::AltModifier, "key 209; key 32977; "},
        {Qt::Key_2, Qt::AltModifier, "key 210; key 32978; "},
        {Qt::Key_A, Qt::NoModifier, "pc 97; "},
    };
    // Each key is drained on its own, so a failing row shows only that key's events.
    for (const Case& c : cases) {
        press(c.key, c.mods);
        EXPECT_EQ(describe(drain()), c.want) << c.key;
    }
    // Key events with no key code and only text. The test's expected values show the character
    // becoming a single byte in the Windows-1252 code page, é as 233 and € as 128.
    QKeyEvent e_acute(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("é"));
    QApplication::sendEvent(client(), &e_acute);
    EXPECT_EQ(describe(drain()), "pc 233; ");  // Windows-1252
    QKeyEvent euro(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("€"));
    QApplication::sendEvent(client(), &euro);
    EXPECT_EQ(describe(drain()), "pc 128; ");
    // A character with no single-byte form in that code page posts nothing.
    QKeyEvent none(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\u4e2d"));  // no 1252 form
    QApplication::sendEvent(client(), &none);
    EXPECT_EQ(describe(drain()), "");
}

TEST_F(QtHostTest, F12AndSetupKeyWaitWhileADeviceMenuIsOpen) {
    bool menu = true;
    // While menu_open reports true, F12 and the Setup Key command both post nothing.
    dev.seams.menu_open = [&] { return menu; };
    dev.functions->hooks.transfer_menu = [] {};
    dev.functions->hooks.setup_key = [](int) {};
    press(Qt::Key_F12);
    EXPECT_EQ(describe(drain()), "");
    win().command(cmd::SETUP_KEY);
    EXPECT_EQ(describe(drain()), "");
    menu = false;
    // With the menu closed, the Setup Key command posts the same PC key that F12 gives in the
    // keyboard table, 17920.
    win().command(cmd::SETUP_KEY);
    EXPECT_EQ(describe(drain()), "pc 17920; ");
}

TEST_F(QtHostTest, AcceleratorsSwitchWithTheViewState) {
    // An inactive view keeps the device's accelerator table.
    install_view(false);
    EXPECT_EQ(win().accelerator_table(), ACCEL_DEVICE);
    // Ctrl+S belongs only to table 149, so with the device table it posts nothing; F3 gives its
    // usual PC key.
    press(Qt::Key_S, Qt::ControlModifier);  // 149 only
    press(Qt::Key_F3);                      // a key of the device view
    EXPECT_TRUE(view_commands.empty());
    EXPECT_EQ(describe(drain()), "pc 15616; ");

    // Making the view active switches to the view's table at once.
    win().set_view_state(true, true, true);
    EXPECT_EQ(win().accelerator_table(), ACCEL_VIEW);
    // F8 is no accelerator of 149: the key table leaves F8 and posts no button.
    press(Qt::Key_F8);
    EXPECT_EQ(describe(drain()), "pc 16896; ");
    // F7 and F12 post nothing while the view is active.
    press(Qt::Key_F7);  // nothing while the view is active
    press(Qt::Key_F12);
    EXPECT_EQ(describe(drain()), "");
    press(Qt::Key_S, Qt::ControlModifier);
    press(Qt::Key_F3);
    press(Qt::Key_Delete);
    // Each goes to the device loop, which runs it through the dispatcher.
    std::string posted;
    // Expected order: for each of Ctrl+S, F3 and Delete, its command and then the PC key 17927,
    // with the commands in the order the keys were pressed.
    for (int id : {cmd::SAVE, cmd::FIND_NEXT, cmd::CLEAR}) posted += "cmd " + std::to_string(id) + "; pc 17927; ";
    EXPECT_EQ(describe(drain()), posted);
    // Nothing ran through the view hook yet: the commands are only queued for the device loop.
    EXPECT_TRUE(view_commands.empty());
    // F9 closes the view and goes to the toolbox; the device view's table is back.
    press(Qt::Key_F9);
    EXPECT_FALSE(win().view_active());
    EXPECT_EQ(win().accelerator_table(), ACCEL_DEVICE);
    EXPECT_EQ(describe(drain()), "key 208; key 32976; ");
}

TEST_F(QtHostTest, ShiftCtrlOneAndTwoDriveTheSwitchLines) {
    // The event carries no text unless one is given, so these presses exercise only the switch
    // handling.
    auto key = [&](QEvent::Type type, Qt::Key k, quint32 scan, const QString& text = {}) {
        QKeyEvent e(type, k, Qt::NoModifier, scan, 0, 0, text);
        QApplication::sendEvent(client(), &e);
    };
    struct Case {
        Qt::Key key;
        quint32 scan;
        uint32_t bit;
    } cases[] = {
        {Qt::Key_Shift, 50, 0x02}, {Qt::Key_Shift, 62, 0x04}, {Qt::Key_Control, 37, 0x10},
        {Qt::Key_Control, 105, 0x08}, {Qt::Key_1, 0, 0x10},   {Qt::Key_2, 0, 0x08},
    };
    // Each press sets exactly its own bit and the release clears it, so no bit is left over
    // between cases.
    for (const Case& c : cases) {
        key(QEvent::KeyPress, c.key, c.scan);
        EXPECT_EQ(dev.SwitchState.load(), c.bit) << c.key << " " << c.scan;
        key(QEvent::KeyRelease, c.key, c.scan);
        EXPECT_EQ(dev.SwitchState.load(), 0u) << c.key << " " << c.scan;
    }
    // "1" and "2" are switches, not characters: no "1" is typed while a bit is set.
    key(QEvent::KeyPress, Qt::Key_1, 0, "1");
    key(QEvent::KeyPress, Qt::Key_1, 0, "1");  // held: repeats
    key(QEvent::KeyPress, Qt::Key_3, 0, "3");
    EXPECT_EQ(describe(drain()), "pc 51; ");
    key(QEvent::KeyRelease, Qt::Key_1, 0, "1");
    EXPECT_EQ(dev.SwitchState.load(), 0u);

    // In the serial or switch-test mode the keyboard is no switch: "1" types.
    dev.seams.switch_emulation_blocked = [] { return true; };
    key(QEvent::KeyPress, Qt::Key_Shift, 50);
    key(QEvent::KeyPress, Qt::Key_1, 0, "1");
    EXPECT_EQ(dev.SwitchState.load(), 0u);
    EXPECT_EQ(describe(drain()), "pc 49; ");
}

// Two keys arrive before the device reads one. After one idle_step the pending PC key holds only
// the last, 'b'.
TEST_F(QtHostTest, TwoPcKeysBeforeTheDeviceReadsLeaveOnlyTheSecond) {
    press(Qt::Key_A);
    press(Qt::Key_B);
    dev.idle_step();
    EXPECT_EQ(dev.PendingPcKey, uint32_t('b'));
}

// ---- menu states and commands ------------------------------------------------------------------

TEST_F(QtHostTest, MenuStatesFollowAnOpenDeviceMenu) {
    bool menu = false;
    dev.seams.menu_open = [&] { return menu; };
    dev.functions->hooks.transfer_menu = [] {};
    dev.functions->hooks.setup_key = [](int) {};
    dev.seams.open_icon_browser = [] {};
    install_view(false);
    // These commands must be greyed while a device menu is open and enabled otherwise.
    const int greyed_in_menu[] = {cmd::TRANSFER, cmd::BROWSE_ICONS, cmd::TOOLBOX,  cmd::TOOLBOX_TOOLS,
                                  cmd::USER_KEY_1, cmd::USER_KEY_2,   cmd::SETUP_KEY, cmd::PREFERENCES};
    auto enabled = [&](int id) { return win().action(id) && win().action(id)->isEnabled(); };
    // Finds the menu bar entry by its exact title; an entry that is not found counts as disabled.
    auto popup_enabled = [&](const char* title) {
        for (QAction* a : win().menuBar()->actions())
            if (a->text() == title) return a->isEnabled();
        return false;
    };
    // With the menu closed, every listed command and the Vocabulary menu are enabled.
    win().update_menu_states();
    for (int id : greyed_in_menu) EXPECT_TRUE(enabled(id)) << id;
    EXPECT_TRUE(popup_enabled("&Vocabulary"));
    menu = true;
    // The states change only when update_menu_states runs, so it is called by hand after menu
    // changes.
    win().update_menu_states();  // as the device does before and after each wait
    for (int id : greyed_in_menu) EXPECT_FALSE(enabled(id)) << id;
    EXPECT_FALSE(popup_enabled("&Vocabulary"));
    EXPECT_FALSE(popup_enabled("&Edit"));
    // Screen capture and About stay usable with a device menu open.
    EXPECT_TRUE(enabled(cmd::SCREEN_CAPTURE));
    EXPECT_TRUE(enabled(cmd::ABOUT));
    // The device reports its waits: after the menu closed, its next wait for a
    // key brings the states up to date.
    run_loop({[&] { menu = false; }, [&] { press(Qt::Key_F6); }});
    EXPECT_TRUE(enabled(cmd::TRANSFER));
    // The special keys are greyed while the view is active; Save only then.
    win().set_view_state(true, true, false);
    EXPECT_FALSE(enabled(cmd::USER_KEY_1));
    EXPECT_FALSE(enabled(cmd::SETUP_KEY));
    EXPECT_TRUE(enabled(cmd::SAVE));
    EXPECT_FALSE(enabled(cmd::CUT));  // read-only view
    // The F2 item's label names where it goes: back to the emulator while the view is active, to
    // the view otherwise.
    EXPECT_EQ(win().action(cmd::VOCABULARY_VIEW)->text(), "Return to &Emulator\tF2");
    win().set_view_state(true, false, false);
    EXPECT_EQ(win().action(cmd::VOCABULARY_VIEW)->text(), "Go to &Vocabulary Display\tF2");
}

TEST_F(QtHostTest, CommandsWhoseOwnersAreMissingAreGreyed) {
    win().update_menu_states();
    // Without a report shown there is nothing to save, edit, play or return to.
    for (int id : {cmd::SAVE, cmd::PLAY_WAV, cmd::VOCABULARY_VIEW, cmd::UNDO, cmd::PRINT, cmd::EXPORT_PDF})
        EXPECT_FALSE(win().action(id)->isEnabled()) << id;
    // The Setup key sets up the key chosen next.
    for (int id : {cmd::BROWSE_ICONS, cmd::NEW, cmd::OPEN, cmd::PREFERENCES, cmd::EXIT, cmd::TOOLBOX, cmd::USER_KEY_1, cmd::SETUP_KEY, cmd::TRANSFER,
                   cmd::HIDE_MENU_BAR, cmd::SCREEN_CAPTURE, cmd::HELP, cmd::WELCOME, cmd::ABOUT, cmd::LOOKUP,
                   cmd::WRITE_WITH_ICONS, cmd::CORE_KEYS, cmd::SPECIFIC_PAGE, cmd::PRINT_BOOK})
        EXPECT_TRUE(win().action(id)->isEnabled()) << id;
}

// The list of choices shows every item with the title above; the row the
// user picks is returned, and a cancelled list gives -1.
TEST_F(QtHostTest, ListOfChoicesReturnsThePickedRow) {
    std::vector<std::string> shown;
    // Reads the label and every row, then picks row 2, which is the third item.
    on_dialog = [&](QDialog& d) {
        auto* list = d.findChild<QListWidget*>();
        auto* label = d.findChild<QLabel*>();
        if (!list || !label) return int(QDialog::Rejected);
        shown.push_back(label->text().toStdString());
        for (int i = 0; i < list->count(); ++i) shown.push_back(list->item(i)->text().toStdString());
        list->setCurrentRow(2);
        return int(QDialog::Accepted);
    };
    // The returned index is the row picked. The single byte 0xE1 in the item comes back from the
    // list as the UTF-8 pair C3 A1.
    EXPECT_EQ(host.choose_item("MENU", {"a", "b", "\xE1rea"}), 2);
    EXPECT_EQ(shown, (std::vector<std::string>{"MENU", "a", "b", "\xC3\xA1rea"}));
    // With no on_dialog the dialog is rejected, and the result is -1.
    on_dialog = nullptr;  // rejected
    EXPECT_EQ(host.choose_item("MENU", {"a"}), -1);

    // Several items: the ticked ones, in order.
    on_dialog = [&](QDialog& d) {
        auto* list = d.findChild<QListWidget*>();
        if (!list || list->count() != 4) return int(QDialog::Rejected);
        list->item(3)->setCheckState(Qt::Checked);
        list->item(1)->setCheckState(Qt::Checked);
        return int(QDialog::Accepted);
    };
    EXPECT_EQ(host.choose_items("PAGES", {"a", "b", "c", "d"}), (std::vector<int>{1, 3}));
    on_dialog = nullptr;
    // A rejected list gives no rows at all, even though rows could have been ticked.
    EXPECT_TRUE(host.choose_items("PAGES", {"a", "b"}).empty());
}

TEST_F(QtHostTest, MenuCommandsPostToTheDevice) {
    // The device-side owners are stubs, so triggering the menu items only posts events and opens
    // nothing on the device.
    dev.functions->hooks.transfer_menu = [] {};
    dev.functions->hooks.setup_key = [](int) {};
    dev.seams.open_icon_browser = [] {};
    install_view(false);
    win().update_menu_states();
    struct Case {
        int id;
        const char* want;
    } cases[] = {
        {cmd::TRANSFER, "pc 17921; "},
        {cmd::BROWSE_ICONS, "pc 17923; "},
        {cmd::LOOKUP, "pc 17924; "},
        {cmd::WRITE_WITH_ICONS, "pc 17664; "},
        {cmd::TOOLBOX_TOOLS, "key 208; key 32976; "},
        {cmd::USER_KEY_2, "key 210; key 32978; "},
        {cmd::SETUP_KEY, "pc 17920; "},
        {cmd::EXIT, "quit; "},
        {cmd::WELCOME, "cmd 32738; release all; "},  // a dialog takes the input
    };
    // Each item is triggered through its QAction and drained on its own.
    for (const Case& c : cases) {
        ASSERT_TRUE(win().action(c.id)) << c.id;
        win().action(c.id)->trigger();
        EXPECT_EQ(describe(drain()), c.want) << c.id;
    }
    // Of all the items above, only Welcome shows a shell dialog.
    EXPECT_EQ(dialogs, std::vector<std::string>{"Welcome - Lumentalker KORVO"});
}

TEST_F(QtHostTest, UserKeyItemsShowTheKeysMessages) {
    // A message with text around the two bytes 0xA4, 45. The label shows that pair as the name of
    // function 45 between « and », with the text before and after kept.
    const unsigned char udk2[] = {'H', 'i', ' ', 0xA4, 45, '!', 0};
    dev.status.Udk2.Set(udk2);
    win().fill_user_key_items();
    // User Key 1 has no message set here; its label shows the name of function 0x2B.
    const std::string one = std::string("User Key &1 \xC2\xAB") + dev.texts->function_name(0x2B) + "\xC2\xBB\tAlt+1";
    EXPECT_EQ(win().action(cmd::USER_KEY_1)->text().toStdString(), one);
    EXPECT_EQ(win().action(cmd::USER_KEY_2)->text().toStdString(),
              std::string("User Key &2 Hi \xC2\xAB") + dev.texts->function_name(45) + "\xC2\xBB!\tAlt+2");
    // An empty message gives the plain label with its shortcut and no text.
    dev.status.Udk2.Set(reinterpret_cast<const unsigned char*>(""));
    win().fill_user_key_items();
    EXPECT_EQ(win().action(cmd::USER_KEY_2)->text(), "User Key &2\tAlt+2");
}

// ---- context menus ------------------------------------------------------------------------

TEST_F(QtHostTest, KeyContextMenuSendsItsCommandWithTheKeyUnderThePointer) {
    dev.status.SpCom.Set(1);
    std::vector<std::pair<int, int>> done;  // command, key
    // Records each key command with the context key as it stands when the device runs the command,
    // and checks that it runs outside the event pump.
    dev.seams.key_context_command = [&](int c) {
        EXPECT_FALSE(dev.in_pump());
        done.push_back({c, dev.functions->context_key});
    };
    QString header;
    QStringList items;
    // Stands in for the real popup. The first action is the menu's header; only actions that carry
    // data count as commands. KEY_COPY is returned as if chosen.
    win().popup_runner = [&](QMenu& m, QPoint) -> QAction* {
        header = m.actions().front()->text();
        QAction* pick = nullptr;
        for (QAction* a : m.actions()) {
            if (!a->data().isValid()) continue;
            items << a->text();
            if (a->data().toInt() == cmd::KEY_COPY) pick = a;
        }
        return pick;
    };
    // A right click on the keys at 90,150, then an empty step so the chosen command runs in the
    // device loop before the window closes.
    run_loop({[&] { QTest::mouseClick(client(), Qt::RightButton, Qt::NoModifier, QPoint(90, 150)); }, [] {}});
    EXPECT_EQ(header, "(R1C2)");
    EXPECT_EQ(items, QStringList({"Setup", "Cut", "Copy", "Paste", "Undo Last Paste"}));
    ASSERT_EQ(done.size(), 1u);
    // The command ran once, with context key 1, the key under the pointer.
    EXPECT_EQ(done[0], std::make_pair(cmd::KEY_COPY, 1));
    EXPECT_EQ(dev.LastPcCommand, cmd::KEY_COPY);
}

TEST_F(QtHostTest, NoContextMenuOffTheKeysOrWhileTheDeviceIsBusy) {
    dev.status.SpCom.Set(1);
    int shown = 0;
    win().popup_runner = [&](QMenu&, QPoint) -> QAction* {
        ++shown;
        return nullptr;
    };
    // Sent before the loop runs, while the device is not waiting for a key, so no menu comes.
    QTest::mouseClick(client(), Qt::RightButton, Qt::NoModifier, QPoint(90, 150));  // not waiting for a key
    // Inside the loop, but at 300,40, which is not on a key.
    run_loop({[&] { QTest::mouseClick(client(), Qt::RightButton, Qt::NoModifier, QPoint(300, 40)); }});
    EXPECT_EQ(shown, 0);  // the message window is no key
}

// ---- shutdown --------------------------------------------------------------------------------

TEST_F(QtHostTest, ClosingTheWindowSavesTheWindowPositionThenEverything) {
    std::vector<std::string> order;
    // Records the saved position at the moment save_all runs, which shows the position is written
    // before everything else is saved.
    dev.seams.save_all = [&] {
        order.push_back("save, position " + prefs_value("recent", "WindowUpperLeftX") + "," +
                        prefs_value("recent", "WindowUpperLeftY"));
    };
    win().move(200, 150);
    // No steps: the first idle pair closes the window, which runs the shutdown.
    run_loop({});
    EXPECT_EQ(dev.quit, 1);
    // The expected position is computed from the window's geometry with the same helper the shell
    // uses.
    const QPoint at = window_position_to_save(win().frameGeometry(), win().geometry());
    const std::string want = "save, position " + std::to_string(at.x()) + "," + std::to_string(at.y());
    EXPECT_EQ(order, std::vector<std::string>{want});
}

TEST(QtHostSignals, TerminationSignalsAskForTheShutdown) {
    AppFirst first;
    int asked = 0;
    {
        QuitSignals signals_([&] { ++asked; });
        ASSERT_TRUE(signals_.installed());
        // Both signals go to the handler; the callback is seen through the event loop below.
        std::raise(SIGTERM);
        std::raise(SIGINT);
        // Waits up to about 200 ms for at least one callback to arrive.
        for (int i = 0; i < 20 && asked == 0; ++i) QTest::qWait(10);
    }
    // At least one, since the two signals may arrive as one request or as two.
    EXPECT_GE(asked, 1);
}

TEST(QtHostSingleInstance, ASecondCopyActivatesTheFirst) {
    AppFirst first;
    // The name is derived from a fresh folder, so runs in parallel do not meet each other's
    // instance.
    const QString name = SingleInstance::name_for(fresh_dir("single"));
    SingleInstance one(name);
    int activated = 0;
    one.on_activate = [&] { ++activated; };
    ASSERT_TRUE(one.claim());
    SingleInstance two(name);
    // The second claim fails and tells the first copy to activate.
    EXPECT_FALSE(two.claim());
    // Waits up to about 500 ms for exactly one activation to reach the first copy.
    for (int i = 0; i < 50 && activated == 0; ++i) QTest::qWait(10);
    EXPECT_EQ(activated, 1);
}

// ---- start-up of the PC side -------------------------------------------------------------------

TEST_F(QtHostTest, HostInitShowsWelcomeTitleAndChecksTheMail) {
    // No steps: only the start-up runs, and then the shutdown.
    run_loop({});
    EXPECT_EQ(dialogs, std::vector<std::string>{"Welcome - Lumentalker KORVO"});
    // No mail program is found, so the first box says e-mail is not enabled and names xdg-email,
    // and the e-mail item stays greyed.
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes[0].find("e-mail MTI not enabled."), std::string::npos);
    EXPECT_NE(boxes[0].find("xdg-email"), std::string::npos);
    EXPECT_FALSE(win().action(cmd::EMAIL_MTI)->isEnabled());
    // After start-up the title also carries the area names and the version.
    EXPECT_EQ(win().windowTitle(), "Spanish Bilingual Lumentalker KORVO, Area 1 - Area 1 - 4.04.2 Dec 12 2011");
    // No sibling program: both fixed "Go to" items are gone and none is added.
    EXPECT_EQ(win().action(cmd::SIBLING_FIRST), nullptr);
    EXPECT_EQ(win().action(cmd::SIBLING_FIRST + 1), nullptr);
}

TEST_F(QtHostTest, WelcomeCheckBoxIsStored) {
    // Checks what the welcome text promises, then unticks the tips box and accepts, so the change
    // must be stored.
    on_dialog = [](QDialog& d) {
        // The welcome promises the reports, which the program has.
        const QString text = d.findChild<QTextBrowser*>("WelcomeText")->toPlainText();
        EXPECT_TRUE(text.contains("Write with Icons")) << text.toStdString();
        EXPECT_TRUE(text.contains("Vocabulary Display")) << text.toStdString();
        EXPECT_TRUE(text.contains("memory transfer files")) << text.toStdString();
        d.findChild<QCheckBox*>("ShowTips")->setChecked(false);
        return int(QDialog::Accepted);
    };
    // With the mail program found, the start-up shows no box and enables e-mail.
    programs["xdg-email"] = "/usr/bin/xdg-email";
    run_loop({});
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(win().action(cmd::EMAIL_MTI)->isEnabled());
    EXPECT_FALSE(host.tools().prefs().pref_get("ShowTips"));
}

TEST_F(QtHostTest, SiblingProgramsGetGoToEntries) {
    Registry& reg = host.registry();
    const std::string zeta = "Software\\Tarnwick Company\\Zeta Suite";
    // An installed program is described by its install Location and Program Name. The entry under
    // APPS_KEY points to its key, which is what adds a Go to item.
    reg.write(zeta + "\\Install", "Location", "/opt/zeta");
    reg.write(zeta + "\\Install", "Program Name", "zeta");
    reg.write(std::string(APPS_KEY) + "\\Zeta Suite", "KeyName", QString::fromStdString(zeta));
    // SIBLING_KEY_1 is filled in as well, so that program gets its launch.
    reg.write(std::string(SIBLING_KEY_1) + "\\Install", "Location", "/opt/bh");
    reg.write(std::string(SIBLING_KEY_1) + "\\Install", "Program Name", "bh");
    // Toggling once stores the default, and toggling again turns tips off, so no welcome dialog
    // opens at start.
    host.tools().prefs().pref_toggle("ShowTips");  // stored default 1 first...
    host.tools().prefs().pref_get("ShowTips");
    host.tools().prefs().pref_toggle("ShowTips");  // ...then off: no welcome
    run_loop({});
    // Only one sibling item exists, at id 32771, labelled with the key's name under APPS_KEY.
    ASSERT_TRUE(win().action(cmd::SIBLING_FIRST));
    EXPECT_EQ(win().action(cmd::SIBLING_FIRST + 1), nullptr);
    ASSERT_TRUE(win().action(32771));
    EXPECT_EQ(win().action(32771)->text(), "Go to Zeta Suite");
    win().action(32771)->trigger();
    // Ctrl+Shift+V starts the program under SIBLING_KEY_1, which is the second launch below.
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(launches.size(), 2u);
    // The program path is Location joined with Program Name, and it is started in Location.
    EXPECT_EQ(launches[0].program, "/opt/zeta/zeta");
    EXPECT_EQ(launches[0].dir, "/opt/zeta");
    EXPECT_EQ(launches[1].program, "/opt/bh/bh");
    // The program went away meanwhile: "not available".
    reg.remove(zeta + "\\Install", "Location");
    win().action(32771)->trigger();
    EXPECT_EQ(boxes.back(), "Lumentalker KORVO|Zeta Suite not available");
}

// ---- PC tools through the window ------------------------------------------------------------------

TEST_F(QtHostTest, EmailOfAnMtiFileGivesItsZipArchive) {
    programs["xdg-email"] = "/usr/bin/xdg-email";
    // check_mail finds xdg-email and so enables the e-mail item.
    host.tools().check_mail();
    const fs::path src = fresh_dir("mail") / "ABC.MTI";
    {
        // Over 5000 bytes of content, so the archive has real data to hold.
        std::ofstream(src, std::ios::binary) << "MTI data " << std::string(5000, 'z');
    }
    // This path answers the file dialog the e-mail command opens.
    dialog_file = src.string();
    win().update_menu_states();
    win().action(cmd::EMAIL_MTI)->trigger();
    // The archive is written to home/EmailZIPs and named after the file's stem with .zip.
    const fs::path zip = home / "EmailZIPs" / "ABC.zip";
    ASSERT_TRUE(fs::exists(zip));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, "/usr/bin/xdg-email");
    // The mail program gets exactly two arguments: --attach and the archive path.
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"--attach", zip.string()}));
    ASSERT_EQ(file_requests.size(), 1u);
    EXPECT_NE(file_requests[0].filter.find("Memory Transfer Files (*.mti *.MTI)"), std::string::npos);
    EXPECT_EQ(describe(drain()), "cmd 32716; release all; ");  // the file dialog took the input
    // Cancel ends the command; a file that cannot be read is said so.
    dialog_file.reset();
    // An empty name ends the command with false and starts nothing.
    EXPECT_FALSE(host.tools().email_file(cmd::EMAIL_MTI, ""));
    // A file that cannot be opened ends with false and a box naming the path; no second launch is
    // made.
    EXPECT_FALSE(host.tools().email_file(cmd::EMAIL_MTI, (home / "missing.MTI").string()));
    EXPECT_EQ(boxes.back(), "Lumentalker KORVO|Cannot open the file " + (home / "missing.MTI").string() + ".");
    EXPECT_EQ(launches.size(), 1u);
    fs::remove_all(src.parent_path());
}

TEST_F(QtHostTest, EmailOfACraftedNameGivesTheMailProgramOneAttachment) {
    // A fake mail program records each argument it gets on a line of its own.
    const fs::path dir = fresh_dir("fakemail");
    const fs::path log = dir / "args.txt", fake = dir / "xdg-email";
    // The fake program appends each argument it receives, one per line, to args.txt.
    std::ofstream(fake) << ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
    fs::permissions(fake, fs::perms::owner_all);
    programs["xdg-email"] = fake.string();
    // Real detached starts replace the recorders, so the argument list reaches an actual process
    // and can be checked from its log.
    host.tools().runner = [](const std::string& p, const std::vector<std::string>& a, const std::string& d) {
        QStringList args;
        for (const std::string& s : a) args << QString::fromStdString(s);
        return QProcess::startDetached(QString::fromStdString(p), args, QString::fromStdString(d));
    };
    host.tools().helper_runner = [](const std::string& p, const std::vector<std::string>& a,
                                    std::function<void(int)>) {
        QStringList args;
        for (const std::string& s : a) args << QString::fromStdString(s);
        return QProcess::startDetached(QString::fromStdString(p), args);
    };
    host.tools().check_mail();
    // A file name full of quotes, commas, an equals sign and an at sign.
    const fs::path src = dir / "notes',to='someone@example.org',subject='injected.zip";
    std::ofstream(src) << "my notes";
    ASSERT_TRUE(host.tools().email_file(cmd::EMAIL_MTI, src.string()));
    // Polls up to about four seconds for the log to appear, then waits 100 ms more so the script
    // can finish writing.
    for (int i = 0; i < 200 && !fs::exists(log); ++i) QThread::msleep(20);
    QThread::msleep(100);
    std::string args;
    read_file(log, args);
    // Each quote, comma, equals sign and at sign in the stem becomes an underscore in the archive
    // name.
    const fs::path zip = home / "EmailZIPs" / "notes__to__someone_example.org__subject__injected.zip";
    // The mail program received exactly two arguments, so the crafted name could not split into
    // more.
    EXPECT_EQ(args, "--attach\n" + zip.string() + "\n");
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_EQ(args.find('\''), std::string::npos);
    fs::remove_all(dir);
}

TEST_F(QtHostTest, ScreenCaptureWritesA24BitBitmapOfTheClientArea) {
    // Hands the capture a 640 by 480 image in one colour, with one different pixel at the
    // bottom-left corner, 0,479.
    dev.seams.with_screen = [](const std::function<void(const QImage&)>& f) {
        QImage img(640, 480, QImage::Format_RGB32);
        img.fill(qRgb(10, 20, 30));
        img.setPixel(0, 479, qRgb(200, 100, 50));
        f(img);
    };
    answers = {MsgResult::No};  // no program of our own: none is found
    press(Qt::Key_G, Qt::ControlModifier);
    const fs::path bmp = home / "BMP" / "SCREENDUMP.BMP";
    ASSERT_TRUE(fs::exists(bmp));
    std::string b;
    ASSERT_TRUE(read_file(bmp, b));
    // A 54-byte header plus 3 bytes per pixel. Rows need no padding because 640 × 3 = 1920 is
    // already a multiple of 4.
    ASSERT_EQ(b.size(), 54u + 640 * 480 * 3);
    // At the standard bitmap header offsets: width at 18, height at 22, bits per pixel at 28.
    EXPECT_EQ(le32(b, 18), 640u);
    EXPECT_EQ(le32(b, 22), 480u);
    EXPECT_EQ(uint8_t(b[28]), 24);
    EXPECT_EQ(le32(b, 38), 4163u);
    // Rows are stored bottom-up, so the first pixel byte at 54 belongs to 0,479. Its bytes run
    // blue, green, red: 50 at 54 and 200 at 56.
    EXPECT_EQ(uint8_t(b[54]), 50);  // bottom-left pixel first, blue first
    EXPECT_EQ(uint8_t(b[56]), 200);
    // The written file's path is stored in the registry under recent/BMPfile.
    EXPECT_EQ(prefs_value("recent", "BMPfile"), bmp.string());
    EXPECT_EQ(boxes.back(),
              "Lumentalker KORVO|Cannot locate graphics program to display screen print bitmap.");
    // With the desktop's opener the picture is shown, and the choice is kept.
    programs["xdg-open"] = "/usr/bin/xdg-open";
    answers = {MsgResult::No};  // keep the default
    press(Qt::Key_G, Qt::ControlModifier);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, "/usr/bin/xdg-open");
    EXPECT_EQ(launches[0].args, std::vector<std::string>{bmp.string()});
}

TEST_F(QtHostTest, AViewerOrMailProgramThatFailsIsReportedWithTheFile) {
    dev.seams.with_screen = [](const std::function<void(const QImage&)>& f) {
        QImage img(640, 480, QImage::Format_RGB32);
        img.fill(qRgb(10, 20, 30));
        f(img);
    };
    programs["xdg-open"] = "/usr/bin/xdg-open";
    // Every helper start now reports that it ended with exit code 3.
    helper_exit = 3;
    // The first answer keeps the default viewer; the second agrees to open the folder after the
    // failure box.
    answers = {MsgResult::No, MsgResult::Yes};  // keep the default viewer; open the folder
    press(Qt::Key_G, Qt::ControlModifier);
    const fs::path bmp = home / "BMP" / "SCREENDUMP.BMP";
    ASSERT_FALSE(boxes.empty());
    // The box names the program, its exit code and the bitmap's path.
    EXPECT_NE(boxes.back().find("Could not show the screen capture: /usr/bin/xdg-open reported error 3"),
              std::string::npos)
        << boxes.back();
    EXPECT_NE(boxes.back().find(bmp.string()), std::string::npos);
    EXPECT_EQ(opened_folders, std::vector<std::string>{(home / "BMP").string()});
    // The capture keeps the device's pixels whatever the window's scale.
    win().set_screen_scale(2);
    answers = {MsgResult::No, MsgResult::No};
    press(Qt::Key_G, Qt::ControlModifier);
    std::string b;
    ASSERT_TRUE(read_file(bmp, b));
    EXPECT_EQ(le32(b, 18), 640u);
    EXPECT_EQ(le32(b, 22), 480u);
}

// Clicks land on the device pixel under the pointer at every scale.
TEST(QtHostScale, ClicksMapBackToDevicePixels) {
    const QSize device(640, 480);
    struct Case {
        QSizeF area;
        int mode;
        QPointF click;
        QPoint pixel;
        bool inside;
    } cases[] = {
        {{640, 480}, 1, {123, 234}, {123, 234}, true},
        {{1280, 960}, 2, {247, 469}, {123, 234}, true},
        {{1920, 1440}, 3, {1919, 1439}, {639, 479}, true},
        // Fit into 1920 x 1017 (a 1080p desktop less its panel): scale 2.11875, bars left and right.
        {{1920, 1017}, 0, {960, 508.5}, {320, 240}, true},
        {{1920, 1017}, 0, {10, 500}, {0, 235}, false},
        // Fit a tall area: bars above and below.
        {{640, 960}, 0, {320, 240}, {320, 0}, true},
        {{640, 960}, 0, {320, 100}, {320, 0}, false},
    };
    for (const Case& c : cases) {
        bool inside = false;
        EXPECT_EQ(client_to_device(c.click, c.area, device, c.mode, &inside), c.pixel)
            << c.area.width() << "x" << c.area.height() << " mode " << c.mode << " at " << c.click.x() << ","
            << c.click.y();
        EXPECT_EQ(inside, c.inside);
    }
    // The fitted picture keeps the aspect ratio.
    const QRectF t = device_target_rect({1920, 1017}, device, 0);
    EXPECT_DOUBLE_EQ(t.width() / t.height(), 640.0 / 480.0);
    EXPECT_DOUBLE_EQ(t.height(), 1017.0);
}

TEST_F(QtHostTest, TheWindowScalesTheScreenAndClicksReachTheRightKey) {
    // Scale 2 doubles the client area and is stored in the preferences.
    win().set_screen_scale(2);
    EXPECT_EQ(client()->size(), QSize(1280, 960));
    EXPECT_EQ(host.tools().prefs().screen_scale_get(), 2);
    // A click at 247,469 at scale 2 reaches device pixel 123,234, the same as the free-standing
    // case.
    QTest::mouseClick(client(), Qt::LeftButton, Qt::NoModifier, QPoint(247, 469));
    EXPECT_EQ(describe(drain()), "touch 123,234 down; touch 123,234 up; ");
    win().set_screen_scale(1);
    EXPECT_EQ(client()->size(), QSize(640, 480));
}

TEST_F(QtHostTest, PreferencesDialogStoresChangesAndKeepsTheWidthUntilTheNextStart) {
    on_dialog = [](QDialog& d) {
        // Three boxes change and the dialog is accepted, so each change must be stored.
        d.findChild<QCheckBox*>("ShowLabels")->setChecked(false);
        d.findChild<QCheckBox*>("ActivationBeeps")->setChecked(true);
        d.findChild<QCheckBox*>("WideScreen")->setChecked(true);
        return int(QDialog::Accepted);
    };
    win().action(cmd::PREFERENCES)->trigger();
    EXPECT_EQ(dialogs, std::vector<std::string>{"Preferences"});
    Preferences& p = host.tools().prefs();
    EXPECT_FALSE(p.pref_get("ShowLabels"));
    EXPECT_TRUE(p.pref_get("ActivationBeeps"));
    EXPECT_TRUE(p.pref_get("ShowTips"));  // unchanged
    EXPECT_EQ(boxes.back(),
              "Lumentalker KORVO|The widescreen setting will take effect\nthe next time you start the KORVO program.");
    EXPECT_EQ(dev.globals.WideScreen, 0);  // the running screen keeps its width
    on_dialog = nullptr;
    run_loop({});
    // After the loop's shutdown the new width has been handed to the device settings.
    EXPECT_EQ(dev.globals.WideScreen, 1);  // handed to the settings at shutdown, and saved
    std::string globals;
    ASSERT_TRUE(read_file(dev.paths.map("Voc\\LT.INI"), globals));
    // The settings file holds the line with CRLF ending.
    EXPECT_NE(globals.find("WideScreen=1\r\n"), std::string::npos);
    // Cancel changes nothing.
    on_dialog = [](QDialog& d) {
        d.findChild<QCheckBox*>("ShowLabels")->setChecked(true);
        return int(QDialog::Rejected);
    };
    host.tools().preferences_dialog();
    EXPECT_FALSE(p.pref_get("ShowLabels"));
}

TEST_F(QtHostTest, IconSizeIsStoredOnlyWithOneSizeForAllIcons) {
    auto set_size = [&](bool one, int size) {
        // Uses setProperty("checked") on a widget found by name, so it works whatever kind of
        // checkable button carries that name.
        on_dialog = [=](QDialog& d) {
            d.findChild<QWidget*>("DrawAllIconsOneSizeinWwI")->setProperty("checked", one);
            d.findChild<QSpinBox*>("IconSize")->setValue(size);
            return int(QDialog::Accepted);
        };
        host.tools().preferences_dialog();
    };
    // With one size for all icons off, the 9 is not stored and the size stays at 4.
    set_size(false, 9);
    EXPECT_EQ(host.tools().prefs().icon_size_get(), 4);
    // With the option on, the size is stored together with the option.
    set_size(true, 9);
    EXPECT_EQ(host.tools().prefs().icon_size_get(), 9);
    EXPECT_TRUE(host.tools().prefs().pref_get("DrawAllIconsOneSizeinWwI"));
}

TEST_F(QtHostTest, TheBackupSizeSetInPreferencesLimitsTheKeptBackups) {
    // The default limit is 300 MB, counted in bytes as 300 << 20.
    EXPECT_EQ(host.backup_limit_bytes(), uintmax_t{300} << 20);
    on_dialog = [](QDialog& d) {
        // 5 is raised to 20, and the byte limit follows the stored megabytes.
        d.findChild<QSpinBox*>("BackupLimitMB")->setValue(5);  // below the least: 20
        return int(QDialog::Accepted);
    };
    host.tools().preferences_dialog();
    EXPECT_EQ(host.tools().prefs().backup_limit_mb_get(), 20);
    EXPECT_EQ(host.backup_limit_bytes(), uintmax_t{20} << 20);
}

TEST_F(QtHostTest, HelpOpensTheFirstHelpFileThatExists) {
    programs["xdg-open"] = "/usr/bin/xdg-open";
    // With no help file installed, nothing is launched and a Help box lists the window's keys
    // instead.
    win().action(cmd::HELP)->trigger();
    // No manual installed: no promise of a missing file, the window's keys instead.
    EXPECT_TRUE(launches.empty());
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().rfind("Help|", 0), 0u) << boxes.back();
    EXPECT_NE(boxes.back().find("F9\tTools button"), std::string::npos);
    EXPECT_EQ(boxes.back().find("cannot be opened"), std::string::npos);
    // Both a .htm and a .doc exist; the .doc is the one handed to the opener.
    fs::create_directories(home / "HELP");
    std::ofstream(home / "HELP" / "KORVO.htm") << "<p>help</p>";
    std::ofstream(home / "HELP" / "KORVO.doc") << "doc";
    win().action(cmd::HELP)->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, std::vector<std::string>{(home / "HELP" / "KORVO.doc").string()});
}

TEST_F(QtHostTest, WordProcessorIsTheStoredChoiceElseTheDesktopsOpener) {
    // New: no program of our own; choosing one stores it and starts it.
    const fs::path wp = fresh_dir("wp") / "writer";
    std::ofstream(wp) << "#!/bin/sh\n";
    // Yes to the question about choosing a program; dialog_file answers the file dialog that
    // follows with the writer script.
    answers = {MsgResult::Yes};
    dialog_file = wp.string();
    // New starts the chosen program with no arguments and stores it as the program for .RTF.
    win().action(cmd::NEW)->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, wp.string());
    EXPECT_TRUE(launches[0].args.empty());
    EXPECT_EQ(host.tools().prefs().program_get(".RTF"), wp.string());
    // Open: the chosen file goes to the stored program; its folder is remembered.
    const fs::path doc = wp.parent_path() / "letter.rtf";
    // Open sends the chosen file to the stored program and remembers its folder in
    // recent/MyDocsDir.
    dialog_file = doc.string();
    win().action(cmd::OPEN)->trigger();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].args, std::vector<std::string>{doc.string()});
    EXPECT_EQ(prefs_value("recent", "MyDocsDir"), wp.parent_path().string());
    // The stored program was deleted: the desktop's opener takes over.
    fs::remove(wp);
    programs["xdg-open"] = "/usr/bin/xdg-open";
    win().action(cmd::OPEN)->trigger();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[2].program, "/usr/bin/xdg-open");
    EXPECT_EQ(file_requests.back().directory, wp.parent_path().string());
    fs::remove_all(wp.parent_path());
}

TEST_F(QtHostTest, DeviceLoopCommandsGoThroughTheDispatcher) {
    install_view(false);
    // F11 and the Lookup item are posted from inside the loop; the empty step lets the second
    // command run before the window closes.
    run_loop({[&] { press(Qt::Key_F11); }, [&] { win().action(cmd::LOOKUP)->trigger(); }, [] {}});
    // F11 reaches the view as WRITE_WITH_ICONS, the command whose menu item posts the same PC key,
    // 17664. Both run in order through the dispatcher.
    EXPECT_EQ(view_commands, (std::vector<int>{cmd::WRITE_WITH_ICONS, cmd::LOOKUP}));
    EXPECT_EQ(dev.LastPcCommand, cmd::LOOKUP);
}

TEST_F(QtHostTest, DeleteInTheFindDialogClearsInTheViewAndStillEdits) {
    install_view(true, true);
    QDialog find(&win());
    // The edit field is owned by the dialog, which registers with the window below as its find
    // dialog.
    auto* edit = new QLineEdit("word", &find);
    find.show();
    win().set_find_dialog(&find);
    edit->setFocus();
    // The caret is at the start, so Delete removes the w.
    edit->setCursorPosition(0);
    // The view's commands run in the device loop.
    run_loop({[&] { QTest::keyClick(edit, Qt::Key_Delete); },
              [&] {
                  EXPECT_EQ(view_commands, std::vector<int>{cmd::CLEAR});  // the accelerator of table 149...
                  EXPECT_EQ(edit->text(), "ord");  // ...and the edit field's own Delete
                  QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);  // other accelerators only act on the view
              },
              [] {}});
    EXPECT_EQ(view_commands, (std::vector<int>{cmd::CLEAR, cmd::COPY}));
    win().set_find_dialog(nullptr);
}

TEST_F(QtHostTest, IconContextMenuInTheIconBrowser) {
    bool menu = true;
    dev.seams.menu_open = [&] { return menu; };
    // Only points above and left of 100,100 count as being over an icon.
    dev.seams.icon_browser_icon_at = [](int x, int y) { return x < 100 && y < 100; };
    QStringList items;
    bool enabled = true;
    win().popup_runner = [&](QMenu& m, QPoint) -> QAction* {
        // The comma expression collects every item's text and keeps enabled true only while all
        // items are enabled. The last item is returned as the choice.
        for (QAction* a : m.actions()) items << a->text(), enabled = enabled && a->isEnabled();
        return m.actions().back();
    };
    // Beside the icons no menu; over one, the chosen command reaches the
    // device with the pointer's place.
    run_loop({[&] { QTest::mouseClick(client(), Qt::RightButton, Qt::NoModifier, QPoint(300, 300)); },
              [&] { QTest::mouseClick(client(), Qt::RightButton, Qt::NoModifier, QPoint(40, 50)); }, [] {}});
    EXPECT_EQ(items, QStringList({"Copy to &Clipbaord", "Copy and &Save as BMP"}));
    EXPECT_TRUE(enabled);
    // The chosen last item reaches the device as ICON_SAVE_BMP.
    EXPECT_EQ(dev.LastPcCommand, cmd::ICON_SAVE_BMP);
}

TEST_F(QtHostTest, CopiedPictureIsOnTheSystemClipboard) {
    QImage icon(30, 20, QImage::Format_RGB32);
    icon.fill(qRgb(10, 200, 30));
    icon.setPixel(3, 4, qRgb(250, 0, 0));
    ASSERT_TRUE(host.copy_image(icon));
    // The clipboard image may come back in another format, so it is converted to RGB32 before the
    // comparison.
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), icon);
}

TEST_F(QtHostTest, AboutBoxGivesProductAndVersion) {
    QString line;
    on_dialog = [&](QDialog& d) {
        // Reads the label named AboutLine and accepts, so the product and version line can be
        // checked.
        line = d.findChild<QLabel*>("AboutLine")->text();
        return int(QDialog::Accepted);
    };
    win().action(cmd::ABOUT)->trigger();
    EXPECT_EQ(dialogs, std::vector<std::string>{"About Lumentalker KORVO"});
    EXPECT_EQ(line, "Lumentalker KORVO Version 4.04.2 Dec 12 2011");
}

// ---- the vocabulary view ---------------------------------------------------------------------

namespace {

Document report_of(const std::string& text, bool read_only) {
    // A report of the given text, then a 40 by 30 red key picture with its placeholder text and
    // name, then text with a CRLF line break.
    Document d;
    d.read_only = read_only;
    d.text(text);
    QImage key(40, 30, QImage::Format_RGB32);
    key.fill(Qt::red);
    d.picture(key, "[key]", "Icon Name:ME");
    d.text(" after\r\nnext line");
    return d;
}

}  // namespace

TEST_F(QtHostTest, AReportShowsOverTheScreenAndF2TogglesIt) {
    ASSERT_TRUE(host.show_document(report_of("First report", true), cmd::CORE_KEYS));
    ReportView& v = *host.view();
    // The view counts as shown if visible, or if the offscreen window itself is not visible.
    EXPECT_TRUE(v.isVisible() || !win().isVisible());
    EXPECT_TRUE(win().view_active());
    EXPECT_TRUE(v.isReadOnly());
    EXPECT_TRUE(v.toPlainText().startsWith("First report"));
    EXPECT_TRUE(win().action(cmd::SAVE)->isEnabled());
    // F2's command hides the view and changes its label; running it again brings the same report
    // back.
    win().command(cmd::VOCABULARY_VIEW);
    EXPECT_FALSE(win().view_active());
    EXPECT_EQ(win().action(cmd::VOCABULARY_VIEW)->text(), "Go to &Vocabulary Display\tF2");
    win().command(cmd::VOCABULARY_VIEW);
    EXPECT_TRUE(win().view_active());
}

TEST_F(QtHostTest, ChangingAnEditedReportAsksAndCancelKeepsIt) {
    ASSERT_TRUE(host.show_document(report_of("Editable", false), cmd::WRITE_WITH_ICONS));
    ReportView& v = *host.view();
    v.moveCursor(QTextCursor::End);
    v.insertPlainText(" typed");
    // The edited report asks before it is replaced, and Cancel keeps both its text and the edit.
    answers = {MsgResult::Cancel};
    EXPECT_FALSE(host.show_document(report_of("Second", true), cmd::CORE_KEYS));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Vocabulary Display is changing."), std::string::npos);
    EXPECT_TRUE(v.toPlainText().startsWith("Editable"));
    EXPECT_TRUE(v.toPlainText().endsWith(" typed"));
    // No: the edits are dropped and the new report is shown.
    answers = {MsgResult::No};
    EXPECT_TRUE(host.show_document(report_of("Second", true), cmd::CORE_KEYS));
    EXPECT_TRUE(v.toPlainText().startsWith("Second"));
    // An unedited report is replaced without a question.
    EXPECT_TRUE(host.show_document(report_of("Third", true), cmd::CORE_KEYS));
    // The unedited third report was swapped in without a second question.
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(QtHostTest, TheViewSavesWhatItShowsInTheChosenFilter) {
    ASSERT_TRUE(host.show_document(report_of("Saved {report}", false), cmd::WRITE_WITH_ICONS));
    ReportView& v = *host.view();
    v.moveCursor(QTextCursor::End);
    v.insertPlainText(" edited");
    std::string err;
    // Filter 1 is plain text, 2 RTF with pictures and 3 RTF without. After a save the view no
    // longer counts as edited.
    ASSERT_TRUE(v.save_as((home / "a.txt").string(), 1, &err)) << err;
    ASSERT_TRUE(v.save_as((home / "b.rtf").string(), 2, &err)) << err;
    ASSERT_TRUE(v.save_as((home / "c.rtf").string(), 3, &err)) << err;
    EXPECT_FALSE(v.edited());
    std::string a, b, c;
    read_file(home / "a.txt", a);
    read_file(home / "b.rtf", b);
    read_file(home / "c.rtf", c);
    // The plain text drops the picture, turns CRLF into LF and keeps the typed edit.
    EXPECT_EQ(a, "Saved {report} after\nnext line edited");
    EXPECT_NE(b.find("{\\pict\\pngblip"), std::string::npos);
    // Filter 2 embeds the picture as PNG and escapes the braces from the text.
    EXPECT_NE(b.find("Saved \\{report\\}"), std::string::npos);
    EXPECT_EQ(c.find("\\pict"), std::string::npos);
    EXPECT_NE(c.find("next line edited"), std::string::npos);
}

TEST_F(QtHostTest, WriteWithIconsSetUpShowsTheSizeAndStoresWhatChanged) {
    // With a non-US keyboard, the size is shown in millimetres: 31.75 mm for size 6.
    dev.keys->us_keyboard = false;
    QString size_text;
    on_dialog = [&](QDialog& d) {
        // Acts only on the Write with Icons dialog; any other dialog is rejected.
        auto* w = dynamic_cast<WwiSetupDialog*>(&d);
        if (!w) return int(QDialog::Rejected);
        for (QCheckBox* c : d.findChildren<QCheckBox*>())
            if (c->text() == "Icon on &Key Background") c->setChecked(true);
        for (QRadioButton* r : d.findChildren<QRadioButton*>())
            if (r->text() == "Choose one size for all icons") r->setChecked(true);
        d.findChild<QSpinBox*>()->setValue(6);
        size_text = w->size_text();
        return int(QDialog::Accepted);
    };
    WwiSettings s;
    ASSERT_TRUE(host.wwi_setup(s));
    EXPECT_EQ(size_text, "31.75 mm");
    EXPECT_EQ(s.size_index, 6);
    EXPECT_TRUE(s.key_background);
    EXPECT_TRUE(s.one_size);
    // Accepting stores the chosen size and the one-size option in the preferences as well as in s.
    EXPECT_EQ(host.tools().prefs().icon_size_get(), 6);
    EXPECT_TRUE(host.tools().prefs().pref_get("DrawAllIconsOneSizeinWwI"));
    // Cancel ends the command.
    on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
    WwiSettings again;
    // A rejected dialog makes wwi_setup return false.
    EXPECT_FALSE(host.wwi_setup(again));
    EXPECT_EQ(dialogs.back(), "Write with Icons Set-up");
}

// ---- open boards dropped on the window --------------------------------------------------

// A board file dropped on the window is imported as File -> Import Boards...
// imports it (no file dialog asked); a file of another kind is not taken.
TEST_F(QtHostTest, ABoardFileDroppedOnTheWindowIsImported) {
    // A board file from the source tree, beside a text file that is not a board.
    const fs::path board = fs::path(LT_SOURCE_DIR) / "tests" / "mti" / "obf" / "minimal.obf";
    const fs::path text = home / "notes.txt";
    std::ofstream(text) << "not a board";
    // Sends a drag enter and then a drop at the window's centre, and returns whether each was
    // accepted.
    auto drop = [this](const fs::path& file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPoint at = win().rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&win(), &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&win(), &dropped);
        return std::pair{enter.isAccepted(), dropped.isAccepted()};
    };
    std::pair<bool, bool> txt{}, obf{};
    // The drops happen inside the loop, so the import runs in the device loop; the empty step lets
    // it finish.
    run_loop({
        [&] { txt = drop(text); },
        [&] { obf = drop(board); },
        [] {},
    });
    // The text file is refused already at drag enter and again at the drop.
    EXPECT_FALSE(txt.first);
    EXPECT_FALSE(txt.second);
    EXPECT_TRUE(obf.first);
    EXPECT_TRUE(obf.second);
    // No file dialog is asked: the dropped path answers it.
    EXPECT_TRUE(file_requests.empty()) << "the dropped file answers the import's file dialog";
    ASSERT_FALSE(boxes.empty());  // after the start's own boxes, the summary
    EXPECT_EQ(boxes.back(), "Import Boards|imported: 1 boards, 2 buttons, 0 pictures, 0 sounds\n");
    // The imported page lands at or above FIRST_USER_PAGE.
    EXPECT_GE(dev.pages->page_find("Greetings"), FIRST_USER_PAGE);
}

// ---- printing, the rationale, find, the report dialogs ---------------------------------------

namespace {
// Runs pdftotext on the file and returns its text from standard output. If the command cannot be
// started, the result is empty. The path is wrapped in single quotes.
std::string pdf_text(const fs::path& pdf) {
    std::string out;
    FILE* p = ::popen(("pdftotext '" + pdf.string() + "' - 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}
}  // namespace

TEST_F(QtHostTest, PrintGoesThroughThePrintDialogAndExportWritesAPdf) {
    ASSERT_TRUE(host.show_document(report_of("Printed report", true), cmd::CORE_KEYS));
    EXPECT_TRUE(win().action(cmd::PRINT)->isEnabled());
    // The print dialog: the user prints to a PDF file (no printer here).
    const fs::path printed = home / "printed.pdf";
    QString page_size;
    // Reads the page size the dialog starts with, then sends the print to a PDF file and accepts.
    on_dialog = [&](QDialog& d) {
        auto* p = dynamic_cast<QPrintDialog*>(&d);
        if (!p) return int(QDialog::Rejected);
        page_size = p->printer()->pageLayout().pageSize().name();
        p->printer()->setOutputFormat(QPrinter::PdfFormat);
        p->printer()->setOutputFileName(QString::fromStdString(printed.string()));
        return int(QDialog::Accepted);
    };
    dev.reports->command(cmd::PRINT);
    EXPECT_EQ(dialogs.back(), "Print");
    // The printer starts on the page size chosen for the locale.
    EXPECT_EQ(page_size, locale_page_size().name());
    ASSERT_TRUE(fs::exists(printed));
    // Cancel prints nothing and says nothing.
    on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
    dev.reports->command(cmd::PRINT);
    // A cancelled print shows no box.
    EXPECT_TRUE(boxes.empty());
    // Export as PDF asks for the file (its extension added) and writes it whole.
    dialog_file = (home / "exported").string();
    dev.reports->command(cmd::EXPORT_PDF);
    ASSERT_FALSE(file_requests.empty());
    EXPECT_TRUE(file_requests.back().save);
    EXPECT_EQ(file_requests.back().filter, "PDF Files (*.pdf)");
    ASSERT_TRUE(fs::exists(home / "exported.pdf"));
    // The text check runs only where pdftotext is installed; otherwise only the files' existence
    // is checked.
    if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) {
        for (const fs::path& f : {printed, home / "exported.pdf"}) {
            const std::string t = pdf_text(f);
            EXPECT_NE(t.find("Printed report"), std::string::npos) << f;
            EXPECT_NE(t.find("next line"), std::string::npos) << f;
        }
    }
    // Nothing shown: nothing to print.
    win().command(cmd::VOCABULARY_VIEW);
    // A second host and device on the same config but another home, with its own box recorder,
    // that has never shown a report.
    QtHost fresh{config};
    Device other{fresh, home / "other"};
    std::vector<std::string> told;
    fresh.message_box_hook = [&](const std::string&, const std::string& t, MsgButtons) {
        told.push_back(t);
        return MsgResult::Ok;
    };
    other.reports->command(cmd::PRINT);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Nothing to print: there is no report in the vocabulary display.");
}

TEST_F(QtHostTest, DoubleClickOnACoreKeyPictureAsksForItsRationale) {
    Document d = report_of("Core keys", true);
    // Icon 7 marks the first picture as a core key that has a rationale.
    d.pictures[0].icon = 7;
    // A second picture right after the first: a click on the first's right half is still the first.
    QImage next_key(40, 30, QImage::Format_RGB32);
    next_key.fill(Qt::green);
    // A second, green picture with icon 8, placed by the new run right after the first.
    d.pictures.push_back(DocPicture{next_key, "[next]", {}, 8});
    d.runs.insert(d.runs.begin() + 2, DocRun{{}, 1});
    ASSERT_TRUE(host.show_document(d, cmd::CORE_KEYS));
    ReportView& v = *host.view();
    drain();
    // The picture is the 11th character ("Core keys" + the picture).
    const QRect at = v.cursorRect([&] {
        QTextCursor c(v.document());
        c.setPosition(9);
        return c;
    }());
    // 34 pixels into a picture 40 wide: the right half, which still belongs to the first picture.
    QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(at.left() + 34, at.center().y()));
    const std::string posted = describe(drain());
    EXPECT_NE(posted.find("cmd " + std::to_string(cmd::ICON_RATIONALE)), std::string::npos) << posted;
    EXPECT_NE(posted.find("pc " + std::to_string(PC_CMD_REPORT)), std::string::npos) << posted;
    // The picture clicked is handed out once; the next call gives -1.
    EXPECT_EQ(host.take_view_picture(), 0);
    EXPECT_EQ(host.take_view_picture(), -1);  // taken once
    // The dialog: the icon, the rationale field, Save and Cancel.
    QStringList buttons;
    // Collects the button texts, checks the icon is drawn and the old rationale filled in, then
    // types a new one and accepts.
    on_dialog = [&](QDialog& dlg) {
        for (QPushButton* b : dlg.findChildren<QPushButton*>()) buttons << b->text();
        EXPECT_FALSE(dlg.findChild<QLabel*>("RationaleIcon")->pixmap().isNull());
        auto* edit = dlg.findChild<QLineEdit*>("Rationale");
        EXPECT_EQ(edit->text(), "old text");
        edit->setText("new text");
        return int(QDialog::Accepted);
    };
    PictureChoice icon;
    icon.title = "Icon Rationale";
    icon.prompt = "Rationale: ";
    QImage key(40, 30, QImage::Format_RGB32);
    key.fill(Qt::blue);
    icon.items.push_back({{key}, "ME"});
    // Accepting returns the new text; rejecting returns nothing.
    EXPECT_EQ(host.edit_rationale(icon, "old text"), std::optional<std::string>("new text"));
    EXPECT_EQ(dialogs.back(), "Icon Rationale");
    EXPECT_EQ(buttons, QStringList({"Save", "Cancel"}));
    on_dialog = [](QDialog&) { return int(QDialog::Rejected); };
    EXPECT_EQ(host.edit_rationale(icon, "old text"), std::nullopt);
    // In another report a double click only selects.
    ASSERT_TRUE(host.show_document(d, cmd::SPECIFIC_PAGE));
    QTest::mouseDClick(v.viewport(), Qt::LeftButton, Qt::NoModifier, at.center() + QPoint(8, 0));
    EXPECT_EQ(describe(drain()).find("cmd"), std::string::npos);
}

TEST_F(QtHostTest, TheModelessFindDialogFindsForwardAndSaysWhenThereIsNoMore) {
    Document d;
    // "one Two one" takes positions 0 to 10 and the CRLF one position, so the second line starts
    // at 12.
    d.text("one Two one\r\ntwo two");
    ASSERT_TRUE(host.show_document(d, cmd::WRITE_WITH_ICONS));
    ReportView& v = *host.view();
    v.moveCursor(QTextCursor::Start);
    v.find_text(true);
    FindDialog* f = v.find_dialog();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->isModal());
    f->findChild<QLineEdit*>("FindWhat")->setText("two");
    auto next = [&] {
        QTest::mouseClick(f->findChild<QPushButton*>("FindNext"), Qt::LeftButton);
        return v.textCursor().selectionStart();
    };
    // Ignoring case, the first match from the start is "Two" at 4, then "two" at 12.
    EXPECT_EQ(next(), 4);   // "Two": case does not matter
    EXPECT_EQ(next(), 12);
    f->findChild<QCheckBox*>("MatchCase")->setChecked(true);
    // With case on, the search goes on from 12's match to the next lowercase "two", at 16.
    EXPECT_EQ(next(), 16);
    EXPECT_TRUE(boxes.empty());
    // No more below: the message, the selection stays, no wrapping to the top.
    EXPECT_EQ(next(), 16);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Vocabulary Display|The search text is not found.");
    // F3 (Find Next) goes on with the dialog's text from the caret.
    v.moveCursor(QTextCursor::Start);
    f->findChild<QCheckBox*>("MatchCase")->setChecked(false);
    f->findChild<QCheckBox*>("WholeWord")->setChecked(true);
    f->findChild<QLineEdit*>("FindWhat")->setText("on");
    // Find Next with the dialog's text from the start: with whole words only, "on" is not found,
    // and a second box comes.
    v.find_text(false);
    EXPECT_EQ(boxes.size(), 2u);  // "on" is no whole word here
    f->close();
}

TEST_F(QtHostTest, PictureListsShowTheKeysAndTheOtherButtonAnswersApart) {
    PictureChoice c;
    c.title = "Choices";
    c.prompt = "Select an Item to complete the Word, Phrase, or Sentence";
    c.other_button = "No Key";
    QImage a(40, 30, QImage::Format_RGB32), b(50, 30, QImage::Format_RGB32);
    a.fill(Qt::red);
    b.fill(Qt::green);
    // The first item has two keys, 40 and 50 wide; the second has one.
    c.items.push_back({{a, b}, "I want"});
    c.items.push_back({{b}, "water"});
    QSize icon;
    on_dialog = [&](QDialog& d) {
        auto* list = d.findChild<QListWidget*>("Choices");
        icon = list->item(0)->icon().availableSizes().value(0);
        list->setCurrentRow(1);
        return int(QDialog::Accepted);
    };
    EXPECT_EQ(host.choose_pictures(c), 1);
    // The first item's icon is 94 wide and 30 high, the two keys side by side.
    EXPECT_EQ(icon, QSize(94, 30));  // the two keys side by side
    on_dialog = [&](QDialog& d) {
        QPushButton* other = d.findChild<QPushButton*>("OtherButton");
        EXPECT_EQ(other->text(), "No Key");
        // The other button closes the dialog with a result that choose_pictures turns into
        // CHOICE_OTHER.
        other->click();
        return d.result();
    };
    EXPECT_EQ(host.choose_pictures(c), CHOICE_OTHER);
    // The check box's state comes back.
    c.other_button.clear();
    c.check_text = "Show Icon Sequence Choices";
    c.checked = true;
    // The box is unticked and the dialog rejected; the box's state is still written back to
    // c.checked.
    on_dialog = [&](QDialog& d) {
        d.findChild<QCheckBox*>()->setChecked(false);
        return int(QDialog::Rejected);
    };
    EXPECT_EQ(host.choose_pictures(c), CHOICE_CANCELLED);
    EXPECT_FALSE(c.checked);
}

TEST_F(QtHostTest, BoardBookDialogTakesBoardsAndOptionsAndRemembersTheOptions) {
    BookRequest r;
    r.items = {"Page Home", "Page Food", "Core keyboard", "Activity Chat"};
    // Rows 0 and 1 start ticked.
    r.chosen = {0, 1};
    on_dialog = [&](QDialog& d) {
        auto* list = d.findChild<QListWidget*>("Boards");
        EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked);
        list->item(0)->setCheckState(Qt::Unchecked);
        list->item(3)->setCheckState(Qt::Checked);
        EXPECT_TRUE(d.findChild<QCheckBox*>("BookKeyColours")->isChecked());
        EXPECT_TRUE(d.findChild<QRadioButton*>("LabelsBelow")->isChecked());
        EXPECT_TRUE(d.findChild<QCheckBox*>("BookEmptyCells")->isChecked());
        // Every option is changed away from its starting value, then accepted.
        d.findChild<QCheckBox*>("BookKeyColours")->setChecked(false);
        d.findChild<QRadioButton*>("LabelsAbove")->setChecked(true);
        d.findChild<QCheckBox*>("BookHiddenKeys")->setChecked(true);
        d.findChild<QCheckBox*>("BookEmptyCells")->setChecked(false);
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(host.board_book_setup(r));
    EXPECT_EQ(dialogs.back(), "Print Board Book");
    // The result holds the rows ticked when accepted, in row order.
    EXPECT_EQ(r.chosen, (std::vector<int>{1, 3}));
    EXPECT_FALSE(r.options.colours);
    EXPECT_EQ(r.options.labels, BoardOptions::Above);
    EXPECT_TRUE(r.options.hidden_keys);
    EXPECT_FALSE(r.options.empty_cells);
    // The options come back next time; Cancel changes nothing.
    BookRequest again;
    again.items = r.items;
    // The stored options come back into the dialog; rejecting leaves them stored as they were.
    on_dialog = [&](QDialog& d) {
        EXPECT_FALSE(d.findChild<QCheckBox*>("BookKeyColours")->isChecked());
        EXPECT_TRUE(d.findChild<QRadioButton*>("LabelsAbove")->isChecked());
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(host.board_book_setup(again));
    // Labels above is stored as 1.
    EXPECT_EQ(host.tools().prefs().book_option_get("BookLabels"), 1);
}

TEST_F(QtHostTest, ReportSettingsComeFromThePreferences) {
    Preferences& p = host.tools().prefs();
    // The defaults: labels shown, size 4, no single size for all icons.
    ReportSettings s = host.report_settings();
    EXPECT_TRUE(s.show_labels);
    EXPECT_EQ(s.size_index, 4);
    EXPECT_FALSE(s.one_size);
    p.pref_toggle("ShowLabels");
    p.pref_toggle("DrawAllIconsOneSizeinWwI");
    // Changes made in the preferences reach the next report_settings and the reports' options.
    p.icon_size_set(8);
    s = host.report_settings();
    EXPECT_FALSE(s.show_labels);
    EXPECT_TRUE(s.one_size);
    EXPECT_EQ(s.size_index, 8);
    EXPECT_NEAR(dev.reports->options().scale, 1.56, 1e-9);
    EXPECT_FALSE(dev.reports->options().labels);
    // A box cleared in a report's dialog is stored.
    host.store_preference("ShowSequenceChoices", 0);
    EXPECT_FALSE(p.pref_get("ShowSequenceChoices"));
}
