// The tutor builder and the word-search index: built over the seeded
// vocabularies and checked against a walk of the areas made here through the
// database's own iteration; links, depth, the 41-location look-up, the stale
// mark and the two files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "core/message.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "reports/tutor_build.h"
#include "support/headless_device.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

const fs::path kSeed = fs::path(LT_BINARY_DIR) / "home-seed" / "VOC";

// The word a message says, by the rules written out again here: characters
// (function codes skipped), upper case, from the first letter or digit,
// trailing non-letters dropped, 31 characters at most.
std::string expected_word(const std::vector<uint8_t>& m) {
    std::string s;
    for (size_t i = 0; i < m.size() && m[i];) {
        Element e = read_element(m.data() + i, m.size() - i);
        i += size_t(std::max(1, e.length));
        if (e.ch >= 0) s += char(e.ch >= 'a' && e.ch <= 'z' ? e.ch - 32 : e.ch < 32 ? ' ' : e.ch);
    }
    auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || uint8_t(c) >= 192; };
    size_t b = 0;
    while (b < s.size() && !alnum(s[b])) ++b;
    s = s.substr(b);
    while (!s.empty() && !alnum(s.back())) s.pop_back();
    if (s.size() > 31) {
        s.resize(31);
        while (!s.empty() && !alnum(s.back())) s.pop_back();
        s += char(133);
    }
    return s;
}

// Every record of an area with its key and message, through prefix iteration.
struct Rec {
    std::vector<uint8_t> key, msg;
};
std::vector<Rec> records_of(Device& dev, int area) {
    std::vector<Rec> out;
    for (int c = 0; c < 256; ++c) {
        uint8_t p[1] = {uint8_t(c)};
        if (dev.db->DbScanPrefix(p, 1, nullptr, area) <= 0) continue;
        uint8_t key[DB_MAX_KEY];
        int len = 0;
        while (dev.db->DbNextMatch(p, 1, key, &len) == 1) {
            unsigned char* m = nullptr;
            int n = dev.db->DbGetBytes(area, key, len, &m, nullptr, nullptr, nullptr, nullptr);
            Rec r{{key, key + len}, {}};
            if (n > 0) r.msg.assign(m, m + n);
            if (m) dev.buffers->buffer_free(&m);
            out.push_back(std::move(r));
        }
    }
    return out;
}

struct Seeded : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kSeed / "SEMACODE.1")) << "the seeded vocabularies were not built";
        fs::copy(kSeed, hd.home / "VOC", fs::copy_options::recursive);
        hd.run("");
    }
    std::vector<Path> paths_of(const std::string& word) {
        unsigned char* buf = nullptr;
        int n = dev.tutor->ItGet(reinterpret_cast<const uint8_t*>(word.data()), int(word.size()), &buf);
        std::vector<Path> out = n > 0 ? decode_path_list(buf, n) : std::vector<Path>{};
        if (buf) dev.buffers->buffer_free(&buf);
        return out;
    }
};

