// The integrity check on damaged images, operations on damaged images, and
// the validated replacement of an area's raw bytes.
#include <functional>

#include "db_fixture.h"

using namespace lt;
using namespace lt::test;

namespace {

// Puts records into areas 1, 5 and 3 so that the offsets below hold. Host outputs are cleared so
// each test sees only the notices it causes.
struct Check : DbFixture {
    void SetUp() override {
        add(1, B({10}), "ten");
        add(1, B({10, 1}), "ten one", "IC", "Label");
        add(1, B({10, 2}), "ten two");
        add(1, B({20, 5}), "twenty five");
        add(5, B({7, 0, 3}), "page key");
        add(3, B({1}), "ir code");
        host.outputs.clear();
    }
    // Raw access to the main image, which the damage cases write into.
    uint8_t* main() { return db.main_image().data(); }
    // Offsets in the main image of this fixture's layout.
    static constexpr uint32_t kChain10 = 0;        // head of chain 10 in area 1
    static constexpr uint32_t kRec10 = 6;          // record [10]
    static constexpr uint32_t kRec10_1 = 6 + 7;    // record [10 1], 20 bytes
    static constexpr uint32_t kRec10_2 = 6 + 7 + 20;
    // [10] is 4 header bytes plus "ten" = 7, [10 1] is 20 and [10 2] is 4 + 1 + "ten two" = 12.
    // Chain 10 is therefore 45 bytes long, and chain 20 starts at byte 45.
    static constexpr uint32_t kChain20 = 6 + 7 + 20 + 12;

    // Runs every operation on the (damaged) image; none may hang or crash.
    void exercise() {
        // Includes keys that are not stored and areas that are empty, so lookups also walk past
        // damaged chains.
        for (const Bytes& k : {B({10}), B({10, 1}), B({10, 2}), B({10, 3}), B({20, 5}), B({30}), B({7, 0, 3})}) {
            for (int area : {1, 2, 3, 4, 5, 6}) {
                find(area, k);
                get(area, k);
            }
            add(1, k, "new");
            del(1, k);
            add(5, k, "new");
        }
        NextCodeSummary sum[SUMMARY_COUNT];
        for (const Bytes& p : {B({10}), B({20}), B({7, 0})}) {
            db.DbScanPrefix(p.data(), static_cast<int>(p.size()), sum, 1);
            uint8_t key[DB_MAX_KEY];
            int len;
            // Capped at 100 steps so that a damaged chain which keeps matching cannot loop
            // forever.
            for (int i = 0; i < 100 && db.DbNextMatch(p.data(), static_cast<int>(p.size()), key, &len) == 1; ++i) {
                EXPECT_LE(len, DB_MAX_KEY);
            }
        }
        db.DbFirstCodeSummary(sum);
        uint8_t key[DB_MAX_KEY];
        int pos = -1;
        for (int i = 0; i < 100 && db.DbSearchText(1, key, &pos, "t") == 1; ++i) {
        }
        db.RenameActivityReferences("a", "b");
    }
};

TEST_F(Check, LayoutOfTheFixtureIsAsAssumed) {
    ASSERT_EQ(db.DbCheck(), 1);
    EXPECT_EQ(main()[kChain10], 0x80);
    EXPECT_EQ(main()[kChain10 + 1], 10);
    EXPECT_EQ(main()[kRec10], 7);
    EXPECT_EQ(main()[kRec10_1], 20);
    // The size of [10 2] is below 256, so its high byte is just the last flag 0x80.
    EXPECT_EQ(main()[kRec10_2 + 1], 0x80);  // last of chain 10
    EXPECT_EQ(main()[kChain20 + 1], 20);
    EXPECT_TRUE(host.outputs.empty());
}

// Each kind of damage is caught by the check, shows the notice, and leaves
// every operation within the image.
TEST_F(Check, DamagedImagesFailTheCheckAndStaySafe) {
    struct Case {
        const char* what;
        std::function<void(Check&)> damage;
    };
    const Case cases[] = {
        {"chain length one too long", [](Check& t) { t.main()[kChain10 + 2] += 1; }},
        {"chain length one too short", [](Check& t) { t.main()[kChain10 + 2] -= 1; }},
        {"chain length negative", [](Check& t) { t.main()[kChain10 + 5] = 0xFF; }},
        {"chain length huge", [](Check& t) { t.main()[kChain10 + 5] = 0x7F; }},
        {"chain length zero", [](Check& t) { std::memset(t.main() + kChain10 + 2, 0, 4); }},
        {"record size zero", [](Check& t) { t.main()[kRec10] = 0; }},
        {"record size past the chain", [](Check& t) { t.main()[kRec10_1] = 0x70; }},
        {"last flag missing", [](Check& t) { t.main()[kRec10_2 + 1] = 0; }},
        {"last flag inside the chain", [](Check& t) { t.main()[kRec10 + 1] = 0x80; }},
        {"label longer than its record", [](Check& t) { t.main()[kRec10_1 + 5] = 0xFF; }},
        {"chains out of order", [](Check& t) { t.main()[kChain20 + 1] = 5; }},
        {"duplicate key", [](Check& t) { t.main()[kRec10_2 + 4] = 1; }},
        {"terminator turned into a head",
         [](Check& t) { t.main()[t.db.SpellAreaStart() - 6] = 0x80; }},
        {"boundary inside a terminator", [](Check& t) { t.db.main_image().set_bound_for_test(2, t.db.SpellAreaStart() + 5); }},
        {"boundary beyond the end", [](Check& t) { t.db.main_image().set_bound_for_test(5, 2000000); }},
        {"infrared chain length", [](Check& t) { t.db.ir_image().data()[2] += 3; }},
    };
    // DbInit(0) empties the database and SetUp rebuilds the same layout, so each case damages a
    // sound copy of the fixture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.DbInit(0);
        SetUp();
        c.damage(*this);
        EXPECT_EQ(db.DbCheck(), 0);
        EXPECT_FALSE(db.images_consistent());
        ASSERT_EQ(host.outputs.size(), 1u);
        EXPECT_EQ(host.outputs[0], "notice DATABASE IS CORRUPT! CHANGES WILL NOT BE SAVED!");
        exercise();
    }
}

