// lumentalker [--home DIR]
// lumentalker --headless [--home DIR] [--script FILE] [--screenshot PNG]
//              [--load-mti FILE] [--save-mti FILE] [--area N]
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLocale>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/dir_lock.h"
#include "app/home.h"
#include "app/mti_command.h"
#include "app/report_command.h"
#include "app/obf_command.h"
#include "core/device.h"
#include "core/main_loop.h"
#include "host/headless_host.h"
#include "core/keys.h"
#include "menus/settings_files.h"
#include "host/main_window.h"
#include "host/pc_tools.h"
#include "host/qt_host.h"
#include "host/quit_signals.h"
#include "host/single_instance.h"

namespace {

// How long a second process waits for the program directory.
constexpr std::chrono::milliseconds kLockWait{3000};

// Everything parse reads; error keeps the text of the last bad option, because each one overwrites
// it.
struct Options {
    bool headless = false;
    std::string home, script, screenshot;
    bool help = false;
    std::string error;
    lt::MtiCommand mti;
    lt::ReportCommand report;
    lt::ObfCommand obf;
};

// Options with a value take the next argument through value, or through the three command parsers,
// which advance i themselves by reference. A bad or unknown option sets error, and parsing still
// goes on to the end.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            // With no argument left, i is not advanced, and the loop ends after this option.
            if (i + 1 >= argc) {
                o.error = a + " needs a value";
                return;
            }
            out = argv[++i];
        };
        if (a == "--headless") o.headless = true;
        else if (a == "--home") value(o.home);
        else if (a == "--script") value(o.script);
        else if (a == "--screenshot") value(o.screenshot);
        else if (a == "--help" || a == "-h") o.help = true;
        else if (lt::parse_mti_option(a, argc, argv, i, o.mti, o.error)) continue;
        else if (lt::parse_report_option(a, argc, argv, i, o.report, o.error)) continue;
        else if (lt::parse_obf_option(a, argc, argv, i, o.obf, o.error)) continue;
        else o.error = "unknown option " + a;
    }
    return o;
}

// Printed to standard output for --help and to standard error after any command-line error.
const char kUsage[] =
    "usage: lumentalker [--home DIR]\n"
    "       lumentalker --headless [--home DIR] [--script FILE] [--screenshot PNG]\n"
    "                   [--load-mti FILE] [--save-mti FILE] [--area N]\n"
    "       lumentalker [--home DIR] --report KIND [ARG] [--area N] --out FILE.txt|.rtf|.pdf\n"

    "       lumentalker [--home DIR] --import-obf FILE [--area N]\n"
    "       lumentalker [--home DIR] --export-obf FILE [--area N] [--pages NAME,...]\n";

// Exit codes: 2 for an unreadable script, 1 for a failed command or failed checks, and 2 for bad
// script lines when nothing else has already failed.
int run_headless(const Options& o, const std::filesystem::path& home) {
    std::ifstream file;
    if (!o.script.empty()) {
        file.open(o.script);
        if (!file) {
            std::cerr << "lumentalker: cannot read script " << o.script << "\n";
            return 2;
        }
    }
    // A transfer command without a script reads no keys.
    std::istringstream no_keys;
    // A script file comes first; otherwise a transfer, report or open-board command reads the
    // empty stream, and a plain headless run reads standard input.
    lt::HeadlessHost host(!o.script.empty() ? static_cast<std::istream&>(file)
                          : o.mti.any() || o.report.given || o.obf.any() ? static_cast<std::istream&>(no_keys)
                                            : static_cast<std::istream&>(std::cin),
                          std::cout);
    host.announce_silence = true;
    int rc = 0;
    {
        // The device lives only in this block, so it is destroyed before host.bad_lines() is read;
        // the host, declared outside, outlives it.
        lt::Device dev(host, home);
        host.attach(&dev);
        if (o.obf.any()) {
            rc = lt::run_obf_command(dev, o.obf, o.mti.area, std::cout);
        } else if (o.report.given) {
            rc = lt::run_report_command(dev, o.report, o.mti.area, std::cout);
        } else if (o.mti.any()) {
            // With a script, the main loop runs between the load and the save; without one, the
            // empty function makes run_mti_command skip that step.
            rc = lt::run_mti_command(dev, o.mti, o.script.empty() ? std::function<void()>() : [&] {
                dev.loop->device_main_loop();
            }, std::cout);
        } else {
            dev.loop->device_main_loop();
        }
        if (!o.screenshot.empty() && !host.screenshot(o.screenshot))
            std::cerr << "lumentalker: could not write " << o.screenshot << "\n";
        if (dev.failed_checks || host.failed_checks()) rc = 1;
    }
    // A nonzero code already set is kept; bad lines only turn a success into 2.
    if (host.bad_lines()) rc = rc ? rc : 2;
    return rc;
}

