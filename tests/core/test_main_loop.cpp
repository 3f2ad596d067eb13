#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include <QImage>

#include "core/buffers.h"
#include "datalog/datalog.h"
#include "menus/settings_files.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "support/headless_device.h"
#include "support/test_host.h"

using namespace lt;

namespace {

// A page-mode device whose page locations hold the messages of `pages`.
struct LoopTest : ::testing::Test {
    test::HeadlessDevice hd;
    Device& dev = *hd.dev;
    std::map<int, std::string> page;  // key code -> message
    std::map<int, bool> recorded;     // key code -> record flag
    // (kind, text) of every output the usage log holds (its page-change
    // control entries left out), read back from the device's log.
    std::vector<std::pair<std::string, std::string>> logged() const {
        std::vector<std::pair<std::string, std::string>> v;
        for (const LogLine& l : DataLog::parse(dev.log->body()))
            if (l.kind != "CTL") v.emplace_back(l.kind, l.text);
        return v;
    }
    std::vector<std::string> functions;  // "number params text"
    std::vector<std::string> spoken;

    LoopTest() {
        // Logging on from the start: the globals file the start reads says so.
        dev.globals.DataLogging.Set(1);
        dev.settings->save_globals(true);
        dev.status.SpCom.Set(1);
        dev.status.Beeps.Set(0);
        Seams& s = dev.seams;
        s.page_message = [this](int code, unsigned char** msg, int* flag) {
            auto it = page.find(code);
            if (it == page.end()) return 0;
            *msg = dev.buffers->buffer_get(100, it->second.size() + 1);
            std::memcpy(*msg, it->second.data(), it->second.size());
            *flag = recorded[code];
            return static_cast<int>(it->second.size());
        };
        // A window wide enough that the refresh never wraps (its own test below).
        s.message_text_width = [](const std::string&) { return 0; };
        s.run_function = [this](int n, int) {
            const Selection& sel = dev.loop->sel;
            functions.push_back(std::to_string(n) + " " + std::to_string(sel.params[0]) + " " +
                                std::to_string(sel.params[1]) + " " + sel.text);
            if (n == 57) dev.loop->delete_last_selection();
        };
        s.speak_message = [this](const unsigned char* k, int len, int type) {
            spoken.push_back(std::string(1, char(type)) + std::to_string(len) + ":" + std::to_string(k[2]));
        };
    }
    std::vector<std::string> run(const std::string& script) { return hd.run(script); }
};

std::string msg(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST_F(LoopTest, PageLocationsOutputToWindowLogAndHost) {
    page[0] = "Hello ";
    page[1] = "world";
    recorded[1] = true;
    auto lines = run("key 0\nkey 1\nkey 2\n");
    EXPECT_EQ(dev.loop->window_text(), "Hello world");
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[1], (std::pair<std::string, std::string>{"PAG", "world"}));
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0], "P3:1");  // page, 3 key bytes, key code 1
    // key 2 is empty: an error beep, nothing output.
    std::vector<std::string> want = {"output PAG Hello ", "output PAG world", "beep"};
    EXPECT_EQ(lines, want);
}

TEST_F(LoopTest, ShutdownDuringOutputLeavesNothingHeld) {
    // Function 200 waits for a key in the middle of the output; the script
    // ends there, so the shutdown unwinds through the output.
    dev.seams.run_function = [this](int n, int) {
        functions.push_back(std::to_string(n));
        if (n == 200) dev.keys->get_key(0);
    };
    page[0] = "a" + msg({0xA4, 200}) + "b";
    page[1] = "c";
    run("key 0\n");
    EXPECT_EQ(dev.quit, 1);
    EXPECT_EQ(functions, std::vector<std::string>{"200"});
    EXPECT_FALSE(dev.loop->outputting());
    EXPECT_EQ(dev.buffers->in_use(), 0);
    // The device takes up again where it was.
    EXPECT_EQ(run("key 1\n"), std::vector<std::string>{"output PAG c"});
    EXPECT_EQ(dev.loop->window_text(), "ac");
    EXPECT_EQ(dev.buffers->in_use(), 0);
}

TEST_F(LoopTest, MessageWindowKeepsAtMost239CharactersDroppingSixteenAtATime) {
    page[0] = std::string(200, 'a');
    page[1] = std::string(50, 'b');
    run("key 0\nkey 1\n");
    const std::string& w = dev.loop->window_text();
    // 250 characters: the first 16 dropped once (234 left).
    EXPECT_EQ(w.size(), 234u);
    EXPECT_EQ(w, std::string(184, 'a') + std::string(50, 'b'));
    EXPECT_EQ(dev.loop->last.undo_mark, 200 - 16);
}