// For every user area of the seed: every word any record says is in the tutor
// data, its first path is as short as the shortest record that says it, and
// that first path ends on a record that says the word.
TEST_F(Seeded, EveryWordIsFoundWithItsShortestPathFirst) {
    for (int area : {1, 2, 3}) {
        SCOPED_TRACE("user area " + std::to_string(area));
        if (area != 1) {
            ASSERT_TRUE(dev.areas->AreaSwitch(area, false));
        }
        ASSERT_GT(dev.tutor->Build(false), 0);
        EXPECT_FALSE(dev.tutor->cancel);

        std::map<std::string, size_t> shortest;  // word -> fewest steps
        std::map<std::string, int> sayers;
        auto note = [&](const std::vector<uint8_t>& msg, size_t steps) {
            std::string w = expected_word(msg);
            if (w.empty()) return;
            auto [it, fresh] = shortest.emplace(w, steps);
            if (!fresh) it->second = std::min(it->second, steps);
        };
        for (const Rec& r : records_of(dev, DB_AREA_SEMACODE)) note(r.msg, r.key.size());
        for (const Rec& r : records_of(dev, DB_AREA_ACT))
            if (r.key.size() == 4 && r.key[2] < 15) note(r.msg, 1);
        std::map<int, int> types;
        for (const Rec& r : records_of(dev, DB_AREA_PAGE))
            if (r.key.size() == 3 && r.key[0] == 0x40) types[r.key[1] + 64 * r.key[2]] = r.msg.empty() ? 1 : r.msg[0];
        for (const Rec& r : records_of(dev, DB_AREA_PAGE)) {
            if (r.key.size() != 3 || r.key[0] >= 64) continue;
            const int page = r.key[0] + 64 * r.key[1];
            if (page < 4 || (types[page] == 1 && r.key[2] >= 2 && r.key[2] <= 5)) continue;
            note(r.msg, 1);
        }
        ASSERT_GT(shortest.size(), 20u);

        for (const auto& [word, steps] : shortest) {
            SCOPED_TRACE(word);
            std::vector<Path> ps = paths_of(word);
            ASSERT_FALSE(ps.empty());
            ASSERT_LE(ps.size(), size_t(IT_MAX_PATHS));
            EXPECT_EQ(ps.front().size(), steps);
            for (size_t i = 1; i < ps.size(); ++i) EXPECT_LE(ps[i - 1].size(), ps[i].size());
            // The last step of the first path is a record that says the word.
            const Path& p = ps.front();
            std::vector<uint8_t> key;
            int area_no = DB_AREA_SEMACODE;
            if (p.back().kind == PathStep::Icon) {
                for (const PathStep& s : p) key.push_back(uint8_t(s.icon));
            } else if (p.back().kind == PathStep::PageKey) {
                area_no = DB_AREA_PAGE;
                key = {uint8_t(p.back().page & 63), uint8_t(p.back().page >> 6), uint8_t(p.back().code)};
            } else {
                area_no = DB_AREA_ACT;
                key = {uint8_t(p.back().activity & 63), uint8_t(p.back().activity >> 6), uint8_t(p.back().frame),
                       uint8_t(p.back().key)};
            }
            unsigned char* m = nullptr;
            int n = dev.db->DbGetBytes(area_no, key.data(), int(key.size()), &m, nullptr, nullptr, nullptr, nullptr);
            ASSERT_GT(n, 0);
            EXPECT_EQ(expected_word(std::vector<uint8_t>(m, m + n)), word);
            dev.buffers->buffer_free(&m);
        }
    }
}

// A small vocabulary made here: pages that link to each other, an activity
// reached from a sequence, and one word said on 41 pages.
struct Built : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    void page(int number, const char* name) { ASSERT_EQ(dev.pages->PageCreate(number, 1, name, nullptr), DB_OK); }
    void key(int page, int code, const std::string& msg) {
        ASSERT_EQ(dev.pages->PageSetKey(page, code, reinterpret_cast<const unsigned char*>(msg.data()), int(msg.size()),
                                        "", "", 0, 0),
                  DB_OK);
    }
    static std::string link(const char* name) { return std::string("\xA4\x8C(") + name + ")"; }
};

TEST_F(Built, LinksAreFollowedWithTheStepsThatReachThem) {
    page(4, "Home");
    page(5, "Food");
    page(6, "Fruit");
    key(4, 16, link("Food"));
    key(4, 17, "hello");
    key(5, 16, link("Fruit"));
    key(5, 18, link("Home"));  // back to a page already on the path: not walked again
    key(6, 17, "apple");
    ASSERT_GT(dev.tutor->Build(false), 0);
    auto r = lookup_word(dev, "Apple ");  // the look-up builds the index first
    ASSERT_TRUE(r.index_ok);
    EXPECT_EQ(r.word, "APPLE");
    ASSERT_GE(r.paths.size(), 1u);
    // Shortest first: the key on its own page, then reached from Food, then from Home.
    const Path want1 = {{PathStep::PageKey, 0, 6, 17}};
    const Path want3 = {{PathStep::PageKey, 0, 4, 16}, {PathStep::PageKey, 0, 5, 16}, {PathStep::PageKey, 0, 6, 17}};
    ASSERT_EQ(r.paths.size(), 3u);
    EXPECT_EQ(r.paths[0], want1);
    EXPECT_EQ(r.paths[1].size(), 2u);
    EXPECT_EQ(r.paths[2], want3);
    EXPECT_TRUE(dev.tutor->index_built);
}

