// Seeding the program directory: everything on the first start, the user's
// changes kept afterwards, and no user-area file mixed into a directory that
// already holds a vocabulary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/seed.h"

namespace fs = std::filesystem;

namespace {

struct SeedTest : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("lt-seed-" + std::to_string(::getpid()));
    fs::path seed = root / "seed", home = root / "home";

    void SetUp() override {
        fs::remove_all(root);
        for (const char* f : {"Maps.def", "SYSTEM/FONT_SM.TRG", "ICONS/ICONSM.tbl", "VOC/DEFAULT/SEMACODE.1",
                              "VOC/DEFAULT/RSP/catalog.txt", "VOC/SEMACODE.1", "VOC/SETTINGS.1", "VOC/AREA.1",
                              "VOC/IR", "VOC/LT.INI", "VOC/PAGE.2", "RSP/1/M0102.WAV", "RSP/2/P000001.WAV"})
            write(seed / f, std::string("seed ") + f);
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(SeedTest, FirstStartCopiesEverythingLaterStartsKeepTheUsersChanges) {
    EXPECT_FALSE(lt::home_has_user_areas(home));
    ASSERT_TRUE(lt::seed_home(seed, home));
    for (const char* f : {"Maps.def", "ICONS/ICONSM.tbl", "VOC/DEFAULT/RSP/catalog.txt", "VOC/SEMACODE.1",
                          "VOC/LT.INI", "VOC/IR", "RSP/2/P000001.WAV"})
        EXPECT_EQ(read(home / f), std::string("seed ") + f) << f;
    EXPECT_TRUE(lt::home_has_user_areas(home));

    // The user changes a message, deletes a recording; a later build brings
    // a new stock set and a changed default set.
    write(home / "VOC/SEMACODE.1", "mine");
    fs::remove(home / "RSP/1/M0102.WAV");
    write(seed / "VOC/PAGES15/PAGE.1", "new set");
    write(seed / "VOC/DEFAULT/SEMACODE.1", "newer default");
    write(seed / "VOC/ACT.1", "new area file");
    ASSERT_TRUE(lt::seed_home(seed, home));
    EXPECT_EQ(read(home / "VOC/SEMACODE.1"), "mine");
    EXPECT_FALSE(fs::exists(home / "RSP/1/M0102.WAV"));  // a deleted recording stays deleted
    EXPECT_FALSE(fs::exists(home / "VOC/ACT.1"));        // nor is the user's area added to
    EXPECT_EQ(read(home / "VOC/PAGES15/PAGE.1"), "new set");
    EXPECT_EQ(read(home / "VOC/DEFAULT/SEMACODE.1"), "seed VOC/DEFAULT/SEMACODE.1");  // never overwritten
}

TEST_F(SeedTest, ADirectoryWithAnyVocabularyFileGetsNoUserAreaFiles) {
    // Vocabulary of another area, in lower case, as a PC copy may leave it;
    // and a settings file alone.
    for (const char* existing : {"voc/settings.4", "VOC/SETTINGS.1", "Voc/Semacode.6"}) {
        fs::remove_all(home);
        write(home / existing, "user's");
        ASSERT_TRUE(lt::home_has_user_areas(home)) << existing;
        ASSERT_TRUE(lt::seed_home(seed, home));
        for (const char* f : {"VOC/AREA.1", "VOC/PAGE.2", "VOC/IR", "VOC/LT.INI", "RSP/1/M0102.WAV",
                              "RSP/2/P000001.WAV"})
            EXPECT_FALSE(fs::exists(home / f)) << existing << ": " << f;
        for (const char* f : {"Maps.def", "SYSTEM/FONT_SM.TRG", "ICONS/ICONSM.tbl", "VOC/DEFAULT/SEMACODE.1",
                              "VOC/DEFAULT/RSP/catalog.txt"})
            EXPECT_TRUE(fs::exists(home / f)) << existing << ": " << f;
        EXPECT_EQ(read(home / existing), "user's");
    }
    // Files of another kind directly in VOC\ do not count as a vocabulary.
    fs::remove_all(home);
    write(home / "VOC/DATA.LOG", "log");
    EXPECT_FALSE(lt::home_has_user_areas(home));
}

TEST_F(SeedTest, AStampedSeedIsWalkedOnlyWhenItsStampChanges) {
    write(seed / lt::SEED_STAMP_FILE, "files 13\nsha256 1\n");
    ASSERT_TRUE(lt::seed_home(seed, home));
    EXPECT_FALSE(fs::exists(home / lt::SEED_STAMP_FILE));  // the seed's own stamp is not copied
    EXPECT_EQ(read(home / lt::HOME_STAMP_FILE), lt::seed_stamp_text(seed));
    EXPECT_NE(read(home / lt::HOME_STAMP_FILE).find("sha256 1"), std::string::npos);

    // Same stamp: the seed is not walked, so a new file in it is not seen.
    write(seed / "ICONS/NEW.tbl", "new");
    ASSERT_TRUE(lt::seed_home(seed, home));
    EXPECT_FALSE(fs::exists(home / "ICONS/NEW.tbl"));
    // A new stamp (the build restamps a changed seed): walked again, and
    // what the home lacks is added, the user's files kept.
    write(home / "Maps.def", "mine");
    write(seed / lt::SEED_STAMP_FILE, "files 14\nsha256 2\n");
    ASSERT_TRUE(lt::seed_home(seed, home));
    EXPECT_EQ(read(home / "ICONS/NEW.tbl"), "new");
    EXPECT_EQ(read(home / "Maps.def"), "mine");
    EXPECT_NE(read(home / lt::HOME_STAMP_FILE).find("sha256 2"), std::string::npos);
    // Another seed folder with the same stamp text counts as a change too.
    fs::copy(seed, root / "seed2", fs::copy_options::recursive);
    write(root / "seed2/SYSTEM/EXTRA.TRG", "x");
    ASSERT_TRUE(lt::seed_home(root / "seed2", home));
    EXPECT_TRUE(fs::exists(home / "SYSTEM/EXTRA.TRG"));
}

}  // namespace
