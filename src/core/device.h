// The device context: every piece of device state lives here, so a test can
// create a fresh device, drive it through a scripted host and throw it away.
//
// Subsystems are objects owned by the device and reached through it
// (dev.keys, dev.db, dev.status ...). A subsystem holds a reference to the
// device and talks to the others through it; only the host is outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/host.h"
#include "core/input_queue.h"
#include "core/paths.h"
#include "core/seams.h"
#include "core/text_ids.h"
#include "menus/settings.h"

namespace lt {

class BufferPools;
class Texts;
class Timers;
class KeyInput;
class MainLoop;
class Database;
class TutorDb;
class SettingsFiles;
class VocabFiles;
class Activities;
class Pages;
class IconSequence;
class KeyFunctions;
class IconLibrary;
class Fonts;
class Speech;
class UserAreas;
class Screen;
class Editors;
class Transfer;
class PictureImport;
class VisualScene;
class BoardExchange;
class Scanning;
class Menus;
class DataLog;
class HelpViewer;
class Reports;

// Thrown only by the orderly shutdown to unwind the nested device loops back to
// device_main_loop, after everything has been saved.
struct DeviceShutdown {};

constexpr uint32_t RANDOM_TEST_MARKER = 0x3980175B;

class Device {
public:
    Device(Host& host, std::filesystem::path home);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    Host& host;
    PathMapper paths;
    InputQueue input;

    // Shared settings records: the live per-user settings, the three stored
    // sets and the global settings.
    CSettings status;
    CSettings stored[3];
    CGlobalSettings globals;

    // Hooks to the subsystems above the spine (core/seams.h). Declared before
    // the subsystems, which fill them, so that it outlives every one of them.
    Seams seams;

    // Subsystems, declared in the order device.cpp constructs them: members
    // are destroyed in the reverse order, so a subsystem may still use the ones
    // made before it in its destructor. A new subsystem adds its member here,
    // its include and its construction in device.cpp, at the same place.
    std::unique_ptr<BufferPools> buffers;
    std::unique_ptr<Texts> texts;
    std::unique_ptr<Timers> timers;
    // everything below may allocate software timers and frees them when it goes
    std::unique_ptr<Database> db;      // vocabulary database images (dbase/database.h)
    std::unique_ptr<TutorDb> tutor;    // tutor and word-search index (dbase/tutor.h)
    std::unique_ptr<SettingsFiles> settings;  // settings files and stored sets
    std::unique_ptr<VocabFiles> files;        // vocabulary files of the user areas
    std::unique_ptr<Activities> activities;  // activities and the activity row (vocab/activities.h)
    std::unique_ptr<Pages> pages;            // pages and locations (vocab/pages.h)
    std::unique_ptr<IconLibrary> icons;   // symbol libraries, categories (screen/icon_library.h)
    std::unique_ptr<Fonts> fonts;         // text sizes, bitmap fonts, tool restrictions (screen/fonts.h)
    std::unique_ptr<KeyInput> keys;
    std::unique_ptr<Screen> screen;       // device screen bitmap and key drawing (screen/screen.h)
    std::unique_ptr<Editors> editors;     // message window and text-entry editors (screen/editor.h)
    std::unique_ptr<MainLoop> loop;
    std::unique_ptr<IconSequence> sequence;  // the icon-sequence engine (vocab/sequence.h)
    std::unique_ptr<KeyFunctions> functions; // key functions, keyboard state, key clipboard (vocab/functions.h)
    std::unique_ptr<Speech> speech;
    std::unique_ptr<UserAreas> areas;  // user areas, names, maps (vocab/user_areas.h)
    std::unique_ptr<Transfer> transfer;      // memory transfer files and the file browser (mti/transfer.h)
    std::unique_ptr<Menus> menus;      // menu engine, message boxes, device menus (menus/menu.h)
    std::unique_ptr<PictureImport> pictures;  // the user's pictures as icons (pictures/picture_import.h)
    std::unique_ptr<VisualScene> scenes;      // pictures behind page keys (pictures/visual_scene.h)
    std::unique_ptr<BoardExchange> boards;    // open board files in and out (mti/obf_exchange.h)
    std::unique_ptr<Scanning> scanning;  // switch scanning and the head pointer (menus/scanning.h)
    std::unique_ptr<DataLog> log;        // the usage log (datalog/datalog.h)
    std::unique_ptr<HelpViewer> help;    // the manual, the lesson and function help (menus/help_viewer.h)
    std::unique_ptr<Reports> reports;    // vocabulary reports, Write with Icons, printing (reports/reports.h)

    // Shared device state.
    std::atomic<uint32_t> random_test{0};     // RANDOM_TEST_MARKER while the random test mode runs
    std::atomic<uint32_t> SwitchState{0};     // emulated switch and button lines, set by the host
    uint32_t PendingPcKey = 0;                // one-slot PC key hand-over from the host
    int LastPcCommand = 0;                    // id of the last PC menu command
    int quit = 0;                             // set by the orderly shutdown
    int failed_checks = 0;                    // internal checks that failed this run
    bool error_reporting = true;              // the "Program Error!" box is shown (maintenance menu)

    bool in_random_test() const { return random_test.load() == RANDOM_TEST_MARKER; }
    // True while the host's pump runs: device code entered then is a host
    // calling into the device from its event handling (a failed check).
    bool in_pump() const { return pump_depth_ > 0; }

    // The text of number n in the current language (never null): dev.txt(_OVER52).
    const char* txt(int n) const;

    // Internal-check failure report ("Program Error!"); returns when the user
    // chooses to continue. Silent in the random test mode.
    void report_error(const char* expr, const char* file, int line);
    // The error sound; without force it is also skipped when NoRasp is on.
    void error_beep(bool force = false);
    void click_beep();

    // One idle step of every device wait: the host pump (blocking when nothing
    // is waiting and `may_block` is set), then the host's input is handed to
    // key input.
    void idle_step(bool may_block = true);
    // True when a key, a PC key or host input is waiting for the device.
    bool input_waiting() const;

    // The orderly shutdown: saves everything, stops speech and the timers,
    // sets the quit flag and unwinds to device_main_loop (throws DeviceShutdown).
    [[noreturn]] void shutdown();
    // The saving half of shutdown, also used when a host ends without the loop.
    void save_all_for_exit();

private:
    // A right click at x, y: the key (or browser icon) under it, for the host's context menu.
    void right_click(int x, int y);

    bool shut_down_ = false;
    int pump_depth_ = 0;
};

}  // namespace lt