TEST_F(Built, FortyOneLocationsAreMoreThanTheLookUpShows) {
    for (int p = 4; p < 45; ++p) {
        page(p, ("P" + std::to_string(p)).c_str());
        key(p, 20, "Drink!");
    }
    auto r = lookup_word(dev, "drink");
    EXPECT_TRUE(r.more);
    EXPECT_EQ(r.paths.size(), size_t(LOOKUP_MAX_LOCATIONS));
    // The tutor data proper keeps five.
    dev.tutor->Build(false);
    unsigned char* buf = nullptr;
    int n = dev.tutor->ItGet(reinterpret_cast<const uint8_t*>("DRINK"), 5, &buf);
    EXPECT_EQ(decode_path_list(buf, n).size(), size_t(IT_MAX_PATHS));
    dev.buffers->buffer_free(&buf);
    // Forty are no more than it shows.
    ASSERT_EQ(dev.pages->PageDelete(44), 1);
    r = lookup_word(dev, "DRINK");
    EXPECT_FALSE(r.more);
    EXPECT_EQ(r.paths.size(), 40u);
}

TEST_F(Built, AChangedVocabularyMakesTheIndexStaleAndItIsBuiltAgain) {
    page(4, "Home");
    key(4, 16, "cat");
    EXPECT_EQ(lookup_word(dev, "dog").paths.size(), 0u);
    EXPECT_FALSE(dev.tutor->index_stale);
    key(4, 17, "dog");
    EXPECT_TRUE(dev.tutor->index_stale);
    EXPECT_EQ(lookup_word(dev, "dog").paths.size(), 1u);
}

TEST_F(Built, TheIndexIsSavedUnderItsOwnNameAndTheTutorFileStays) {
    page(4, "Home");
    key(4, 16, "cat");
    ASSERT_GT(dev.tutor->Build(false), 0);
    ASSERT_EQ(dev.tutor->ItSave(), DB_OK);
    const fs::path voc = hd.home / "VOC";
    const int area = dev.globals.Area;
    const fs::path tutor = voc / ("TUTOR." + std::to_string(area));
    const fs::path search = voc / ("DASEARCH." + std::to_string(area));
    ASSERT_TRUE(fs::exists(tutor));
    const auto before = fs::file_size(tutor);
    key(4, 17, "a much longer word than cat");
    ASSERT_TRUE(ensure_word_index(dev));
    ASSERT_EQ(dev.tutor->ItSave(), DB_OK);
    EXPECT_TRUE(fs::exists(search));
    EXPECT_EQ(fs::file_size(tutor), before);
    EXPECT_GT(fs::file_size(search), before);
}

TEST(SpokenText, WordsAndLinks) {
    struct Case {
        std::string msg, word;
        SpokenText::Link link;
    } cases[] = {
        {"  hello, how are you? ", "HELLO, HOW ARE YOU", SpokenText::None},
        {"\"Okay\"", "OKAY", SpokenText::None},
        {"...!", "", SpokenText::None},
        {"caf\xE9 ", "CAF\xC9", SpokenText::None},
        {"a very long sentence that goes on and on", "A VERY LONG SENTENCE THAT GOES\x85", SpokenText::None},
        {std::string("\xA4\x8B(Food)"), "", SpokenText::Activity},
        {std::string("eat\xA4\x8D(Meals)"), "EAT", SpokenText::Page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        SpokenText t = spoken_text(reinterpret_cast<const uint8_t*>(c.msg.data()), int(c.msg.size()));
        EXPECT_EQ(t.word, c.word);
        EXPECT_EQ(t.link, c.link);
    }
    EXPECT_EQ(word_key("want to  "), "WANT TO");
}

TEST(PathSteps, EncodeDecodeAndRefuseWhatCannotBeWritten) {
    std::vector<uint8_t> b;
    const Path p = {{PathStep::Icon, 12}, {PathStep::PageKey, 0, 3999, 0x47}, {PathStep::ActivityKey, 0, 0, 0, 3999, 14, 8}};
    for (const PathStep& s : p) ASSERT_TRUE(encode_step(s, b));
    for (uint8_t c : b) EXPECT_TRUE(c != 0 && c != 0xFF);
    EXPECT_EQ(TutorDb::PathSteps(b.data(), int(b.size())), 3);
    EXPECT_EQ(decode_path(b.data(), int(b.size())), p);
    EXPECT_FALSE(encode_step({PathStep::ActivityKey, 0, 0, 0, 1, 15, 0}, b));  // frame 15 is the separator byte
    EXPECT_FALSE(encode_step({PathStep::PageKey, 0, 4, 0x70}, b));             // would read as an activity step
    EXPECT_FALSE(encode_step({PathStep::Icon, 127}, b));
    // A step cut short ends the path.
    EXPECT_EQ(decode_path(b.data(), 2).size(), 1u);
}

}  // namespace
}  // namespace lt::test
