// The first-start vocabularies used as a user would: the on-screen keyboard,
// greyed keys, what the key clipboard says and takes back, what the output
// line shows, a theme from the start, stored settings sets and missing pages,
// the script's answers to lists, and the random test mode's count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/seams.h"
#include "menus/settings.h"
#include "menus/settings_files.h"
#include "support/headless_device.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path kSeed = fs::path(LT_BINARY_DIR) / "home-seed" / "VOC";

// A stock set as user area 1 of a fresh program directory. `edit` may change
// the files before the device starts.
struct StockArea {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    explicit StockArea(const char* set, const std::function<void(const fs::path& voc)>& edit = {}) {
        EXPECT_TRUE(fs::exists(kSeed / set / "SETTINGS.1")) << set << " was not built";
        fs::copy(kSeed, hd.home / "VOC", fs::copy_options::recursive);
        for (const auto& e : fs::directory_iterator(kSeed / set))
            if (e.is_regular_file())
                fs::copy_file(e.path(), hd.home / "VOC" / e.path().filename(), fs::copy_options::overwrite_existing);
        if (edit) edit(hd.home / "VOC");
        hd.run("");
    }
    // The output, speak, beep, notice and check lines of a script.
    Lines said(const std::string& keys) {
        Lines r;
        for (const std::string& l : hd.run(keys))
            if (l.rfind("output ", 0) == 0 || l.rfind("speak ", 0) == 0 || l == "beep" ||
                l.rfind("notice ", 0) == 0 || l.rfind("check ", 0) == 0)
                r.push_back(l);
        return r;
    }
    Lines outputs(const std::string& keys) {
        Lines r;
        for (const std::string& l : said(keys))
            if (l.rfind("output ", 0) == 0 || l == "beep" || l.rfind("notice ", 0) == 0) r.push_back(l);
        return r;
    }
    std::string page() { return dev.pages->page_name(dev.pages->current_page()); }
    bool keyboard() { return dev.seams.qwerty_open && dev.seams.qwerty_open(); }
    // A key context command (Setup, Cut, Copy, Paste, Undo) on a key, as the
    // window's context menu sends it.
    Lines context(int command, int key) {
        InputEvent c;
        c.kind = InputEvent::Kind::Command;
        c.code = static_cast<uint32_t>(command);
        c.key = key;
        dev.input.push(c);
        InputEvent p;
        p.kind = InputEvent::Kind::PcKey;
        p.code = PC_CMD_KEY_CONTEXT;
        dev.input.push(p);
        return outputs("");
    }
};

// Replaces (or adds) the line NAME=... in the first section of a settings file.
void set_setting(const fs::path& file, const std::string& name, int value) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t at = text.find("\r\n" + name + "=");
    ASSERT_NE(at, std::string::npos) << name;
    const size_t end = text.find("\r\n", at + 2);
    text.replace(at + 2, end - at - 2, name + "=" + std::to_string(value));
    std::ofstream(file, std::ios::binary) << text;
}

// The value NAME has in the first section of a settings file on disk.
int setting_on_disk(const fs::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t at = text.find("\r\n" + name + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 3 + name.size());
}

// Keyboard key indexes: rows of 11 from the digits row.
constexpr int KB_H = 27, KB_I = 18, KB_DEL = 21, KB_SHIFT = 55, KB_OK = 64, KB_CANCEL = 65;

