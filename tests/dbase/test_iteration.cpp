// Walks over many records: prefix iteration and next-code summaries, the
// first-code summary, text search and the renaming of references.
#include <vector>

#include "db_fixture.h"

using namespace lt;
using namespace lt::test;

namespace {

struct Iteration : DbFixture {
    std::vector<Bytes> all_matches(const Bytes& prefix) {
        std::vector<Bytes> out;
        uint8_t key[DB_MAX_KEY];
        int len = 0;
        while (db.DbNextMatch(prefix.data(), static_cast<int>(prefix.size()), key, &len) == 1)
            out.emplace_back(key, key + len);
        return out;
    }
    std::vector<Bytes> search_all(int area, const char* text) {
        std::vector<Bytes> out;
        uint8_t key[DB_MAX_KEY];
        int pos = -1;
        while (db.DbSearchText(area, key, &pos, text) == 1) out.emplace_back(key, key + pos);
        return out;
    }
    NextCodeSummary sum[SUMMARY_COUNT];
};

TEST_F(Iteration, PrefixScanVisitsExactlyTheKeysThatStartWithIt) {
    // Page 7 and page 8 (lo, hi, code) plus page 7's header (0x40 ...).
    for (int code : {0x21, 0x00, 0x47, 0x10}) add(5, B({7, 0, code}), "k");
    add(5, B({8, 0, 0x00}), "other page");
    add(5, B({7, 1, 0x00}), "page 71");
    add(5, B({0x40, 7, 0}), "\x01");
    const Bytes page7 = B({7, 0});
    EXPECT_EQ(db.DbScanPrefix(page7.data(), 2, nullptr, 5), DB_MATCH_PREFIX);
    EXPECT_EQ(all_matches(page7),
              (std::vector<Bytes>{B({7, 0, 0x00}), B({7, 0, 0x10}), B({7, 0, 0x21}), B({7, 0, 0x47})}));
    EXPECT_EQ(db.DbNextMatch(page7.data(), 2, nullptr, nullptr), 0);  // stays at the end

    // The prefix itself stored: it comes first.
    const Bytes p1 = B({7, 0, 0x10});
    EXPECT_EQ(db.DbScanPrefix(p1.data(), 3, nullptr, 5), DB_MATCH_EXACT);
    EXPECT_EQ(all_matches(p1), std::vector<Bytes>{p1});
    // Nothing stored under the prefix.
    const Bytes none = B({9, 0});
    EXPECT_EQ(db.DbScanPrefix(none.data(), 2, nullptr, 5), 0);
    EXPECT_TRUE(all_matches(none).empty());
    // Bad arguments.
    EXPECT_EQ(db.DbScanPrefix(none.data(), 0, nullptr, 5), DB_BADARG);
    EXPECT_EQ(db.DbNextMatch(none.data(), 0, nullptr, nullptr), DB_BADARG);
    Database fresh(dev);
    EXPECT_EQ(fresh.DbNextMatch(none.data(), 2, nullptr, nullptr), DB_BADARG);
}

// Deleting each key as it is returned (what deleting a page does) and adding
// keys in between must neither skip nor repeat a key.
TEST_F(Iteration, IterationSurvivesChangesBetweenCalls) {
    for (int code = 0; code < 40; ++code) add(5, B({7, 0, code}), std::string(code % 7, 'x'));
    add(5, B({8, 0, 1}), "keep");
    const Bytes page7 = B({7, 0});
    ASSERT_EQ(db.DbScanPrefix(page7.data(), 2, nullptr, 5), DB_MATCH_PREFIX);
    uint8_t key[DB_MAX_KEY];
    int len = 0, seen = 0;
    while (db.DbNextMatch(page7.data(), 2, key, &len) == 1) {
        ASSERT_EQ(len, 3);
        EXPECT_EQ(key[2], seen < 40 ? seen : 100);
        EXPECT_EQ(db.DbDelete(5, key, len), 1);
        if (seen == 10) add(5, B({7, 0, 5}), "behind the iteration");
        if (seen == 10) add(5, B({7, 0, 100}), "ahead of it");
        ++seen;
    }
    EXPECT_EQ(seen, 41);  // 0..39 and the added 100
    EXPECT_EQ(get(5, B({7, 0, 5})), "behind the iteration");
    EXPECT_EQ(get(5, B({8, 0, 1})), "keep");
    EXPECT_EQ(db.DbCheck(), 1);
}

TEST_F(Iteration, SummariesDescribeTheNextCode) {
    const Bytes a = B({20});
    add(1, a, "stem");
    add(1, B({20, 1}), "one", "ICON1", "Label one", 0, 7);
    add(1, B({20, 2, 9}), "deeper", "ICON2", nullptr, 0, 9);
    add(1, B({20, 3}), "no label here, and a long one too...", nullptr, nullptr, 0, 100);
    add(1, B({20, 4}), "both ends");
    add(1, B({20, 4, 1, 1}), "and continues");
    add(1, B({21, 1}), "other chain");

    dev.status.ShowEmbellished.value = 1;
    EXPECT_EQ(db.DbScanPrefix(a.data(), 1, sum, 1), 6);
    EXPECT_EQ(sum[1].flags, SUMMARY_ENDS | SUMMARY_ICON);
    EXPECT_STREQ(sum[1].icon, "ICON1");
    EXPECT_STREQ(sum[1].label, "Label one");
    EXPECT_EQ(sum[1].colour, 7);
    EXPECT_EQ(sum[2].flags, SUMMARY_CONTINUES);
    EXPECT_EQ(sum[2].icon[0], 0);
    EXPECT_EQ(sum[3].flags, SUMMARY_ENDS);
    EXPECT_EQ(std::string(sum[3].label), std::string("no label here, and a long one too...").substr(0, 32));
    EXPECT_EQ(sum[3].colour, 30);
    EXPECT_EQ(sum[4].flags, SUMMARY_ENDS | SUMMARY_CONTINUES);
    EXPECT_EQ(sum[0].flags, 0);
    EXPECT_EQ(sum[20].flags, 0);

    // Embellished icons off: no icons in the Semacode area, but in others.
    dev.status.ShowEmbellished.value = 0;
    EXPECT_EQ(db.DbScanPrefix(a.data(), 1, sum, 1), 6);
    EXPECT_EQ(sum[1].flags, SUMMARY_ENDS);
    EXPECT_EQ(sum[1].icon[0], 0);
    add(5, B({9, 0, 0x23}), "key", "KEYICON", nullptr, 0, 4);
    const Bytes page9 = B({9, 0});
    EXPECT_EQ(db.DbScanPrefix(page9.data(), 2, sum, 5), 1);
    EXPECT_EQ(sum[0x23].flags, SUMMARY_ENDS | SUMMARY_ICON);
    EXPECT_EQ(sum[0x23].colour, 4);

    // The Spell area only marks continuations.
    add(2, B({0x30, 5}), "act");
    add(2, B({0x30, 6, 7}), "act");
    const Bytes spell = B({0x30});
    EXPECT_EQ(db.DbScanPrefix(spell.data(), 1, sum, 2), 2);
    EXPECT_EQ(sum[5].flags, SUMMARY_CONTINUES);
    EXPECT_EQ(sum[6].flags, SUMMARY_CONTINUES);
    EXPECT_EQ(sum[5].label[0], 0);

    // Iteration still works after a scan with summaries.
    EXPECT_EQ(db.DbScanPrefix(a.data(), 1, sum, 1), 6);
    EXPECT_EQ(all_matches(a).size(), 6u);
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(Iteration, FirstCodeSummaryCoversChainsBelow128) {
    add(1, B({5}), "alone", nullptr, "Five", 0, 3);
    add(1, B({6}), "", "SIX");
    add(1, B({6, 1}), "longer");
    add(1, B({7, 1}), "only longer");
    add(1, B({130}), "high");
    EXPECT_EQ(db.DbFirstCodeSummary(sum), 3);
    EXPECT_EQ(sum[5].flags, SUMMARY_ENDS);
    EXPECT_STREQ(sum[5].label, "Five");
    EXPECT_EQ(sum[5].colour, 3);
    EXPECT_EQ(sum[6].flags, SUMMARY_ENDS | SUMMARY_ICON | SUMMARY_CONTINUES);
    EXPECT_STREQ(sum[6].icon, "SIX");
    EXPECT_EQ(sum[7].flags, SUMMARY_CONTINUES);
    EXPECT_EQ(sum[130].flags, 0);
}

TEST_F(Iteration, TextSearchIgnoresCaseAndGoesOnWhereItStopped) {
    add(6, B({1, 0, 0, 1}), "I like Pizza");
    add(6, B({1, 0, 0, 2}), "nothing");
    add(6, B({2, 0, 0, 1}), "PIZZA time");
    add(6, B({2, 0, 0, 3}), "caf\xE9 pizza");
    add(6, B({3, 0, 0, 0}), "una ni\xF1" "a");
    add(1, B({3}), "pizz");
    EXPECT_EQ(search_all(6, "pizza"), (std::vector<Bytes>{B({1, 0, 0, 1}), B({2, 0, 0, 1}), B({2, 0, 0, 3})}));
    EXPECT_EQ(search_all(6, "CAF\xC9"), std::vector<Bytes>{B({2, 0, 0, 3})});
    EXPECT_EQ(search_all(6, "NI\xD1" "A"), std::vector<Bytes>{B({3, 0, 0, 0})});
    EXPECT_TRUE(search_all(1, "pizza").empty());
    EXPECT_TRUE(search_all(6, "zzz").empty());

    // A trailing space is part of the message.
    add(5, B({4, 0, 1}), "word ");
    EXPECT_EQ(search_all(5, "word "), std::vector<Bytes>{B({4, 0, 1})});

    // Going on after a record was deleted and a longer one added in front.
    uint8_t key[DB_MAX_KEY];
    int pos = -1;
    ASSERT_EQ(db.DbSearchText(6, key, &pos, "pizza"), 1);
    add(6, B({1, 0, 0, 0}), std::string(100, 'p') + "pizza");
    EXPECT_EQ(del(6, B({1, 0, 0, 1})), 1);
    ASSERT_EQ(db.DbSearchText(6, key, &pos, "pizza"), 1);
    EXPECT_EQ(Bytes(key, key + pos), B({2, 0, 0, 1}));

    // Other areas and over-long texts are refused with a report.
    EXPECT_EQ(db.DbSearchText(2, key, &pos, "x"), DB_BADARG);
    const std::string t52(52, 'a'), t51(51, 'a');
    pos = -1;
    EXPECT_EQ(db.DbSearchText(6, key, &pos, t52.c_str()), DB_BADARG);
    EXPECT_EQ(host.checks.size(), 2u);
    pos = -1;
    EXPECT_EQ(db.DbSearchText(6, key, &pos, t51.c_str()), 0);
}

TEST_F(Iteration, RenamingRewritesReferencesEverywhere) {
    const std::string set_food = "\xA4\x8B(Food)";  // SET-ACTIVITY (139)
    add(1, B({1, 2}), "go " + set_food + " now ", "ICN", "Lbl", 1, 100);
    add(6, B({5, 0, 0, 1}), set_food + set_food);
    add(5, B({9, 0, 1}), "\xA4\x8B(FOOD)");               // case does not matter
    add(5, B({9, 0, 2}), "\xA4\x8C(Food)");               // SET-PAGE: another kind of name
    add(5, B({9, 0, 3}), "\xA5\x01\xA4\x8B(Food)");       // the A4 is a parameter of the A5 code
    add(5, B({9, 0, 4}), "\xA4\x8B(Foods)");              // another name
    add(1, B({1, 3}), "Food is text, (Food) too");

    int hook_calls = 0;
    db.rename_in_page_keys = [&](std::span<const int> codes, const char* o, const char* n) {
        ++hook_calls;
        EXPECT_EQ(codes.size(), 1u);
        EXPECT_STREQ(o, "Food");
        EXPECT_STREQ(n, "Meals and snacks");
        return 1;
    };
    db.dirty = DbDirtyFlags{};
    EXPECT_EQ(db.RenameActivityReferences("Food", "Meals and snacks"), 3);
    const std::string set_meals = "\xA4\x8B(Meals and snacks)";
    EXPECT_EQ(get(1, B({1, 2})), "go " + set_meals + " now ");
    EXPECT_EQ(get(6, B({5, 0, 0, 1})), set_meals + set_meals);
    EXPECT_EQ(get(5, B({9, 0, 1})), set_meals);
    EXPECT_EQ(get(5, B({9, 0, 2})), "\xA4\x8C(Food)");
    EXPECT_EQ(get(5, B({9, 0, 3})), "\xA5\x01\xA4\x8B(Food)");
    EXPECT_EQ(get(5, B({9, 0, 4})), "\xA4\x8B(Foods)");
    EXPECT_EQ(get(1, B({1, 3})), "Food is text, (Food) too");
    EXPECT_EQ(hook_calls, 1);
    EXPECT_TRUE(db.dirty.keys);
    EXPECT_TRUE(db.dirty.semacode && db.dirty.act && db.dirty.page);

    // The rewritten record keeps its names, flag and stored colour.
    auto recs = read_area(db.AreaBytes(1));
    ASSERT_EQ(recs[0].key, B({1, 2}));
    EXPECT_EQ(recs[0].attribute, 1 | 100 << 1);
    EXPECT_EQ(recs[0].icon, S("ICN"));
    EXPECT_EQ(recs[0].label, S("Lbl"));
    EXPECT_TRUE(recs[0].layout & 0x20);

    // Page references: SET-PAGE, SET-PAGE-TEMPORARY and RANDOM-CHOICE.
    add(5, B({9, 0, 5}), "\xA4\x8D(Food)\xA4\x06(Food)");
    db.rename_in_page_keys = nullptr;
    EXPECT_EQ(db.RenamePageReferences("Food", "Dinner"), 2);
    EXPECT_EQ(get(5, B({9, 0, 2})), "\xA4\x8C(Dinner)");
    EXPECT_EQ(get(5, B({9, 0, 5})), "\xA4\x8D(Dinner)\xA4\x06(Dinner)");

    // Names too long for the reference buffer are refused.
    const std::string n37(37, 'n'), n38(38, 'n');
    EXPECT_EQ(db.RenamePageReferences(n38.c_str(), "x"), DB_BADARG);
    EXPECT_EQ(db.RenamePageReferences("x", n38.c_str()), DB_BADARG);
    EXPECT_EQ(host.checks.size(), 2u);
    EXPECT_EQ(db.RenamePageReferences(n37.c_str(), "x"), 0);
}

// Renaming to a longer name in a full image must not lose the record.
TEST_F(Iteration, RenameInAFullImageKeepsTheOldRecord) {
    Database small(dev, DbLimits{30 + 15 + 2, IRDB_MAX_MEM});  // the record takes 15
    const Bytes key = B({3});
    const std::string msg = "\xA4\x8B(A)";
    ASSERT_EQ(small.DbAdd(6, key.data(), 1, reinterpret_cast<const uint8_t*>(msg.data()), 5, nullptr, nullptr, 0, 0),
              DB_OK);
    EXPECT_EQ(small.RenameActivityReferences("A", "Longer"), 0);
    unsigned char* buf = nullptr;
    EXPECT_EQ(small.DbGet(6, key.data(), 1, &buf, nullptr, nullptr, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), msg);
    dev.buffers->buffer_free(&buf);
    EXPECT_EQ(small.RenameActivityReferences("A", "B"), 1);
    EXPECT_EQ(small.DbCheck(), 1);
}

}  // namespace
