// The reports as the device loop runs them, driven by script lines through the
// headless host: the Icon Rationale of a key picture, find in the report
// shown, printing the report and the board book (read back with poppler),
// the report settings of the preferences; and Write with Icons' lists of key
// pictures (Icon Sequence Selection, the Choices that complete a word).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <filesystem>
#include <regex>
#include <string>

#include "core/buffers.h"
#include "core/command_ids.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "reports/board_book.h"
#include "reports/doc_writers.h"
#include "reports/report_host.h"
#include "reports/reports.h"
#include "reports/write_icons.h"
#include "support/files_fixture.h"
#include "support/headless_device.h"
#include "support/test_host.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

const fs::path kSeed = fs::path(LT_BINARY_DIR) / "home-seed" / "VOC";

std::string run_tool(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// The seeded default vocabulary (user area 1: icon sequences, 32 core keys).
struct DefaultArea : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kSeed / "SEMACODE.1")) << "the seeded vocabularies were not built";
        fs::copy(kSeed, hd.home / "VOC", fs::copy_options::recursive);
        hd.run("");
    }
    // The icon of the first key picture of the Core Key Assignments.
    int first_icon() {
        const KeyLayout& l = dev.files->keys;
        for (int r = 0; r < l.rows(); ++r)
            for (int c = 0; c < l.cols(); ++c)
                if (int(l.key(r, c).Icon) != 255) return int(l.key(r, c).Icon);
        return -1;
    }
};

TEST_F(DefaultArea, ADoubleClickedCorePictureHasItsRationaleEdited) {
    const int icon = first_icon();
    ASSERT_GE(icon, 0);
    EXPECT_EQ(dev.reports->rationale(icon), "");
    // The answer goes before the line that opens the dialog.
    auto out = joined(hd.run("report 32722\nanswer Says who acts.\nrationale 0\n"));
    EXPECT_EQ(dev.reports->rationale(icon), "Says who acts.");
    // The report is shown again with the rationale in its details.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    out = joined(hd.run("report 32722\nfind Rationale:Says who acts.\n"));
    EXPECT_NE(out.find("found "), std::string::npos);
    EXPECT_EQ(out.find("found nothing"), std::string::npos) << out;
    // Cancel keeps it.
    hd.run("report 32722\nrationale 0\n");
    EXPECT_EQ(dev.reports->rationale(icon), "Says who acts.");
    // A picture past the report's, or a report other than the core keys, opens nothing.
    hd.run("answer ignored\nrationale 400\n");
    EXPECT_EQ(dev.reports->rationale(icon), "Says who acts.");
}

TEST_F(DefaultArea, ARationaleIsKeptInTwoRecordsOfAtMost254Characters) {
    const int icon = first_icon();
    const std::string long_text(200, 'a');
    ASSERT_TRUE(dev.reports->set_rationale(icon, long_text + "\r\nb"));
    // Two records: the first 127 characters and the rest; a line break becomes a blank.
    const uint8_t k1[2] = {0x34, uint8_t(icon)}, k2[2] = {0x35, uint8_t(icon)};
    unsigned char* m = nullptr;
    EXPECT_EQ(dev.db->DbGetBytes(DB_AREA_SPELL, k1, 2, &m, nullptr, nullptr, nullptr, nullptr), 127);
    EXPECT_EQ(dev.db->DbGetBytes(DB_AREA_SPELL, k2, 2, &m, nullptr, nullptr, nullptr, nullptr), 76);
    dev.buffers->buffer_free(&m);
    EXPECT_EQ(dev.reports->rationale(icon), long_text + "  b");
    EXPECT_TRUE(dev.db->dirty.spell);
    ASSERT_TRUE(dev.reports->set_rationale(icon, std::string(300, 'x')));
    EXPECT_EQ(dev.reports->rationale(icon), std::string(254, 'x'));
    // An empty rationale removes both records.
    ASSERT_TRUE(dev.reports->set_rationale(icon, ""));
    EXPECT_EQ(dev.db->DbFind(DB_AREA_SPELL, k1, 2) & DB_MATCH_EXACT, 0);
    EXPECT_EQ(dev.db->DbFind(DB_AREA_SPELL, k2, 2) & DB_MATCH_EXACT, 0);
}

