/*
 * Runs the device from a line-based script instead of a window, advancing virtual time one tick at
 * a time and writing what the device does as plain lines on the output stream. The device calls
 * pump; when it is idle for input, feed_next reads lines through run_line until some line pushes
 * input itself or queues items in pending_, and then releases one queued item per blocking pump.
 * Dialogs are answered from queues that script lines fill beforehand: choose answers for lists,
 * file answers for file dialogs and answer lines for text prompts, with a cancel when a queue is
 * empty. The last report shown is kept as a copy in shown_, which the find, type, view and save
 * lines then work on, including the Write with Icons exchange of a typed word and the device's
 * answer to it. Choose answers are matched to lists by order, so each must come before the input
 * line that opens its list.
 */
#include "host/headless_host.h"

#include <QImage>
#include <QPdfWriter>
#include <QTextDocument>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/input_queue.h"
#include "core/keys.h"
#include "core/texts.h"
#include "core/timers.h"
#include "reports/doc_writers.h"
#include "reports/document.h"
#include "reports/report_host.h"
#include "reports/write_icons.h"
#include "host/preferences.h"
#include "host/view_find.h"
#include "menus/settings.h"
#include "speech/audio_device.h"

namespace lt {

// start_ is wall-clock time at construction; now() adds the elapsed virtual ticks to it, so times
// reported to the device depend only on the script, not on how fast it runs.
HeadlessHost::HeadlessHost(std::istream& script, std::ostream& out)
    : script_(script), out_(out), start_(std::chrono::system_clock::now()) {}

HeadlessHost::~HeadlessHost() = default;

// Maps a script key name to a PC key code: the named table first, then F1 to F12, then a single
// character. Returns 0 when nothing matches, which run_line treats as a bad line. "F3" gives (0x3A
// + 3) << 8 = 0x3D00, "A" gives 65, and "F" alone (too short for the F-key test) gives 'F'.
uint32_t parse_pc_key(const std::string& name) {
    static const struct {
        const char* name;
        uint32_t code;
    } kNames[] = {
        {"Enter", PC_ENTER}, {"Esc", PC_ESC},   {"Backspace", PC_BACKSPACE}, {"Tab", 9},
        {"Left", PC_LEFT},   {"Right", PC_RIGHT}, {"Up", PC_UP},             {"Down", PC_DOWN},
        {"Space", ' '},      {"Transfer", PC_CMD_TRANSFER}, {"UserAreas", PC_CMD_USER_AREA},
        {"ImportBoards", PC_CMD_IMPORT_BOARDS}, {"ExportBoards", PC_CMD_EXPORT_BOARDS},
        {"RestoreBackup", PC_CMD_RESTORE_BACKUP},
        {"DataLog", PC_CMD_DATA_LOG},
        {"UsageSummary", PC_CMD_LOG_SUMMARY},
        {"BrowseIcons", PC_CMD_BROWSE_ICONS}, {"ImportPictures", PC_CMD_IMPORT_PICTURES},
        {"ImportScenes", PC_CMD_IMPORT_SCENES},
    };
    for (const auto& n : kNames)
        if (name == n.name) return n.code;
    // Only "F" plus one or two characters beginning with a digit is tried as a function key. "F0"
    // or "F13" match no case here and fall through to the character test, where their two or three
    // bytes return 0.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1]))) {
        int f = std::atoi(name.c_str() + 1);
        if (f >= 1 && f <= 10) return static_cast<uint32_t>(0x3A + f) << 8;
        if (f == 11) return PC_F11;
        if (f == 12) return PC_CMD_SETUP_KEY;
    }
    // Script text is UTF-8, so a character such as an accented letter takes two bytes there; only
    // a name that converts to exactly one CP1252 byte is accepted as a character key.
    std::string b = utf8_to_cp1252(name);
    if (b.size() == 1) return static_cast<unsigned char>(b[0]);
    return 0;
}

// True only when the device waits for a key and nothing is still on its way: the key queue, the
// input queue and PendingPcKey are all empty and no random test runs. Feeding earlier than this
// would put the next script input ahead of input the device has not yet taken.
bool HeadlessHost::device_idle_for_input() const {
    return dev_ && dev_->keys && !dev_->in_random_test() && dev_->keys->waiting_for_key() && dev_->keys->queue_empty() &&
           dev_->input.empty() && dev_->PendingPcKey == 0;
}

// Non-blocking calls only give the one-time silence notice. A blocking call either spends one
// virtual tick, while a wait is counting down or the device is busy, or feeds the next script
// item.
void HeadlessHost::pump(bool block) {
    if (!dev_) return;
    if (!audio_told_) {
        // Runs on virtual time never play sound: said once on the terminal.
        audio_told_ = true;
        if (announce_silence) std::cerr << "lumentalker: headless run: no audio output, speech is silent\n";
    }
    if (!block) return;
    // A running wait is spent even when the device would take input, so "wait" really delays the
    // next line's input.
    if (wait_ticks_ > 0 || !device_idle_for_input()) {
        // Virtual time: one tick per blocking wait.
        if (wait_ticks_ > 0) --wait_ticks_;
        dev_->timers->tick();
        return;
    }
    feed_next();
}