TEST(OnScreenKeyboard, TypesIntoTheMessageWindowAndClosesWithOkCancelOrEsc) {
    StockArea a("PAGES15");
    a.said("key 45\n");
    ASSERT_EQ(a.page(), "Letters A-M");
    a.said("key 45\n");  // the Keyboard key
    ASSERT_TRUE(a.keyboard());
    const auto key = [](int n) { return "key " + std::to_string(n) + "\n"; };

    // SHIFT h i i DEL: the window shows what was typed; a key is no page location.
    EXPECT_EQ(a.outputs(key(KB_SHIFT) + key(KB_H) + key(KB_I) + key(KB_I) + key(KB_DEL)),
              (Lines{"output ??? H", "output ??? i", "output ??? i"}));
    EXPECT_EQ(a.dev.loop->window_text(), "Hi");
    EXPECT_TRUE(a.keyboard());

    // Esc (and Cancel) take the typing back and show the page again.
    a.said("pc Esc\n");
    EXPECT_FALSE(a.keyboard());
    EXPECT_EQ(a.dev.loop->window_text(), "");
    EXPECT_EQ(a.page(), "Letters A-M");
    a.said("key 45\ntext ok\n" + key(KB_CANCEL));
    EXPECT_FALSE(a.keyboard());
    EXPECT_EQ(a.dev.loop->window_text(), "");

    // The PC keyboard types too; OK keeps the text.
    a.said("key 45\ntext Yes\npc Backspace\ntext s\n" + key(KB_OK));
    EXPECT_FALSE(a.keyboard());
    EXPECT_EQ(a.dev.loop->window_text(), "Yes");
    EXPECT_EQ(a.page(), "Letters A-M");
}

TEST(IconKeys, AGreyedKeyOnlyBeeps) {
    StockArea a("DEFAULT");
    // I + no is complete and goes no further: the say-it key is greyed.
    EXPECT_EQ(a.outputs("key 0\nkey 7\n"), (Lines{"output SEM no, I don't "}));
    EXPECT_EQ(a.outputs("key 55\n"), Lines{"beep"});
    // With a sequence that can go on it ends it.
    EXPECT_EQ(a.outputs("key 0\nkey 55\n"), (Lines{"output SEM I "}));
}

TEST(KeyClipboard, ACopyThatCannotBeMadeSaysWhy) {
    StockArea a("DEFAULT");
    // I begins longer sequences; the toolbox key is no vocabulary key.
    const Lines begins = a.context(KC_COPY, 0);
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0], "beep");
    EXPECT_NE(begins[1].find("begins longer ones"), std::string::npos) << begins[1];
    // A paste afterwards finds the clipboard empty and says so as before.
    const Lines paste = a.context(KC_PASTE, 1);
    ASSERT_FALSE(paste.empty());
    EXPECT_EQ(paste[0], "beep");
}

TEST(KeyClipboard, UndoTakesBackTheLastCutPasteOrSetup) {
    StockArea a("PAGES15");
    ASSERT_EQ(a.page(), "Home");
    ASSERT_EQ(a.outputs("key 0\n"), Lines{"output PAG I "});

    // Cut: the key is empty; Undo puts it back.
    EXPECT_EQ(a.context(KC_CUT, 0), Lines{});
    EXPECT_EQ(a.outputs("key 0\n"), Lines{"beep"});
    EXPECT_EQ(a.context(KC_UNDO_PASTE, -1), Lines{});
    EXPECT_EQ(a.outputs("key 0\n"), Lines{"output PAG I "});

    // Paste over "want" (key 1); Undo brings "want" back.
    a.context(KC_COPY, 0);
    a.context(KC_PASTE, 1);
    EXPECT_EQ(a.outputs("key 1\n"), Lines{"output PAG I "});
    a.context(KC_UNDO_PASTE, -1);
    EXPECT_EQ(a.outputs("key 1\n"), Lines{"output PAG want "});

    // Setup (the key editor changes the key); Undo restores it.
    const int home = a.dev.pages->current_page();
    a.dev.functions->hooks.setup_key = [&](int code) {
        const unsigned char m[] = "hello ";
        a.dev.pages->PageSetKey(home, code, m, 6, "", "hello", 0, 0);
    };
    a.context(KC_SETUP, 0);
    EXPECT_EQ(a.outputs("key 0\n"), Lines{"output PAG hello "});
    a.context(KC_UNDO_PASTE, -1);
    EXPECT_EQ(a.outputs("key 0\n"), Lines{"output PAG I "});
    // Nothing more to take back.
    const Lines again = a.context(KC_UNDO_PASTE, -1);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0], "beep");
}

