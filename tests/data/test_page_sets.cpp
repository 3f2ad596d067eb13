// The stock page sets: the generator's reading of its source, and the built
// sets run on a device as a user would use them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "dbase/database.h"
#include "menus/settings.h"
#include "core/main_loop.h"
#include "page_set.h"
#include "screen/fonts.h"
#include "support/headless_device.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;

// A three-icon symbol library and five numbered functions, enough for the error cases: NOPE and
// FLY are refused because they are missing here, and the function numbers reappear as bytes in the
// stored messages.
PageSetTables small_tables() {
    PageSetTables t;
    t.icons = {"ME", "HOME", "JUICE"};
    t.functions = {{"GOTO-HOME", 133}, {"SET-PAGE", 140}, {"SET-PAGE-TEMPORARY", 141}, {"CLEAR-DISPLAY", 58},
                   {"ROLL-DICE", 8}};
    return t;
}

// Parses text as the file t.txt, the name every expected error begins with. An empty string means
// success, and out receives the set only when it is given.
std::string read(const std::string& text, PageSet* out = nullptr) {
    PageSet set;
    std::string e = read_page_set(text, "t.txt", small_tables(), set);
    if (out) *out = set;
    return e;
}

TEST(PageSetSource, RefusesWithFileAndLine) {
    const std::string set3 = "set \"S\" type 3 home \"Home\"\npage \"Home\"\n";
    const std::string set1 = "set \"S\" type 1 home \"Home\"\npage \"Home\"\n";
    struct Case {
        std::string text, error;
    } cases[] = {
        {"page \"Home\"\n", "t.txt:1: the set line must come first"},
        {"set \"S\" type 9 home \"Home\"\n", "t.txt:1: layout type must be 1 to 4"},
        {"set \"S\" type 3\n", "t.txt:1: expected: set"},
        {set3 + "key 0 0 ME \"I\"\n", "t.txt:3: expected: key ROW COL ICON"},
        {set3 + "key 0 0 ME \"I\" \"I \n", "t.txt:3: a quoted text is not closed"},
        {set3 + "key 0 0 NOPE \"I\" \"I \"\n", "t.txt:3: icon NOPE is not in the symbol library"},
        {set3 + "key 3 0 ME \"I\" \"I \"\n", "t.txt:3: key 3 0 is outside the 3 x 5 layout"},
        {set3 + "key 0 5 ME \"I\" \"I \"\n", "t.txt:3: key 0 5 is outside the 3 x 5 layout"},
        {set1 + "key 0 3 ME \"I\" \"I \"\n", "t.txt:3: row 0, columns 2 to 5 of a type-1 page"},
        {set1 + "top 0 HOME \"Home\" \"{GOTO-HOME}\"\n", "t.txt:3: type-1 pages have no top-row keys"},
        {set3 + "top 3 HOME \"Home\" \"{GOTO-HOME}\"\n", "t.txt:3: top-row keys are columns 0, 1, 6 and 7"},
        {set3 + "key 0 0 ME \"I\" \"{FLY}\"\n", "t.txt:3: unknown function \"FLY\""},
        {set3 + "key 0 0 ME \"I\" \"{SET-PAGE}\"\n", "t.txt:3: SET-PAGE needs a page name"},
        {set3 + "key 0 0 ME \"I\" \"{GOTO-HOME(Home)}\"\n", "t.txt:3: GOTO-HOME takes no page name"},
        {set3 + "key 0 0 ME \"I\" \"{GOTO-HOME\"\n", "t.txt:3: a function is not closed"},
        {set3 + "key 0 0 ME \"I\" \"\"\n", "t.txt:3: the key has an empty message"},
        {set3 + "key 0 0 ME \"I\" \"I \" colour 31\n", "t.txt:3: expected at the end: colour N"},
        {set3 + "key 0 0 ME \"I\" \"I \"\nkey 0 0 ME \"me\" \"me \"\n",
         "t.txt:4: a second key at this place (the first is on line 3)"},
        {set3 + "key 0 0 ME \"I\" \"{SET-PAGE(Nowhere)}\"\n", "t.txt:3: no page is named \"Nowhere\""},
        {set3 + "page \"home\"\n", "t.txt:3: page \"home\" is already on line 2"},
        {set3 + "page \"Lost\"\nkey 0 0 HOME \"Home\" \"{GOTO-HOME}\"\n",
         "t.txt:3: page \"Lost\" cannot be reached from home"},
        {set3 + "key 0 0 ME \"go\" \"{SET-PAGE(Trap)}\"\npage \"Trap\"\nkey 0 0 ME \"I\" \"I \"\n",
         "t.txt:4: page \"Trap\" has no key that leaves it"},
        {"set \"S\" type 3 home \"Start\"\npage \"Home\"\n", "t.txt:1: the home page \"Start\" is not in the set"},
        {set3 + "door 0 0\n", "t.txt:3: unknown line \"door\""},
        {"set \"S\" type 3 home \"Home\"\nkey 0 0 ME \"I\" \"I \"\n", "t.txt:2: a key before the first page"},
    };
    // Only the start of the error is compared, so a message may go on after the text listed here.
    for (const Case& c : cases) {
        const std::string e = read(c.text);
        EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.text;
    }
}

