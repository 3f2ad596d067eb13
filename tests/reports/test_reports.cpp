// The reports: their messages when there is nothing to list, the look-up's
// limit, the save formats read back (by unrtf and poppler's tools when they
// are installed), and Write with Icons over a small vocabulary.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/device.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "reports/board_book.h"
#include "reports/doc_writers.h"
#include "reports/vocab_reports.h"
#include "reports/reports.h"
#include "reports/write_icons.h"
#include "support/headless_device.h"
#include "support/test_host.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// Runs a shell command through popen and returns all it wrote to standard output, read in
// 4096-byte chunks until fread gives 0; when popen fails the result is empty, so a missing tool
// reads as no text.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}
// True when `command -v` finds the tool on the PATH; the checks that read files back with unrtf or
// poppler run only when this holds.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Counts the runs that carry a picture, a non-negative index; each bool adds 0 or 1.
int pictures_in(const Document& d) {
    int n = 0;
    for (const DocRun& r : d.runs) n += r.picture >= 0;
    return n;
}

// A user area of pages made here.
struct Pages : ::testing::Test {
    // Each test gets a fresh headless device, so pages made in one test never reach another.
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    void page(int number, const char* name) { ASSERT_EQ(dev.pages->PageCreate(number, 1, name, nullptr), DB_OK); }
    // The message goes in with its explicit length, so raw bytes such as a leading 0xA4 pass
    // through unchanged; label and icon default to empty.
    void key(int page, int code, const std::string& msg, const char* label = "", const char* icon = "") {
        ASSERT_EQ(dev.pages->PageSetKey(page, code, reinterpret_cast<const unsigned char*>(msg.data()),
                                        int(msg.size()), icon, label, 0, 3),
                  DB_OK);
    }
    fs::path file(const char* name) { return hd.home / name; }
};

TEST_F(Pages, NothingToListGivesTheAreasMessageAndNoReport) {
    // Area 2 is chosen and no page is made, so every kind of report below finds nothing to list.
    dev.globals.Area.Set(2);
    struct Case {
        ReportKind kind;
        const char* arg;
        const char* message;
    } cases[] = {
        {ReportKind::Page, "Home", "No Pages for Area 2"},
        {ReportKind::Activity, "Food", "No Activities for Area 2"},
        {ReportKind::StartsWith, "ME", "No Core Vocabulary for Area 2"},
        {ReportKind::DynContains, "ME", "No Dynamic Activities for Area 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Made with the default report options; a failed report keeps its document empty and says
        // why in exactly one message.
        Report r = make_report(dev, c.kind, c.arg);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.doc.empty());
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], c.message);
    }
}

TEST_F(Pages, ALookUpOfFortyOneLocationsIsTooMany) {
    // Pages 4 to 44 make 41 pages, each with "drink" on key 20, which is one location over the
    // limit of 40.
    for (int p = 4; p < 45; ++p) {
        page(p, ("P" + std::to_string(p)).c_str());
        key(p, 20, "drink");
    }
    Report r = make_report(dev, ReportKind::Lookup, "drink");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "More than 40 matches found.\n\nTry a more specific search.");
    // With page 44 gone 40 locations are left, which the look-up accepts, and each gives one
    // picture.
    ASSERT_EQ(dev.pages->PageDelete(44), 1);
    r = make_report(dev, ReportKind::Lookup, "drink");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(pictures_in(r.doc), 40);
    // A word on no key is its own message, not an empty report.
    r = make_report(dev, ReportKind::Lookup, "water");
    EXPECT_EQ(r.messages.at(0), "water not found.");
}