TEST(OutputLine, ShowsWhatTheMessageWindowReceives) {
    StockArea a("PAGES15");
    a.said("key 45\n");
    const int letters = a.dev.pages->current_page();
    // Key "e" becomes SHIFT; a key whose words after the speech marker are
    // spoken only.
    const unsigned char shift[] = {FN2, FN_SHIFT};
    a.dev.pages->PageSetKey(letters, 4, shift, 2, "", "shift", 0, 0);
    const unsigned char spoken[] = {'h', 'i', ' ', FN2, FN_SPEECH_MARKER, 's', 'h', 'h'};
    a.dev.pages->PageSetKey(letters, 3, spoken, sizeof spoken, "", "hi", 0, 0);
    EXPECT_EQ(a.outputs("key 4\nkey 0\nkey 3\n"), (Lines{"output PAG A", "output PAG hi "}));
    EXPECT_EQ(a.dev.loop->window_text(), "Ahi ");
}

TEST(Themes, TheFirstSequenceAfterStartHasTheThemePrefix) {
    StockArea a("DEFAULT", [](const fs::path& voc) {
        set_setting(voc / "SETTINGS.1", "Theme", 1);
        set_setting(voc / "SETTINGS.1", "ThemeIcon1", 9);  // ME
    });
    const IconSequence& q = *a.dev.sequence;
    ASSERT_EQ(q.length(), 1);
    EXPECT_EQ(q.icons()[0], 9);
}

// ---- stored settings sets and missing pages ------------------------------------

TEST(StoredSets, ASetNeverSavedChangesNothingAndSaysSo) {
    StockArea a("PAGES15");
    const int home = a.dev.pages->current_page();
    ASSERT_EQ(int(a.dev.status.HomePage), home);
    // A page key "Set1" (SETTINGS-1) on the home page.
    const unsigned char set1[] = {FN2, 73};
    a.dev.pages->PageSetKey(home, 0, set1, 2, "", "Set1", 0, 0);
    EXPECT_EQ(a.outputs("key 0\n"), (Lines{"beep", "notice Settings 1 has not been saved yet"}));
    EXPECT_EQ(int(a.dev.status.HomePage), home);
    a.said("key 16\n");  // People
    ASSERT_EQ(a.page(), "People");
    EXPECT_EQ(a.outputs("key 44\n"), Lines{});  // Home
    EXPECT_EQ(a.page(), "Home");
    EXPECT_EQ(a.outputs("key 1\n"), Lines{"output PAG want "});

    // A saved set is used; a home page it names that this area lacks keeps the area's own.
    a.dev.stored[0] = a.dev.status;
    a.dev.stored[0].Volume.Set(a.dev.status.Volume == 3 ? 4 : 3);
    a.dev.stored[0].HomePage.Set(3900);
    const int volume = a.dev.stored[0].Volume;
    EXPECT_EQ(a.outputs("key 0\n"), Lines{});
    EXPECT_EQ(int(a.dev.status.Volume), volume);
    EXPECT_EQ(int(a.dev.status.HomePage), home);
}