// Messages become device bytes; only keys with something to say are flagged
// for a recording; a temporary page that is left by itself needs no way out.
TEST(PageSetSource, StoresMessagesFlagsAndSettings) {
    // Two pages: Home becomes page 4 and Drinks page 5, as the cases below and PageNextFree show.
    PageSet set;
    ASSERT_EQ(read("set \"Mine\" type 3 home \"Home\"\n"
                   "page \"Home\"\n"
                   "key 0 0 ME \"I\" \"I \"\n"
                   "key 0 1 JUICE \"Drinks\" \"{SET-PAGE-TEMPORARY(Drinks)}I want \" colour 9\n"
                   "key 1 0 ME \"dice\" \"{ROLL-DICE 2}\"\n"
                   "top 7 HOME \"Clear\" \"{CLEAR-DISPLAY}\"\n"
                   "page \"Drinks\"\n"
                   "key 0 0 JUICE \"caf\xC3\xA9\" \"caf\xC3\xA9 \"\n",
                   &set),
              "");
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    // Writes the parsed set into the scratch device's pages and settings; as with the reader, an
    // empty string is success.
    ASSERT_EQ(store_page_set(dev, set), "");
    Pages& pages = *dev.pages;
    // In these cases key 1 0 is code 0x10 and top 7 is code 47. After its lead byte a function
    // keeps its number from small_tables: 141 as 0x8D, 8 as 0x08 followed by its argument 2, and
    // 58 as 0x3A. A page name stays as text, and the source's UTF-8 é becomes the single byte
    // 0xE9.
    struct Case {
        int page, code;
        std::string bytes;
        int flag, colour;
    } cases[] = {
        {4, 0x00, "I ", 1, 0},
        {4, 0x01, "\xA4\x8D(Drinks)I want ", 1, 9},
        {4, 0x10, "\xA5\x08\x02", 0, 0},
        {4, 47, "\xA4\x3A", 0, 0},
        {5, 0x00, "caf\xE9 ", 1, 0},
    };
    for (const Case& c : cases) {
        unsigned char* m = nullptr;
        int flag = -1, colour = -1;
        // Returns the message length and hands out a buffer in m that the caller must release with
        // buffer_free, as the loop does after each check.
        const int n = pages.PageGetKey(c.page, c.code, &m, nullptr, nullptr, &flag, &colour);
        ASSERT_GT(n, 0) << c.page << ":" << c.code;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(m), size_t(n)), c.bytes);
        EXPECT_EQ(flag, c.flag) << c.bytes;
        EXPECT_EQ(colour, c.colour) << c.bytes;
        dev.buffers->buffer_free(&m);
    }
    int type = 0;
    char name[LABEL_BUF];
    // Returns 1 for page 5's header; the page keeps the set's layout type and its name.
    ASSERT_EQ(pages.PageGetHeader(5, &type, name, nullptr), 1);
    EXPECT_EQ(type, 3);
    EXPECT_STREQ(name, "Drinks");
    // Storing a page set puts the device in SpCom 0, with both the home and the current page on
    // the set's home page, 4.
    EXPECT_EQ(int(dev.status.SpCom), 0);
    EXPECT_EQ(int(dev.status.HomePage), 4);
    EXPECT_EQ(int(dev.status.CrntPage), 4);
    EXPECT_EQ(int(dev.status.Locations), 3);
    EXPECT_EQ(pages.PageNextFree(false), 6);  // the counter knows the pages are taken
}