// A page report saved in every format and read back.
TEST_F(Pages, TheSaveFormatsHoldTextAndPicturesAsTheirFilterSays) {
    page(4, "Home");
    key(4, 16, "I want", "want");
    key(4, 17, "juice {please}", "juice");
    Report r = make_report(dev, ReportKind::Page, "Home");
    ASSERT_TRUE(r.ok);
    // The page report draws a picture for each of its 36 cells; the two keys set here do not
    // change that count.
    ASSERT_EQ(pictures_in(r.doc), 36);  // every cell of the page but the message window
    std::string err;
    ASSERT_TRUE(save_document(r.doc, file("plain.txt"), SaveFormat::PlainText, &err)) << err;
    ASSERT_TRUE(save_document(r.doc, file("rich.rtf"), SaveFormat::RichText, &err)) << err;
    ASSERT_TRUE(save_document(r.doc, file("bare.rtf"), SaveFormat::RichTextNoPictures, &err)) << err;
    ASSERT_TRUE(save_document(r.doc, file("textized.txt"), SaveFormat::Textized, &err)) << err;
    ASSERT_TRUE(save_document(r.doc, file("report.pdf"), SaveFormat::Pdf, &err)) << err;
    std::string plain, rich, bare, textized;
    read_file(file("plain.txt"), plain);
    read_file(file("rich.rtf"), rich);
    read_file(file("bare.rtf"), bare);
    read_file(file("textized.txt"), textized);
    EXPECT_NE(plain.find("Key Label: juice"), std::string::npos);
    EXPECT_EQ(plain.find("[juice]"), std::string::npos);
    EXPECT_NE(textized.find("[juice]"), std::string::npos);
    // Braces and backslashes of the text are escaped, pictures are PNG groups.
    EXPECT_NE(rich.find("juice \\{please\\}"), std::string::npos);
    // Passes only when the first picture group found is a PNG one, as both finds then give the
    // same position.
    EXPECT_EQ(rich.find("{\\pict\\pngblip"), rich.find("{\\pict"));
    // The doubled escapes make the pattern match the literal text {\pict\pngblip; there is one
    // group per picture, 36 in all.
    const std::regex pict("\\{\\\\pict\\\\pngblip");
    EXPECT_EQ(std::distance(std::sregex_iterator(rich.begin(), rich.end(), pict), std::sregex_iterator()), 36);
    EXPECT_EQ(bare.find("\\pict"), std::string::npos);
    EXPECT_NE(bare.find("Key Label: juice"), std::string::npos);

    if (have("unrtf")) {
        const fs::path dir = hd.home / "unrtf";
        fs::create_directories(dir);
        // unrtf runs inside its own directory so the PNG files it writes land there and can be
        // counted against the 36 pictures.
        const std::string html = run("cd '" + dir.string() + "' && unrtf --html '" + file("rich.rtf").string() + "' 2>/dev/null");
        EXPECT_NE(html.find("Key Label: juice"), std::string::npos);
        int pngs = 0;
        for (const auto& e : fs::directory_iterator(dir)) pngs += e.path().extension() == ".png";
        EXPECT_EQ(pngs, 36);
    }
    if (have("pdftotext")) {
        const std::string text = run("pdftotext '" + file("report.pdf").string() + "' -");
        for (const char* s : {" - Page Home Definition", "Key Label: want", "Key Label: juice", "I want"})
            EXPECT_NE(text.find(s), std::string::npos) << s;
        const std::string images = run("pdfimages -list '" + file("report.pdf").string() + "'");
        // pdfimages -list prints two header lines and then one line per image, hence at least 2 +
        // 36 lines.
        EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 2 + 36);
    }
}

TEST_F(Pages, ABoardBookPrintsEveryLabelAndBadgesTheLinks) {
    page(4, "Home");
    page(5, "Drinks");
    key(4, 16, "hello", "hello", "HELLO");
    // The message is the two bytes followed by a page name in parentheses; the book is expected to
    // turn this key into a link to page 5.
    key(4, 17, std::string("\xA4\x8C(Drinks)"), "drinks", "DRINK");
    key(5, 16, "juice", "juice", "JUICE");
    std::string err;
    std::vector<Board> book = area_book(dev, BoardOptions{}, &err);
    ASSERT_EQ(book.size(), 2u);
    int linked = 0;
    for (const Board& b : book)
        for (const BoardKey& k : b.keys) linked += b.page == 4 && k.link_page == 5;
    EXPECT_EQ(linked, 1);
    ASSERT_TRUE(write_board_book(dev, book, file("book.pdf"), BoardOptions{}, &err)) << err;
    if (have("pdftotext")) {
        const std::string text = run("pdftotext '" + file("book.pdf").string() + "' -");
        for (const char* s : {"hello", "drinks", "juice", "page 1 of 2", "page 2 of 2", "Drinks"})
            EXPECT_NE(text.find(s), std::string::npos) << s;
        const std::string info = run("pdfinfo '" + file("book.pdf").string() + "'");
        EXPECT_NE(info.find("Pages:           2"), std::string::npos);
    }
    // A page name that does not exist gives no board and sets the error text.
    EXPECT_TRUE(page_board(dev, "Nowhere", BoardOptions{}, &err).empty());
    EXPECT_EQ(err, "Nowhere not found.");
}

// Write with Icons over keys for "I", "want" and the phrase "I want".
struct Writing : Pages {
    void SetUp() override {
        page(4, "Home");
        key(4, 16, "I", "I", "ME");
        key(4, 17, "want", "want", "GIVE");
        key(4, 18, "I want", "I want", "GIVE");
    }
    // Instructions are always off here, so the document holds only what is written; the other
    // settings stay as given.
    Document write(const std::string& text, WwiSettings s = {}) {
        s.instructions = false;
        return write_with_icons_text(dev, s, text);
    }
};

