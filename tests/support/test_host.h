// A minimal host for unit tests: nothing blocks, beeps and failed checks are
// counted, message boxes answer from a script of results.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/input_queue.h"
#include "core/keys.h"
#include "speech/capture_audio.h"

namespace lt::test {

class TestHost : public Host {
public:
    void pump(bool block) override {
        ++pumps;
        if (on_pump) on_pump(block);
    }
    void wake() override { ++wakes; }
    void invalidate(const Rect& r) override { invalidated.push_back(r); }
    void beep_error() override { ++error_beeps; }
    void beep_click() override { ++click_beeps; }
    MsgResult message_box(const std::string& title, const std::string& text, MsgButtons) override {
        boxes.push_back(title + "|" + text);
        if (answers.empty()) return MsgResult::Yes;
        MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    MsgResult report_check(const std::string& expr, const std::string& file, int line, const std::string&,
                           const std::string&) override {
        checks.push_back(file + ":" + std::to_string(line) + " " + expr);
        return MsgResult::Yes;
    }
    std::optional<std::string> file_dialog(const FileDialogRequest& r) override {
        dialogs.push_back(r);
        return dialog_answer;
    }
    // A dialog for several files takes the next of `file_lists` (none left:
    // the one-file answer).
    std::vector<std::string> file_dialog_many(const FileDialogRequest& r) override {
        if (file_lists.empty()) return Host::file_dialog_many(r);
        dialogs.push_back(r);
        std::vector<std::string> v = file_lists.front();
        file_lists.pop_front();
        return v;
    }
    int choose_item(const std::string& title, const std::vector<std::string>& items) override {
        choices.push_back(title);
        if (choice_answers.empty()) return -1;
        int r = choice_answers.front();
        choice_answers.pop_front();
        return r < int(items.size()) ? r : -1;
    }
    std::vector<int> choose_items(const std::string& title, const std::vector<std::string>&) override {
        choices.push_back(title);
        if (choice_sets.empty()) return {};
        std::vector<int> r = choice_sets.front();
        choice_sets.pop_front();
        return r;
    }
    std::chrono::system_clock::time_point now() override { return clock; }
    AudioDevice& audio() override { return *audio_device; }
    bool drives_timers() const override { return true; }
    void on_output(const char* kind, const std::string& text) override {
        outputs.push_back(std::string(kind) + " " + text);
    }
    void on_speak(const std::string& file) override { speaks.push_back(file); }
    void on_attach(InputQueue& q) override { input = &q; }
    // A device message box is answered at once from `answers` (Yes and Ok
    // press Enter, No and Cancel Esc; none left: Enter).
    void on_box(const std::string& text) override {
        boxes.push_back("|" + text);
        MsgResult r = MsgResult::Yes;
        if (!answers.empty()) {
            r = answers.front();
            answers.pop_front();
        }
        if (!input) return;
        InputEvent e;
        e.kind = InputEvent::Kind::PcKey;
        e.code = (r == MsgResult::Yes || r == MsgResult::Ok) ? PC_ENTER : PC_ESC;
        input->push(e);
    }
    void on_menu(const std::vector<MenuItemView>& items) override {
        menu_items = items;
        if (items.empty()) return;  // the last menu closed
        std::string line;
        for (const MenuItemView& v : items) line += (line.empty() ? "" : "|") + v.caption;
        menus.push_back(line);
    }
    // While a device menu waits, the next of `selects` is touched: a caption
    // (any case), or a caption and " up" for a two-button item's second
    // button. With none left the menu is cancelled (Esc).
    void on_waiting(bool top_level) override {
        if (top_level || menu_items.empty() || !input || !input->empty()) return;
        InputEvent e;
        if (selects.empty()) {
            e.kind = InputEvent::Kind::PcKey;
            e.code = PC_ESC;
            input->push(e);
            return;
        }
        std::string want = selects.front();
        selects.pop_front();
        auto lower = [](std::string s) {
            for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        bool second = false;
        if (want.size() > 3 && want.compare(want.size() - 3, 3, " up") == 0 &&
            std::none_of(menu_items.begin(), menu_items.end(),
                         [&](const MenuItemView& v) { return lower(v.caption) == lower(want); })) {
            want.resize(want.size() - 3);
            second = true;
        }
        for (const MenuItemView& v : menu_items) {
            if (lower(v.caption) != lower(want)) continue;
            const Rect& r = second ? v.second : v.first;
            e.kind = InputEvent::Kind::Touch;
            e.x = (r.left + r.right) / 2;
            e.y = (r.top + r.bottom) / 2;
            e.pressed = true;
            input->push(e);
            e.pressed = false;
            input->push(e);
            return;
        }
        select_misses.push_back(want);
        e.kind = InputEvent::Kind::PcKey;
        e.code = PC_ESC;
        input->push(e);
    }
    InputQueue* input = nullptr;
    std::vector<MenuItemView> menu_items;   // the open menu (empty: none)
    std::vector<std::string> menus;         // every menu drawn: its captions joined by "|"
    std::deque<std::string> selects;        // items to touch, in order
    std::vector<std::string> select_misses; // selects that named no item of the menu

    int pumps = 0, error_beeps = 0, click_beeps = 0;
    std::atomic<int> wakes{0};  // the playback thread wakes the host
    // Runs inside every pump: a test posts input or changes the world here.
    std::function<void(bool block)> on_pump;
    std::vector<Rect> invalidated;
    std::vector<std::string> boxes, checks, outputs, speaks;
    std::deque<MsgResult> answers;
    std::optional<std::string> dialog_answer;
    std::deque<std::vector<std::string>> file_lists;
    std::deque<int> choice_answers;   // choose_item answers in order; -1 when none is left
    std::deque<std::vector<int>> choice_sets;  // choose_items answers in order; none left: nothing chosen
    std::vector<std::string> choices; // titles of the lists shown
    std::vector<FileDialogRequest> dialogs;  // every file dialog asked for
    std::chrono::system_clock::time_point clock{std::chrono::seconds(1'800'000'000)};
    // The sound device: by default a capturing device that plays at once and
    // keeps every sample; a test may point this elsewhere.
    std::unique_ptr<CaptureAudio> capture = std::make_unique<CaptureAudio>();
    AudioDevice* audio_device = capture.get();
};

}  // namespace lt::test
