/*
 * Tests the icon library's category table, which is built from numbered directories under
 * ICONS/CATS plus an optional imports list, and the lookups that rely on it. Each test fills the
 * fixture's home with directories and files, then calls rebuild_categories or start and reads back
 * the table, the icons of a category or the file found for a name. The last two tests follow the
 * imports list file through language changes. Switching language renames it, and a newly built
 * device renames a list left under the other language's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/texts.h"
#include "screen/icon_library.h"
#include "screen/screen_fixture.h"

using namespace lt;

// Adds a shortcut to the icon library of the device that the screen fixture owns.
class IconCategoriesTest : public test::ScreenFixture {
protected:
    IconLibrary& icons() { return *dev->icons; }
};

TEST_F(IconCategoriesTest, BuildsTheTableFromNumberedDirectories) {
    mkdir("ICONS/CATS/Alphabet.0");
    mkdir("ICONS/CATS/Food.12");
    mkdir("ICONS/CATS/People.3");
    put("ICONS/CATS/Food.NAM", "Food & Drink\r\nsecond line ignored\r\n");
    mkdir("ICONS/CATS/Misc");            // no number: ignored
    mkdir("ICONS/CATS/Odd.x1");          // not a number: ignored
    mkdir("ICONS/CATS/Far.255");         // beyond 254: ignored
    mkdir("ICONS/CATS/Huge.99999");      // beyond 254: ignored
    put("ICONS/CATS/Plain.7", "a file, not a directory");
    // Lines of the imports list are read up to a tab, so this file gives the icons TRIP and CAKE2.
    // The list becomes a category only when rebuild_categories is given true.
    put("ICONS/CATS/IMPORTS", "TRIP\tour trip\r\nCAKE2\r\n");
    mkdir("ICONS/CATS/" + std::string(50, 'L') + ".5");  // name too long for the table
    // failed_checks counts internal check failures. Of all the entries above, only the
    // fifty-letter name raises one.
    const int before = dev->failed_checks;
    icons().rebuild_categories(false);
    EXPECT_EQ(dev->failed_checks, before + 1);
    // The count is the highest accepted number plus one: Food.12 gives 13. Numbers without a
    // directory stay as slots with an empty entry.
    ASSERT_EQ(icons().category_count(), 13);
    EXPECT_EQ(icons().category(0).name, "Alphabet");
    EXPECT_EQ(icons().category(3).name, "People");
    EXPECT_EQ(icons().category(12).name, "Food");
    EXPECT_EQ(icons().category(12).entry, "Food.12");
    EXPECT_EQ(icons().category(12).caption, "Food & Drink");
    EXPECT_EQ(icons().category(3).caption, "People");   // no .NAM file: its name
    EXPECT_TRUE(icons().category(5).entry.empty());     // the refused one left no entry
    EXPECT_TRUE(icons().category(1).entry.empty());
    // Indexes outside the table, both above and below it, give an empty entry instead of failing.
    EXPECT_TRUE(icons().category(99).entry.empty());
    EXPECT_TRUE(icons().category(-1).entry.empty());
    EXPECT_EQ(icons().chooser_item_count(false), 17);

    // With imports: IMPORTS takes the first free number.
    icons().rebuild_categories(true);
    // IMPORTS takes slot 1, the lowest number no directory claimed, so the count stays at 13.
    ASSERT_EQ(icons().category_count(), 13);
    EXPECT_TRUE(icons().category(1).imports);
    EXPECT_EQ(icons().category(1).name, "IMPORTS");
    EXPECT_EQ(icons().category_icons(1), (std::vector<std::string>{"TRIP", "CAKE2"}));
    EXPECT_EQ(icons().chooser_item_count(true), 21);
    // The name matches without regard to case: "trip" finds TRIP.
    EXPECT_TRUE(icons().is_imported("trip"));
    EXPECT_TRUE(icons().icon_exists("CAKE2"));
}

// Thirty directories numbered 0 to 29 leave no free slot, so the imports category goes on the end
// at 30. The chooser counts show a limit: 31 categories with imports give 32 items, while 30
// without imports give only 28.
TEST_F(IconCategoriesTest, ImportsAppendedAfterAFullTableAndChooserLimits) {
    for (int n = 0; n < 30; ++n) mkdir("ICONS/CATS/C" + std::to_string(n) + "." + std::to_string(n));
    // An empty imports file still adds the imports category.
    put("ICONS/CATS/IMPORTS", "");
    icons().rebuild_categories(true);
    EXPECT_EQ(icons().category_count(), 31);
    EXPECT_TRUE(icons().category(30).imports);
    EXPECT_EQ(icons().chooser_item_count(true), 32);
    EXPECT_EQ(icons().chooser_item_count(false), 28);
}

// Only files whose extension begins with '0' count as icons. Directories never count, even with
// such an extension. Icons come back ordered by extension and then by name: APPLE and BREAD
// (.0001), then PEAR (.0002), then NI~O (.0003). A '~' in the file name comes back as the byte
// 0xF1.
TEST_F(IconCategoriesTest, ListsCategoryIconsInOrder) {
    mkdir("ICONS/CATS/Food.1");
    put("ICONS/CATS/Food.1/PEAR.0002", "");
    put("ICONS/CATS/Food.1/APPLE.0001", "");
    put("ICONS/CATS/Food.1/BREAD.0001", "");
    put("ICONS/CATS/Food.1/NI~O.0003", "");
    put("ICONS/CATS/Food.1/CAKE.100", "");     // extension not beginning with 0
    put("ICONS/CATS/Food.1/NOTES.txt", "");
    put("ICONS/CATS/Food.1/NOEXT", "");
    mkdir("ICONS/CATS/Food.1/SUB.000");        // a directory, not an icon
    icons().rebuild_categories(false);
    EXPECT_EQ(icons().category_icons(1), (std::vector<std::string>{"APPLE", "BREAD", "PEAR", "NI\xF1O"}));
    // Category 0 has no directory here, so it lists nothing.
    EXPECT_TRUE(icons().category_icons(0).empty());
}

TEST_F(IconCategoriesTest, LocatesIconFilesAndLogsMissingStandardIcons) {
    mkdir("ICONS/CATS/Alphabet.0");
    put("ICONS/CATS/Alphabet.0/APPLE.000", "");
    put("ICONS/CATS/PCS.4/HOUSE!.000", "");
    // The first line of XTRA.def sets the extra set's marker and its second line names that set's
    // category. With these lines, names ending in '#' are looked up in Shapes.9.
    put("ICONS/XTRA.def", "#\nShapes\n\n\n\n");
    put("ICONS/CATS/Shapes.9/STAR#.012", "");
    // start reads XTRA.def, so it must run before the lookups below.
    icons().start();

    EXPECT_TRUE(icons().locate_in_categories("APPLE"));
    EXPECT_EQ(icons().located_category(), "Alphabet.0");
    EXPECT_EQ(icons().located_file(), "APPLE.000");
    EXPECT_TRUE(icons().locate_in_categories("HOUSE!"));
    EXPECT_EQ(icons().located_category(), "PCS.4");
    EXPECT_TRUE(icons().locate_in_categories("STAR#"));
    EXPECT_EQ(icons().located_file(), "STAR#.012");
    EXPECT_FALSE(icons().locate_in_categories("HOUSE"));   // standard: only "Alphabet"
    EXPECT_TRUE(icons().located_category().empty());
    EXPECT_FALSE(exists("IconCats.log"));                  // logging is off

    // Once WriteDebugLogs.txt exists in the home, misses are appended to IconCats.log.
    put("WriteDebugLogs.txt", "");
    EXPECT_FALSE(icons().locate_in_categories("PEAR"));
    EXPECT_FALSE(icons().locate_in_categories("CAT!"));    // PCS icons are not logged
    EXPECT_FALSE(icons().locate_in_categories("DOG"));
    // Only plain standard names get logged: PEAR and DOG, each with CR LF. CAT!, a PCS name, is
    // left out.
    EXPECT_EQ(slurp("IconCats.log"), "PEAR not in Alphabet category\r\nDOG not in Alphabet category\r\n");
}

// Each set_language call renames the imports list file to the new language's name and keeps its
// contents. imports_list_path returns that name with backslash separators, and the category's
// caption comes from the language texts.
TEST_F(IconCategoriesTest, LanguageChangesRenameTheImportsCategory) {
    put("ICONS/CATS/IMPORTS", "TRIP\r\n");
    dev->texts->set_language(LANG_SPANISH);
    EXPECT_FALSE(exists("ICONS/CATS/IMPORTS"));
    EXPECT_EQ(slurp("ICONS/CATS/IMPORTADOS"), "TRIP\r\n");
    EXPECT_EQ(icons().imports_list_path(), "ICONS\\CATS\\IMPORTADOS");
    EXPECT_TRUE(icons().is_imported("TRIP"));
    icons().rebuild_categories(true);
    ASSERT_EQ(icons().category_count(), 1);
    EXPECT_EQ(icons().category(0).name, "IMPORTADOS");
    EXPECT_EQ(icons().category(0).caption, "Iconos Importados");

    // The same language again changes nothing.
    dev->texts->set_language(LANG_SPANISH);
    EXPECT_EQ(slurp("ICONS/CATS/IMPORTADOS"), "TRIP\r\n");

    // Back to English; a stale file of the target name is replaced.
    put("ICONS/CATS/IMPORTS", "STALE\r\n");
    // toggle_language goes from Spanish back to English. The Spanish file's contents overwrite the
    // stale IMPORTS file.
    dev->texts->toggle_language();
    EXPECT_FALSE(exists("ICONS/CATS/IMPORTADOS"));
    EXPECT_EQ(slurp("ICONS/CATS/IMPORTS"), "TRIP\r\n");

    // Without any imports file the hook does nothing.
    std::filesystem::remove(home / "ICONS/CATS/IMPORTS");
    dev->texts->set_language(LANG_SPANISH);
    EXPECT_FALSE(exists("ICONS/CATS/IMPORTS"));
    EXPECT_FALSE(exists("ICONS/CATS/IMPORTADOS"));
}

TEST_F(IconCategoriesTest, ADeviceStartingInEnglishTakesBackTheSpanishName) {
    // Left in Spanish by the last run: the new device (English) renames it.
    put("ICONS/CATS/IMPORTADOS", "CAKE\r\n");
    // The old device is destroyed first. The new one, built on the same host and home, starts in
    // English and renames the leftover Spanish list while it is being constructed.
    dev.reset();
    dev = std::make_unique<Device>(host, home);
    EXPECT_EQ(slurp("ICONS/CATS/IMPORTS"), "CAKE\r\n");
    EXPECT_FALSE(exists("ICONS/CATS/IMPORTADOS"));
}
