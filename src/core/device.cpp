/*
 * Device owns every subsystem and connects them to the host. The constructor creates them in a
 * fixed order, each given the device. It then starts key input and scanning, and the tick thread
 * unless the host drives timers. The destructor stops the tick and playback threads before the
 * members go. idle_step pumps events: it flushes the screen, lets the host pump once, then drains
 * the input queue into key input, menus and scanning. report_error fills failed checks into the
 * host's message, and shutdown saves once and then unwinds by throwing DeviceShutdown.
 */
#include "core/device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/buffers.h"
#include "core/check.h"
#include "core/scope_exit.h"
#include "screen/geometry.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/texts.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "reports/reports.h"
#include "reports/tutor_build.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "screen/editor.h"
#include "screen/fonts.h"
#include "screen/icon_library.h"
#include "screen/screen.h"
#include "vocab/user_areas.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "speech/speech.h"
#include "mti/transfer.h"
#include "mti/obf_exchange.h"
#include "pictures/picture_import.h"
#include "pictures/visual_scene.h"
#include "menus/scanning.h"
#include "menus/menu.h"
#include "datalog/datalog.h"
#include "menus/help_viewer.h"

namespace lt {

Device::Device(Host& h, std::filesystem::path home) : host(h), paths(std::move(home)) {
    host.on_attach(input);
    buffers = std::make_unique<BufferPools>(*this);
    texts = std::make_unique<Texts>(*this);
    texts->set_language(LANG_ENGLISH);
    timers = std::make_unique<Timers>(*this);
    db = std::make_unique<Database>(*this);
    tutor = std::make_unique<TutorDb>(*this);
    install_tutor_builder(*this);
    settings = std::make_unique<SettingsFiles>(*this);
    files = std::make_unique<VocabFiles>(*this);
    activities = std::make_unique<Activities>(*this);
    pages = std::make_unique<Pages>(*this);
    icons = std::make_unique<IconLibrary>(*this);
    fonts = std::make_unique<Fonts>(*this);
    keys = std::make_unique<KeyInput>(*this);
    keys->start();
    screen = std::make_unique<Screen>(*this);
    editors = std::make_unique<Editors>(*this);
    loop = std::make_unique<MainLoop>(*this);
    sequence = std::make_unique<IconSequence>(*this);
    functions = std::make_unique<KeyFunctions>(*this);
    speech = std::make_unique<Speech>(*this);
    areas = std::make_unique<UserAreas>(*this);
    transfer = std::make_unique<Transfer>(*this);
    menus = std::make_unique<Menus>(*this);
    pictures = std::make_unique<PictureImport>(*this);
    scenes = std::make_unique<VisualScene>(*this);
    boards = std::make_unique<BoardExchange>(*this);
    scanning = std::make_unique<Scanning>(*this);
    log = std::make_unique<DataLog>(*this);
    help = std::make_unique<HelpViewer>(*this);
    reports = std::make_unique<Reports>(*this);
    scanning->start();
    screen->install_seams();
    if (!host.drives_timers()) timers->timer_thread_start();
}

Device::~Device() {
    // The tick thread calls into key input: stop it before anything goes.
    if (timers) timers->timer_thread_stop();
    // The playback thread may call other subsystems when an item ends: stop
    // it before they go.
    if (speech) speech->stop_speech();
}

// Gives empty text while no texts exist, so report_error still works early in construction.
const char* Device::txt(int n) const { return texts ? texts->txt(n) : ""; }

void Device::report_error(const char* expr, const char* file, int line) {
    // The count grows even when the report is suppressed during random tests or with reporting
    // off.
    ++failed_checks;
    if (in_random_test() || !error_reporting) return;
    const char* base = file ? std::strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "");
    std::string e = expr ? expr : "";
    // The expression is cut to 32 characters for the message.
    if (e.size() > 32) e.resize(32);
    // The text holds three %s: file, line, expression.
    std::string text;
    const std::string line_text = std::to_string(line);
    const char* args[3] = {base, line_text.c_str(), e.c_str()};
    int arg = 0;
    for (const char* p = txt(_PRGERRT756); *p; ++p) {
        // Only the first three %s are filled, in the order file, line, expression; any further %s
        // is copied as it stands.
        if (p[0] == '%' && p[1] == 's' && arg < 3) {
            text += args[arg++];
            ++p;
        } else {
            text += *p;
        }
    }
    // Answering No ends the process at once with exit code 3, with no destructors and no saving.
    if (host.report_check(expr ? expr : "", base, line, txt(_PRGERR755), text) == MsgResult::No) std::_Exit(3);
}