// A built set as user area 1 of a fresh program directory.
struct BuiltSet {
    HeadlessDevice hd;
    // Copies the whole seed VOC tree, then lays the chosen set's own top-level files over it so
    // they replace the seed's files of the same name. The empty run then starts the device on that
    // area. The EXPECT only reports a set the build did not produce; it does not stop the copy.
    explicit BuiltSet(const char* set) {
        const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed" / "VOC";
        EXPECT_TRUE(fs::exists(seed / set / "PAGE.1")) << set << " was not built";
        fs::copy(seed, hd.home / "VOC", fs::copy_options::recursive);
        for (const auto& e : fs::directory_iterator(seed / set))
            if (e.is_regular_file())
                fs::copy_file(e.path(), hd.home / "VOC" / e.path().filename(), fs::copy_options::overwrite_existing);
        hd.run("");
    }
    // The output and speech lines of a script.
    std::vector<std::string> said(const std::string& keys) {
        std::vector<std::string> r;
        // A beep is kept as well, so a refused key shows up as a line instead of nothing.
        for (const std::string& l : hd.run(keys))
            if (l.rfind("output ", 0) == 0 || l.rfind("speak ", 0) == 0 || l == "beep") r.push_back(l);
        return r;
    }
    std::string page() { return hd.dev->pages->page_name(hd.dev->pages->current_page()); }
};

using Lines = std::vector<std::string>;

TEST(StockPageSets, Beginner15) {
    BuiltSet s("PAGES15");
    Device& dev = *s.hd.dev;
    EXPECT_EQ(int(dev.status.SpCom), 0);
    EXPECT_EQ(int(dev.status.HomePage), 4);
    EXPECT_EQ(s.page(), "Home");
    EXPECT_EQ(dev.pages->layout_type(), 3);

    // A core word, then a topic page and a word there, then home again.
    EXPECT_EQ(s.said("key 0\n"), (Lines{"output PAG I ", "speak RSP\\1\\P040000.WAV"}));
    EXPECT_EQ(s.said("key 16\n"), Lines{"output PAG "});  // a link: nothing said
    EXPECT_EQ(s.page(), "People");
    EXPECT_EQ(s.said("key 2\n"), (Lines{"output PAG Mum ", "speak RSP\\1\\P050002.WAV"}));
    EXPECT_EQ(s.page(), "People");
    // The Home key on People outputs and speaks nothing at all, not even an empty PAG line.
    EXPECT_EQ(s.said("key 44\n"), Lines{});
    EXPECT_EQ(s.page(), "Home");

    // One-shot choices: a drink, and "I feel" with one feeling; each returns.
    EXPECT_EQ(s.said("key 18\n"), Lines{"output PAG "});
    EXPECT_EQ(s.page(), "Drinks");
    EXPECT_EQ(s.said("key 1\n"), (Lines{"output PAG milk ", "speak RSP\\1\\P070001.WAV"}));
    EXPECT_EQ(s.page(), "Home");
    EXPECT_EQ(s.said("key 32\n"), (Lines{"output PAG I feel ", "speak RSP\\1\\P040020.WAV"}));
    EXPECT_EQ(s.page(), "Feelings");
    EXPECT_EQ(s.said("key 0\n"), (Lines{"output PAG happy ", "speak RSP\\1\\P0A0000.WAV"}));
    EXPECT_EQ(s.page(), "Home");

    // Spelling: the letters pages link to each other; a space says nothing.
    s.said("key 45\n");
    EXPECT_EQ(s.page(), "Letters A-M");
    // Key 35 is the space: its output line holds one space after PAG, and no speak line follows
    // it.
    EXPECT_EQ(s.said("key 2\nkey 0\nkey 35\n"),
              (Lines{"output PAG c", "speak RSP\\1\\P0F0002.WAV", "output PAG a", "speak RSP\\1\\P0F0000.WAV",
                     "output PAG  "}));
    s.said("key 36\n");
    EXPECT_EQ(s.page(), "Letters N-Z");
    s.said("key 44\n");
    EXPECT_EQ(s.page(), "Home");
}