TEST(MissingPages, AReferenceToAMissingPageIsRefusedOnARealPage) {
    StockArea a("PAGES15");
    a.said("key 16\n");
    ASSERT_EQ(a.page(), "People");
    struct Case {
        const char* what;
        int home;
    } cases[] = {{"a home page that does not exist", 3900}, {"home 0 in an area of pages only", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.dev.status.HomePage.Set(c.home);
        EXPECT_EQ(a.outputs("key 44\n"), Lines{"beep"});
        EXPECT_EQ(a.page(), "People");
        EXPECT_EQ(a.dev.status.SpCom, 0);
        EXPECT_EQ(a.outputs("key 2\n"), Lines{"output PAG Mum "});
    }
    // A link by number to a missing page.
    a.dev.pages->PageGo(3901, false);
    EXPECT_EQ(a.page(), "People");
}

TEST(MissingPages, AtStartAMissingHomeOrCurrentPageBecomesTheFirstPage) {
    struct Case {
        const char* what;
        int home, current;
    } cases[] = {
        {"home 0 and the toolbox current", 0, 3},
        {"a home and a current page that do not exist", 3900, 3901},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StockArea a("PAGES15", [&](const fs::path& voc) {
            set_setting(voc / "SETTINGS.1", "HomePage", c.home);
            set_setting(voc / "SETTINGS.1", "CrntPage", c.current);
        });
        const int first = a.dev.pages->lowest_page();
        ASSERT_GE(first, 4);
        EXPECT_EQ(a.dev.pages->current_page(), first);
        EXPECT_EQ(int(a.dev.status.HomePage), first);
        // The file says so at once.
        EXPECT_EQ(setting_on_disk(a.hd.home / "VOC" / "SETTINGS.1", "HomePage"), first);
        EXPECT_EQ(setting_on_disk(a.hd.home / "VOC" / "SETTINGS.1", "CrntPage"), first);
        EXPECT_EQ(a.outputs("key 0\n"), Lines{"output PAG I "});
    }
}

// The walk never ends in a screen it cannot leave: after thousands of keys
// (menus, editors and spelling prompts opened on the way) it still outputs.
// The editors refuse the walk, so it never deletes the pages it lives on.
TEST(RandomTest, TheWalkKeepsSelectingAndLeavesTheVocabularyAlone) {
    for (const char* set : {"DEFAULT", "PAGES15", "PAGES32"}) {
        SCOPED_TRACE(set);
        StockArea a(set);
        const std::vector<int> pages = a.dev.pages->PageList(false);
        const Lines l = a.hd.run("random 20000\nrandom 2000\n");
        long keys = 0, selections = 0, outputs = 0;
        ASSERT_FALSE(l.empty());
        ASSERT_EQ(std::sscanf(l.back().c_str(), "random %ld keys %ld selections %ld outputs", &keys, &selections,
                              &outputs),
                  3)
            << l.back();
        EXPECT_EQ(keys, 2000);
        EXPECT_GT(outputs, 20);
        EXPECT_EQ(a.dev.pages->PageList(false), pages);
        EXPECT_EQ(a.dev.failed_checks, 0);
    }
}

TEST(RandomTest, TheEndLineCountsKeysSelectionsAndOutputs) {
    StockArea a("PAGES15");
    const Lines l = a.hd.run("random 400\n");
    ASSERT_FALSE(l.empty());
    long keys = 0, selections = 0, outputs = 0;
    ASSERT_EQ(std::sscanf(l.back().c_str(), "random %ld keys %ld selections %ld outputs", &keys, &selections, &outputs),
              3)
        << l.back();
    EXPECT_EQ(keys, 400);
    long counted = 0;
    for (const std::string& s : l) counted += s.rfind("output ", 0) == 0;
    EXPECT_EQ(outputs, counted);
    EXPECT_GT(outputs, 100);
    EXPECT_GE(selections, outputs);
}

// ---- script answers --------------------------------------------------------------

TEST(ScriptAnswers, AnAnswerLeftOverIsWarnedAbout) {
    struct Case {
        const char* what;
        const char* script;
        int stray;
        const char* warning;
    } cases[] = {
        // The page list of the Specific Page report is a list of the PC shell.
        {"an answer before its command", "choose 0\nreport 32729\n", 0, nullptr},
        {"an answer after its command answers nothing", "report 32729\nchoose 0\n", 1, "no list took"},
        {"an answer left by a line that opened no list", "choose 0\nkey 0\nreport 32729\n", 1, "left over"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StockArea a("PAGES15");
        std::ostringstream err;
        std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
        a.hd.run(c.script);
        std::cerr.rdbuf(old);
        EXPECT_EQ(a.hd.host.stray_answers(), c.stray);
        if (c.warning) {
            EXPECT_NE(err.str().find(c.warning), std::string::npos) << err.str();
        }
    }
}

TEST(ScriptAnswers, ABadLineSaysWhatWasExpected) {
    StockArea a("PAGES15");
    std::ostringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    a.hd.run("touch 10\nwait soon\nfly\n");
    std::cerr.rdbuf(old);
    EXPECT_EQ(a.hd.host.bad_lines(), 3);
    for (const char* form : {"expected touch X Y", "expected wait MS", "expected one of touch, key"})
        EXPECT_NE(err.str().find(form), std::string::npos) << form << "\n" << err.str();
}

}  // namespace
}  // namespace lt::test
