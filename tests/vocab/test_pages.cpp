/*
 * Tests page storage and navigation on a headless device set up by VocabScenario. Pages are
 * created, renamed, deleted, listed and copied to another user area, and each step is checked
 * through the database records, recording files and page-name index it leaves behind. Key runs
 * check what the device does with selections: temporary and named page changes, the toolbox,
 * keyboard pages, hidden keys and drawing. PageTest wraps Pages and the database in small helpers.
 * CopyTest swaps the Page and Spell area bytes in and out of a map so that two user areas can be
 * checked in one test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "dbase/database.h"
#include "vocab/pages.h"
#include "vocab_scenario.h"

using namespace lt;
using lt::test::VocabScenario;

namespace {

struct PageTest : VocabScenario {
    Pages& pages = *dev.pages;

    // Each test starts in page mode, with SpCom cleared, so key presses are read as page locations
    // and not as icons.
    PageTest() { dev.status.SpCom.Set(0); }

    // Returns a page key's message as text, or an empty string when there is no record or it has
    // no bytes, and frees the buffer that PageGetKey allocated.
    std::string key_text(int page, int code) {
        unsigned char* m = nullptr;
        int n = pages.PageGetKey(page, code, &m, nullptr, nullptr, nullptr, nullptr);
        std::string s = m && n > 0 ? std::string(reinterpret_cast<char*>(m), static_cast<size_t>(n)) : "";
        if (m) dev.buffers->buffer_free(&m);
        return s;
    }
    // True only for an exact key match in the given database area; a record whose key merely
    // starts with these bytes does not count.
    bool stored(int area, std::initializer_list<uint8_t> key) {
        std::vector<uint8_t> k(key);
        return dev.db->DbFind(area, k.data(), static_cast<int>(k.size())) & DB_MATCH_EXACT;
    }
    // Creates a file under the scenario's home directory, with any missing folders, so that a test
    // can watch whether page operations delete or copy it.
    void touch_file(const std::string& rel) {
        std::filesystem::path p = hd.home / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << rel;
    }
    bool exists(const std::string& rel) { return std::filesystem::exists(hd.home / rel); }
};

TEST_F(PageTest, PageNumbersTravelAsTwoSixBitCodesAndPageThreeLivesInTheToolsArea) {
    load("page 3999 \"Last\" type 3\n key 5 \"five\"\n"
         "toolbox \"Tools\"\n key 0 \"tool\"\n");
    // Page 3999 is 62 * 64 + 31, so its key codes are 31 (0x1F) and then 62 (0x3E); the header
    // record puts them after a leading 0x40 byte, and the key record puts them before the key code
    // 5.
    EXPECT_TRUE(stored(DB_AREA_PAGE, {0x40, 0x1F, 0x3E}));
    EXPECT_TRUE(stored(DB_AREA_PAGE, {0x1F, 0x3E, 5}));
    // Page 3 is reached through area-5 requests but stored in area 4 only.
    EXPECT_EQ(key_text(3, 0), "tool");
    EXPECT_TRUE(stored(DB_AREA_TOOLS, {3, 0, 0}));
    EXPECT_EQ(dev.db->AreaBytes(DB_AREA_PAGE).size(), 34u);  // the two chains of Last only
    int type = 0;
    char name[LABEL_BUF];
    ASSERT_EQ(pages.PageGetHeader(3999, &type, name, nullptr), 1);
    EXPECT_EQ(type, 3);
    EXPECT_STREQ(name, "Last");
    EXPECT_STREQ(pages.page_name(3), "Tools");

    const int checks = dev.failed_checks;
    // 4000 is out of range, so PageCreate refuses it and PageGetHeader finds nothing. Each call
    // also fails the range check once.
    EXPECT_EQ(pages.PageCreate(4000, 1, "Over", nullptr), DB_BADARG);
    EXPECT_EQ(pages.PageGetHeader(4000, &type, name, nullptr), 0);
    EXPECT_EQ(dev.failed_checks, checks + 2);  // "page >= 0 && page < MAX_PAGES"
}

TEST_F(PageTest, NumbersRiseToTheLastThenReuseTheLowestGap) {
    // Asking with true consumes the number, so the second call moves on to 5 even though neither
    // page was created.
    EXPECT_EQ(pages.PageNextFree(true), 4);
    EXPECT_EQ(pages.PageNextFree(true), 5);
    load("page 6 \"Six\"\npage 8 \"Eight\"\n");
    // Asking with false does not consume the number. Pages 4 and 5 are still free, but the search
    // goes on from the counter, skips 6, which exists, and returns 7.
    EXPECT_EQ(pages.PageNextFree(false), 7);
    load("counter page 3948\n");
    // Setting the counter just below the top puts the next number at 3949.
    EXPECT_EQ(pages.PageNextFree(true), 3949);
    ASSERT_EQ(pages.PageCreate(3949, 1, "Top", nullptr), 1);
    EXPECT_EQ(pages.PageNextFree(false), 4);  // after 3949: the lowest free from 4
    load("page 4 \"Four\"\npage 5 \"Five\"\n");
    // Pages 4 to 6 are now taken, so the lowest free number from 4 is 7.
    EXPECT_EQ(pages.PageNextFree(true), 7);
    // A deleted page's number is used again.
    pages.PageDelete(5);
    load("counter page 3949\n");
    EXPECT_EQ(pages.PageNextFree(false), 5);
}

TEST_F(PageTest, NoNumberIsLeftWhenEveryPageExists) {
    // Fills every number from FIRST_USER_PAGE to LAST_NEW_PAGE, so neither the counter nor a
    // search from the lowest number can find one.
    for (int p = FIRST_USER_PAGE; p <= LAST_NEW_PAGE; ++p) ASSERT_EQ(pages.PageCreate(p, 1, "p", nullptr), 1);
    EXPECT_EQ(pages.PageNextFree(true), -1);
}

TEST_F(PageTest, DeleteRemovesEveryRecordAndRecordingOfThePageOnly) {
    // A page created with a scene must lose that header data along with its keys when it is
    // deleted.
    const uint8_t scene[PAGE_SCENE_BYTES] = {1, 0, 'x'};
    ASSERT_EQ(pages.PageCreate(5, 1, "Food", scene), 1);
    load("page 6 \"Drinks\"\n key 0 \"tea\"\n"
         "page 69 \"Sixty-nine\"\n key 0 \"x\"\n");  // lo 5, hi 1: shares a first code with page 5
    // Puts keys on page 5 in more than one row, including 0x23, whose hidden bit and X-prefixed
    // recording must also go.
    for (int code : {0, 1, 0x23, 0x47}) pages.PageSetKey(5, code, reinterpret_cast<const unsigned char*>("k"), 1, nullptr, nullptr, 0, 0);
    pages.PageSetKeyHidden(5, 0x23, true);
    // P060000 belongs to page 6, and P050100 to page 69 (low code 5, high code 1). RSP/2 is
    // another area's folder, and A050000 has a different first letter. Only the first three names
    // are page 5's recordings in this area.
    for (const char* f : {"RSP/1/P050000.WAV", "RSP/1/w0500x.wav", "RSP/1/X050023.WAV", "RSP/1/P060000.WAV",
                          "RSP/1/P050100.WAV", "RSP/2/P050000.WAV", "RSP/1/A050000.WAV"})
        touch_file(f);
    const auto other_before = key_text(6, 0) + key_text(69, 0);

    ASSERT_EQ(pages.PageDelete(5), 1);
    const uint8_t prefix[2] = {5, 0};
    // No key record is left under page 5's two codes, and neither header chain for page 5 remains.
    EXPECT_EQ(dev.db->DbScanPrefix(prefix, 2, nullptr, DB_AREA_PAGE), 0);
    EXPECT_FALSE(stored(DB_AREA_PAGE, {0x40, 5, 0}));
    EXPECT_FALSE(stored(DB_AREA_PAGE, {0xD0, 5, 0}));
    EXPECT_TRUE(pages.PageIsFree(5));
    EXPECT_STREQ(pages.page_name(5), "");
    // Page 69 shares page 5's first code, so this line catches a deletion that matched on too
    // short a prefix.
    EXPECT_EQ(key_text(6, 0) + key_text(69, 0), other_before);
    EXPECT_FALSE(exists("RSP/1/P050000.WAV"));
    EXPECT_FALSE(exists("RSP/1/w0500x.wav"));
    EXPECT_FALSE(exists("RSP/1/X050023.WAV"));
    for (const char* kept : {"RSP/1/P060000.WAV", "RSP/1/P050100.WAV", "RSP/2/P050000.WAV", "RSP/1/A050000.WAV"})
        EXPECT_TRUE(exists(kept)) << kept;
    // After the records are removed, the database images still agree with each other.
    EXPECT_TRUE(dev.db->images_consistent());
}

TEST_F(PageTest, ListIsSortedByNameWithoutRegardToCase) {
    load("page 4 \"gamma\"\npage 5 \"beta\"\npage 6 \"Alpha\"\npage 7 \"\xe9t\xe9\"\ntoolbox \"Tools\"\n");
    // The toolbox page 3 appears only when the list is asked to include it, and it sorts by its
    // name like any other page.
    EXPECT_EQ(pages.PageList(false), (std::vector<int>{6, 5, 4, 7}));
    EXPECT_EQ(pages.PageList(true), (std::vector<int>{6, 5, 4, 3, 7}));
    EXPECT_EQ(pages.page_find("ALPHA"), 6);
    EXPECT_EQ(pages.page_find("\xc9T\xc9"), 7);
    // Three pages give a menu of 7 lines. A long list is capped at PAGE_LIST_MAX_LINES.
    EXPECT_EQ(page_list_menu_lines(3), 7);
    EXPECT_EQ(page_list_menu_lines(40), PAGE_LIST_MAX_LINES);
}

TEST_F(PageTest, NamesAreReloadedFromTheHeadersAndAMissingCurrentPageFallsBack) {
    load("page 4 \"Four\"\npage 700 \"Seven hundred\" type 2\ntoolbox \"Tools\"\n");
    // PageClearAll leaves no page behind, so the names loaded next come only from the headers
    // added after it.
    pages.PageClearAll();
    EXPECT_EQ(pages.PageList(false), std::vector<int>{});
    load("page 9 \"Nine\" type 4\npage 700 \"Again\" type 2\n");
    dev.status.CrntPage.Set(700);
    pages.PageLoadNames();
    // The name index is rebuilt from the stored headers alone. Page 700 keeps its number but shows
    // its new name's place in the order, and the current page supplies the layout type 2.
    EXPECT_EQ(pages.PageList(true), (std::vector<int>{700, 9, 3}));
    EXPECT_EQ(pages.layout_type(), 2);
    // The current page is gone: the home page, else the toolbox.
    dev.status.CrntPage.Set(12);
    dev.status.HomePage.Set(9);
    pages.PageLoadNames();
    // Page 12 no longer exists, so the home page 9 becomes current and its type 4 becomes the
    // layout type.
    EXPECT_EQ(pages.current_page(), 9);
    EXPECT_EQ(pages.layout_type(), 4);
    dev.status.CrntPage.Set(12);
    dev.status.HomePage.Set(13);
    pages.PageLoadNames();
    // Neither exists: the area's first page, never the toolbox.
    EXPECT_EQ(pages.current_page(), pages.lowest_page());
}

TEST_F(PageTest, HiddenKeysSetTheirRowMaskBitAndTheirPressesAreDropped) {
    load("page 12 \"Talk\"\n key 0x23 \"secret \"\n key 0x24 \"open \"\n hidden 0x23\n");
    unsigned char* m = nullptr;
    const uint8_t hk[3] = {12, 0, PAGE_HIDDEN_CODE};
    // The hidden-keys record sits under the page's two codes with PAGE_HIDDEN_CODE as its key
    // code. Code 0x23 is 35 = 4 * 8 + 3, so it sets bit 0x08 in byte 4.
    ASSERT_EQ(dev.db->DbGetBytes(DB_AREA_PAGE, hk, 3, &m, nullptr, nullptr, nullptr, nullptr), PAGE_HIDDEN_BYTES);
    EXPECT_EQ(std::vector<int>(m, m + 10), (std::vector<int>{0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0}));
    dev.buffers->buffer_free(&m);
    EXPECT_TRUE(pages.PageKeyHidden(12, 0x23));
    EXPECT_FALSE(pages.PageKeyHidden(12, 0x24));
    EXPECT_FALSE(pages.PageKeyHidden(13, 0x23));  // no record

    pages.PageSelect(12);
    // The page's own code is tested, whatever the icon-mode row shift says.
    dev.status.Locations.Set(1);
    // Decimal 35 is code 0x23, the hidden key, and 36 is 0x24. Only the second press reaches the
    // message window and the usage log.
    auto out = run("key 35\nkey 36\n");
    EXPECT_EQ(window(), "open ");
    EXPECT_EQ(out, (std::vector<std::string>{"output PAG open "}));
    // Clearing the hidden bit makes the same press work at once, with no reload.
    pages.PageSetKeyHidden(12, 0x23, false);
    run("key 35\n");
    EXPECT_EQ(window(), "open secret ");
}

TEST_F(PageTest, TopRowKeysOfSmallLayoutsMapToCodes44To47) {
    struct Case {
        int column, code;
    } cases[] = {{0, 44}, {1, 45}, {6, 46}, {7, 47}, {3, 3}};
    for (const Case& c : cases) {
        // Top-row columns 0 and 1 map to codes 44 and 45, and columns 6 and 7 to 46 and 47. Column
        // 3 is not a top-row column, so it comes back unchanged, and the reverse lookup gives -1
        // for any code below 44.
        EXPECT_EQ(Pages::PageTopRowKey(c.column), c.code);
        EXPECT_EQ(Pages::PageTopRowColumn(c.code), c.code >= 44 ? c.column : -1);
    }
    load("page 20 \"Small\" type 2\n key 46 \"top \"\n key 45 \"left \"\n key 17 \"low \"\n");
    pages.PageSelect(20);
    // On the type-2 page the touches pick codes 46, 45 and 17. The touch at 300,50 adds no text.
    run("touch 500 50\ntouch 100 50\ntouch 300 50\ntouch 200 300\n");
    EXPECT_EQ(window(), "top left low ");
}

TEST_F(PageTest, DrawingHandsEachKeyOfTheLayoutToTheScreen) {
    load("page 12 \"Talk\"\n key 0 \"a\" label \"Apple\" icon APPLE colour 3\n key 0x11 \"b\"\n hidden 0x11\n"
         "page 20 \"Small\" type 4\n key 46 \"top\"\n");
    std::map<int, PageKeyView> views;
    pages.hooks.draw_page_key = [&](const PageKeyView& v) { views[v.code] = v; };
    pages.PageSelect(12);
    pages.draw_page_keys();
    // Code 2 is one of the four locations covered by the message window, so no view is handed over
    // for it.
    EXPECT_EQ(views.size(), 36u);  // 5 x 8 without the message window's four
    EXPECT_EQ(views.count(2), 0u);
    EXPECT_FALSE(views[0].blank);
    EXPECT_STREQ(views[0].label, "Apple");
    EXPECT_STREQ(views[0].icon, "APPLE");
    EXPECT_EQ(views[0].colour, 3);
    // A hidden key is drawn blank outside edit mode, with its hidden flag set so that edit screens
    // can show it.
    EXPECT_TRUE(views[0x11].blank);
    EXPECT_TRUE(views[0x11].hidden);
    EXPECT_EQ(pages.drawn_mark(0), 16);
    EXPECT_EQ(pages.drawn_mark(0x11), 0);
    dev.keys->edit_mode = true;  // editing screens show hidden keys
    pages.draw_page_keys();
    EXPECT_FALSE(views[0x11].blank);
    dev.keys->edit_mode = false;

    views.clear();
    pages.PageSelect(20);
    pages.draw_page_keys();
    std::vector<int> codes;
    for (auto& [c, v] : views) codes.push_back(c);
    // The type-4 layout draws only these eight locations, including the four top-row codes from 44
    // to 47.
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 16, 17, 44, 45, 46, 47}));
    EXPECT_FALSE(views[46].blank);

    // An empty hidden-keys record is dropped when the page is drawn.
    pages.PageSetKeyHidden(20, 1, true);
    pages.PageSetKeyHidden(20, 1, false);
    // Turning the only hidden bit off leaves a record that is all zeros but still stored, until
    // the next draw removes it.
    EXPECT_TRUE(stored(DB_AREA_PAGE, {20, 0, PAGE_HIDDEN_CODE}));
    pages.draw_page_keys();
    EXPECT_FALSE(stored(DB_AREA_PAGE, {20, 0, PAGE_HIDDEN_CODE}));
}

// SET-PAGE-TEMPORARY: the next selection happens on the named page, then the
// device goes back where it came from.
TEST_F(PageTest, TemporaryPageLastsOneSelection) {
    load("page 12 \"Start\"\n key 0 \"{141(food)}\"\n key 1 \"stay \"\n key 6 \"{141(Start)}\"\n"
         "page 40 \"Food\"\n key 0 \"apple \"\n key 1 \"{141(Drinks)}\"\n"
         "page 41 \"Drinks\"\n key 0 \"milk \"\n");
    pages.PageSelect(12);

    // The key names the page in lower case and still reaches page 40, so the lookup ignores case.
    run("key 0\n");
    EXPECT_EQ(pages.current_page(), 40);
    // Page 40's key is the one selection on the temporary page: it outputs apple and returns to
    // page 12.
    run("key 0\n");
    EXPECT_EQ(pages.current_page(), 12);
    run("key 1\n");
    EXPECT_EQ(window(), "apple stay ");

    // A second request during the one selection puts the return off by one
    // more selection; the first page to return to is kept.
    run("key 0\nkey 1\n");
    // The second request moves the device to 41 without returning. Page 12 stays as the page to go
    // back to.
    EXPECT_EQ(pages.current_page(), 41);
    run("key 0\n");
    EXPECT_EQ(pages.current_page(), 12);
    EXPECT_EQ(pages.temp_request(), -1);

    // An empty location (a beep) is no selection: the page stays.
    run("key 0\nkey 5\n");
    EXPECT_EQ(pages.current_page(), 40);
    run("key 0\n");
    EXPECT_EQ(pages.current_page(), 12);

    // A request made from the page that a finished request returned to waits
    // for its own selection too.
    run("key 6\nkey 0\n");
    EXPECT_EQ(pages.current_page(), 40);
    run("key 0\n");
    EXPECT_EQ(pages.current_page(), 12);
    // Only the selections on pages 40 and 41 and the plain key on page 12 add text; the
    // page-change keys add none.
    EXPECT_EQ(window(), "apple stay milk apple apple ");
    ASSERT_FALSE(logged().empty());
    EXPECT_EQ(logged().back(), (std::pair<std::string, std::string>{"PAG", "apple "}));
}

TEST_F(PageTest, TemporaryPageFromIconModeReturnsHome) {
    load("page 40 \"Food\"\n key 0 \"apple \"\n");
    dev.status.SpCom.Set(COMM_MODE);
    dev.status.HomePage.Set(0);
    // A layout key in icon mode carries the temporary-page request, so pressing it switches to
    // page mode.
    set_layout_key(20, "\xA4\x8D(Food)");
    run("key 20\n");
    EXPECT_EQ(dev.status.SpCom, 0);  // the page is used in page mode
    EXPECT_EQ(pages.current_page(), 40);
    run("key 0\n");
    // HomePage 0 means no home page, so the return goes to the icon keyboard in COMM_MODE.
    EXPECT_EQ(dev.status.SpCom, COMM_MODE);  // home: the icon keyboard
    EXPECT_EQ(window(), "apple ");

    // With a home page, home is that page.
    load("page 9 \"Home\"\n");
    dev.status.HomePage.Set(9);
    run("key 20\nkey 0\n");
    EXPECT_EQ(dev.status.SpCom, 0);
    // With home page 9, the return from page 40 lands on page 9 and stays in page mode.
    EXPECT_EQ(pages.current_page(), 9);
}

TEST_F(PageTest, SetPageFollowsNamesAndUnknownNamesBeep) {
    load("page 12 \"Start\"\n key 0 \"{140(Food)}hello \"\n key 1 \"{140}bye \"\n"
         "page 40 \"Food\"\n key 0 \"apple \"\n");
    pages.PageSelect(12);
    auto out = run("key 0\n");
    EXPECT_EQ(pages.current_page(), 40);
    // The set-page function switches pages and still outputs the text that follows it on the key.
    EXPECT_EQ(window(), "hello ");
    pages.PageSelect(12);
    out = run("key 1\n");
    // With no name, the page change beeps, but the rest of the key's text is still output and
    // logged.
    EXPECT_EQ(out, (std::vector<std::string>{"beep", "output PAG bye "}));
    EXPECT_EQ(pages.current_page(), 12);
}

TEST_F(PageTest, ToolboxKeysComeFromTheToolsAreaAndAMissingPageFallsBackToIt) {
    load("toolbox \"Tools\"\n key 0 \"tool \"\n key 2 \"{45}\"\n"
         "page 12 \"Start\"\n key 0 \"start \"\n");
    pages.PageSelect(12);
    // The Tools button opens the toolbox and records page 12 as the page to return to.
    run("key 208\nkey 0\n");  // the Tools button, then a toolbox key
    EXPECT_EQ(window(), "tool ");
    EXPECT_EQ(pages.return_page(), 12);
    run("key 2\nkey 0\n");  // OK goes back to the page the toolbox was opened from
    EXPECT_EQ(pages.current_page(), 12);
    EXPECT_EQ(window(), "tool start ");

    // An unknown page number is refused with a beep, and the device stays on the current page.
    pages.PageGo(77, false);  // no such page: refused, the device stays
    EXPECT_EQ(pages.current_page(), 12);
    EXPECT_NE(hd.out.str().find("beep"), std::string::npos);
}

TEST_F(PageTest, KeyboardPagesShowTheKeyboardOrTheToolbox) {
    load("toolbox \"Tools\"\npage 12 \"Start\"\n");
    pages.PageSelect(12);
    int shown = 0;
    // The hook stands in for the keyboard screen and reports success, so the page change does not
    // fall back to the toolbox.
    pages.hooks.show_keyboard = [&](int page) {
        shown = page;
        return true;
    };
    dev.status.QwertySpell.Set(1);
    pages.PageGo(1, false);
    EXPECT_EQ(shown, 1);
    // Moving from keyboard 1 to keyboard 2 does not overwrite return_page with a keyboard page.
    pages.PageGo(2, false);  // switching keyboards keeps the page to return to
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(pages.return_page(), 12);
    const int checks = dev.failed_checks;
    pages.PageGo(1, true);
    EXPECT_EQ(dev.failed_checks, checks + 1);  // "\"Dirty QWERTY\" && FALSE"
    dev.status.QwertySpell.Set(0);
    // With QwertySpell off, a keyboard page opens the toolbox instead of calling show_keyboard.
    pages.PageGo(1, false);
    EXPECT_EQ(pages.current_page(), TOOLBOX_PAGE);
}

TEST_F(PageTest, DeleteLastSelectionTakesBackAPageLocationsText) {
    load("page 12 \"Start\"\n key 0 \"hello \"\n key 1 \"world \"\n key 7 \"{57}\"\n");
    pages.PageSelect(12);
    // Key 7's {57} takes back "world ", the last page selection.
    run("key 0\nkey 1\nkey 7\n");
    EXPECT_EQ(window(), "hello ");
    // A second take-back does not remove "hello ".
    run("key 7\n");
    EXPECT_EQ(window(), "hello ");
}

TEST_F(PageTest, RecordingOnlyLocationsPlayWithoutABeep) {
    load("page 66 \"Sounds\"\n key 3 \"\" flag\n");
    pages.PageSelect(66);
    std::vector<std::string> spoken;
    // Records each speech request as its type letter, its key length and its first three key
    // bytes.
    dev.seams.speak_message = [&](const unsigned char* k, int len, int type) {
        spoken.push_back(std::string(1, char(type)) + std::to_string(len) + ":" + std::to_string(k[0]) + "," +
                         std::to_string(k[1]) + "," + std::to_string(k[2]));
    };
    auto out = run("key 3\n");
    // Page 66 is 1 * 64 + 2, so the request key is low code 2, high code 1 and key code 3, with
    // the P type.
    EXPECT_EQ(spoken, (std::vector<std::string>{"P3:2,1,3"}));
    // A flagged location with empty text asks for its recording and neither beeps nor outputs
    // anything.
    EXPECT_EQ(out, std::vector<std::string>{});
}

TEST_F(PageTest, RenameRewritesReferencesAndKeepsThePageWhenFull) {
    load("page 12 \"Start\"\n key 0 \"{140(food)}go\"\npage 40 \"Food\" type 3\n");
    ASSERT_EQ(pages.PageRename(40, 2, "Meals", nullptr), 1);
    // Renaming rewrites page 12's reference to the old name, keeping the function bytes and the
    // text that follows.
    EXPECT_EQ(key_text(12, 0), "\xA4\x8C(Meals)go");
    EXPECT_EQ(pages.page_find("meals"), 40);
    EXPECT_EQ(pages.page_find("food"), -1);
    int type = 0;
    pages.PageGetHeader(40, &type, nullptr, nullptr);
    // The rename also replaces the page type stored in the header, here from 3 to 2.
    EXPECT_EQ(type, 2);
}

// Replacing a record deletes it first: when the new one does not fit, the old
// one must come back.
TEST_F(PageTest, AFullDatabaseKeepsTheOldKeyAndHeader) {
    load("page 12 \"Start\"\n key 0 \"old\"\n");
    int full = 0;
    pages.hooks.memory_full = [&] { ++full; };
    // Fill the image to its last bytes with Semacode records.
    std::string big(DB_MAX_MESSAGE, 'x');
    // Adds Semacode records under distinct two-byte keys, halving the payload after each refusal,
    // until even a one-byte record does not fit. This leaves almost no free space.
    for (int i = 0; ; ++i) {
        const uint8_t key[2] = {static_cast<uint8_t>(1 + i / 200), static_cast<uint8_t>(i % 200)};
        int r = dev.db->DbAdd(DB_AREA_SEMACODE, key, 2, reinterpret_cast<const uint8_t*>(big.data()),
                              static_cast<int>(big.size()), nullptr, nullptr, 0, 0);
        if (r == DB_NOROOM) {
            if (big.size() <= 1) break;
            big.resize(big.size() / 2);
        }
    }
    const std::string longer(200, 'n');
    // The longer message does not fit, so the old key record is put back and the call reports
    // DB_NOROOM.
    EXPECT_EQ(pages.PageSetKey(12, 0, reinterpret_cast<const unsigned char*>(longer.data()), 200, nullptr, nullptr, 0, 0),
              DB_NOROOM);
    EXPECT_EQ(key_text(12, 0), "old");
    // The rename fails for lack of room and leaves both the stored name and the page in place.
    EXPECT_EQ(pages.PageRename(12, 1, "A much longer name than before!", nullptr), 0);
    EXPECT_STREQ(pages.page_name(12), "Start");
    EXPECT_FALSE(pages.PageIsFree(12));
    EXPECT_EQ(pages.PageCreate(13, 1, "New page", nullptr), 0);
    EXPECT_TRUE(pages.PageIsFree(13));
    // Each of the three failed operations calls the memory_full hook once.
    EXPECT_EQ(full, 3);
    EXPECT_TRUE(dev.db->images_consistent());
}

// Copying pages to another user area: a stand-in for the user areas keeps each
// area's Page and Spell bytes.
struct CopyTest : PageTest {
    // Keeps each user area's saved bytes by area number and then by database area. An area that
    // has never been saved starts empty.
    std::map<int, std::map<int, std::vector<uint8_t>>> areas;  // area -> db area -> bytes
    std::vector<std::string> asked;
    bool answer = true;

    CopyTest() {
        // Saves the current area's Page and Spell bytes, loads the target's, and reloads the page
        // names. If a load is refused it returns false before the area number changes.
        pages.hooks.switch_user_area = [this](int to) {
            for (int a : {DB_AREA_PAGE, DB_AREA_SPELL}) {
                auto b = dev.db->AreaBytes(a);
                areas[dev.globals.Area][a].assign(b.begin(), b.end());
                auto& n = areas[to][a];
                if (dev.db->ReplaceAreaBytes(a, n) != DB_OK) return false;
            }
            dev.globals.Area.Set(to, 0);
            pages.PageLoadNames();
            return true;
        };
        // Every copy chooses area 2 as its destination.
        pages.hooks.choose_area = [](const char*) { return 2; };
        pages.hooks.ask_yes_no = [this](const std::string& q) {
            asked.push_back(q);
            return answer;
        };
    }
    void in_area(int area, const std::string& vocab) {
        // Switches only when needed, so repeated loads into the same area build on its current
        // contents.
        if (dev.globals.Area != area) pages.hooks.switch_user_area(area);
        load(vocab);
    }
};

TEST_F(CopyTest, PagesKeepTheirNumberWhenFreeTakeANewOneOrReplaceTheSameName) {
    in_area(2, "page 5 \"Other\"\n key 0 \"other\"\npage 7 \"drinks\"\n key 0 \"old drinks\"\n");
    in_area(1, "page 5 \"Food\" type 3\n key 0 \"apple\" label \"Apple\"\n key 0x23 \"pear\"\n hidden 0x23\n"
               "page 6 \"Drinks\"\n key 1 \"tea\"\n"
               "page 9 \"Nine\"\n key 1 \"nine\"\n");
    touch_file("RSP/1/P050000.WAV");
    touch_file("RSP/1/X050023.WAV");
    const auto source_bytes = std::vector<uint8_t>(dev.db->AreaBytes(DB_AREA_PAGE).begin(),
                                                   dev.db->AreaBytes(DB_AREA_PAGE).end());

    // Three pages are copied. The copy switches to area 2 and back, and area 1's page bytes must
    // come back exactly as they were.
    ASSERT_EQ(pages.PageCopyToArea(true), 3);
    EXPECT_EQ(dev.globals.Area, 1);  // back in the source area, unchanged
    EXPECT_EQ(std::vector<uint8_t>(dev.db->AreaBytes(DB_AREA_PAGE).begin(), dev.db->AreaBytes(DB_AREA_PAGE).end()),
              source_bytes);
    ASSERT_EQ(asked.size(), 2u);  // replace same names? and the confirmation naming both areas
    EXPECT_EQ(asked[1], "Copy pages from Area 1 to Area 2?");

    pages.hooks.switch_user_area(2);
    // In name order: Drinks reserved 4 but replaced the page of the same name
    // (7); Food's number was taken, so it got the number reserved for it (6);
    // Nine kept its own.
    EXPECT_EQ(pages.page_find("drinks"), 7);
    EXPECT_EQ(key_text(7, 1), "tea");
    EXPECT_EQ(key_text(7, 0), "");
    EXPECT_EQ(pages.page_find("Food"), 6);
    EXPECT_EQ(key_text(6, 0), "apple");
    EXPECT_TRUE(pages.PageKeyHidden(6, 0x23));
    int type = 0;
    pages.PageGetHeader(6, &type, nullptr, nullptr);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(pages.page_find("Nine"), 9);
    EXPECT_EQ(key_text(5, 0), "other");
    // Number 4, reserved for Drinks and then left unused, stays free in area 2.
    EXPECT_TRUE(pages.PageIsFree(4));
    // Page 5's recordings are copied into area 2's folder under page 6's name, including the
    // hidden key's X-prefixed file. The source file stays where it was.
    EXPECT_TRUE(exists("RSP/2/P060000.WAV"));
    EXPECT_TRUE(exists("RSP/2/X060023.WAV"));
    EXPECT_TRUE(exists("RSP/1/P050000.WAV"));
    // No scratch storage is left open once the copy finishes.
    EXPECT_FALSE(dev.db->scratch_open());
}

TEST_F(CopyTest, DecliningAReplacementSkipsThePageAndTheCurrentAreaIsRefused) {
    in_area(2, "page 7 \"Drinks\"\n key 0 \"old\"\n");
    in_area(1, "page 6 \"Drinks\"\n key 1 \"tea\"\npage 8 \"Snacks\"\n");
    pages.hooks.select_pages = [](const std::vector<int>& list, const char*) { return list; };
    pages.hooks.ask_yes_no = [this](const std::string& q) {
        asked.push_back(q);
        // Questions that start with "Copy" are confirmed, and the question about replacing a page
        // of the same name is declined.
        return q.rfind("Copy", 0) == 0;  // confirm the copy, decline replacing
    };
    // Only Snacks is copied. Drinks is skipped, so area 2's page 7 keeps its old key.
    EXPECT_EQ(pages.PageCopyToArea(false), 1);
    pages.hooks.switch_user_area(2);
    EXPECT_EQ(key_text(7, 0), "old");
    EXPECT_EQ(pages.page_find("Snacks"), 8);

    pages.hooks.choose_area = [](const char*) { return 2; };  // now the current area
    const std::string before = hd.out.str();
    // Area 2 is now the current area, so copying to it is refused with -1 and a single beep.
    EXPECT_EQ(pages.PageCopyToArea(true), -1);
    EXPECT_EQ(hd.out.str().substr(before.size()), "beep\n");
}

}  // namespace