// Clearing only area 1 removes the damaged record, while area 5 keeps its content.
TEST_F(Check, ClearingADamagedAreaMakesItSound) {
    main()[kRec10] = 0;
    EXPECT_EQ(db.DbCheck(), 0);
    EXPECT_EQ(db.DbClearArea(1), DB_OK);
    EXPECT_EQ(db.DbCheck(), 1);
    EXPECT_EQ(get(5, B({7, 0, 3})), "page key");
}

TEST_F(Check, DebuggingAlsoRaisesAnInternalError) {
    main()[kRec10] = 0;
    host.checks.clear();
    // With debugging on, a failed check also raises an internal check whose text contains "corrupt
    // dbase".
    db.debugging = true;
    EXPECT_EQ(db.DbCheck(), 0);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_NE(host.checks[0].find("corrupt dbase"), std::string::npos);
    std::string shown;
    // A show_notice hook receives the notice text in place of the host's output list.
    db.show_notice = [&](const char* text) { shown = text; };
    db.DbCheck();
    EXPECT_EQ(shown, "DATABASE IS CORRUPT! CHANGES WILL NOT BE SAVED!");
}

TEST_F(Check, AreaBytesRoundTripThroughReplace) {
    const Bytes sem = area_bytes(1), page = area_bytes(5), ir = area_bytes(3);
    const Bytes image = main_copy();
    // AreaBytes leaves out the 6 bytes that DbAreaSize also counts.
    EXPECT_EQ(sem.size(), static_cast<size_t>(db.DbAreaSize(1) - 6));
    db.DbInit(0);
    EXPECT_TRUE(db.AreaBytes(1).empty());
    EXPECT_EQ(db.ReplaceAreaBytes(1, sem), DB_OK);
    EXPECT_EQ(db.ReplaceAreaBytes(5, page), DB_OK);
    EXPECT_EQ(db.ReplaceAreaBytes(3, ir), DB_OK);
    // Restoring areas 1, 5 and 3 into the emptied database rebuilds the whole main image byte for
    // byte.
    EXPECT_EQ(main_copy(), image);
    EXPECT_EQ(get(1, B({10, 1})), "ten one");
    EXPECT_EQ(db.DbCheck(), 1);
    // Replacing a filled area drops what it held.
    EXPECT_EQ(db.ReplaceAreaBytes(1, std::span<const uint8_t>()), DB_OK);
    // An empty area is only its 6-byte terminator.
    EXPECT_EQ(db.DbAreaSize(1), 6);
    EXPECT_EQ(get(5, B({7, 0, 3})), "page key");
}

// The area bytes start at chain 10's head, so the fixture's offsets index this copy directly.
TEST_F(Check, ReplaceRefusesBadBytesAndKeepsTheArea) {
    const Bytes good = area_bytes(1);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"truncated", [](Bytes& b) { b.pop_back(); }},
        {"trailing byte", [](Bytes& b) { b.push_back(0xFF); }},
        {"marker", [](Bytes& b) { b[0] = 0x81; }},
        {"chain length", [](Bytes& b) { b[2] += 2; }},
        {"record size", [](Bytes& b) { b[kRec10] = 3; }},
        {"last flag", [](Bytes& b) { b[kRec10_2 + 1] = 0; }},
        {"order", [](Bytes& b) { b[kChain20 + 1] = 10; }},
        {"duplicate", [](Bytes& b) { b[kRec10_2 + 4] = 1; }},
    };
    // Area 6 holds a record, so any partial write by a refused replacement would show up in
    // main_copy.
    add(6, B({1}), "activity");
    const Bytes image = main_copy();
    for (const auto& c : cases) {
        Bytes bad = good;
        c.damage(bad);
        std::string why;
        EXPECT_FALSE(Database::ValidAreaBytes(bad, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        // Every bad copy is refused with DB_BADARG and gives a reason, while the image stays as it
        // was.
        EXPECT_EQ(db.ReplaceAreaBytes(6, bad), DB_BADARG) << c.what;
        EXPECT_EQ(main_copy(), image) << c.what;
    }
    // More bytes than the image has room for.
    Database small(dev, DbLimits{30 + 40, IRDB_MAX_MEM});
    EXPECT_EQ(small.ReplaceAreaBytes(1, good), DB_NOROOM);
    EXPECT_EQ(small.mem_used(), 30);
    EXPECT_TRUE(host.checks.empty());
}

}  // namespace