// Loading a page set from the maps into an area in icon-sequence mode shows
// the set's home page in page mode, not an empty icon keyboard.
TEST(StockPageSets, LoadedFromTheMapsInPageMode) {
    // Builds the area by hand from DEFAULT instead of using BuiltSet, so the device starts in
    // COMM_MODE before the page set is loaded.
    HeadlessDevice hd;
    const fs::path seed = fs::path(LT_BINARY_DIR) / "home-seed" / "VOC";
    fs::copy(seed, hd.home / "VOC", fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(seed / "DEFAULT"))
        if (e.is_regular_file())
            fs::copy_file(e.path(), hd.home / "VOC" / e.path().filename(), fs::copy_options::overwrite_existing);
    hd.run("");
    Device& dev = *hd.dev;
    ASSERT_EQ(int(dev.status.SpCom), COMM_MODE);
    const int volume = dev.status.Volume;
    dev.status.Volume.Set(volume == 3 ? 4 : 3);  // a preference of the user's own

    // Loading PAGES15 into the running area switches SpCom to 0 and opens its Home page. The
    // volume changed just before this survives, so the load does not overwrite that setting.
    ASSERT_TRUE(dev.areas->MapLoadIntoArea("PAGES15", 3, false));
    EXPECT_EQ(int(dev.status.SpCom), 0);
    EXPECT_EQ(std::string(dev.pages->page_name(dev.pages->current_page())), "Home");
    EXPECT_EQ(int(dev.status.Volume), volume == 3 ? 4 : 3);
    std::vector<std::string> said;
    for (const std::string& l : hd.run("key 0\n"))
        if (l.rfind("output ", 0) == 0) said.push_back(l);
    EXPECT_EQ(said, std::vector<std::string>{"output PAG I "});
}

TEST(StockPageSets, Talker32) {
    BuiltSet s("PAGES32");
    Device& dev = *s.hd.dev;
    EXPECT_EQ(int(dev.status.SpCom), 0);
    EXPECT_EQ(s.page(), "Home");
    // PAGES32 uses layout type 1, so its key numbers for the same words differ from those of
    // PAGES15.
    EXPECT_EQ(dev.pages->layout_type(), 1);

    EXPECT_EQ(s.said("key 16\nkey 18\n"), (Lines{"output PAG I ", "speak RSP\\1\\P040010.WAV", "output PAG want ",
                                                 "speak RSP\\1\\P040012.WAV"}));
    s.said("key 52\n");
    EXPECT_EQ(s.page(), "People");
    EXPECT_EQ(s.said("key 32\n"), (Lines{"output PAG Mum ", "speak RSP\\1\\P050020.WAV"}));
    s.said("key 0\n");
    EXPECT_EQ(s.page(), "Home");

    s.said("key 54\n");
    EXPECT_EQ(s.page(), "Drinks");
    EXPECT_EQ(s.said("key 18\n"), (Lines{"output PAG milk ", "speak RSP\\1\\P070012.WAV"}));
    EXPECT_EQ(s.page(), "Home");

    s.said("key 1\n");
    EXPECT_EQ(s.page(), "Letters");
    // Two keys on Letters give a single output; the window then holds only "a", and key 67 takes
    // it back.
    EXPECT_EQ(s.said("key 6\nkey 16\n"), (Lines{"output PAG a", "speak RSP\\1\\P110010.WAV"}));
    EXPECT_EQ(dev.loop->window_text(), "a");
    s.said("key 67\n");  // undo
    EXPECT_EQ(dev.loop->window_text(), "");
}

// Every label of both sets is shown whole: no key's label is cut to fit.
TEST(StockPageSets, LabelsFitTheirKeys) {
    for (const char* name : {"PAGES15", "PAGES32"}) {
        BuiltSet s(name);
        Device& dev = *s.hd.dev;
        Pages& pages = *dev.pages;
        const int type = pages.layout_type();
        // Label text sizes and key widths of the page types (the label
        // area is the key less its frame, 3 pixels, and a margin of 2).
        const int size = type == 3 ? 2 : 1;
        // Traced from the code: a type-3 key is 124 pixels wide, leaving 119 for labels at size 2;
        // a type-1 key is 75, leaving 70 at size 1. The limit of 70 also applies to type-3 top-row
        // keys, which are drawn as type-1 keys.
        const int room = (type == 3 ? 124 : 75) - 5;
        for (int page : pages.PageList(false)) {
            // Scans codes 0 to 0x4F. A code with no key returns 0 or less and is skipped.
            for (int code = 0; code < 0x50; ++code) {
                char label[LABEL_BUF] = {};
                unsigned char* m = nullptr;
                if (pages.PageGetKey(page, code, &m, nullptr, label, nullptr, nullptr) <= 0) continue;
                // The message buffer is freed at once, because only the label is measured.
                dev.buffers->buffer_free(&m);
                // The top-row keys of type-3 pages are drawn as type-1 keys.
                const bool top = type != 1 && code >= 44 && code <= 47;
                const int width = dev.fonts->measure_text(label, top ? 1 : size).width();
                EXPECT_LE(width, top ? 70 : room) << name << " page " << pages.page_name(page) << ": " << label;
            }
        }
    }
}

}  // namespace
}  // namespace lt::test