TEST_F(LoopTest, CrLfIsLoggedAsSpacesOnOneLine) {
    page[0] = "one\r\ntwo\rthree\n";
    run("key 0\n");
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].second, "one  two three ");
    EXPECT_EQ(dev.loop->window_text(), "one\r\ntwo\rthree\n");
}

TEST_F(LoopTest, FunctionCodesInsideMessagesRunWithParametersAndText) {
    page[0] = "a" + msg({0xA4, 58}) + "b" + msg({0xA5, 33, 7}) + msg({0xA6, 34, 1, 2}) +
              msg({0xA4, 140}) + "(Food)" + "c";
    // A lone two-byte function at a location runs instead of being output.
    page[1] = msg({0xA4, 149});
    auto lines = run("key 0\nkey 1\n");
    std::vector<std::string> want = {"58 0 0 ", "33 7 0 ", "34 1 2 ", "140 0 0 Food", "149 0 0 "};
    EXPECT_EQ(functions, want);
    EXPECT_EQ(dev.loop->window_text(), "abc");
    EXPECT_EQ(logged().at(0).second, "abc");
}

TEST_F(LoopTest, MalformedFunctionCodeIsAReportedCheck) {
    page[0] = "x" + msg({0xA4}) ;  // a code byte at the very end has no number
    auto lines = run("key 0\n");
    EXPECT_EQ(dev.failed_checks, 1);
    EXPECT_EQ(dev.loop->window_text(), "x");
}

TEST_F(LoopTest, UserKeysOutputTheirMessageCutTo37Characters) {
    std::string long_msg(40, 'u');
    dev.seams.user_key_message = [&](int which) { return which == 1 ? long_msg : std::string(); };
    auto lines = run("key 209\nkey 210\n");
    EXPECT_EQ(dev.loop->window_text(), std::string(37, 'u'));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "output ??? " + std::string(37, 'u'));
}

TEST_F(LoopTest, DeleteLastSelectionTakesBackThePageText) {
    page[0] = "I want ";
    page[1] = "juice";
    page[2] = msg({0xA4, 57});
    run("key 0\nkey 1\nkey 2\n");
    EXPECT_EQ(dev.loop->window_text(), "I want ");
    EXPECT_EQ(dev.loop->last.undo_mark, -1);
}

TEST_F(LoopTest, OutputFileGetsTextWithGuillemetsAsAngles) {
    dev.status.Output.Set(1);
    dev.loop->reset_switches();
    dev.loop->output_file = "VocabReview\\1\\out.txt";
    page[0] = "say \xAB" "OK\xBB";
    run("key 0\n");
    std::string got;
    ASSERT_TRUE(read_file(dev.paths.map("VocabReview\\1\\out.txt"), got));
    EXPECT_EQ(got, "say <OK>");
}

TEST_F(LoopTest, PcKeysAreDispatchedOrIgnored) {
    std::vector<int> commands;
    dev.seams.pc_command = [&](int c) { commands.push_back(c); };
    auto lines = run("pc F11\npc F5\npc F12\n");
    EXPECT_EQ(commands, (std::vector<int>{32727}));
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_EQ(functions[0].substr(0, 4), "101 ");
    // F1 opens the device's help menu.
    lines = run("pc F1\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "menu Tool and Menu Help|On-Line Manual|Lesson Plan|Cancel"),
              lines.end());
}

TEST(EditorReader, RestOfMessageThenNextSelectionWithPcKeyMapping) {
    test::HeadlessDevice hd;
    Device& dev = *hd.dev;
    dev.status.SpCom.Set(1);
    dev.seams.page_message = [&](int code, unsigned char** m, int*) {
        *m = dev.buffers->buffer_get(1, 8);
        std::memcpy(*m, "x\xA4\x35y", 4);  // x, RIGHT (53), y
        return 4;
    };
    hd.script.str("key 0\npc Backspace\npc Esc\npc q\n");
    std::vector<CharOrFunction> got;
    const int accepted[] = {53, 55, 0};
    for (int i = 0; i < 5; ++i) got.push_back(dev.loop->next_char_or_function(2, accepted));
    EXPECT_EQ(got[0].ch, 'x');
    EXPECT_EQ(got[1].function, 53);
    EXPECT_EQ(got[2].ch, 'y');
    EXPECT_EQ(got[3].function, 55);  // Backspace: DELETE-CHARACTER
    // Esc without Ctrl is Cancel (112), not listed: beep and skip; then 'q'.
    EXPECT_EQ(got[4].ch, 'q');
    EXPECT_NE(hd.out.str().find("beep"), std::string::npos);
}

