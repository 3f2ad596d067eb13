// Key functions on a headless device: messages with function codes on page
// locations, what the message window, the usage log and the text output file
// receive, the keyboard state, blocked functions, the display form of
// messages, and the key clipboard.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/texts.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "screen/fonts.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/display_text.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "vocab_scenario.h"

using namespace lt;
using lt::test::VocabScenario;

namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// ---- the message grammar ------------------------------------------------------

TEST(MessageElements, LengthsOfCodesArgumentsAndMalformedCodes) {
    const std::string arg34(34, 'n'), arg35(35, 'n');
    struct Case {
        std::string msg;
        int length;     // function_element_length
        int function;   // read_element
        std::string text;
    } cases[] = {
        {"a", 0, 0, ""},
        {bytes({0xA4, 140}) + "(Food)hello", 8, 140, "Food"},
        {bytes({0xA4, 140}) + "hello", 2, 140, ""},              // no "(": two bytes
        {bytes({0xA4, 140}) + "(Food", 2, 140, ""},              // no ")": two bytes
        {bytes({0xA4, 140}) + "(" + arg34 + ")", 38, 140, arg34},  // ")" 37 bytes after the code byte
        {bytes({0xA4, 140}) + "(" + arg35 + ")", 2, 140, ""},    // one further is out of reach
        {bytes({0xA4, 44}) + "(x)", 2, 44, ""},                  // MORE-ITEMS takes no argument
        {bytes({0xA5, 8, 3}), 3, 8, ""},
        {bytes({0xA6, 65, 1, 2}), 4, 65, ""},
        {bytes({0xA6, 65, 1}), 3, 65, ""},  // cut short by the end
        {bytes({0xA4}), 1, 0, ""},          // no number
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.msg.data());
        EXPECT_EQ(function_element_length(p, c.msg.size()), c.length) << c.msg;
        const Element e = read_element(p, c.msg.size());
        EXPECT_EQ(e.function, c.length ? c.function : 0) << c.msg;
        EXPECT_EQ(std::string(e.text), c.text) << c.msg;
    }
    // A code byte followed by the terminator is malformed and does not step over it.
    const unsigned char m[] = {0xA4, 0, 'x'};
    EXPECT_EQ(function_element_length(m, 3), 1);
    EXPECT_EQ(read_element(m, 3).function, 0);
    const Element p = read_element(reinterpret_cast<const unsigned char*>("\xA6\x41\x01\x02"), 4);
    EXPECT_EQ(p.params[0], 1);
    EXPECT_EQ(p.params[1], 2);
}

TEST(MessageElements, CharacterClasses) {
    for (int c : {0, 13, 32, 176}) EXPECT_TRUE(is_word_separator(static_cast<unsigned char>(c))) << c;
    for (int c : {'\r', '!', ',', '.', ':', ';', '?'}) EXPECT_TRUE(is_sentence_punctuation(static_cast<unsigned char>(c)));
    for (int c : {0xA4, 0xA5, 0xA6}) EXPECT_EQ(kCharClass[static_cast<size_t>(c)], CC_FUNCTION);
    EXPECT_EQ(kCharClass['a'], 0);
    EXPECT_FALSE(is_word_separator('\n'));
}

// ---- scenarios on page locations ------------------------------------------------

struct FunctionTest : VocabScenario {
    KeyFunctions& fn = *dev.functions;
    int beeps(const std::vector<std::string>& out) {
        int n = 0;
        for (const auto& l : out) n += l == "beep";
        return n;
    }

