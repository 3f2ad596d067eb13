// The help files as installed (every function and device menu has its entry,
// every name the manual mentions exists), the viewer's wrapping, paging and
// search, and the manual, the lesson and function help on a running device.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/texts.h"
#include "menus/help_viewer.h"
#include "menus/menu.h"
#include "support/headless_device.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const fs::path kSeed = fs::path(LT_BINARY_DIR) / "home-seed";

// A device on a program directory with the first-start vocabularies and the
// installed help files.
struct HelpDevice {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    HelpViewer& help = *dev.help;
    HelpDevice() {
        fs::copy(kSeed / "VOC", hd.home / "VOC", fs::copy_options::recursive);  // the first-start areas
        fs::create_directories(hd.home / "HELP");
        for (const auto& e : fs::directory_iterator(kSeed / "HELP"))
            fs::copy_file(e.path(), hd.home / "HELP" / e.path().filename());
        hd.run("");
    }
    Lines lines_with(const std::string& script, const std::string& prefix) {
        Lines r;
        for (const std::string& l : hd.run(script))
            if (l.rfind(prefix, 0) == 0) r.push_back(l);
        return r;
    }
};

TEST(HelpFiles, EveryNamedFunctionAndDeviceMenuHasItsEntryAndNoOther) {
    HelpDevice h;
    for (const char* file : {"HELP\\MANUAL.TXT", "HELP\\SPMANUAL.TXT"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(h.help.load(file));
        std::set<int> functions, menus;
        for (const std::string& m : h.help.markers()) {
            if (m.rfind("{T", 0) == 0) {
                ASSERT_EQ(m.size(), 5u) << m;
                const int n = std::stoi(m.substr(2));
                EXPECT_STRNE(Texts::function_name_in(n, LANG_ENGLISH), "UNKNOWN") << m << " names no function";
                EXPECT_TRUE(functions.insert(n).second) << m << " twice";
                EXPECT_NE(h.help.topic(m), " ") << m << " is empty";
            } else if (m.rfind("{M", 0) == 0) {
                const int n = std::stoi(m.substr(2));
                EXPECT_NE(std::find(std::begin(kHelpMenus), std::end(kHelpMenus), n), std::end(kHelpMenus))
                    << m << " is no device menu";
                menus.insert(n);
            } else {
                EXPECT_TRUE(m == "{Contents" || m == "{Document" || m == "{-") << m;
            }
        }
        for (int f = 1; f <= 250; ++f) {
            if (std::string(Texts::function_name_in(f, LANG_ENGLISH)) != "UNKNOWN") {
                EXPECT_TRUE(functions.count(f)) << "function " << f << " has no help";
            }
        }
        for (int m : kHelpMenus) EXPECT_TRUE(menus.count(m)) << "menu " << m << " has no help";
        EXPECT_TRUE(h.help.open_part("{Document"));
        EXPECT_GE(h.help.headings().size(), 15u);
        for (size_t i = 0; i < h.help.headings().size(); ++i)
            EXPECT_GE(h.help.heading_page(i), 0) << h.help.headings()[i] << " is not in the text";
    }
}

TEST(HelpFiles, EveryFunctionTheTextsNameExists) {
    // Upper-case hyphenated words are function names: each must be one.
    HelpDevice h;
    const std::regex name(R"(\b[A-Z0-9]+(?:[-/][A-Z0-9]+)+\b)");
    for (const char* file : {"HELP\\MANUAL.TXT", "HELP\\LESSON.TXT"}) {
        ASSERT_TRUE(h.help.load(file));
        ASSERT_TRUE(h.help.open_part(std::string(file) == "HELP\\LESSON.TXT" ? "{Lesson" : "{Document"));
        for (const std::string& l : h.help.lines())
            for (std::sregex_iterator it(l.begin(), l.end(), name), end; it != end; ++it) {
                const std::string w = it->str();
                if (w == "YY-MM-DD" || std::isdigit(static_cast<unsigned char>(w[0]))) continue;
                EXPECT_NE(Texts::function_by_english_name(w), 0) << w << " in " << file;
            }
    }
}

TEST(HelpViewerText, WrapsAtFortyCharacters) {
    const struct {
        std::string line;
        Lines wrapped;
    } cases[] = {
        {"", {""}},
        {std::string(40, 'a'), {std::string(40, 'a')}},
        {"one two three four five six seven eight nine", {"one two three four five six seven eight", "nine"}},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa speech-generating device",
         {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa speech-", "generating device"}},
        {std::string(45, 'b'), {std::string(40, 'b'), std::string(5, 'b')}},
        {std::string(35, 'c') + "-defghijkl", {std::string(36, 'c').replace(35, 1, "-"), "defghijkl"}},
    };
    for (const auto& c : cases) EXPECT_EQ(HelpViewer::wrap(c.line), c.wrapped) << c.line;
}

TEST(HelpViewerText, SearchWrapsAroundAndFindNextGoesOn) {
    HelpDevice h;
    std::string text = "{Contents}\r\nAlpha\r\nOmega\r\n{Document}\r\nAlpha\r\nthe needle is here\r\n";
    for (int i = 0; i < 60; ++i) text += "filler line " + std::to_string(i) + "\r\n";
    text += "Omega\r\nanother needle\r\n";
    h.help.load_text(text);
    ASSERT_TRUE(h.help.open_part("{Document"));
    h.help.set_lines_per_page(10);
    ASSERT_EQ(h.help.pages(), 7);
    h.help.go_to_page(3);
    // Only before the current page: found after wrapping around.
    EXPECT_TRUE(h.help.find_text("the NEEDLE", false));
    EXPECT_EQ(h.help.page(), 0);
    EXPECT_EQ(h.help.match_line(), 1);
    // Find Next goes on from the match: the later one, then round again.
    EXPECT_TRUE(h.help.find_text("needle", false));
    EXPECT_TRUE(h.help.find_next());
    EXPECT_EQ(h.help.match_line(), 63);
    EXPECT_EQ(h.help.page(), 6);
    EXPECT_TRUE(h.help.find_next());
    EXPECT_EQ(h.help.match_line(), 1);
    EXPECT_FALSE(h.help.find_text("haystack", false));
    // Headings only: "Omega" as a heading, not "filler".
    h.help.go_to_page(0);
    EXPECT_TRUE(h.help.find_text("omega", true));
    EXPECT_EQ(h.help.match_line(), 62);
    EXPECT_FALSE(h.help.find_text("filler", true));
    EXPECT_EQ(h.help.heading_page(1), 6);
}

TEST(HelpOnTheDevice, ManualLessonAndFunctionHelp) {
    HelpDevice h;
    // F1: the help menu; the manual opens at its first page.
    Lines pages = h.lines_with("pc F1\nselect On-Line Manual\nselect Page Down\nselect Cancel\n", "help ");
    ASSERT_GE(pages.size(), 2u);
    EXPECT_NE(pages[0].find("Page 1 of"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("LUMENTALKER EMULATOR - USER'S MANUAL"), std::string::npos);
    EXPECT_NE(pages[1].find("Page 2 of"), std::string::npos) << pages[1];
    // The lesson; help on a tool (the toolbox, then F1, Tool and Menu Help and
    // the Speak tool, SPEAK-DISPLAY).
    pages = h.lines_with("pc F1\nselect Lesson Plan\nselect Cancel\n", "help ");
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(pages[0].find("LESSON PLAN"), std::string::npos);
    const Lines f = h.lines_with("key 208\npc F1\nselect Tool and Menu Help\nkey 21\npc Esc\n", "help ");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NE(f[0].find("SPEAK-DISPLAY (82)|Speaks everything in the message"), std::string::npos) << f[0];
}

TEST(HelpOnTheDevice, SpanishReadsTheSpanishManualAndMissingFilesAreSaid) {
    HelpDevice h;
    h.dev.texts->set_language(LANG_SPANISH);
    EXPECT_EQ(h.help.help_file(false), "HELP\\SPMANUAL.TXT");
    EXPECT_EQ(h.help.help_file(true), "HELP\\LESSON.TXT");
    const Lines pages = h.lines_with("pc F1\nselect Manual en L\xC3\xADnea\npc Esc\n", "help ");
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(pages[0].find("EMULADOR LUMENTALKER - MANUAL DEL"), std::string::npos) << pages[0];
    fs::remove(h.hd.home / "HELP" / "SPMANUAL.TXT");
    const Lines box = h.lines_with("pc F1\nselect Manual en L\xC3\xADnea\npc Enter\n", "box ");
    ASSERT_FALSE(box.empty());
    EXPECT_NE(box[0].find("HELP\\SPMANUAL.TXT"), std::string::npos) << box[0];
}


// F1 inside a device menu: that menu's entry in the short-text viewer, then
// the menu again; a list of choices opened from a menu has that menu's help;
// F1 inside the help itself is refused.
TEST(HelpOnTheDevice, F1InAMenuShowsThatMenusHelp) {
    HelpDevice h;
    const struct {
        const char* open;
        const char* help;
        const char* close;
    } cases[] = {
        {"pc DataLog\n", "DATA LOGGING MENU: Data Logging ON or", "select OK\n"},
        {"pc UserAreas\n", "USER AREA MENU: switch to another area,", "pc Esc\n"},
        {"pc Transfer\n", "MEMORY TRANSFER MENU: save the whole", "pc Esc\n"},
        {"pc UserAreas\nselect Switch to User Area\n", "USER AREA MENU: switch to another area,", "pc Esc\npc Esc\n"},
        {"pc F1\nselect On-Line Manual\n", "THE MANUAL'S KEYS: Table of Contents", "pc Esc\n"},
        {"pc F1\nselect On-Line Manual\nselect Find\ntext pages\npc Enter\n", "SEARCH SCOPE: Headings looks at the",
         "pc Esc\npc Esc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        const Lines out = h.hd.run(std::string(c.open) + "pc F1\npc F1\npc Esc\n" + c.close);
        auto is_entry = [&](const std::string& l) {
            return l.rfind("help ", 0) == 0 && l.find("|" + std::string(c.help)) != std::string::npos;
        };
        const auto entry = std::find_if(out.begin(), out.end(), is_entry);
        ASSERT_NE(entry, out.end()) << "no help shown";
        std::string menu;  // the menu as drawn before F1
        for (auto it = out.begin(); it != entry; ++it)
            if (it->rfind("menu ", 0) == 0) menu = *it;
        ASSERT_FALSE(menu.empty());
        // Within the help F1 beeps; Esc closes it and the menu is there again.
        const Lines after(entry + 1, out.end());
        EXPECT_NE(std::find(after.begin(), after.end(), "beep"), after.end());
        EXPECT_NE(std::find(after.begin(), after.end(), menu), after.end()) << menu;
        EXPECT_EQ(std::count_if(after.begin(), after.end(), is_entry), 0);
    }
    EXPECT_EQ(h.dev.menus->depth(), 0);
}

// Every device menu in the sources has a help entry: the title text of each
// run_menu and settings_menu call (or the number its set_help gives) is one of
// kHelpMenus, which the manual's entries are checked against above. A new
// menu without help fails here.
TEST(HelpFiles, EveryMenuInTheSourcesHasItsHelpNumber) {
    const std::regex text_id(R"(_[A-Z]+?(\d+)\b)");
    auto number = [&](const std::string& s) {
        std::smatch m;
        return std::regex_search(s, m, text_id) ? std::stoi(m[1]) : -1;
    };
    int menus = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(LT_SOURCE_DIR) / "src")) {
        if (e.path().extension() != ".cpp") continue;
        std::ifstream f(e.path());
        Lines lines;
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        const std::string file = e.path().filename().string();
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const bool settings = l.find("settings_menu(_") != std::string::npos;
            if (!settings && (l.find("run_menu(") == std::string::npos || l.find("bool Menus::run_menu") != std::string::npos))
                continue;
            const std::string where = file + ":" + std::to_string(i + 1) + ": " + l;
            int n = -1;
            for (size_t k = i >= 3 ? i - 3 : 0; k < i && n < 0; ++k)
                if (lines[k].find("set_help(") != std::string::npos)
                    n = lines[k].find("HELP_MENU_ID") != std::string::npos ? HELP_MENU_ID : number(lines[k]);
            if (n < 0 && l.find("title()") != std::string::npos) {
                // The title lambda above: its first text.
                for (size_t k = i; k-- > 0 && n < 0;)
                    if (lines[k].find("auto title") != std::string::npos)
                        for (size_t j = k; j < std::min(k + 6, lines.size()) && n < 0; ++j) n = number(lines[j]);
            } else if (n < 0 && std::regex_search(l, std::regex(R"(run_menu\(items, title\))"))) {
                for (size_t k = i; k-- > 0 && n < 0;)
                    if (lines[k].find("std::string title =") != std::string::npos) n = number(lines[k]);
            } else if (n < 0) {
                n = number(l.substr(l.find(settings ? "settings_menu(" : "run_menu(")));
            }
            if (n < 0) {
                // Menus whose title comes from their caller: the lists of
                // choices and boxes, the generic settings menu (its callers are
                // checked here), and the short-text viewer (help itself).
                const bool generic = (file == "menu.cpp" && l.find("prompt_text") != std::string::npos) ||
                                     (file == "settings_menus.cpp" && l.find("t(title)") != std::string::npos) ||
                                     (file == "help_viewer.cpp" && l.find("run_menu(items, \"\")") != std::string::npos);
                EXPECT_TRUE(generic) << "no help number for the menu at " << where;
                continue;
            }
            ++menus;
            EXPECT_NE(std::find(std::begin(kHelpMenus), std::end(kHelpMenus), n), std::end(kHelpMenus))
                << "menu " << n << " has no help: " << where;
        }
    }
    EXPECT_GE(menus, 25);
}

}  // namespace
}  // namespace lt::test