TEST_F(DefaultArea, FindGoesForwardFromTheLastMatchAndSaysWhenThereIsNoMore) {
    const std::vector<std::string> out = hd.run(
        "report 32722\nfind Icon Name:\nfindnext\nfind word case Core Key\nfind case core key\nfind zebra crossing\n");
    ASSERT_EQ(out.size(), 6u);
    const std::regex found("found ([0-9]+)");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(out[1], a, found)) << out[1];
    ASSERT_TRUE(std::regex_match(out[2], b, found)) << out[2];
    EXPECT_LT(std::stoi(a[1]), std::stoi(b[1]));  // the next match, further down
    EXPECT_TRUE(std::regex_match(out[3], found)) << out[3];
    EXPECT_EQ(out[4], "found nothing");  // match case: "Core Key" only
    EXPECT_EQ(out[5], "found nothing");
    // Finding after the last match does not wrap to the top.
    std::vector<std::string> again = hd.run("report 32722\nfind Default - Core Key Assignment\nfindnext\n");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1], "found 0");
    EXPECT_EQ(again[2], "found nothing");
}

TEST_F(DefaultArea, PrintingTheReportAndTheBoardBookWritesTheirPages) {
    const fs::path report = hd.home / "core keys.pdf", book = hd.home / "book.pdf";
    // Nothing shown yet: nothing to print.
    std::string out = joined(hd.run("file " + report.string() + "\nreport 32745\n"));
    EXPECT_EQ(out.find("printed"), std::string::npos);
    EXPECT_FALSE(fs::exists(report));
    out = joined(hd.run("report 32722\nreport 32745\n"));  // the file answer waits from before
    EXPECT_TRUE(std::regex_search(out, std::regex("printed .*core keys.pdf [0-9]+ pages")));
    // The core keyboard and the first activity of the book's list.
    out = joined(hd.run("file " + book.string() + "\nchoose 0,1\nreport 32747\n"));
    EXPECT_NE(out.find("printed " + book.string() + " 4 pages"), std::string::npos) << out;
    // A cancelled board list prints nothing.
    out = joined(hd.run("report 32747\n"));
    EXPECT_EQ(out.find("printed"), std::string::npos);
    if (!have("pdftotext")) GTEST_SKIP() << "poppler-utils are not installed";
    const std::string text = run_tool("pdftotext '" + report.string() + "' -");
    for (const char* s : {"Default - Core Key Assignment Information", "Icon Name:", "(Read Only)"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    const std::string images = run_tool("pdfimages -list '" + report.string() + "'");
    EXPECT_GE(std::count(images.begin(), images.end(), '\n'), 2 + 32);
    const std::string btext = run_tool("pdftotext '" + book.string() + "' -");
    for (const char* s : {"page 1 of 4", "page 4 of 4", "Core Icons", "want", "Chat - 1"})
        EXPECT_NE(btext.find(s), std::string::npos) << s;
}

TEST_F(DefaultArea, TheReportPicturesFollowTheLabelAndSizePreferences) {
    const Report plain = make_report(dev, ReportKind::CoreKeys, {}, dev.reports->options());
    ASSERT_TRUE(plain.ok);
    hd.run("pref ShowLabels 0\n");
    const Report bare = make_report(dev, ReportKind::CoreKeys, {}, dev.reports->options());
    ASSERT_EQ(plain.doc.pictures.size(), bare.doc.pictures.size());
    // Same size, drawn without the label.
    EXPECT_EQ(plain.doc.pictures[0].image.size(), bare.doc.pictures[0].image.size());
    EXPECT_NE(plain.doc.pictures[0].image, bare.doc.pictures[0].image);
    hd.run("pref DrawAllIconsOneSizeinWwI 1\npref IconDisplaySize 0\n");
    const Report small = make_report(dev, ReportKind::CoreKeys, {}, dev.reports->options());
    const Report own_size = make_report(dev, ReportKind::CoreKeys, {}, ReportOptions{});
    EXPECT_NEAR(small.doc.pictures[0].image.width(), own_size.doc.pictures[0].image.width() * 0.4, 1.0);
    // An unknown preference is a bad line.
    hd.run("pref NoSuchThing 1\n");
    EXPECT_EQ(hd.host.bad_lines(), 1);
}

// With the default preferences a row of the core keyboard fits the view
// (640 pixels less its margins and scroll bar) with the same pictures and
// text as at the keys' own size; a size the user chose is kept.
TEST_F(DefaultArea, CoreKeyRowsFitTheViewAtTheDefaultSize) {
    const Report shown = make_report(dev, ReportKind::CoreKeys, {}, dev.reports->options());
    const Report own = make_report(dev, ReportKind::CoreKeys, {}, ReportOptions{});
    ASSERT_TRUE(shown.ok);
    ASSERT_EQ(shown.doc.pictures.size(), own.doc.pictures.size());
    ASSERT_EQ(shown.doc.pictures.size() % 8, 0u) << "rows of eight keys";
    EXPECT_GT(own.doc.pictures[0].image.width() * 8, 640 - 48) << "the rows did not fit at the keys' own size";
    for (size_t row = 0; row < shown.doc.pictures.size(); row += 8) {
        int width = 0;
        for (size_t i = row; i < row + 8; ++i) width += shown.doc.pictures[i].image.width();
        EXPECT_LE(width, 640 - 48) << "row " << row / 8;
    }
    const QImage& a = shown.doc.pictures[0].image;
    const QImage& b = own.doc.pictures[0].image;
    EXPECT_GE(a.width(), b.width() * 9 / 10) << "only a little smaller";
    EXPECT_NEAR(double(a.height()) / a.width(), double(b.height()) / b.width(), 0.03);
    std::string text_shown, text_own;
    for (const DocRun& r : shown.doc.runs) text_shown += r.text;
    for (const DocRun& r : own.doc.runs) text_own += r.text;
    EXPECT_EQ(text_shown, text_own);
    // A size chosen in the preferences stays as chosen, even when wider.
    hd.run("pref DrawAllIconsOneSizeinWwI 1\npref IconDisplaySize 8\n");
    const Report large = make_report(dev, ReportKind::CoreKeys, {}, dev.reports->options());
    EXPECT_NEAR(large.doc.pictures[0].image.width(), b.width() * wwi_factor(8), 1.0);
}

TEST(BoardBadges, AHomeKeyLinksToTheHomePageButNotFromItself) {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    ASSERT_EQ(dev.pages->PageCreate(4, 1, "Home", nullptr), DB_OK);
    ASSERT_EQ(dev.pages->PageCreate(5, 1, "Food", nullptr), DB_OK);
    const std::string home = "\xA4\x85";  // GOTO-HOME
    for (int p : {4, 5})
        ASSERT_EQ(dev.pages->PageSetKey(p, 16, reinterpret_cast<const unsigned char*>(home.data()), 2, "HOUSE", "Home", 0, 3), DB_OK);
    dev.status.HomePage.Set(4);
    std::string err;
    const std::vector<Board> book = area_book(dev, BoardOptions{}, &err);
    ASSERT_EQ(book.size(), 2u);
    std::vector<int> links;
    for (const Board& b : book)
        for (const BoardKey& k : b.keys)
            if (k.link_page >= 0) links.push_back(b.page * 100 + k.link_page);
    EXPECT_EQ(links, std::vector<int>{504});  // Food's home key; Home's own goes nowhere else
}

TEST(PictureBlanks, TheBlanksOfTheFourSizeClassesOnBothScreens) {
    HeadlessDevice hd;
    struct Case {
        int width;
        size_t blanks;
    } narrow[] = {{60, 20}, {80, 20}, {128, 32}, {160, 40}, {320, 81}};
    for (const Case& c : narrow) EXPECT_EQ(picture_blanks(*hd.dev, c.width).size(), c.blanks) << c.width;
}

// Write with Icons through the device's reports with a host that types.
struct TypingHost : TestHost {
    std::optional<WwiPending> pending;
    std::vector<WwiWrite> written;
    std::vector<PictureChoice> lists;
    std::deque<std::pair<int, bool>> picks;  // answer and the check box's state after it
    std::map<std::string, int> stored;
    WwiSettings settings;
    bool show_document(const Document&, int) override { return true; }
    bool wwi_setup(WwiSettings& s) override {
        s = settings;
        return true;
    }
    std::optional<WwiPending> take_wwi_word() override {
        auto p = pending;
        pending.reset();
        return p;
    }
    void wwi_answer(const WwiWrite& w) override { written.push_back(w); }
    int choose_pictures(PictureChoice& c) override {
        lists.push_back(c);
        if (picks.empty()) return CHOICE_CANCELLED;
        auto [answer, checked] = picks.front();
        picks.pop_front();
        c.checked = checked;
        return answer;
    }
    void store_preference(const std::string& name, int value) override { stored[name] = value; }
};

struct Typing : ::testing::Test {
    fs::path home = fs::temp_directory_path() / ("lt-typing-" + std::to_string(::getpid()));
    TypingHost host;
    std::unique_ptr<Device> dev;
    void SetUp() override {
        fs::create_directories(home);
        dev = std::make_unique<Device>(host, home);
        ASSERT_EQ(dev->pages->PageCreate(4, 1, "Home", nullptr), DB_OK);
        ASSERT_EQ(dev->pages->PageCreate(5, 1, "More", nullptr), DB_OK);
        key(4, 16, "want", "want", "GIVE");
        key(5, 20, "want", "want", "GIVE");
        key(4, 17, "water", "water", "DRINK");
        key(4, 18, "I want", "I want", "GIVE");
        host.settings.instructions = false;
        host.settings.phrases = false;
        host.settings.sequence_choices = true;
    }
    void TearDown() override {
        dev.reset();
        fs::remove_all(home);
    }
    void key(int page, int code, const std::string& msg, const char* label, const char* icon) {
        ASSERT_EQ(dev->pages->PageSetKey(page, code, reinterpret_cast<const unsigned char*>(msg.data()), int(msg.size()),
                                         icon, label, 0, 3),
                  DB_OK);
    }
    void type(const std::string& before, char c) {
        host.pending = WwiPending{before, c, -1, -1};
        dev->reports->word_typed();
    }
};

TEST_F(Typing, SeveralSequencesAreOfferedAsKeyPicturesUntilTheBoxIsCleared) {
    dev->reports->command(cmd::WRITE_WITH_ICONS);
    host.picks = {{1, true}};
    type("want", ' ');
    ASSERT_EQ(host.lists.size(), 1u);
    const PictureChoice& c = host.lists[0];
    EXPECT_EQ(c.title, "Icon Sequence Selection");
    EXPECT_EQ(c.prompt, "Select sequence for word / phrase want");
    ASSERT_EQ(c.items.size(), 2u);
    for (const auto& item : c.items) {
        ASSERT_EQ(item.keys.size(), 1u);
        EXPECT_FALSE(item.keys[0].isNull());  // drawn by the key painter
    }
    ASSERT_EQ(host.written.size(), 1u);
    EXPECT_TRUE(host.written[0].wrote);
    // Clearing "Show Icon Sequence Choices" switches the list off, and the preference.
    host.picks = {{0, false}};
    type("want", ' ');
    EXPECT_EQ(host.stored["ShowSequenceChoices"], 0);
    type("want", ' ');
    EXPECT_EQ(host.lists.size(), 2u);
    EXPECT_EQ(host.written.size(), 3u);
}

TEST_F(Typing, TabOffersTheWordsThatCompleteWhatWasTyped) {
    dev->reports->command(cmd::WRITE_WITH_ICONS);
    host.picks = {{1, true}};  // WATER (WANT comes first, being shorter)
    type("wa", '\t');
    ASSERT_EQ(host.lists.size(), 1u);
    const PictureChoice& c = host.lists[0];
    EXPECT_EQ(c.title, "Choices");
    EXPECT_EQ(c.prompt, "Select an Item to complete the Word, Phrase, or Sentence");
    EXPECT_EQ(c.other_button, "No Key");
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.items[0].text, "want");
    EXPECT_EQ(c.items[1].text, "water");
    ASSERT_EQ(host.written.size(), 1u);
    const WwiWrite& w = host.written[0];
    EXPECT_TRUE(w.wrote);
    EXPECT_EQ(w.replace, 2);
    EXPECT_EQ(document_text(w.material, true), "[water] water ");
    // "No Key": the word stays as typed (it has no sequence of its own).
    host.picks = {{CHOICE_OTHER, true}};
    type("wa", '\t');
    ASSERT_EQ(host.written.size(), 2u);
    EXPECT_FALSE(host.written[1].wrote);
    // A space never offers completions.
    type("wa", ' ');
    EXPECT_EQ(host.lists.size(), 2u);
}

// Write with Icons typed through script lines, as a user types into the view:
// the words get their key pictures (with a choice where several sequences say
// a word, a completion after Tab), and the Save dialog's file types each
// write a file that reads back as that type.
struct ScriptedTyping : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    void SetUp() override {
        ASSERT_EQ(dev.pages->PageCreate(4, 1, "Home", nullptr), DB_OK);
        ASSERT_EQ(dev.pages->PageCreate(5, 1, "More", nullptr), DB_OK);
        key(4, 16, "want", "GIVE");
        key(5, 20, "want", "GIVE");
        key(4, 17, "water", "DRINK");
        key(4, 18, "I want", "GIVE");
        hd.run("");
    }
    void key(int page, int code, const std::string& msg, const char* icon) {
        ASSERT_EQ(dev.pages->PageSetKey(page, code, reinterpret_cast<const unsigned char*>(msg.data()), int(msg.size()),
                                        icon, msg.c_str(), 0, 3),
                  DB_OK);
    }
    // The lines the device printed that start with `kind`.
    static std::vector<std::string> lines(const std::vector<std::string>& out, const std::string& kind) {
        std::vector<std::string> v;
        for (const std::string& l : out)
            if (l.rfind(kind + " ", 0) == 0) v.push_back(l.substr(kind.size() + 1));
        return v;
    }
};

