// The --report command line: what it accepts, what it prints and its exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/report_command.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "support/headless_device.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// Holds the command built from the arguments and the first error met; an empty error means the
// line was accepted.
struct Parsed {
    ReportCommand cmd;
    std::string error;
};
// The program name is put first so that the loop, like a real command line, starts reading at
// index 1; the argv pointers point into the strings of the local args vector, which outlives them.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "lumentalker");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Parsed p;
    for (int i = 1; i < int(argv.size()); ++i)
        if (!parse_report_option(argv[size_t(i)], int(argv.size()), argv.data(), i, p.cmd, p.error)) p.error = "?";
    // The whole-command check runs only when no option failed, so the first error found is the one
    // reported.
    if (p.error.empty()) p.error = check_report_command(p.cmd);
    return p;
}

// Each case gives the arguments and the expected error, empty for accepted. "b.PDF" passing shows
// the extension check ignores case, and "book" with .rtf is turned away because boards are written
// only as .pdf.
TEST(ReportCommandLine, KindsValuesAndFormats) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--report", "core-keys", "--out", "a.rtf"}, ""},
        {{"--report", "board", "activity", "Food", "--out", "b.PDF"}, ""},
        {{"--report", "lookup", "hello", "--out", "c.txt"}, ""},
        {{"--report", "page"}, "--report page needs a value"},
        {{"--report", "colours", "--out", "a.txt"}, "unknown report colours"},
        {{"--report", "core-keys"}, "--report needs --out FILE"},
        {{"--report", "core-keys", "--out", "a.doc"}, "--out FILE must end in .txt, .rtf or .pdf"},
        {{"--report", "book", "--out", "a.rtf"}, "boards are written as .pdf"},
        {{"--out", "a.txt"}, "--out goes with --report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        EXPECT_EQ(parse(c.args).error, c.error);
    }
    // A board report takes two values, kept in arg and arg2.
    Parsed p = parse({"--report", "board", "activity", "Food", "--out", "b.pdf"});
    EXPECT_EQ(p.cmd.arg, "activity");
    EXPECT_EQ(p.cmd.arg2, "Food");
}

// Parses the arguments, expects no error, runs the command on a headless device and returns its
// exit code, with the printed text given back through printed.
struct Command : ::testing::Test {
    HeadlessDevice hd;
    int run(const std::vector<std::string>& args, std::string& printed) {
        Parsed p = parse(args);
        EXPECT_EQ(p.error, "");
        std::ostringstream out;
        const int rc = run_report_command(*hd.dev, p.cmd, 0, out);
        printed = out.str();
        return rc;
    }
};

// A fresh headless device has no pages in area 1, so the command prints the message, returns 1 and
// creates no file.
TEST_F(Command, PrintsTheReportsMessageAndFailsWhenNothingIsWritten) {
    std::string printed;
    const fs::path out = hd.home / "pages.txt";
    EXPECT_EQ(run({"--report", "page", "Home", "--out", out.string()}, printed), 1);
    EXPECT_EQ(printed, "No Pages for Area 1\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Command, WritesWithIconsFromATextFile) {
    ASSERT_EQ(hd.dev->pages->PageCreate(4, 1, "Home", nullptr), DB_OK);
    const std::string msg = "hello";
    // Gives the page a key with the five-byte message "hello", so that a word of the story has a
    // key whose icon can be written.
    ASSERT_EQ(hd.dev->pages->PageSetKey(4, 16, reinterpret_cast<const unsigned char*>(msg.data()), 5, "", "hi", 0, 0),
              DB_OK);
    const fs::path in = hd.home / "story.txt", out = hd.home / "story.rtf";
    // 13 is the byte length of "Hello world.\n".
    ASSERT_TRUE(write_file_atomic(in, "Hello world.\n", 13));
    std::string printed;
    EXPECT_EQ(run({"--report", "write-with-icons", in.string(), "--out", out.string()}, printed), 0) << printed;
    std::string rtf;
    ASSERT_TRUE(read_file(out, rtf));
    EXPECT_NE(rtf.find("{\\pict\\pngblip"), std::string::npos);
    EXPECT_NE(rtf.find("Hello"), std::string::npos);
    EXPECT_NE(rtf.find("world."), std::string::npos);
}

}  // namespace
}  // namespace lt::test