// Reads script lines until pending_ holds an item or a wait is set, then hands the device exactly
// one item. At the end of the script (or after "quit"), unused choose answers are warned about and
// a Quit event is pushed, so a script that simply ends still closes the device.
void HeadlessHost::feed_next() {
    InputEvent e;
    for (;;) {
        while (pending_.empty() && wait_ticks_ == 0) {
            if (ended_) {
                warn_unused_answers();
                e.kind = InputEvent::Kind::Quit;
                dev_->input.push(e);
                return;
            }
            std::string line;
            // What was printed so far reaches a reader before the next line may
            // block (a script on a pipe, read as the device goes).
            out_.flush();
            // On end of input, ended_ is set and the loop goes round once more, which reaches the
            // Quit branch above.
            if (!std::getline(script_, line)) {
                ended_ = true;
                continue;
            }
            ++line_no_;
            // A line that pushed input itself leaves pending_ untouched for this call; its items
            // wait for the next idle pump.
            if (!run_line(line)) return;  // the line pushed its input already
        }
        // Keys typed into the view wait for the device only when they end a word.
        if (!pending_.empty() && pending_.front().first == Pending::ViewKey) {
            const uint32_t key = pending_.front().second;
            pending_.pop_front();
            if (type_in_view(key)) return;
            continue;
        }
        break;
    }
    // One item per call: the next item is released only when the device is idle again, so keys are
    // not stacked in its queue.
    if (!pending_.empty()) {
        auto [kind, code] = pending_.front();
        pending_.pop_front();
        switch (kind) {
            case Pending::SwitchDown:
            case Pending::SwitchUp:
                // A switch changes between two ticks, as a hand would.
                if (kind == Pending::SwitchDown) dev_->SwitchState |= code;
                else dev_->SwitchState &= ~code;
                // The tick lets the changed switch state be seen before anything else happens.
                dev_->timers->tick();
                return;
            // A Ticks item spends its first tick at once and leaves the rest to pump's countdown:
            // Ticks 3 ticks now, then twice more. Ticks 0 spends nothing and the next feed goes
            // straight on.
            case Pending::Ticks:
                wait_ticks_ = code;
                if (wait_ticks_ > 0) {
                    --wait_ticks_;
                    dev_->timers->tick();
                }
                return;
            // The release position was packed as x << 16 | y by the select line; 0x00640032
            // unpacks to x 100, y 50.
            case Pending::TouchRelease:
                e.kind = InputEvent::Kind::Touch;
                e.x = static_cast<int>(code >> 16);
                e.y = static_cast<int>(code & 0xFFFF);
                e.pressed = false;
                dev_->input.push(e);
                return;
            case Pending::PcKey:
                e.kind = InputEvent::Kind::PcKey;
                e.code = code;
                dev_->input.push(e);
                break;
            // The command event carrying the report id is pushed ahead of the PC_CMD_REPORT key,
            // so it is already in the input queue when that key is taken.
            case Pending::Report:
                e.kind = InputEvent::Kind::Command;
                e.code = code;
                dev_->input.push(e);
                e.kind = InputEvent::Kind::PcKey;
                e.code = PC_CMD_REPORT;
                dev_->input.push(e);
                break;
            case Pending::ViewKey: break;  // taken above
            // A device key is sent as a press and then the same code with KEY_RELEASE set.
            case Pending::DeviceKey:
                e.kind = InputEvent::Kind::PostKey;
                e.code = code;
                dev_->input.push(e);
                e.code = code | KEY_RELEASE;
                dev_->input.push(e);
                break;
        }
    } else if (wait_ticks_ > 0) {
        --wait_ticks_;
        dev_->timers->tick();
    }
}