    FunctionTest() {
        dev.status.SpCom.Set(0);
        load("page 5 \"Home\"\npage 6 \"Food\"\n key 0 \"soup \"\ntoolbox \"Tools\"\n");
        dev.pages->PageGo(5, true);
    }
    // Puts `message` on key 0 of the Home page and selects it.
    std::vector<std::string> say(const std::string& message) {
        dev.pages->PageSetKey(5, 0, reinterpret_cast<const unsigned char*>(message.data()),
                              static_cast<int>(message.size()), nullptr, nullptr, 0, 0);
        return run("key 0\n");
    }
    void write_home_file(const std::string& rel, const std::string& content) {
        std::filesystem::path p = hd.home / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
};

TEST_F(FunctionTest, SetPageWithAndWithoutParentheses) {
    auto out = say(bytes({0xA4, 140}) + "(Food)hello");
    EXPECT_EQ(dev.pages->current_page(), 6);
    EXPECT_EQ(window(), "hello");
    EXPECT_EQ(out, (std::vector<std::string>{"output PAG hello"}));
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(logged()[0].second, "hello");

    dev.pages->PageGo(5, true);
    out = say(bytes({0xA4, 140}) + "hello");  // an empty argument names no page
    EXPECT_EQ(dev.pages->current_page(), 5);
    EXPECT_EQ(beeps(out), 1);
    EXPECT_EQ(window(), "hellohello");
    // The argument ends with the selection: a later SET-PAGE does not see it.
    EXPECT_STREQ(dev.loop->sel.text, "");
}

TEST_F(FunctionTest, ShiftCapsLockAndCtrl) {
    const std::string shift = bytes({0xA4, 130}), ctrl = bytes({0xA4, 131}), caps = bytes({0xA4, 137});
    struct Case {
        std::string msg, window;
        int beeps;
    } cases[] = {
        {shift + "a", "A", 0},
        {shift + shift + "a", "a", 0},
        {shift + "ab", "Ab", 0},          // one character only
        {shift + "\xE9", "\xC9", 0},      // an accented Latin-1 pair
        {caps + "ab" + caps + "c", "ABc", 0},
        {caps + shift + "a", "a", 0},     // caps lock and shift: as it is
        {ctrl + "c", "\x03", 0},
        {ctrl + "@", "\xFA", 0},
        {ctrl + "1x", "x", 1},            // refused, and the control is used up
        {ctrl + shift + "a", "\x01", 0},
    };
    for (const Case& c : cases) {
        dev.status.CapsLock.Set(0);
        dev.loop->window_set("");
        auto out = say(c.msg);
        EXPECT_EQ(window(), c.window) << c.msg;
        EXPECT_EQ(beeps(out), c.beeps) << c.msg;
        EXPECT_FALSE(fn.shift()) << c.msg;
        EXPECT_FALSE(fn.ctrl()) << c.msg;
    }
}

TEST_F(FunctionTest, PromptAndOutputMarkersKeepTheirTextOutOfTheWindow) {
    say("abc" + bytes({0xA4, 123}) + "prompt" + bytes({0xA4, 123}) + "def");
    EXPECT_EQ(window(), "abcdef");
    EXPECT_EQ(logged().back().second, "abcdef");

    // The output marker's text goes to the text output file only.
    dev.loop->output_file = "VocabReview\\out.txt";
    say(bytes({0xA4, 67}));  // OUTPUT-ON
    dev.loop->window_set("");
    say("ab" + bytes({0xA4, 120}) + "serial" + bytes({0xA4, 120}) + "cd");
    EXPECT_EQ(window(), "abcd");
    std::ifstream f(hd.home / "VocabReview" / "out.txt", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, "abserialcd");
    // A marker without a closing one hides the rest.
    dev.loop->window_set("");
    say("x" + bytes({0xA4, 123}) + "never shown");
    EXPECT_EQ(window(), "x");
}

TEST_F(FunctionTest, TextAndSpeechMarkersSwitchWhatIsShown) {
    dev.status.SpeechOn.Set(1);
    say("shown " + bytes({0xA4, 117}) + "spoken only " + bytes({0xA4, 118}) + "both");
    EXPECT_EQ(window(), "shown both");
    EXPECT_EQ(logged().back().second, "shown both");
    EXPECT_EQ(dev.loop->sw_text, 1);  // reset after the message
}

TEST_F(FunctionTest, BlockedFunctionsAreSkippedAndTheRestOfTheMessageRuns) {
    write_home_file("Voc/Default/Tools.def", bytes({130, 58}));
    dev.fonts->load_tool_restrictions();
    auto out = say(bytes({0xA4, 130}) + "ab");
    EXPECT_EQ(window(), "ab");  // SHIFT did not run
    EXPECT_EQ(beeps(out), 0);    // no notice text: silently

    write_home_file("Voc/Default/Tools.txt", "Ask your teacher.\r\n\r\n");
    dev.fonts->load_tool_restrictions();
    EXPECT_EQ(dev.fonts->restriction_message(), "Ask your teacher.");
    std::vector<std::string> notices;
    fn.hooks.notice = [&](const char* t, bool on) { notices.push_back((on ? "+" : "-") + std::string(t)); };
    const long before = dev.timers->ticks();
    out = say(bytes({0xA4, 58}) + "c");
    EXPECT_EQ(window(), "abc");  // CLEAR-DISPLAY did not run
    EXPECT_EQ(beeps(out), 1);
    EXPECT_EQ(notices, (std::vector<std::string>{"+Ask your teacher.", "-Ask your teacher."}));
    EXPECT_GE(dev.timers->ticks() - before, 4000 / TICK_MS);  // shown for four seconds
    EXPECT_EQ(fn.run_function(137, 0), 137);  // not blocked: runs
    EXPECT_EQ(fn.run_function(130, 0), 0);    // blocked: 0, and silently without a selection
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(FunctionTest, DeletingAndClearingTheMessageWindow) {
    dev.loop->window_set("hello big\r\nworld");
    struct Case {
        int function;
        std::string window;
    } cases[] = {{56, "hello big\r\n"}, {55, "hello big"}, {56, "hello "}, {56, ""}};
    for (const Case& c : cases) {
        say(bytes({0xA4, c.function}));
        EXPECT_EQ(window(), c.window) << c.function;
    }
    auto out = say(bytes({0xA4, 55}));  // nothing left to delete
    EXPECT_EQ(beeps(out), 1);
    const uint8_t item[3] = {5, 0, 1};
    dev.speech->speak_message(item, 3, 'P');  // a spoken item in the history
    say("some text " + bytes({0xA4, 58}) + "new");
    EXPECT_EQ(window(), "new");
    EXPECT_TRUE(dev.speech->history().empty());  // CLEAR-DISPLAY empties it
}

TEST_F(FunctionTest, SettingsFunctions) {
    struct Case {
        int function;
        CIntSetting& setting;
        int before, after;
    } cases[] = {
        {85, dev.status.Beeps, 0, 1},       {86, dev.status.Beeps, 1, 0},      {87, dev.status.Beeps, 0, 1},
        {37, dev.status.AudPrompts, 0, 1},  {39, dev.status.AudPrompts, 1, 0}, {41, dev.status.SpeechOn, 1, 0},
        {80, dev.status.SpeechOn, 0, 1},    {36, dev.status.Volume, 20, 20},   {35, dev.status.Volume, 0, 0},
        {34, dev.status.EarVolume, 4, 5},   {67, dev.status.Output, 0, 1},     {69, dev.status.Output, 1, 0},
        {137, dev.status.CapsLock, 0, 1},
    };
    for (const Case& c : cases) {
        c.setting.Set(c.before);
        fn.run_function(c.function, 1);
        EXPECT_EQ(c.setting.value, c.after) << c.function;
    }
    dev.status.Beeps.Set(0);
    dev.status.CapsLock.Set(0);
    // With CTRL pending, OUTPUT-ON switches only this selection's serial output.
    dev.status.Output.Set(0);
    say(bytes({0xA4, 131, 0xA4, 67}) + "x");
    EXPECT_EQ(dev.status.Output, 0);
    EXPECT_FALSE(fn.ctrl());
    // The stored settings sets: SETTINGS-2 takes set 2, keeping the page and mode.
    dev.stored[1].Volume.Set(3);
    dev.stored[1].SpCom.Set(2);
    fn.run_function(74, 1);
    EXPECT_EQ(dev.status.Volume, 3);
    EXPECT_EQ(dev.status.SpCom, 0);
}

TEST_F(FunctionTest, LanguageFunctions) {
    const std::string english = dev.txt(_AUDPR1);
    fn.run_function(206, 1);
    EXPECT_EQ(dev.texts->language(), LANG_SPANISH);
    EXPECT_NE(dev.txt(_AUDPR1), english);
    fn.run_function(76, 1);
    EXPECT_EQ(dev.texts->language(), LANG_ENGLISH);
    fn.run_function(76, 1);
    EXPECT_EQ(dev.texts->language(), LANG_SPANISH);
    fn.run_function(205, 1);
    EXPECT_EQ(dev.txt(_AUDPR1), english);
    EXPECT_STREQ(KeyFunctions::function_name(140, LANG_ENGLISH), "SET-PAGE");
    EXPECT_STREQ(KeyFunctions::function_name(0, LANG_ENGLISH), "UNKNOWN");
}

TEST_F(FunctionTest, DiceRandomChoiceActivateKeyAndHelp) {
    say(bytes({0xA5, 8, 3}));
    const std::string dice = window();
    ASSERT_EQ(dice.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(dice[static_cast<size_t>(2 * i)], '1');
        EXPECT_LE(dice[static_cast<size_t>(2 * i)], '6');
        EXPECT_EQ(dice[static_cast<size_t>(2 * i + 1)], ' ');
    }

    load("page 7 \"Pets\" type 2\n key 0 \"cat \"\n key 17 \"dog \"\npage 8 \"Empty\" type 4\n");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        dev.loop->window_set("");
        say(bytes({0xA4, 6}) + "(Pets)");
        seen.insert(window());
    }
    EXPECT_EQ(seen, (std::set<std::string>{"cat ", "dog "}));
    EXPECT_EQ(beeps(say(bytes({0xA4, 6}) + "(Nobody)")), 1);
    EXPECT_EQ(beeps(say(bytes({0xA4, 6}) + "(Empty)")), 1);  // nothing to choose: no endless search

    // ACTIVATE-KEY presses key parameter - 1, which is then selected.
    dev.loop->window_set("");
    dev.pages->PageSetKey(5, 1, reinterpret_cast<const unsigned char*>("one"), 3, nullptr, nullptr, 0, 0);
    say(bytes({0xA5, 88, 2}));
    EXPECT_EQ(window(), "one");

    // WAIT-ANY-KEY holds the rest of the message until a key is pressed; the
    // key is used up.
    dev.loop->window_set("");
    dev.pages->PageSetKey(5, 0, reinterpret_cast<const unsigned char*>("a\xA4\x1C" "b"), 4, nullptr, nullptr, 0, 0);
    run("key 0\nkey 1\n");
    EXPECT_EQ(window(), "ab");

    // HELP reads the next element: a function gets its help (here no help
    // file is installed: the device says so), a character beeps.
    auto helped = say(bytes({0xA4, 22, 0xA4, 58}));
    EXPECT_NE(std::find(helped.begin(), helped.end(),
                        "box Help is not available. The help file HELP\\MANUAL.TXT cannot be opened."),
              helped.end());
    EXPECT_EQ(window(), "ab");  // CLEAR-DISPLAY was asked about, not run
    auto out = say(bytes({0xA4, 22}) + "xyz");
    EXPECT_EQ(beeps(out), 1);
    EXPECT_EQ(window(), "ab");  // the rest of the message is dropped
}

TEST_F(FunctionTest, LamMarkerTextGoesToTheLogNotTheWindow) {
    // The text after LAM-MARKER up to the next function code is a control
    // entry; a closing LAM-MARKER goes with it; the rest is output as usual.
    say(bytes({0xA4, 16}) + "lesson 3 begins" + bytes({0xA4, 16}) + "hello");
    EXPECT_EQ(window(), "hello");
    const std::string& body = dev.log->body();
    EXPECT_NE(body.find(" CTL \"lesson 3 begins\"\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find(" PAG \"hello\"\r\n"), std::string::npos) << body;
    EXPECT_LT(body.find("lesson 3"), body.find("hello"));
    // With logging off the marked text is still kept off the window.
    dev.globals.DataLogging.Set(0);
    dev.loop->window_set("");
    say(bytes({0xA4, 16}) + "secret" + bytes({0xA4, 58}) + "x");
    EXPECT_EQ(window(), "x");
    EXPECT_EQ(dev.log->body().find("secret"), std::string::npos);
}

TEST_F(FunctionTest, MenuFunctionsReachTheMenuHook) {
    // (Every menu function has its device menu now: the hook is what they
    // reach.)
    int menus = 0;
    fn.hooks.open_menu = [&](int f) { menus += f; };
    say(bytes({0xA4, 10}));
    EXPECT_EQ(menus, 10);
    // Functions without an action do nothing at all.
    auto out = say(bytes({0xA4, 106, 0xA4, 148, 0xA4, 200}) + "x");
    EXPECT_EQ(out, (std::vector<std::string>{"output PAG x"}));
}

// ---- display texts ----------------------------------------------------------------

TEST_F(FunctionTest, DisplayTextOfFunctionsAndMessages) {
    auto show = [&](const std::string& m, int style, int max = 200) {
        char out[256];
        message_display_text(dev, reinterpret_cast<const unsigned char*>(m.data()), m.size(), out, max, style);
        return std::string(out);
    };
    const std::string set_page = bytes({0xA4, 140}) + "(Food)";
    EXPECT_EQ(show(set_page, DISPLAY_ANGLES), "<SET-PAGE(Food)>");
    EXPECT_EQ(show(set_page, DISPLAY_SPACES), " SET-PAGE(Food) ");
    EXPECT_EQ(show(set_page, DISPLAY_TOKENS), "\xABSET-PAGE(Food)\xBB");
    EXPECT_EQ(show("hi " + bytes({0xA4, 58}) + " there", DISPLAY_ANGLES), "hi <CLEAR-DISPLAY> there");
    EXPECT_EQ(show(bytes({0xA5, 88, 0x24}), DISPLAY_ANGLES), "<ACTIVATE-KEY(Row 3 Col 4)>");
    EXPECT_EQ(show(bytes({0xA5, 8, 2}), DISPLAY_ANGLES), "<ROLL-DICE(2)>");
    EXPECT_EQ(show(bytes({0xA4, 140}), DISPLAY_ANGLES), "<SET-PAGE>");  // written without an argument
    EXPECT_EQ(show("", DISPLAY_ANGLES), dev.txt(_EMPTYM335));
    EXPECT_EQ(show("\r", DISPLAY_ANGLES), dev.txt(_ENTERT336));
    EXPECT_EQ(show(" ", DISPLAY_ANGLES), dev.txt(_SPACET337));
    // Too long: the last three characters become dots.
    EXPECT_EQ(show("abcdefghij", DISPLAY_ANGLES, 8), "abcd...");
    // The name is cut to fit; the argument and closing only come with room for them.
    char out[16];
    Element e = read_element(reinterpret_cast<const unsigned char*>(set_page.data()), set_page.size());
    EXPECT_EQ(function_display_text(dev, e, out, 6, DISPLAY_ANGLES), 5);
    EXPECT_STREQ(out, "<SET-");
    EXPECT_EQ(function_display_text(dev, e, out, 15, DISPLAY_ANGLES), 14);
    EXPECT_STREQ(out, "<SET-PAGE(Fo)>");  // the argument leaves room for ")>"
    // The selection state is read for the code just parsed, and left alone.
    dev.loop->sel.function = 45;
    function_display_text(dev, out, sizeof out, DISPLAY_ANGLES);
    EXPECT_STREQ(out, "<OK>");
    EXPECT_EQ(dev.loop->sel.function, 45);
}

// ---- the key clipboard ---------------------------------------------------------------

struct ClipboardTest : FunctionTest {
    std::string key_text(int page, int code) {
        unsigned char* m = nullptr;
        const int n = dev.pages->PageGetKey(page, code, &m, nullptr, nullptr, nullptr, nullptr);
        std::string s = m && n > 0 ? std::string(reinterpret_cast<char*>(m), static_cast<size_t>(n)) : "";
        if (m) dev.buffers->buffer_free(&m);
        return s;
    }
    // A command of the PC's key menu on `key`, through the device loop.
    // A context command; `answers` are the script lines that answer its questions.
    void command(int c, int key, const std::string& answers = "") {
        fn.context_key = key;
        InputEvent e;
        e.kind = InputEvent::Kind::Command;
        e.code = static_cast<uint32_t>(c);
        dev.input.push(e);
        e.kind = InputEvent::Kind::PcKey;
        e.code = PC_CMD_KEY_CONTEXT;
        dev.input.push(e);
        run(answers);
    }
    std::vector<std::string> boxes;
    ClipboardTest() {
        fn.hooks.notice = [this](const char* t, bool on) {
            if (on) boxes.push_back(t);
        };
        load("page 10 \"Desk\"\n"
             " key 0 \"apple\" icon APPLE label \"Apple\" colour 3\n"
             " key 1 \"pear\"\n");
        dev.pages->PageGo(10, true);
    }
};

TEST_F(ClipboardTest, CopyPasteAndUndoBetweenPageLocations) {
    command(KC_PASTE, 2);  // nothing copied yet
    EXPECT_EQ(boxes, (std::vector<std::string>{dev.txt(_CLPEMP302)}));
    command(KC_COPY, 0);
    ASSERT_TRUE(fn.clipboard().full);
    command(KC_PASTE, 1);
    EXPECT_EQ(key_text(10, 1), "apple");
    char icon[ICON_BUF], label[LABEL_BUF];
    int flag = -1, colour = -1;
    unsigned char* m = nullptr;
    dev.pages->PageGetKey(10, 1, &m, icon, label, &flag, &colour);
    dev.buffers->buffer_free(&m);
    EXPECT_STREQ(icon, "APPLE");
    EXPECT_STREQ(label, "Apple");
    EXPECT_EQ(colour, 3);
    command(KC_UNDO_PASTE, -1);
    EXPECT_EQ(key_text(10, 1), "pear");
    boxes.clear();
    command(KC_UNDO_PASTE, -1);  // only one paste to take back
    EXPECT_EQ(boxes, (std::vector<std::string>{dev.txt(_NOUNDO304)}));

    // A paste onto an empty location is taken back to empty; cut clears the source.
    command(KC_CUT, 0);
    EXPECT_EQ(key_text(10, 0), "");
    command(KC_PASTE, 7);
    EXPECT_EQ(key_text(10, 7), "apple");
    command(KC_UNDO_PASTE, -1);
    EXPECT_EQ(key_text(10, 7), "");
    // Nothing to copy on an empty location, or on the toolbox page.
    command(KC_COPY, 9);
    EXPECT_FALSE(fn.clipboard().full);
    dev.pages->PageGo(TOOLBOX_PAGE, true);
    EXPECT_EQ(fn.resolve_key(0, false).kind, KeyKind::None);
}

TEST_F(ClipboardTest, SequencesActivityKeysAndRecordings) {
    dev.status.SpCom.Set(COMM_MODE);
    dev.status.GetActivity.Set(0);
    dev.sequence->install_layout_hooks();
    load("icons 1 2 3\nsequence 1 2 \"bread\" flag\nsequence 3 1 \"long\"\n"
         "activity 4 \"Food\"\n key 0 0 \"soup\" flag\n");
    dev.status.CrntActivity.Set(4);
    // Recordings are the speech files named after the key.
    write_home_file("RSP/1/M0102.WAV", "RIFF bread");
    write_home_file("RSP/1/A04000000.WAV", "RIFF soup");

    // [A] continues to [A B]: not a stored sequence of its own, nothing to copy.
    command(KC_COPY, 1);
    EXPECT_FALSE(fn.clipboard().full);
    run("key 1\n");  // [A] in progress: the key of B names [A B]
    command(KC_COPY, 2);
    ASSERT_TRUE(fn.clipboard().full);
    EXPECT_EQ(fn.clipboard().source.kind, KeyKind::Sequence);
    EXPECT_EQ(fn.clipboard().record.recording, (std::vector<uint8_t>{'R', 'I', 'F', 'F', ' ', 'b', 'r', 'e', 'a', 'd'}));

    // Pasting onto [C] would hide [C A]: refused with the notice.
    dev.sequence->reset_sequence(0, 0);
    boxes.clear();
    command(KC_PASTE, 3);
    EXPECT_EQ(boxes, (std::vector<std::string>{dev.txt(_HIDESEQ93)}));
    // Onto the activity key: the record and its recording.
    command(KC_PASTE, 113);
    unsigned char* m = nullptr;
    int flag = 0;
    EXPECT_EQ(dev.activities->activity_key_message(4, 0, 1, &m, nullptr, nullptr, &flag, nullptr), 5);
    dev.buffers->buffer_free(&m);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(std::filesystem::exists(hd.home / "RSP/1/A04000001.WAV"));
    command(KC_UNDO_PASTE, -1);
    EXPECT_EQ(dev.activities->activity_key_message(4, 0, 1, &m, nullptr, nullptr, nullptr, nullptr), 0);
    if (m) dev.buffers->buffer_free(&m);
    EXPECT_FALSE(std::filesystem::exists(hd.home / "RSP/1/A04000001.WAV"));

    // Cutting a stored sequence asks first; cutting the activity key takes its recording.
    run("key 1\n");
    command(KC_CUT, 2, "pc Enter\n");
    EXPECT_EQ(dev.db->DbFind(DB_AREA_SEMACODE, reinterpret_cast<const uint8_t*>("\x01\x02"), 2), 0) << hd.out.str();
    EXPECT_FALSE(std::filesystem::exists(hd.home / "RSP/1/M0102.WAV"));
    command(KC_CUT, 112);
    EXPECT_FALSE(std::filesystem::exists(hd.home / "RSP/1/A04000000.WAV"));
    EXPECT_EQ(fn.clipboard().source.kind, KeyKind::Activity);
    // And it comes back where it is pasted.
    command(KC_PASTE, 118);
    EXPECT_TRUE(std::filesystem::exists(hd.home / "RSP/1/A04000006.WAV"));
    // An activity key in choose mode lists activities: nothing to copy.
    dev.status.GetActivity.Set(1);
    EXPECT_EQ(fn.resolve_key(112, false).kind, KeyKind::None);
}

TEST_F(ClipboardTest, IconKeysWithContentsOfTheirOwn) {
    dev.status.SpCom.Set(COMM_MODE);
    dev.sequence->install_layout_hooks();
    load("layout 20 20 \"{58}\" label \"Clear\"\nlayout 21 21 \"hi\"\n");
    command(KC_COPY, 20);
    ASSERT_EQ(fn.clipboard().source.kind, KeyKind::IconKey);
    command(KC_PASTE, 21);
    EXPECT_STREQ(reinterpret_cast<const char*>(dev.files->keys.key(1, 5).Contents.bytes()), "\xA4\x3A");
    EXPECT_STREQ(dev.files->keys.key(1, 5).Label.c_str(), "Clear");
    EXPECT_TRUE(dev.db->dirty.keys);
    command(KC_UNDO_PASTE, -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(dev.files->keys.key(1, 5).Contents.bytes()), "hi");
    // A message that does not fit a key's contents is refused.
    KeyRecord big;
    big.message.assign(241, 'x');
    EXPECT_FALSE(fn.write_key(fn.resolve_key(21, true), big));
}

}  // namespace
