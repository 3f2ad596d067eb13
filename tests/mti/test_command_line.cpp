// The transfer options of the headless command line, run as a user would.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/paths.h"
#include "mti/mti_fixture.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

const fs::path kApp = fs::path(LT_BINARY_DIR) / "src" / "app" / "lumentalker";

// Runs the program; returns its exit code and fills out with what it printed.
int run(const std::string& args, std::string& out) {
    const std::string cmd = "QT_QPA_PLATFORM=offscreen " + kApp.string() + " --headless " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    out.clear();
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MtiCommandLine, LoadsAndSavesAndSaysHowItWent) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    // A single-area file with one page.
    MtiDevice src;
    ASSERT_EQ(load_vocab(*src.dev, "page 5 \"From the file\"\n  key 0 \"hello\"\n"), "");
    MtiSaveRequest one;
    one.whole_device = false;
    one.area = 1;
    const fs::path file = src.at("one.mti");
    ASSERT_TRUE(src.transfer().save_file(file, one).ok());

    TempHome home;
    const std::string h = "--home " + home.path.string();
    std::string out;
    EXPECT_EQ(run(h + " --load-mti " + file.string() + " --area 2", out), 0) << out;
    EXPECT_EQ(out.rfind("Memory Transfer Complete.\nThe vocabulary this load replaced was kept in BACKUP\\MTI-", 0), 0u)
        << out;
    EXPECT_NE(slurp(PathMapper(home.path).map("Voc\\PAGE.2")).find("From the file"), std::string::npos);

    // Saving area 2 gives a single-area file with the page; the whole device a six-area one.
    const fs::path saved = home.path / "area2.mti", all = home.path / "all.mti";
    EXPECT_EQ(run(h + " --save-mti " + saved.string() + " --area 2", out), 0) << out;
    EXPECT_EQ(out, "Memory Transfer Complete.\n");
    EXPECT_EQ(slurp(saved).rfind("v350 1 LUMENTALKER\r\n", 0), 0u);
    EXPECT_EQ(run(h + " --save-mti " + all.string(), out), 0) << out;
    EXPECT_EQ(slurp(all).rfind("v350 6 LUMENTALKER\r\n", 0), 0u);

    // With a script: load, the script's turns, then the save.
    spit(home.path / "script.txt", "key 3\n");
    const fs::path after = home.path / "after.mti";
    EXPECT_EQ(run(h + " --script " + (home.path / "script.txt").string() + " --load-mti " + saved.string() +
                      " --area 4 --save-mti " + after.string(),
                  out),
              0)
        << out;
    EXPECT_EQ(out.substr(0, 26), "Memory Transfer Complete.\n");
    EXPECT_TRUE(fs::exists(after));
    // The script's loop goes on from the start the transfer made: the areas
    // are not loaded a second time over themselves (no failed check).
    for (const std::string& args : {"--load-mti " + saved.string() + " --area 1",
                                    "--save-mti " + after.string() + " --area 2",
                                    "--load-mti " + all.string() + " --save-mti " + after.string()}) {
        EXPECT_EQ(run(h + " --script " + (home.path / "script.txt").string() + " " + args, out), 0) << args << out;
        EXPECT_EQ(out.find("check "), std::string::npos) << args << out;
    }

    // Failures: the text and a non-zero exit.
    spit(home.path / "junk.mti", std::string("\xff\xfe\x01", 3));
    EXPECT_EQ(run(h + " --load-mti " + (home.path / "junk.mti").string(), out), 1);
    EXPECT_EQ(out, "Not a valid MTI file!\n");
    EXPECT_EQ(run(h + " --load-mti " + all.string() + " --area 3", out), 1);
    EXPECT_EQ(out, "This MTI file contains vocabulary from an entire device and won't fit in a single user area.\n");
    EXPECT_EQ(run(h + " --load-mti " + (home.path / "none.mti").string(), out), 1);
    EXPECT_EQ(out, "Cannot open the file none.mti.\n");
    EXPECT_EQ(run(h + " --area 7 --load-mti x", out), 2);
    EXPECT_EQ(run(h + " --area 2", out), 2);
}


// A save that meets a damaged file of another area shows why, as loading
// does; the message waits for an answer no script gives, so the command
// stops with its reason instead of crashing, and writes no file. The damaged
// file is then kept aside, and the next save goes through.
TEST(MtiCommandLine, AMessageNobodyAnswersStopsTheSaveCleanly) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    TempHome home;
    {
        MtiDevice d;
        d.area(2);
        ASSERT_EQ(load_vocab(*d.dev, "page 5 \"Two\"\n  key 0 \"hello\"\n"), "");
        d.area(1);
        ASSERT_TRUE(d.dev->files->DbSaveAll(true, false));
        fs::copy(d.home.path, home.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    const fs::path page2 = PathMapper(home.path).map("Voc\\PAGE.2");
    std::string bytes = slurp(page2);
    ASSERT_GT(bytes.size(), 2u);
    bytes[1] = '\x81';
    spit(page2, bytes);
    const std::string h = "--home " + home.path.string();
    const fs::path saved = home.path / "all.mti";
    std::string out;
    EXPECT_EQ(run(h + " --save-mti " + saved.string(), out), 1) << out;
    EXPECT_NE(out.find("PAGE.2 is damaged"), std::string::npos) << out;
    EXPECT_NE(out.find("The transfer was stopped"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_TRUE(fs::exists(page2.string() + ".bad"));
    EXPECT_EQ(run(h + " --save-mti " + saved.string(), out), 0) << out;
    EXPECT_EQ(out, "Memory Transfer Complete.\n");
}

}  // namespace
}  // namespace lt::test