void Device::error_beep(bool force) {
    if (in_random_test()) return;
    if (!force && status.NoRasp) return;
    host.beep_error();
}

void Device::click_beep() {
    if (in_random_test()) return;
    host.beep_click();
}

// A PC key not yet read counts as waiting input even when the queue is empty.
bool Device::input_waiting() const { return !input.empty() || PendingPcKey != 0; }

void Device::idle_step(bool may_block) {
    // A device wait entered from inside the pump: a host handler called device code.
    if (!LT_CHECK(*this, pump_depth_ == 0)) return;
    // The screen flushes what it drew before the host may block, so the first
    // screen and every change are there when the host next shows or grabs it.
    if (screen) screen->idle();
    {
        ++pump_depth_;
        // The depth is restored even if the host's pump throws.
        ScopeExit leave([this] { --pump_depth_; });
        // The host may block only when asked and nothing is queued yet, so queued input is never
        // held up by a wait.
        host.pump(may_block && input.empty());
    }
    if (screen) screen->idle();
    if (editors) editors->idle();
    InputEvent e;
    // Events apply in queue order; a Quit throws from shutdown, leaving any later events in the
    // queue.
    while (input.pop(e)) {
        switch (e.kind) {
            case InputEvent::Kind::Touch: keys->post_touch(e.x, e.y, e.pressed); break;
            case InputEvent::Kind::PcKey: PendingPcKey = e.code; break;  // a new key overwrites an unread one
            case InputEvent::Kind::Command:
                LastPcCommand = static_cast<int>(e.code);
                if (e.key >= 0 && functions) functions->context_key = e.key;
                break;
            case InputEvent::Kind::PostKey: keys->post_key(static_cast<int>(e.code)); break;
            case InputEvent::Kind::RightClick: right_click(e.x, e.y); break;
            case InputEvent::Kind::IconCommand:
                // Only while the icon browser still shows an icon there; the
                // browser runs the command when it reads the PC key.
                if (menus && seams.menu_open && seams.menu_open() && seams.icon_browser_icon_at &&
                    seams.icon_browser_icon_at(e.x, e.y)) {
                    LastPcCommand = static_cast<int>(e.code);
                    menus->keep_icon_point(e.x, e.y);
                    PendingPcKey = PC_CMD_ICON_COMMAND;
                }
                break;
            case InputEvent::Kind::Move:
                if (scanning) scanning->pointer_moved(e.x, e.y);
                break;
            case InputEvent::Kind::ReleaseAll: keys->release_all(); break;
            // shutdown always throws, so no break follows.
            case InputEvent::Kind::Quit: shutdown();
        }
    }
}

void Device::right_click(int x, int y) {
    // Only where the device waits for a key: not while it is busy.
    if (!keys || !keys->waiting_for_key()) return;
    if (seams.menu_open && seams.menu_open()) {
        if (seams.icon_browser_icon_at && seams.icon_browser_icon_at(x, y)) host.context_menu(-1, x, y);
        return;
    }
    // Clamping makes a click just outside the screen hit the key at the edge.
    x = std::clamp(x, 0, screen_width(*this) - 1);
    y = std::clamp(y, 0, SCREEN_HEIGHT - 1);
    int key = -1;
    // In communication mode an activity key takes precedence; -1 falls back to keys->key_at.
    if (status.SpCom == COMM_MODE && seams.activity_key_at) key = seams.activity_key_at(x, y);
    if (key < 0) key = keys->key_at(x, y);
    if (key >= 0) host.context_menu(key, x, y);
}

void Device::save_all_for_exit() {
    if (seams.save_all) seams.save_all();
    if (log) log->log_flush();
}

void Device::shutdown() {
    // The host notice, speech stop and saving happen once; later calls only set quit and throw
    // again.
    if (!shut_down_) {
        shut_down_ = true;
        host.on_shutdown();
        if (seams.stop_speech) seams.stop_speech();
        save_all_for_exit();
    }
    quit = 1;
    // Never returns; control unwinds to whatever catches DeviceShutdown.
    throw DeviceShutdown{};
}

}  // namespace lt