// Runs one script line. Returns true when the line only queued items (or did
// nothing) so feeding goes on, false when it pushed input itself.
bool HeadlessHost::run_line(const std::string& raw) {
    std::string line = raw;
    // Drops the carriage return of a script written with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines starting with # are skipped.
    if (first == std::string::npos || line[first] == '#') return true;
    line = line.substr(first);
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    // Counts and reports a line it cannot read, then returns true so the script goes on past it.
    auto bad = [&](const char* form = "a script line of the README's table") {
        ++bad_lines_;
        std::cerr << "script line " << line_no_ << ": cannot understand \"" << raw << "\"; expected " << form
                  << "\n";
        return true;
    };
    // Lines that give the device input; an answer queued before one is meant
    // for the lists that line opens.
    static const char* const kInputLines[] = {"touch", "key", "pc", "text", "random", "report", "point", "switch", "select", "rationale", "rightclick", "type", "viewkey"};
    // Counted before the line is parsed, so a malformed input line counts too. next_choice
    // compares this count with each answer's fed_before to spot answers that no list took in time.
    // "choose" is not in the list.
    for (const char* c : kInputLines)
        if (cmd == c) ++input_lines_fed_;
    // Press and release go to the device together; no further ticks separate them.
    if (cmd == "touch") {
        int x, y;
        if (!(in >> x >> y)) return bad("touch X Y (device-screen pixels)");
        InputEvent e;
        e.kind = InputEvent::Kind::Touch;
        e.x = x;
        e.y = y;
        e.pressed = true;
        dev_->input.push(e);
        e.pressed = false;
        dev_->input.push(e);
        return false;
    }
    // An event at device-screen pixel X, Y.
    auto push_at = [&](InputEvent::Kind kind, const char* form) {
        int x, y;
        if (!(in >> x >> y)) return bad(form);
        InputEvent e;
        e.kind = kind;
        e.x = x;
        e.y = y;
        dev_->input.push(e);
        return false;
    };
    // The window's right button let go over X, Y: the context menu of the
    // key, or of the browser's icon, when the device offers one there.
    if (cmd == "rightclick") return push_at(InputEvent::Kind::RightClick, "rightclick X Y (device-screen pixels)");
    // Queued rather than pushed, so the key reaches the device only when it waits for input.
    if (cmd == "key") {
        long code;
        if (!(in >> code) || code < 0 || code > 0x7FFF) return bad("key CODE (a device key code, 0 to 32767)");
        pending_.emplace_back(Pending::DeviceKey, static_cast<uint32_t>(code));
        return true;
    }
    if (cmd == "pc") {
        std::string name;
        in >> name;
        uint32_t code = parse_pc_key(name);
        if (!code) return bad("pc KEY (one character, Enter, Esc, Backspace, Tab, Space, Left, Right, Up, Down, F1 to F12, or a PC command: Transfer, UserAreas, ImportBoards, ExportBoards, RestoreBackup, DataLog, UsageSummary)");
        pending_.emplace_back(Pending::PcKey, code);
        return true;
    }
    // Only the single space after "text" is dropped, so "text  a" types a space and then "a". Each
    // CP1252 byte becomes its own PC key item; an empty rest queues nothing.
    if (cmd == "text") {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        for (unsigned char c : utf8_to_cp1252(rest)) pending_.emplace_back(Pending::PcKey, c);
        return true;
    }
    // Each comma-separated part must be a whole number from -2 to 65535. A bare "choose" or an
    // empty part such as in ",1" is rejected.
    if (cmd == "choose") {
        // "choose 2", "choose -1", or several items as "choose 0,2,5".
        std::string list;
        in >> list;
        std::vector<int> answer;
        std::istringstream items(list);
        for (std::string one; std::getline(items, one, ',');) {
            char* end = nullptr;
            const long n = std::strtol(one.c_str(), &end, 10);
            if (one.empty() || *end || n < -2 || n > 0xFFFF) return bad("choose N or choose N,M,... (0 = first item, -1 = cancel, -2 = the other button)");
            answer.push_back(int(n));
        }
        if (answer.empty()) return bad("choose N or choose N,M,... (0 = first item, -1 = cancel)");
        // fed_before records how many input lines had been seen, which next_choice uses to tell
        // which line's list this answer was meant for.
        choose_answers_.push_back(Answer{answer, line_no_, input_lines_fed_});
        return true;
    }
    if (cmd == "report") {
        // A listing command of the Vocabulary menu by its id (32722 ...).
        long id;
        if (!(in >> id) || id < 32700 || id > 32799) return bad("report ID (a Vocabulary menu command, 32700 to 32799)");
        pending_.emplace_back(Pending::Report, static_cast<uint32_t>(id));
        return true;
    }
    // The picture index is stored for take_view_picture, and the rationale command travels the
    // same way as a report command.
    if (cmd == "rationale") {
        // A double click on key picture N (0 = first) of the report shown.
        long n;
        if (!(in >> n) || n < 0 || n > 0xFFFF) return bad("rationale N (a key picture of the report shown, 0 = first)");
        view_picture_ = int(n);
        pending_.emplace_back(Pending::Report, static_cast<uint32_t>(cmd::ICON_RATIONALE));
        return true;
    }
    // The word and case options may come in either order: "find case word cat" sets both flags and
    // searches for "cat". "find word" alone searches for the text "word", since the option needs a
    // following space.
    if (cmd == "find" || cmd == "findnext") {
        // find [word] [case] TEXT: Edit -> Find in the report shown; findnext: Find Next.
        if (cmd == "find") {
            std::string rest;
            std::getline(in, rest);
            find_word_ = find_case_ = false;
            for (;;) {
                rest.erase(0, rest.find_first_not_of(' '));
                if (rest.rfind("word ", 0) == 0) find_word_ = true, rest.erase(0, 5);
                else if (rest.rfind("case ", 0) == 0) find_case_ = true, rest.erase(0, 5);
                else break;
            }
            if (rest.empty()) return bad("find [word] [case] TEXT");
            find_text_ = utf8_to_cp1252(rest);
            find_from_ = 0;
        }
        // A new find starts again from the beginning of the view; findnext reuses the text, flags
        // and position of the last find.
        find_in_view(cmd == "findnext");
        return true;
    }
    if (cmd == "pref") {
        // A PC preference for the reports and Write with Icons.
        std::string name;
        long v;
        // Only names that have a default are accepted, so a misspelt preference is reported
        // instead of being stored unused.
        if (!(in >> name >> v) || !preference_default(name)) return bad("pref NAME VALUE (a preference of the README's list)");
        prefs_[name] = int(v);
        return true;
    }
    // Answer lines feed both ask_text and edit_rationale, in order; a bare "answer" queues an
    // empty text.
    if (cmd == "answer") {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        text_answers_.push_back(utf8_to_cp1252(rest));
        return true;
    }
    if (cmd == "file") {
        // The answer to the next file dialog.
        std::string path;
        std::getline(in, path);
        path.erase(0, path.find_first_not_of(' '));
        if (path.empty()) return bad("file PATH");
        file_answers_.push_back(path);
        return true;
    }
    if (cmd == "point") return push_at(InputEvent::Kind::Move, "point X Y (device-screen pixels)");
    if (cmd == "switch") {
        // switch N: 1 and 2 are the two switches, 3 to 5 the other switch
        // inputs (a joystick's left, right and fire).
        static constexpr uint32_t kLines[6] = {0, 0x010, 0x008, 0x002, 0x004, 0x001};
        int n;
        std::string how;
        if (!(in >> n) || n < 1 || n > 5) return bad("switch N, switch N down or switch N up (N = 1 to 5)");
        in >> how;
        const uint32_t m = kLines[n];
        // A press counts once the acceptance time has passed (the debounce
        // after a release), a release after the release time.
        const uint32_t hold = uint32_t((kSpeedTable[std::clamp(int(dev_->status.AccTime), 0, 21)] + TICK_UNITS - 1) / TICK_UNITS + 1);
        const uint32_t after = uint32_t((kSpeedTable[std::clamp(int(dev_->status.ReleaseTime), 0, 21)] + TICK_UNITS - 1) / TICK_UNITS + 1);
        if (how == "down") {
            pending_.emplace_back(Pending::SwitchDown, m);
            pending_.emplace_back(Pending::Ticks, hold);
        } else if (how == "up") {
            pending_.emplace_back(Pending::SwitchUp, m);
            pending_.emplace_back(Pending::Ticks, after);
        } else if (how.empty()) {
            pending_.emplace_back(Pending::SwitchDown, m);
            pending_.emplace_back(Pending::Ticks, hold);
            pending_.emplace_back(Pending::SwitchUp, m);
            pending_.emplace_back(Pending::Ticks, after);
        } else {
            return bad("switch N, switch N down or switch N up (N = 1 to 5)");
        }
        return true;
    }
    if (cmd == "select") {
        // "select CAPTION", "select CAPTION up" (second button), "... down" (first).
        std::string rest;
        std::getline(in, rest);
        rest.erase(0, rest.find_first_not_of(' '));
        while (!rest.empty() && rest.back() == ' ') rest.pop_back();
        // "... hold MS": the button is held MS milliseconds before it is let go.
        int hold_ms = -1;
        // A trailing " hold MS" with one to six digits is cut off: "Speak hold 500" selects
        // "Speak" with a 500 ms hold. Any other text after " hold " stays part of the caption.
        if (const size_t h = rest.rfind(" hold "); h != std::string::npos) {
            const std::string ms = rest.substr(h + 6);
            if (!ms.empty() && ms.find_first_not_of("0123456789") == std::string::npos && ms.size() < 7) {
                hold_ms = std::stoi(ms);
                rest.erase(h);
                while (!rest.empty() && rest.back() == ' ') rest.pop_back();
            }
        }
        // menu_ is only meaningful while the device says a menu is open, so select is refused
        // otherwise.
        if (rest.empty() || !dev_->seams.menu_open || !dev_->seams.menu_open()) return bad("select CAPTION [up|down] while a device menu is open");
        auto lower = [](std::string s) {
            for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        auto find = [&](const std::string& caption) -> const MenuItemView* {
            for (const MenuItemView& v : menu_)
                if (lower(v.caption) == lower(caption)) return &v;
            return nullptr;
        };
        // The full text is tried as a caption first, so an item whose caption itself ends in "up"
        // or "down" can still be named; only then is a last word of "up" or "down" read as
        // choosing the item's second or first button.
        const MenuItemView* item = find(rest);
        bool second = false;
        if (!item) {
            const size_t sp = rest.rfind(' ');
            const std::string last = sp == std::string::npos ? "" : rest.substr(sp + 1);
            if (last == "up" || last == "down") {
                item = find(rest.substr(0, sp));
                second = last == "up";
            }
        }
        // "up" on an item without a second button is rejected, not sent to the first.
        if (!item || (second && item->second.empty())) return bad("select CAPTION [up|down] naming an item of the open menu");
        const Rect& r = second ? item->second : item->first;
        InputEvent e;
        e.kind = InputEvent::Kind::Touch;
        e.x = (r.left + r.right) / 2;
        e.y = (r.top + r.bottom) / 2;
        e.pressed = true;
        dev_->input.push(e);
        // With a hold, only the press is pushed now; the release waits ceil(hold_ms / TICK_MS)
        // ticks in pending_. "hold 0" queues zero ticks, so the release goes out on the next feed.
        if (hold_ms >= 0) {
            // The release follows the hold (a touch let go at x << 16 | y).
            pending_.emplace_back(Pending::Ticks, static_cast<uint32_t>((hold_ms + TICK_MS - 1) / TICK_MS));
            pending_.emplace_back(Pending::TouchRelease, static_cast<uint32_t>(e.x) << 16 | static_cast<uint32_t>(e.y & 0xFFFF));
            return false;
        }
        e.pressed = false;
        dev_->input.push(e);
        return false;
    }
    if (cmd == "wait") {
        long ms;
        if (!(in >> ms) || ms < 0) return bad("wait MS (milliseconds, 0 or more)");
        // Rounded up, so any wait of 1 ms or more spends at least one tick and "wait 0" spends
        // none.
        wait_ticks_ = (ms + TICK_MS - 1) / TICK_MS;
        return true;
    }
    // Taken as the line is read, showing the screen as it stands after the input fed so far has
    // been processed.
    if (cmd == "screenshot") {
        std::string path;
        std::getline(in, path);
        path.erase(0, path.find_first_not_of(' '));
        if (path.empty()) return bad("screenshot PNG (a file name)");
        if (!screenshot(path)) std::cerr << "screenshot: could not write " << path << "\n";
        return true;
    }
    // Pushes no event but starts the test directly; while it runs, device_idle_for_input is false,
    // so pump only ticks.
    if (cmd == "random") {
        long n;
        if (!(in >> n) || n <= 0) return bad("random N (a number of keys, 1 or more)");
        dev_->keys->start_random_test(n);
        return false;
    }
    if (cmd == "type") {
        // Characters typed into the vocabulary view at its caret (the end of its text).
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (rest.empty()) return bad("type TEXT (characters typed into the vocabulary view)");
        for (unsigned char c : utf8_to_cp1252(rest)) pending_.emplace_back(Pending::ViewKey, c);
        return true;
    }
    if (cmd == "viewkey") {
        static const std::pair<const char*, uint32_t> kKeys[] = {{"Enter", '\n'},  {"Tab", '\t'},  {"Backspace", kViewBackspace},
                                                                 {"F6", kViewF6}, {"F7", kViewF7}, {"Esc", kViewEsc}};
        std::string name;
        in >> name;
        for (const auto& [n, k] : kKeys)
            if (name == n) {
                pending_.emplace_back(Pending::ViewKey, k);
                return true;
            }
        return bad("viewkey KEY (Enter, Tab, Backspace, F6, F7 or Esc)");
    }
    // Prints the view at once, without waiting for the device.
    if (cmd == "view") {
        print_view();
        return true;
    }
    if (cmd == "save") {
        // File -> Save of the view: the Save dialog's file type (1 to 5, the
        // second preselected) and a file from a "file" line given before.
        int filter = 2;
        std::string n;
        if (in >> n) {
            if (n.size() != 1 || n[0] < '1' || n[0] > '5') return bad("save [N] (the file type: 1 to 5)");
            filter = n[0] - '0';
        }
        save_view(filter);
        return true;
    }
    // The Quit event is pushed by feed_next, after any unused answers are warned about.
    if (cmd == "quit") {
        ended_ = true;
        return true;
    }
    return bad("one of touch, key, pc, choose, text, wait, screenshot, random, point, switch, report, rationale, find, findnext, pref, answer, file, rightclick, type, viewkey, view, save, quit or a # comment");
}

// Written to the output stream, so a script's transcript shows where the device refused something.
void HeadlessHost::beep_error() { out_ << "beep\n"; }

// Message boxes go to stderr and always get a positive answer: Ok for Ok and OkCancel, Yes for
// everything else.
MsgResult HeadlessHost::message_box(const std::string& title, const std::string& text, MsgButtons buttons) {
    std::cerr << "[" << cp1252_to_utf8(title) << "] " << cp1252_to_utf8(text) << "\n";
    switch (buttons) {
        case MsgButtons::Ok: case MsgButtons::OkCancel: return MsgResult::Ok;
        default: return MsgResult::Yes;
    }
}

// Each check is counted and printed, and answered Yes so the run goes on.
MsgResult HeadlessHost::report_check(const std::string& expr, const std::string& file, int line,
                                     const std::string&, const std::string&) {
    ++checks_;
    out_ << "check " << file << ":" << line << " " << expr << "\n";
    return MsgResult::Yes;
}

// The answer a "file" script line gave; with none waiting the dialog is cancelled.
std::optional<std::string> HeadlessHost::file_dialog(const FileDialogRequest& r) {
    std::cerr << "[" << cp1252_to_utf8(r.title) << "]";
    if (file_answers_.empty()) {
        std::cerr << " -> cancelled\n";
        return std::nullopt;
    }
    std::string path = file_answers_.front();
    file_answers_.pop_front();
    std::cerr << " -> " << path << "\n";
    return path;
}

// One "file" answer with several paths separated by '|', for a dialog that
// takes several files.
std::vector<std::string> HeadlessHost::file_dialog_many(const FileDialogRequest& r) {
    std::vector<std::string> paths;
    const std::optional<std::string> line = file_dialog(r);
    if (!line) return paths;
    size_t from = 0;
    for (;;) {
        const size_t bar = line->find('|', from);
        std::string p = line->substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        p.erase(0, p.find_first_not_of(' '));
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty()) paths.push_back(p);
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return paths;
}

// The answers "choose" script lines gave, in order; with none left a list is
// cancelled. Each list is shown on stderr with what was chosen; indexes past
// the list are dropped.
std::vector<int> HeadlessHost::next_choice(const std::string& title, const std::vector<std::string>& items) {
    std::cerr << "[" << cp1252_to_utf8(title) << "]";
    for (const std::string& i : items) std::cerr << " | " << cp1252_to_utf8(i);
    std::vector<int> chosen;
    if (!choose_answers_.empty()) {
        const Answer& a = choose_answers_.front();
        // The answer was queued before an earlier input line, which opened no
        // list for it: it answers this one all the same, with a warning.
        if (input_lines_fed_ > a.fed_before + 1) {
            ++stray_answers_;
            std::cerr << "\nscript line " << a.line << ": warning: this choose answer was left over by the line after it"
                      << " and answers the list \"" << cp1252_to_utf8(title) << "\" of a later line"
                      << " (answers go before the line that opens their list)\n";
        }
        // Indexes outside the list, -1 among them, are dropped: "choose 1,7" on a three-item list
        // yields {1}, and "choose -1" yields an empty result, read as cancel.
        for (int n : a.items)
            if (n >= 0 && n < int(items.size())) chosen.push_back(n);
        choose_answers_.pop_front();
    }
    std::cerr << " ->";
    for (int n : chosen) std::cerr << " " << n;
    std::cerr << "\n";
    return chosen;
}

// A key of 0 or more selects the key menu, a negative key the browser icon's. Only the first
// chosen index is acted on.
void HeadlessHost::context_menu(int key, int x, int y) {
    // The window's context menus: a key's commands, or the browser icon's.
    static const std::pair<int, int> kKeyItems[] = {{cmd::KEY_SETUP, _CXSETUP823}, {cmd::KEY_CUT, _CXCUT824},
                                                    {cmd::KEY_COPY, _CXCOPY825},   {cmd::KEY_PASTE, _CXPASTE826},
                                                    {cmd::KEY_UNDO_PASTE, _CXUNDO827}};
    static const std::pair<int, int> kIconItems[] = {{cmd::ICON_TO_CLIPBOARD, _CICLIP842},
                                                     {cmd::ICON_SAVE_BMP, _CICBMP843}};
    std::vector<std::pair<int, int>> items;
    if (key >= 0) items.assign(std::begin(kKeyItems), std::end(kKeyItems));
    else items.assign(std::begin(kIconItems), std::end(kIconItems));
    std::vector<std::string> captions;
    out_ << "context";
    for (size_t i = 0; i < items.size(); ++i) {
        captions.push_back(dev_->txt(items[i].second));
        out_ << (i ? "|" : " ") << cp1252_to_utf8(captions.back());
    }
    out_ << "\n";
    const std::vector<int> chosen = next_choice(key >= 0 ? "key context menu" : "icon context menu", captions);
    if (chosen.empty()) return;
    InputEvent e;
    e.code = static_cast<uint32_t>(items[size_t(chosen.front())].first);
    // Icon commands carry the position they were asked at, so the device can tell which icon was
    // meant.
    if (key < 0) {
        e.kind = InputEvent::Kind::IconCommand;
        e.x = x;
        e.y = y;
        dev_->input.push(e);
        return;
    }
    // Without the device's key-command seam, nothing is pushed, as the window shows these items
    // greyed.
    if (!dev_->seams.key_context_command) return;  // the window greys them
    e.kind = InputEvent::Kind::Command;
    e.key = key;
    dev_->input.push(e);
    // The event is reset so the PC key does not carry the command's code or key.
    e = InputEvent{};
    e.kind = InputEvent::Kind::PcKey;
    e.code = PC_CMD_KEY_CONTEXT;
    dev_->input.push(e);
}

// The image is kept as the clipboard, only its size is printed, and the copy always reports
// success.
bool HeadlessHost::copy_image(const QImage& image) {
    clipboard_ = image;
    out_ << "clipboard image " << image.width() << " " << image.height() << "\n";
    return true;
}

int HeadlessHost::choose_item(const std::string& title, const std::vector<std::string>& items) {
    const std::vector<int> chosen = next_choice(title, items);
    return chosen.empty() ? -1 : chosen.front();
}

// Sorted and without repeats: "choose 2,0,2" gives {0, 2}.
std::vector<int> HeadlessHost::choose_items(const std::string& title, const std::vector<std::string>& items) {
    std::vector<int> chosen = next_choice(title, items);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

// Before the device and its timers exist, this is start_ itself.
std::chrono::system_clock::time_point HeadlessHost::now() {
    long ticks = dev_ && dev_->timers ? dev_->timers->ticks() : 0;
    return start_ + std::chrono::milliseconds(ticks * TICK_MS);
}

// A device supplied from outside is used when set; otherwise a silent one is made on first use and
// kept for the host's lifetime.
AudioDevice& HeadlessHost::audio() {
    if (audio_) return *audio_;
    // Scripts run on virtual time: speech is consumed at once, in silence.
    if (!own_audio_) own_audio_ = std::make_unique<SilentAudio>(0.0);
    return *own_audio_;
}

void HeadlessHost::on_output(const char* kind, const std::string& text) {
    out_ << "output " << kind << " " << cp1252_to_utf8(text) << "\n";
}

void HeadlessHost::on_speak(const std::string& file) { out_ << "speak " << file << "\n"; }

// The first line of the first text run is printed, with pictures skipped, so a report beginning
// with pictures still shows its title. The document is copied, and find position, forced word
// marks and any pending word are reset so nothing from the previous report carries over.
bool HeadlessHost::show_document(const Document& doc, int command) {
    // The report's first line and how many key pictures it holds.
    std::string first;
    for (const DocRun& r : doc.runs) {
        if (r.picture >= 0) continue;
        first = r.text.substr(0, r.text.find_first_of("\r\n"));
        break;
    }
    out_ << "report " << command << " " << cp1252_to_utf8(first) << " (" << doc.pictures.size() << " pictures)\n";
    shown_ = std::make_unique<Document>(doc);
    shown_command_ = command;
    find_from_ = 0;
    forced_start_ = forced_end_ = -1;
    wwi_awaiting_ = false;
    wwi_word_.reset();
    return true;
}

// ---- the vocabulary view ----------------------------------------------------------------

namespace {
// The view's text: pictures as one object character each, as the window's view has them.
QString view_text(const Document& d) {
    QString out;
    for (const DocRun& r : d.runs) {
        if (r.picture >= 0) out += QChar::ObjectReplacementCharacter;
        else out += QString::fromStdString(cp1252_to_utf8(r.text)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    return out;
}
}  // namespace

// find and findnext run the same search from find_from_; find has already set it to 0. A match
// moves find_from_ to its end, so the next findnext finds the following match; a miss leaves it
// unchanged.
void HeadlessHost::find_in_view(bool next) {
    if (!shown_ || find_text_.empty()) {
        beep_error();
        return;
    }
    QTextDocument doc(view_text(*shown_));
    const QTextCursor c = lt::find_in_view(doc, find_from_, QString::fromStdString(cp1252_to_utf8(find_text_)), find_word_, find_case_);
    (void)next;
    if (c.isNull()) {
        // As the window's dialog: the message, and the search stays where it was.
        if (dev_) message_box(dev_->txt(_VDTITLE979), dev_->txt(_SRCHNF918), MsgButtons::Ok);
        out_ << "found nothing\n";
        return;
    }
    out_ << "found " << c.selectionStart() << "\n";
    find_from_ = c.selectionEnd();
}

// Gives the index once; later calls get -1 until a new rationale line sets it.
int HeadlessHost::take_view_picture() {
    const int n = view_picture_;
    view_picture_ = -1;
    return n;
}

bool HeadlessHost::view_document(Document& out) {
    if (!shown_) return false;
    out = *shown_;
    // Runs before body_start are removed; the min keeps a body_start past the end from erasing
    // beyond the runs, leaving an empty body.
    out.runs.erase(out.runs.begin(), out.runs.begin() + std::ptrdiff_t(std::min(out.body_start, out.runs.size())));
    out.body_start = 0;
    return true;
}

// Items show their key counts so a transcript tells the choices apart.
int HeadlessHost::choose_pictures(PictureChoice& c) {
    std::vector<std::string> items;
    for (const PictureChoice::Item& i : c.items) items.push_back(i.text + " (" + std::to_string(i.keys.size()) + " keys)");
    // "choose -2" is the dialog's other button ("No Key").
    if (!choose_answers_.empty() && choose_answers_.front().items == std::vector<int>{-2} && !c.other_button.empty()) {
        std::cerr << "[" << cp1252_to_utf8(c.title) << "] -> " << cp1252_to_utf8(c.other_button) << "\n";
        choose_answers_.pop_front();
        return CHOICE_OTHER;
    }
    const std::vector<int> chosen = next_choice(c.title, items);
    return chosen.empty() ? CHOICE_CANCELLED : chosen.front();
}

std::optional<std::string> HeadlessHost::edit_rationale(const PictureChoice& icon, const std::string& text) {
    std::cerr << "[" << cp1252_to_utf8(icon.title) << "] " << cp1252_to_utf8(icon.prompt) << cp1252_to_utf8(text);
    if (text_answers_.empty()) {
        std::cerr << " -> cancelled\n";
        return std::nullopt;
    }
    std::string a = text_answers_.front();
    text_answers_.pop_front();
    std::cerr << " -> " << cp1252_to_utf8(a) << "\n";
    return a;
}

// Returns -1 when no file is given, 0 when nothing could be written and otherwise the page count.
// The pages go first to a file named after the process id and replace the target only after
// painting produced pages, so a failed print leaves no partial PDF at the chosen path.
int HeadlessHost::print(const PrintJob& job, std::string* error) {
    // No printer here: the pages go to the PDF file a "file" line names.
    FileDialogRequest r;
    r.save = true;
    r.title = job.title;
    r.filter = "PDF (*.pdf)";
    const auto path = file_dialog(r);
    if (!path) return -1;
    const std::string tmp = *path + ".tmp" + std::to_string(::getpid());
    int pages = 0;
    {
        QPdfWriter pdf(QString::fromStdString(tmp));
        pdf.setResolution(300);
        pdf.setPageLayout(QPageLayout(locale_page_size(), job.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                      QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
        pdf.setTitle(QString::fromStdString(cp1252_to_utf8(job.title)));
        pdf.setCreator(QStringLiteral("lumentalker"));
        pages = job.paint ? job.paint(pdf) : 0;
    }
    std::error_code ec;
    if (pages > 0) std::filesystem::rename(tmp, *path, ec);
    if (pages <= 0 || ec) {
        std::filesystem::remove(tmp, ec);
        if (error) *error = "cannot write " + *path;
        return 0;
    }
    out_ << "printed " << *path << " " << pages << (pages == 1 ? " page\n" : " pages\n");
    return pages;
}

// Without a choose answer, the list is still shown as cancelled and the book is not made.
bool HeadlessHost::board_book_setup(BookRequest& r) {
    // The boards from a "choose N,M" answer; the options from "pref" lines.
    if (choose_answers_.empty()) {
        next_choice("Print Board Book", r.items);
        return false;
    }
    r.chosen = choose_items("Print Board Book", r.items);
    r.options.colours = preference("BookKeyColours") != 0;
    const int labels = preference("BookLabels");
    // 0 puts labels on the key, 1 above it, and any other value below it.
    r.options.labels = labels == 0 ? BoardOptions::OnKey : labels == 1 ? BoardOptions::Above : BoardOptions::Below;
    r.options.hidden_keys = preference("BookHiddenKeys") != 0;
    r.options.empty_cells = preference("BookEmptyCells") != 0;
    return true;
}

// A value from a "pref" line wins, then the default, then 0.
int HeadlessHost::preference(const std::string& name) const {
    if (auto it = prefs_.find(name); it != prefs_.end()) return it->second;
    return preference_default(name).value_or(0);
}

void HeadlessHost::store_preference(const std::string& name, int value) { prefs_[name] = value; }

ReportSettings HeadlessHost::report_settings() {
    ReportSettings r;
    r.show_labels = preference("ShowLabels") != 0;
    // The size index is clamped to 0 to WWI_SIZES - 1, so any stored value gives a valid size.
    r.size_index = std::clamp(preference("IconDisplaySize"), 0, WWI_SIZES - 1);
    r.one_size = preference("DrawAllIconsOneSizeinWwI") != 0;
    return r;
}

bool HeadlessHost::wwi_setup(WwiSettings& s) {
    // The settings of the preferences; the set-up dialog is answered OK.
    s.instructions = preference("ShowInstructions") != 0;
    s.key_background = preference("ShowKeyBGinWwI") != 0;
    s.icons_only = preference("ShowIconsOnlyinWwI") != 0;
    s.core_only = preference("ShowCoreOnlyinWwI") != 0;
    s.sequence_choices = preference("ShowSequenceChoices") != 0;
    s.phrases = preference("ShowPhrasesinWwI") != 0;
    s.one_size = preference("DrawAllIconsOneSizeinWwI") != 0;
    s.size_index = std::clamp(preference("IconDisplaySize"), 0, WWI_SIZES - 1);
    s.show_setup = preference("WWISetUpDialog") != 0;
    return true;
}

// ---- Write with Icons and the view's text ----------------------------------------------

bool HeadlessHost::type_in_view(uint32_t key) {
    if (!dev_ || !shown_) {
        std::cerr << "script line " << line_no_ << ": no report is shown to type into\n";
        return false;
    }
    if (wwi_awaiting_) {
        // The last word had no answer: its character stays as typed.
        wwi_awaiting_ = false;
        wwi_apply(*shown_, WwiWrite{}, wwi_typed_);
    }
    const bool wwi = shown_command_ == cmd::WRITE_WITH_ICONS;
    if (!wwi && shown_->read_only) {
        std::cerr << "script line " << line_no_ << ": the report shown is read-only\n";
        return false;
    }
    // Positions for F6 and F7 are the length of the text before the caret.
    const int pos = int(wwi_text_before(*shown_).size());
    switch (key) {
        case kViewBackspace: wwi_backspace(*shown_); return false;
        // F6 starts a new forced word and drops any old end; F7 ends it; Esc clears both even
        // outside Write with Icons.
        case kViewF6: if (wwi) forced_start_ = pos, forced_end_ = -1; return false;
        case kViewF7: if (wwi) forced_end_ = pos; return false;
        case kViewEsc: forced_start_ = forced_end_ = -1; return false;
        default: break;
    }
    const char c = static_cast<char>(key);
    // Outside Write with Icons, or for a character that does not end a word, the character is
    // inserted directly.
    if (!wwi || !WriteWithIcons::ends_word(c)) {
        wwi_apply(*shown_, WwiWrite{}, c);
        return false;
    }
    // As the window's view: the word goes to the device, the character waits for its answer.
    WwiPending p;
    p.before = wwi_text_before(*shown_);
    p.typed = c;
    p.forced_start = forced_start_;
    p.forced_end = forced_end_;
    // Forced marks are handed over with the word and cleared only when both ends were set, so an
    // F6 alone stays for the next word.
    if (forced_start_ >= 0 && forced_end_ >= 0) forced_start_ = forced_end_ = -1;
    wwi_word_ = p;
    wwi_typed_ = c;
    wwi_awaiting_ = true;
    InputEvent e;
    e.kind = InputEvent::Kind::PcKey;
    e.code = PC_CMD_WWI_WORD;
    dev_->input.push(e);
    return true;
}

// Gives the pending word once; a second call returns nothing.
std::optional<WwiPending> HeadlessHost::take_wwi_word() {
    auto w = wwi_word_;
    wwi_word_.reset();
    return w;
}

// Ignored unless a word is waiting. The held character is applied with the answer in either case,
// but only a written answer is printed.
void HeadlessHost::wwi_answer(const WwiWrite& w) {
    if (!shown_ || !wwi_awaiting_) return;
    wwi_awaiting_ = false;
    wwi_apply(*shown_, w, wwi_typed_);
    if (!w.wrote) return;
    std::string text;
    for (const DocRun& r : w.material.runs)
        if (r.picture < 0) text += r.text;
    // The word or phrase without the blanks around it and the typed character.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    // The typed character and the blanks around the word are stripped: " hello " with a typed
    // space prints "hello".
    if (!text.empty() && text.back() == wwi_typed_) text.pop_back();
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    out_ << "wrote " << w.material.pictures.size() << " " << cp1252_to_utf8(text) << "\n";
}

void HeadlessHost::print_view() {
    Document body;
    if (!view_document(body)) {
        std::cerr << "script line " << line_no_ << ": no report is shown\n";
        return;
    }
    // Pictures as their descriptions, line breaks as \n.
    std::string text;
    for (const DocRun& r : body.runs) {
        if (r.picture >= 0) {
            text += body.pictures[size_t(r.picture)].alt;
            continue;
        }
        for (size_t i = 0; i < r.text.size(); ++i) {
            // A CRLF pair counts as one break, so "a\r\nb" prints as "a\nb" with a literal
            // backslash.
            if (r.text[i] == '\r' && i + 1 < r.text.size() && r.text[i + 1] == '\n') continue;
            if (r.text[i] == '\r' || r.text[i] == '\n') text += "\\n";
            else text += r.text[i];
        }
    }
    out_ << "view " << cp1252_to_utf8(text) << "\n";
}

void HeadlessHost::save_view(int filter) {
    Document body;
    if (!dev_ || !view_document(body)) {
        std::cerr << "script line " << line_no_ << ": no report is shown to save\n";
        return;
    }
    // The window's Save dialog: its file types in order, the chosen one, a file.
    const std::string types[] = {std::string(dev_->txt(_TXTFILES750)) + " (*.TXT)", std::string(dev_->txt(_RTFFILE872)) + "(*.RTF)",
                                 std::string(dev_->txt(_RTFNOOB873)) + "(*.RTF)", std::string(dev_->txt(_TEXTIZ874)) + " (*.TXT)",
                                 "PDF (*.pdf)"};
    FileDialogRequest r;
    r.save = true;
    r.title = dev_->txt(_SAVESEL876);
    r.filter = types[filter - 1];
    std::cerr << "[" << cp1252_to_utf8(r.title) << "] file type " << filter << ": " << cp1252_to_utf8(r.filter) << "\n";
    std::optional<std::string> path = file_dialog(r);
    if (!path) return;
    static const char* const kExt[] = {".txt", ".rtf", ".rtf", ".txt", ".pdf"};
    // An extension is added only when the name has none: "out" with type 2 becomes "out.rtf".
    if (std::filesystem::path(*path).extension().empty()) *path += kExt[filter - 1];
    std::string error;
    if (!save_document(body, *path, SaveFormat(filter), &error)) {
        message_box(dev_->txt(_VDTITLE979),
                    fill_text(dev_->txt(_SAVEERR877), {std::to_string(errno)}) + "\n" + utf8_to_cp1252(error), MsgButtons::Ok);
        return;
    }
    out_ << "saved " << *path << "\n";
}

std::optional<std::string> HeadlessHost::ask_text(const std::string& title, const std::string& prompt) {
    std::cerr << "[" << cp1252_to_utf8(title) << "] " << cp1252_to_utf8(prompt);
    if (text_answers_.empty()) {
        std::cerr << " -> cancelled\n";
        return std::nullopt;
    }
    std::string a = text_answers_.front();
    text_answers_.pop_front();
    std::cerr << " -> " << cp1252_to_utf8(a) << "\n";
    return a;
}

void HeadlessHost::on_scan(int row, int col, int rows, int cols) {
    out_ << "scan " << row << " " << col << " " << rows << " " << cols << "\n";
}

// Line breaks become spaces so each notice stays on one output line.
void HeadlessHost::on_notice(const std::string& text) {
    std::string t = cp1252_to_utf8(text);
    for (char& c : t)
        if (c == '\n' || c == '\r') c = ' ';
    out_ << "notice " << t << "\n";
}

void HeadlessHost::on_random_test_end(long keys, long selections, long outputs) {
    out_ << "random " << keys << " keys " << selections << " selections " << outputs << " outputs\n";
}

// Called once at the end of the script; each leftover answer is counted and named by its script
// line.
void HeadlessHost::warn_unused_answers() {
    for (const Answer& a : choose_answers_) {
        ++stray_answers_;
        std::cerr << "script line " << a.line << ": warning: no list took this choose answer"
                  << " (answers go before the line that opens their list)\n";
    }
    choose_answers_.clear();
}
// Captions are kept in UTF-8 to compare with the script's UTF-8 text in select. An empty list
// clears menu_, so select finds nothing until the next menu is shown.
void HeadlessHost::on_menu(const std::vector<MenuItemView>& items) {
    menu_.clear();
    if (items.empty()) return;  // the last menu closed
    out_ << "menu ";
    for (size_t i = 0; i < items.size(); ++i) {
        MenuItemView v = items[i];
        v.caption = cp1252_to_utf8(v.caption);
        out_ << (i ? "|" : "") << v.caption;
        menu_.push_back(std::move(v));
    }
    out_ << "\n";
}

void HeadlessHost::on_menu_value(const std::string& caption, const std::string& text) {
    out_ << "value " << cp1252_to_utf8(caption) << " " << cp1252_to_utf8(text) << "\n";
}

void HeadlessHost::on_box(const std::string& text) { out_ << "box " << cp1252_to_utf8(text) << "\n"; }

void HeadlessHost::on_help_page(const std::vector<std::string>& lines) {
    out_ << "help";
    for (size_t i = 0; i < lines.size(); ++i) out_ << (i ? "|" : " ") << cp1252_to_utf8(lines[i]);
    out_ << "\n";
}

// True only when the device could hand over its screen and the PNG was written.
bool HeadlessHost::screenshot(const std::string& path) {
    if (!dev_ || !dev_->seams.with_screen) return false;
    bool ok = false;
    dev_->seams.with_screen([&](const QImage& img) { ok = img.save(QString::fromStdString(path), "PNG"); });
    return ok;
}

}  // namespace lt