TEST_F(ScriptedTyping, WordsGetTheirPicturesAChoiceAndACompletion) {
    const auto out = hd.run(
        "pref ShowInstructions 0\npref ShowPhrasesinWwI 0\npref ShowSequenceChoices 1\nreport 32727\n"
        // "I" has no sequence; "want" has two: the second is chosen.
        "choose 1\ntype I want \n"
        // "wa" then Tab: the Choices offer WANT and WATER; WATER is taken.
        "type wa\nchoose 1\nviewkey Tab\n"
        // A word without a following space or punctuation gets no pictures.
        "type water\nview\n"
        // Backspace takes the last position back; Enter ends the word.
        "viewkey Backspace\ntype r\nviewkey Enter\nview\n");
    EXPECT_EQ(lines(out, "wrote"), (std::vector<std::string>{"1 want", "1 water", "1 water"}));
    const auto views = lines(out, "view");
    ASSERT_EQ(views.size(), 2u);
    // The Tab that took the completion is written as a blank.
    EXPECT_EQ(views[0], "I [want] want [water] water water");
    EXPECT_EQ(views[1], "I [want] want [water] water [water] water\\n");
    EXPECT_EQ(hd.host.stray_answers(), 0);
}

TEST_F(ScriptedTyping, APhraseWithItsOwnSequenceIsWrittenOnce) {
    const auto out = hd.run("pref ShowInstructions 1\npref ShowPhrasesinWwI 1\npref ShowSequenceChoices 0\n"
                            "report 32727\ntype I want.\nview\n");
    EXPECT_EQ(lines(out, "wrote"), (std::vector<std::string>{"1 I want"}));
    // The instructions are not part of what is typed (nor saved).
    EXPECT_EQ(lines(out, "view"), (std::vector<std::string>{"[I want] I want."}));
}