TEST_F(Writing, APhraseWithItsOwnSequenceIsWrittenOnce) {
    Document d = write("I want ");
    EXPECT_EQ(pictures_in(d), 1);
    EXPECT_EQ(document_text(d, false), " I want ");
    EXPECT_EQ(document_text(d, true), "[I want] I want ");
    WwiSettings one_by_one;
    one_by_one.phrases = false;
    // With phrases off each word is matched on its own: "I" and "want" give two pictures instead
    // of one.
    d = write("I want ", one_by_one);
    EXPECT_EQ(pictures_in(d), 2);
    EXPECT_EQ(document_text(d, true), "[I] I [want] want ");
}

TEST_F(Writing, OnlyAnEndedWordGetsPictures) {
    // No space or punctuation follows, so the word is not ended and stays plain text.
    Document d = write("want");
    EXPECT_EQ(pictures_in(d), 0);
    EXPECT_EQ(document_text(d, false), "want");
    d = write("want.");
    EXPECT_EQ(pictures_in(d), 1);
    EXPECT_EQ(document_text(d, true), "[want] want.");
}

TEST_F(Writing, IconsOnlyStillWritesAWordWithoutASequence) {
    WwiSettings s;
    s.icons_only = true;
    s.phrases = false;
    // "zebra" has no sequence but is still written as text; "want" is written only as its picture,
    // hence "zebra [want] ".
    Document d = write("zebra want ", s);
    EXPECT_EQ(pictures_in(d), 1);
    EXPECT_EQ(document_text(d, true), "zebra [want] ");
}

TEST(WriteWithIconsSizes, TheSizeTextFollowsTheKeyboardAndTheBackground) {
    // The text depends on the size index and both flags: index 6 gives 31.75 mm or 21.59 mm by the
    // keyboard flag.
    EXPECT_STREQ(wwi_size_text(6, true, false), "31.75 mm");
    EXPECT_STREQ(wwi_size_text(6, false, false), "21.59 mm");
    EXPECT_STREQ(wwi_size_text(6, true, true), "1.16 in");
    EXPECT_STREQ(wwi_size_text(0, false, true), "0.30 in");
    // Size 5 is the keys' own size, factor 1.0; any larger factor enlarges the pictures.
    EXPECT_DOUBLE_EQ(wwi_factor(5), 1.0);
    EXPECT_GT(wwi_factor(6), wwi_factor(5));  // the large pictures begin at 6
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

// The listing commands through the device's own seam, with a host that keeps
// every list, box and report it is shown.
struct ViewHost : TestHost {
    // One entry per document shown: the command number, a blank, then up to 40 characters of its
    // text without picture names.
    std::vector<std::string> shown;
    bool show_document(const Document& doc, int command) override {
        shown.push_back(std::to_string(command) + " " + document_text(doc, false).substr(0, 40));
        return true;
    }
};

struct Listing : ::testing::Test {
    // The process id keeps this directory apart from other test processes; TearDown releases the
    // device first and only then removes the directory.
    fs::path home = fs::temp_directory_path() / ("lt-listing-" + std::to_string(::getpid()));
    ViewHost host;
    std::unique_ptr<Device> dev;
    void SetUp() override {
        fs::create_directories(home);
        dev = std::make_unique<Device>(host, home);
    }
    void TearDown() override {
        dev.reset();
        fs::remove_all(home);
    }
};

TEST_F(Listing, AnAreaWithoutPagesSaysSoAndOpensNoList) {
    dev->globals.Area.Set(2);
    // With no pages the command shows one message box and neither offers a list nor shows a
    // report.
    dev->reports->command(32729);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].find("|No Pages for Area 2"), std::string::npos);
    EXPECT_TRUE(host.choices.empty());
    EXPECT_TRUE(host.shown.empty());

    ASSERT_EQ(dev->pages->PageCreate(4, 1, "Home", nullptr), DB_OK);
    // The host answers the first list with item 0, the only page, "Home".
    host.choice_answers = {0};
    dev->reports->command(32729);
    ASSERT_EQ(host.choices.size(), 1u);
    EXPECT_EQ(host.choices[0], "Pages");
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_NE(host.shown[0].find("32729 "), std::string::npos);
    EXPECT_NE(host.shown[0].find("Page Home Definition"), std::string::npos);
    // A cancelled list makes no report.
    dev->reports->command(32729);
    EXPECT_EQ(host.shown.size(), 1u);
}

}  // namespace
}  // namespace lt::test