TEST_F(LoopTest, RefreshBreaksOverwideWordsAndDropsLinesThatDoNotFit) {
    // 8 pixels a character, 16-pixel lines: 36 characters a line, 4 lines fit.
    dev.seams.message_text_width = [](const std::string& t) { return 8 * static_cast<int>(t.size()); };
    dev.seams.message_line_height = [] { return 16; };
    std::string drawn;
    dev.seams.draw_message_window = [&](const std::string& t, bool) { drawn = t; };
    page[0] = std::string(40, 'x');  // one word wider than the box
    run("key 0\nkey 1\n");
    EXPECT_EQ(dev.loop->window_text(), std::string(36, 'x') + "\r\n" + "xxxx");
    EXPECT_EQ(drawn, dev.loop->window_text());

    test::HeadlessDevice hd2;
    Device& d2 = *hd2.dev;
    d2.status.SpCom.Set(1);
    d2.seams.message_text_width = [](const std::string& t) { return 8 * static_cast<int>(t.size()); };
    d2.seams.message_line_height = [] { return 16; };
    d2.seams.page_message = [&](int code, unsigned char** m, int*) {
        const char* line = "one\r\ntwo\r\nthree\r\nfour\r\nfive";
        *m = d2.buffers->buffer_get(1, 64);
        std::memcpy(*m, line, std::strlen(line));
        return static_cast<int>(std::strlen(line));
    };
    hd2.run("key 0\nkey 1\n");  // the second turn refreshes before its output
    // After the first selection five lines do not fit: "one" goes.
    EXPECT_EQ(d2.loop->window_text().substr(0, 5), "two\r\n");
}

namespace lt::test {
namespace {

// A screenshot taken at the first wait shows the whole first screen, not
// the screen half drawn before the first idle step.
TEST(HeadlessStart, FirstWaitShowsTheWholeFirstScreen) {
    HeadlessDevice hd;
    const auto dir = hd.home;
    hd.run("screenshot " + (dir / "first.png").string() + "\nwait 5\nscreenshot " + (dir / "later.png").string() +
           "\nquit\n");
    QImage first((dir / "first.png").c_str()), later((dir / "later.png").c_str());
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, later);
}

}  // namespace
}  // namespace lt::test

// A whole device goes through start-up, a turn and the shutdown and is then
// destroyed: every subsystem that took a timer gives it back while the timers
// still exist (a late free is a failed check here, a use after free under the
// address sanitizer build).
TEST(DeviceLifetime, StartRunQuitAndDestroyInOneOrder) {
    test::HeadlessDevice hd;
    hd.run("key 3\nwait 200\nquit\n");
    EXPECT_TRUE(hd.dev->loop->started());
    hd.dev.reset();
    EXPECT_EQ(hd.host.failed_checks(), 0) << hd.out.str();
    EXPECT_EQ(hd.out.str().find("check "), std::string::npos) << hd.out.str();
}

// The host serves its events inside pump; device code it calls from there
// (a nested wait, a key function, the key hit test) is a failed check, and the
// same calls from the device side are not.
TEST(PumpContract, DeviceCodeEnteredFromInsideThePumpFails) {
    struct Host : test::TestHost {
        std::function<void()> handler;  // what an event handler does in the next pump
        void pump(bool) override {
            if (auto h = std::exchange(handler, nullptr)) h();
        }
    } host;
    Device dev{host, "/nonexistent"};
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"a nested wait", [&] { dev.idle_step(false); }},
        {"a key function", [&] { dev.loop->run_function(45, 1); }},
        {"the key hit test", [&] { dev.keys->key_at(10, 150); }},
    };
    for (const auto& [what, call] : calls) {
        host.checks.clear();
        call();  // from the device side: fine
        EXPECT_TRUE(host.checks.empty()) << what;
        host.handler = call;
        dev.idle_step(false);
        ASSERT_EQ(host.checks.size(), 1u) << what;
        EXPECT_NE(host.checks[0].find("pump"), std::string::npos) << what << ": " << host.checks[0];
    }
}