TEST_F(ScriptedTyping, EachFileTypeOfTheSaveDialogWritesThatType) {
    const fs::path dir = hd.home / "saved";
    fs::create_directories(dir);
    std::string script = "pref ShowInstructions 0\npref ShowSequenceChoices 0\nreport 32727\ntype water \n";
    for (int filter = 1; filter <= 5; ++filter)
        script += "file " + (dir / ("doc" + std::to_string(filter))).string() + "\nsave " + std::to_string(filter) + "\n";
    script += "save\n";  // no file given: the dialog is cancelled
    const auto out = hd.run(script);
    struct Case {
        const char* file;
        const char* starts;     // the file's first bytes
        const char* holds;      // text it holds
        bool picture;           // an embedded picture
    } cases[] = {
        {"doc1.txt", " water", " water ", false},
        {"doc2.rtf", "{\\rtf", "water", true},
        {"doc3.rtf", "{\\rtf", "water", false},
        {"doc4.txt", "[water]", "[water] water", false},
        {"doc5.pdf", "%PDF", "", false},
    };
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back((dir / c.file).string());
    EXPECT_EQ(lines(out, "saved"), want);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = slurp(dir / c.file);
        EXPECT_EQ(bytes.rfind(c.starts, 0), 0u) << bytes.substr(0, 40);
        EXPECT_NE(bytes.find(c.holds), std::string::npos);
        EXPECT_EQ(bytes.find("\\pict") != std::string::npos, c.picture);
    }
    EXPECT_EQ(slurp(dir / "doc1.txt"), " water ");  // the picture's place a blank
}

}  // namespace
}  // namespace lt::test