int run_window(QApplication& app, const std::string& requested_home, lt::DirLock& lock) {
    std::filesystem::path home = requested_home;
    // This path only names the single instance; prepare_home resolves requested_home again for
    // itself.
    if (home.empty()) home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    std::error_code ec;
    if (!home.empty()) home = std::filesystem::absolute(home, ec);
    // One copy per user and program directory: a second start brings the
    // first window to the front and ends.
    lt::SingleInstance single(lt::SingleInstance::name_for(home));
    // A second start whose claim fails returns 0 here, before it takes any lock.
    if (!single.claim()) return 0;
    bool locked = false;
    home = lt::prepare_home(requested_home, lock, kLockWait, locked);
    if (home.empty()) return 2;
    if (!locked) {
        std::cerr << "lumentalker: " << lock.message() << "\n";
        QMessageBox::critical(nullptr, "Lumentalker", QString::fromStdString(lock.message()));
        return 1;
    }

    lt::QtHost host;
    host.window_slot = single.claim_window_slot();
    // The label is the directory's last name; for a path ending in a separator, such as
    // "/data/lt/", filename() is empty, so the parent's name "lt" is used.
    if (!requested_home.empty()) host.home_label = home.filename().empty() ? home.parent_path().filename().string() : home.filename().string();
    lt::Device dev(host, home);
    // The global settings come first: the window's width follows them.
    dev.settings->load_globals();
    // Character mapping follows the keyboard's input language.
    const QLocale input = QGuiApplication::inputMethod()->locale();
    // The US keyboard mapping is chosen only when the input language is English and the territory
    // is the United States.
    dev.keys->us_keyboard = input.language() == QLocale::English && input.territory() == QLocale::UnitedStates;
    // A failed registration reports the error and ends the start before the host is attached to
    // the device.
    if (!host.tools().register_program(QCoreApplication::applicationFilePath().toStdString())) {
        // The shared list of programs cannot be written: the start stops here.
        dev.report_error("retval == ERROR_SUCCESS", __FILE__, __LINE__);
        return 1;
    }
    host.attach(&dev);
    // A later start of the same directory restores this window from minimized, raises it and gives
    // it focus.
    single.on_activate = [&host] {
        if (QWidget* w = host.window()) {
            w->showNormal();
            w->raise();
            w->activateWindow();
        }
    };
    // The end of the desktop session and the termination signals take the
    // orderly shutdown, as closing the window does.
    lt::QuitSignals quit_signals([&host] { host.request_shutdown(); });
    // Every way to end, here and through quit_signals, takes the same shutdown request.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &host, [&host] { host.request_shutdown(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &host, [&host] { host.request_shutdown(); });
    dev.loop->device_main_loop();
    // Runs after the main loop returns, once the shutdown has been requested.
    host.finish();
    return 0;
}

}  // namespace

// The command line's own errors stay English: they come before any device
// exists, so no language has been chosen yet.
int main(int argc, char** argv) {
    // Each check below runs only while error is still empty, so the first conflict found keeps its
    // message.
    Options o = parse(argc, argv);
    if (o.help) {
        std::cout << kUsage;
        return 0;
    }
    if (o.error.empty() && o.mti.any() && !o.headless) o.error = "--load-mti and --save-mti need --headless";
    if (o.error.empty() && o.obf.any() && o.mti.any()) o.error = "the open-board and transfer options do not go together";
    if (o.error.empty() && o.obf.any() && o.report.given) o.error = "--report goes alone, without the open-board options";
    if (o.error.empty() && !o.obf.pages.empty() && o.obf.export_file.empty()) o.error = "--pages goes with --export-obf";
    if (o.error.empty() && o.mti.area && !o.mti.any() && !o.report.given && !o.obf.any())
        o.error = "--area goes with --load-mti, --save-mti, --report, --import-obf or --export-obf";
    // The returned text becomes the error; an empty result lets the checks go on.
    if (o.error.empty()) o.error = lt::check_report_command(o.report);
    if (o.error.empty() && o.report.given && o.mti.any()) o.error = "--report goes alone, without --load-mti or --save-mti";
    // A report and the open-board options need no window.
    if (o.report.given || o.obf.any()) o.headless = true;
    if (!o.error.empty()) {
        std::cerr << "lumentalker: " << o.error << "\n" << kUsage;
        return 2;
    }
    if (o.headless) {
        // The offscreen platform is used unless the caller has already chosen one.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            // The fallback runtime directory is per user and private to that user, at mode 0700;
            // if it already exists, it is reused.
            std::string dir = "/tmp/lumentalker-runtime-" + std::to_string(getuid());
            mkdir(dir.c_str(), 0700);
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        }
        QGuiApplication app(argc, argv);
        // The application name is set before prepare_home, whose default directory comes from
        // QStandardPaths.
        QCoreApplication::setApplicationName("lumentalker");
        // One writer per program directory: a second run waits briefly, then refuses.
        lt::DirLock lock;
        bool locked = false;
        auto home = lt::prepare_home(o.home, lock, kLockWait, locked);
        if (home.empty()) return 2;
        if (!locked) {
            std::cerr << "lumentalker: " << lock.message() << "\n";
            return 1;
        }
        return run_headless(o, home);
    }
    // The window needs an X11 or Wayland display, or a platform named by the caller.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::cerr << "lumentalker: no display to open the window on.\n"
                     "Run it on a desktop, or without one under a virtual display:\n"
                     "  xvfb-run -a lumentalker\n"
                     "or run the device without a window: lumentalker --headless\n";
        return 1;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("lumentalker");
    // A running window is brought to the front (run_window); the lock keeps
    // a window off a directory a headless run is writing.
    lt::DirLock lock;
    // The lock lives in main, so it is held until run_window returns and the process ends.
    return run_window(app, o.home, lock);
}
