/*
 * Tests how paths with backslashes and any letter case are mapped onto a real directory tree, how
 * files are replaced as a whole, which names count as plain file names, and the round trip between
 * CP1252 and UTF-8. Each file-system test works inside its own TempDir.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/cp1252.h"
#include "core/paths.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {
// A scratch directory that is created on construction and removed with all its contents on
// destruction, so each test starts from an empty tree.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id plus the object's address keep two TempDirs alive at the same time from
        // sharing a path.
        path = fs::temp_directory_path() / ("lt-paths-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(PathMapper, ResolvesBackslashesAndCaseAgainstDisk) {
    TempDir t;
    fs::create_directories(t.path / "Voc" / "Default");
    std::ofstream(t.path / "Voc" / "Default" / "Toolbox.mti") << "x";
    PathMapper m(t.path);
    // Existing components are matched regardless of case, and the result carries the spelling
    // found on disk.
    EXPECT_EQ(m.map("VOC\\DEFAULT\\TOOLBOX.MTI"), t.path / "Voc" / "Default" / "Toolbox.mti");
    EXPECT_EQ(m.map("voc/default/toolbox.mti"), t.path / "Voc" / "Default" / "Toolbox.mti");
    // Missing components keep the spelling given, under the part that exists.
    EXPECT_EQ(m.map("Voc\\NEW\\SETTINGS.1"), t.path / "Voc" / "NEW" / "SETTINGS.1");
    EXPECT_EQ(m.map(".\\VocabReview\\1"), t.path / "VocabReview" / "1");
    // One ".." cancels "VOC" and the second climbs above the root, so the mapping refuses the path
    // with an empty result.
    EXPECT_TRUE(m.map("VOC\\..\\..\\etc\\passwd").empty());
    EXPECT_TRUE(m.exists("voc\\default\\TOOLBOX.mti"));
}

TEST(PathMapper, AtomicWriteReplacesWholeFile) {
    TempDir t;
    fs::path p = t.path / "a.bin";
    ASSERT_TRUE(write_file_atomic(p, "first", 5));
    ASSERT_TRUE(write_file_atomic(p, "2nd", 3));
    std::string s;
    ASSERT_TRUE(read_file(p, s));
    EXPECT_EQ(s, "2nd");
    // A successful write leaves no temporary sibling file behind.
    EXPECT_FALSE(fs::exists(t.path / "a.bin.tmp~"));
    // A missing parent directory is a failure that returns false, not a directory that gets
    // created.
    EXPECT_FALSE(write_file_atomic(t.path / "no" / "dir" / "x", "a", 1));
}

TEST(PlainFileName, RefusesSeparatorsAndDots) {
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x", "a\nb"}) EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    for (const char* ok : {"A.WAV", "..a", "name with space.mti"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
}

TEST(Cp1252, RoundTripsEveryDefinedByte) {
    // Byte 0 is left out; every byte from 1 to 255 must come back unchanged after going to UTF-8
    // and back.
    for (int c = 1; c < 256; ++c) {
        std::string one(1, static_cast<char>(c));
        EXPECT_EQ(utf8_to_cp1252(cp1252_to_utf8(one)), one) << c;
    }
    EXPECT_EQ(cp1252_to_utf8("\x80\xAB\xBB"), "\u20AC\u00AB\u00BB");
    // A character that CP1252 cannot hold becomes '?'.
    EXPECT_EQ(utf8_to_cp1252("\u4E2D"), "?");
}
