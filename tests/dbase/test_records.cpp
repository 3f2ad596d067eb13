// Records of the database images: byte layout, ordering, removal, reading,
// room, the page-3 redirection, bad arguments and the dirty flags.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "db_fixture.h"

using namespace lt;
using namespace lt::test;

namespace {

using Records = DbFixture;

TEST_F(Records, FreshImageIsFiveTerminatorsAndOne) {
    EXPECT_EQ(db.mem_used(), 30);
    EXPECT_EQ(db.ir_mem_used(), 6);
    for (int area : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(db.DbAreaSize(area), 6) << area;
    const uint8_t* p = db.main_image().data();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Bytes(p + 6 * i, p + 6 * i + 6), B({0xFF, 0, 0, 0, 0, 0}));
    EXPECT_EQ(db.SpellAreaStart() - db.SemAreaStart(), 6u);
    EXPECT_TRUE(host.checks.empty());

    EXPECT_EQ(db.DbAreaSize(7), 0);
    EXPECT_EQ(host.checks.size(), 1u);
}

// The exact bytes of one record in a fresh chain, for the layout's cases.
TEST_F(Records, RecordBytesFollowTheLayout) {
    const std::string label32(32, 'L');
    struct Case {
        const char* what;
        Bytes key;
        std::string msg;
        const char* icon;
        const char* label;
        int flag, colour;
        Bytes record;  // size word .. end
    };
    const Case cases[] = {
        {"plain", B({10, 20}), "Hi", nullptr, nullptr, 0, 0, B({0x07, 0x80, 0x00, 0x01, 20, 'H', 'i'})},
        {"one code, empty", B({10}), "", nullptr, nullptr, 0, 0, B({0x04, 0x80, 0x00, 0x00})},
        {"trailing space", B({10}), "Hi ", nullptr, nullptr, 0, 0, B({0x06, 0x80, 0x00, 0x20, 'H', 'i'})},
        {"only a space", B({10}), " ", nullptr, nullptr, 0, 0, B({0x04, 0x80, 0x00, 0x20})},
        {"two spaces keep one", B({10}), "a  ", nullptr, nullptr, 0, 0, B({0x06, 0x80, 0x00, 0x20, 'a', ' '})},
        {"icon, label, flag, colour", B({10, 20}), "Hi", "ABC", "Lbl", 1, 5,
         B({0x0E, 0x80, 0x0B, 0xC1, 20, 0x12, 'H', 'i', 'A', 'B', 'C', 'L', 'b', 'l'})},
        {"icon only", B({10, 1, 2}), "", "X", nullptr, 0, 0, B({0x08, 0x80, 0x00, 0x42, 1, 2, 0x00, 'X'})},
        {"label only", B({10}), "m", nullptr, "ab", 0, 0, B({0x08, 0x80, 0x00, 0x80, 0x08, 'm', 'a', 'b'})},
        {"empty names are absent", B({10}), "m", "", "", 0, 0, B({0x05, 0x80, 0x00, 0x00, 'm'})},
        {"colour keeps 7 bits, flag bit 0", B({10}), "", nullptr, nullptr, 3, 200, B({0x04, 0x80, 0x91, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db.DbInit(0);
        ASSERT_EQ(add(1, c.key, c.msg, c.icon, c.label, c.flag, c.colour), DB_OK);
        Bytes expected = B({0x80, 10});
        const int32_t len = static_cast<int32_t>(6 + c.record.size());
        expected.insert(expected.end(), {static_cast<uint8_t>(len), 0, 0, 0});
        expected.insert(expected.end(), c.record.begin(), c.record.end());
        EXPECT_EQ(area_bytes(1), expected);
        EXPECT_EQ(db.mem_used(), 30 + len);
    }
    // Longest names: the lengths byte is full.
    db.DbInit(0);
    ASSERT_EQ(add(1, B({10}), "", "ABCDEFGH", label32.c_str()), DB_OK);
    auto recs = read_area(db.AreaBytes(1));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(area_bytes(1)[6 + 4], 0xFF);
    EXPECT_EQ(recs[0].icon, S("ABCDEFGH"));
    EXPECT_EQ(recs[0].label, S(label32));
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(Records, FindLeavesCursorsWithTheirAccessors) {
    add(1, B({10}), "a");
    add(1, B({10, 20}), "Hello ", "ICON", "Label", 1, 40);
    add(1, B({10, 30}), "x");
    ASSERT_EQ(find(1, B({10, 20})), DB_MATCH_EXACT);
    const FindResult& f = db.found();
    EXPECT_EQ(f.chain.m_lAddress, 0u);
    EXPECT_FALSE(f.chain.bEndOfList());
    EXPECT_EQ(f.chain.iFirstCode(), 10);
    EXPECT_EQ(f.chain.iLength(), 6 + 5 + 20 + 6);
    EXPECT_EQ(f.before.m_lAddress, 6u);
    const RecordCursor& r = f.record;
    EXPECT_EQ(r.m_lAddress, 6u + 5);
    EXPECT_EQ(r.iTotalSize(), 4 + 1 + 1 + 5 + 4 + 5);
    EXPECT_FALSE(r.bLast());
    EXPECT_EQ(r.iFlag(), 1);
    EXPECT_EQ(r.iRawColour(), 40);
    EXPECT_EQ(r.iColour(), 30);
    EXPECT_EQ(r.iCodes(), 1);
    EXPECT_TRUE(r.bTrailingSpace());
    EXPECT_EQ(r.iMessagePos(), 6);
    EXPECT_EQ(r.iMessageLen(), 5);
    EXPECT_EQ(r.iIconLen(), 4);
    EXPECT_EQ(r.iLabelLen(), 5);
    EXPECT_EQ(r.iIconPos(dev), 11);
    EXPECT_EQ(r.iLabelPos(dev), 15);
    EXPECT_TRUE(host.checks.empty());

    // Positions of absent names and writing back an unset cursor are internal errors.
    ASSERT_EQ(find(1, B({10, 30})), DB_MATCH_EXACT);
    EXPECT_EQ(db.found().record.iIconPos(dev), 6);  // the end of the message
    EXPECT_EQ(db.found().record.iLabelPos(dev), 6);
    ChainArea area(dev, db.main_image(), 0);
    EXPECT_FALSE(area.write_back(RecordCursor{}));
    EXPECT_FALSE(area.write_back(ChainCursor{}));
    ASSERT_EQ(host.checks.size(), 4u);
    EXPECT_NE(host.checks[0].find("iIconLen()"), std::string::npos);
    EXPECT_NE(host.checks[1].find("iLabelLen()"), std::string::npos);
    EXPECT_NE(host.checks[2].find("m_lAddress != INVALID"), std::string::npos);
    EXPECT_EQ(db.DbCheck(), 1);
}

TEST_F(Records, RecordsAreOrderedInChainsWithOneLastFlag) {
    ASSERT_EQ(add(1, B({10})), DB_OK);
    ASSERT_EQ(add(1, B({10, 20}), "ab"), DB_OK);
    ASSERT_EQ(add(1, B({10, 20, 30}), "abc"), DB_OK);
    auto recs = read_area(db.AreaBytes(1));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].key, B({10}));
    EXPECT_EQ(recs[1].key, B({10, 20}));
    EXPECT_EQ(recs[2].key, B({10, 20, 30}));
    EXPECT_FALSE(recs[0].last);
    EXPECT_FALSE(recs[1].last);
    EXPECT_TRUE(recs[2].last);
    EXPECT_EQ(db.DbAreaSize(1), (6 + 4 + 7 + 9) + 6);
    EXPECT_EQ(find(1, B({10, 20})), DB_MATCH_EXACT | DB_MATCH_PREFIX);
    EXPECT_EQ(find(1, B({10})), DB_MATCH_EXACT | DB_MATCH_PREFIX);
    EXPECT_EQ(find(1, B({10, 20, 30})), DB_MATCH_EXACT);
    EXPECT_EQ(find(1, B({10, 2})), 0);
    EXPECT_EQ(find(1, B({11})), 0);

    db.DbInit(0);
    add(1, B({10, 30}));
    add(1, B({10, 20}));
    EXPECT_EQ(keys_of(db.AreaBytes(1)), (std::vector<Bytes>{B({10, 20}), B({10, 30})}));
    add(1, B({10}));
    add(1, B({5}));
    add(1, B({200, 1}));
    add(1, B({10, 20, 0xFF}));
    add(1, B({10, 0x80}));
    EXPECT_EQ(keys_of(db.AreaBytes(1)), (std::vector<Bytes>{B({5}), B({10}), B({10, 20}), B({10, 20, 0xFF}),
                                                           B({10, 30}), B({10, 0x80}), B({200, 1})}));
}

// Any insertion order and any deletion order leave the records sorted, with
// the same keys a sorted set holds.
TEST_F(Records, RandomAddsAndDeletesKeepTheOrder) {
    std::mt19937 rng(7);
    auto less = [](const Bytes& a, const Bytes& b) {
        if (a[0] != b[0]) return a[0] < b[0];
        size_t m = std::min(a.size(), b.size()) - 1;
        int c = m ? std::memcmp(a.data() + 1, b.data() + 1, m) : 0;
        return c != 0 ? c < 0 : a.size() < b.size();
    };
    std::set<Bytes, decltype(less)> model(less);
    std::vector<Bytes> keys;
    for (int i = 0; i < 400; ++i) {
        Bytes k(1 + rng() % 5);
        for (auto& c : k) c = static_cast<uint8_t>(rng() % 6 * 50);
        keys.push_back(k);
        int r = add(2, k, std::string(rng() % 20, 'x'));
        EXPECT_EQ(r, model.insert(k).second ? DB_OK : DB_EXISTS);
    }
    EXPECT_EQ(keys_of(db.AreaBytes(2)), std::vector<Bytes>(model.begin(), model.end()));
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < keys.size() / 2; ++i)
        EXPECT_EQ(del(2, keys[i]), model.erase(keys[i]) ? 1 : 0);
    EXPECT_EQ(keys_of(db.AreaBytes(2)), std::vector<Bytes>(model.begin(), model.end()));
    EXPECT_EQ(db.DbCheck(), 1);
    EXPECT_TRUE(host.checks.empty());
}

// Long keys that agree in their first codes, zero codes among them: adds,
// deletes and finds order them code by code, the shorter first.
TEST_F(Records, LongKeysSharingTheirFirstCodesKeepTheOrder) {
    std::mt19937 rng(5);
    auto less = [](const Bytes& a, const Bytes& b) {
        const size_t m = std::min(a.size(), b.size());
        const int c = std::memcmp(a.data(), b.data(), m);
        return c != 0 ? c < 0 : a.size() < b.size();
    };
    std::set<Bytes, decltype(less)> model(less);
    auto random_key = [&] {
        Bytes k = B({9, 1, 2, 3, 4, 5, 6});  // the chain's code and six shared codes
        for (size_t n = rng() % 6; n > 0; --n) k.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 4));
        return k;
    };
    for (int step = 0; step < 300; ++step) {
        const Bytes k = random_key();
        if (rng() % 3) EXPECT_EQ(add(1, k, "m"), model.insert(k).second ? DB_OK : DB_EXISTS);
        else EXPECT_EQ(del(1, k), model.erase(k) ? 1 : 0);
    }
    EXPECT_EQ(keys_of(db.AreaBytes(1)), std::vector<Bytes>(model.begin(), model.end()));
    for (int i = 0; i < 200; ++i) {
        const Bytes q = random_key();
        int expected = model.count(q) ? DB_MATCH_EXACT : 0;
        for (const Bytes& k : model)
            if (k.size() > q.size() && std::equal(q.begin(), q.end(), k.begin())) expected |= DB_MATCH_PREFIX;
        EXPECT_EQ(db.DbFind(1, q.data(), static_cast<int>(q.size())), expected);
    }
    EXPECT_EQ(db.DbCheck(), 1);
}

// Finds go through an index kept in step with every add and delete, in every
// area of the image: their flags, cursors and insertion points must be what a
// walk over the records finds (a fresh database loaded with the same bytes
// builds its index from scratch and is the reference). Bytes changed from
// outside make the index stale, and finds see the change.
TEST_F(Records, IndexedFindsAgreeWithAFreshIndexThroughEveryChange) {
    std::mt19937 rng(11);
    auto random_key = [&] {
        Bytes k(1 + rng() % 4);
        for (auto& c : k) c = static_cast<uint8_t>(rng() % 5 * 3);
        return k;
    };
    auto same = [](const FindResult& a, const FindResult& b) {
        return a.match == b.match && a.chain.m_lAddress == b.chain.m_lAddress &&
               a.chain_before.m_lAddress == b.chain_before.m_lAddress && a.record.m_lAddress == b.record.m_lAddress &&
               a.before.m_lAddress == b.before.m_lAddress && a.last.m_lAddress == b.last.m_lAddress &&
               a.chain_insert == b.chain_insert && a.record_insert == b.record_insert && !a.damaged && !b.damaged;
    };
    const int areas[] = {1, 2, 6};
    for (int step = 0; step < 600; ++step) {
        const int area = areas[rng() % 3];
        const Bytes k = random_key();
        if (rng() % 3) add(area, k, std::string(rng() % 30, 'm'), rng() % 2 ? "IC" : nullptr);
        else del(area, k);
        if (step % 50 != 49) continue;
        // The reference: the same image in a database whose index is new.
        TestHost fresh_host;
        Device fresh{fresh_host, "/nonexistent"};
        for (int a : {1, 2, 4, 5, 6}) ASSERT_EQ(fresh.db->ReplaceAreaBytes(a, area_bytes(a)), DB_OK);
        for (int a : areas) {
            ChainArea mine(dev, db.main_image(), a == 1 ? 0 : a == 2 ? 1 : 4);
            ChainArea ref(fresh, fresh.db->main_image(), a == 1 ? 0 : a == 2 ? 1 : 4);
            for (int i = 0; i < 60; ++i) {
                const Bytes q = random_key();
                FindResult x, y;
                mine.find(q.data(), static_cast<int>(q.size()), x);
                ref.find(q.data(), static_cast<int>(q.size()), y);
                ASSERT_TRUE(same(x, y)) << "area " << a << " step " << step;
            }
        }
    }
    EXPECT_EQ(db.DbCheck(), 1);

    // A record's key code changed in place: the next find sees it.
    ASSERT_EQ(add(1, B({200, 1}), "x"), DB_OK);
    ASSERT_EQ(find(1, B({200, 1})), DB_MATCH_EXACT);
    uint8_t* p = db.main_image().data();
    p[db.found().record.m_lAddress + 4] = 2;
    EXPECT_EQ(find(1, B({200, 1})), 0);
    EXPECT_EQ(find(1, B({200, 2})), DB_MATCH_EXACT);
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(Records, DeletingRemovesChainsAndMovesTheLastFlag) {
    add(1, B({5}), "x");
    const int before = db.mem_used();
    add(1, B({7}), "hello");
    const int one_chain = db.mem_used() - before;
    EXPECT_EQ(one_chain, 6 + 4 + 5);
    EXPECT_EQ(del(1, B({7})), 1);
    EXPECT_EQ(db.mem_used(), before);
    EXPECT_EQ(keys_of(db.AreaBytes(1)), std::vector<Bytes>{B({5})});

    add(1, B({5, 1}), "a");
    add(1, B({5, 2}), "b");
    EXPECT_EQ(del(1, B({5, 2})), 1);
    auto recs = read_area(db.AreaBytes(1));  // checks the flags and the chain length
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_TRUE(recs[1].last);
    EXPECT_EQ(del(1, B({5})), 1);  // the first of two
    recs = read_area(db.AreaBytes(1));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].key, B({5, 1}));

    const Bytes image = main_copy();
    EXPECT_EQ(del(1, B({5, 3})), 0);
    EXPECT_EQ(del(1, B({6})), 0);
    EXPECT_EQ(add(1, B({5, 1}), "other"), DB_EXISTS);
    EXPECT_EQ(main_copy(), image);
    EXPECT_EQ(get(1, B({5, 1})), "a");
}

TEST_F(Records, BoundariesMoveWithTheirAreas) {
    add(2, B({0x41}), "ab");  // 12 bytes; the first record of the empty Spell area goes into it
    EXPECT_EQ(db.SpellAreaStart(), 6u);
    EXPECT_EQ(db.ToolsAreaStart(), 12u + 12);
    EXPECT_EQ(db.EndOfDB(), 30u + 12);
    add(1, B({1}));  // 10 bytes
    EXPECT_EQ(db.SpellAreaStart(), 6u + 10);
    EXPECT_EQ(db.ActAreaStart(), 24u + 22);
    add(6, B({68}));  // 10 bytes at the last area's start: only the end moves
    EXPECT_EQ(db.ActAreaStart(), 24u + 22);
    EXPECT_EQ(db.EndOfDB(), 30u + 32);
    EXPECT_EQ(db.mem_used(), static_cast<int>(db.EndOfDB() - db.SemAreaStart()));
    EXPECT_EQ(get(2, B({0x41})), "ab");

    EXPECT_EQ(db.DbClearArea(2), DB_OK);
    EXPECT_EQ(db.DbAreaSize(2), 6);
    EXPECT_EQ(db.mem_used(), 30 + 20);
    EXPECT_EQ(db.ActAreaStart(), 24u + 10);
    EXPECT_EQ(find(1, B({1})), DB_MATCH_EXACT);
    EXPECT_EQ(find(6, B({68})), DB_MATCH_EXACT);
    EXPECT_EQ(db.DbCheck(), 1);
}

TEST_F(Records, GetRestoresTheMessageAndNames) {
    add(6, B({1, 0, 0, 2}), "Hello ", "ICON", "Label", 1, 12);
    unsigned char* buf = nullptr;
    char icon[ICON_BUF], label[LABEL_BUF];
    int flag = -1, colour = -1;
    const Bytes key = B({1, 0, 0, 2});
    EXPECT_EQ(db.DbGet(6, key.data(), 4, &buf, icon, label, &flag, &colour), 6);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Hello ");
    EXPECT_STREQ(icon, "ICON");
    EXPECT_STREQ(label, "Label");
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(colour, 12);
    EXPECT_EQ(db.DbGet(6, key.data(), 4, nullptr, nullptr, nullptr, nullptr, nullptr), 1);

    // DbGetBytes writes no terminator; DbGet does.
    std::memset(buf, 'x', 16);
    EXPECT_EQ(db.DbGetBytes(6, key.data(), 4, &buf, nullptr, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(buf[6], 'x');
    EXPECT_EQ(db.DbGet(6, key.data(), 4, &buf, nullptr, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(buf[6], 0);

    // Missing: every output emptied.
    const Bytes missing = B({1, 0, 0, 3});
    EXPECT_EQ(db.DbGet(6, missing.data(), 4, &buf, icon, label, &flag, &colour), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(icon[0], 0);
    EXPECT_EQ(label[0], 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(colour, 0);
    dev.buffers->buffer_free(&buf);

    // A small pool buffer is enlarged for a long message.
    add(6, B({9}), std::string(300, 'm'));
    unsigned char* small = dev.buffers->buffer_get(1, 10);
    const Bytes k9 = B({9});
    EXPECT_EQ(db.DbGet(6, k9.data(), 1, &small, nullptr, nullptr, nullptr, nullptr), 300);
    EXPECT_GE(dev.buffers->buffer_capacity(small), 301u);
    EXPECT_EQ(small[299], 'm');
    EXPECT_EQ(small[300], 0);
    dev.buffers->buffer_free(&small);
    EXPECT_EQ(dev.buffers->in_use(), 0);
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(Records, ColourReadsAtMostThirty) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {29, 29}, {30, 30}, {31, 30}, {127, 30}, {255, 30}, {128, 0}};
    uint8_t code = 0;
    for (auto [stored, read] : cases) {
        const Bytes key = B({40, code++});
        ASSERT_EQ(add(5, key, "m", nullptr, nullptr, 0, stored), DB_OK);
        int colour = -1;
        db.DbGet(5, key.data(), 2, nullptr, nullptr, nullptr, nullptr, &colour);
        EXPECT_EQ(colour, read) << stored;
    }
}

TEST_F(Records, OversizedInputIsCutOrRefusedWithAReport) {
    // Message over 8150 bytes: cut.
    EXPECT_EQ(add(1, B({1}), std::string(9000, 'a')), DB_OK);
    EXPECT_EQ(get(1, B({1})).size(), 8150u);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_NE(host.checks[0].find("dlen <= DB_MAX_MESSAGE"), std::string::npos);

    // Icon name over 8 and label over 32 characters: cut.
    const std::string long_label(40, 'z');
    EXPECT_EQ(add(1, B({2}), "", "ABCDEFGHIJK", long_label.c_str()), DB_OK);
    char icon[ICON_BUF], label[LABEL_BUF];
    const Bytes k2 = B({2});
    db.DbGet(1, k2.data(), 1, nullptr, icon, label, nullptr, nullptr);
    EXPECT_STREQ(icon, "ABCDEFGH");
    EXPECT_EQ(std::string(label), std::string(32, 'z'));
    EXPECT_EQ(host.checks.size(), 3u);

    // Key lengths: 0 and 256 refused, 6..32 reported but stored, 33 refused
    // (the layout byte cannot hold it).
    host.checks.clear();
    const Bytes image = main_copy();
    Bytes k256(256, 3), k33(33, 5), k6(6, 4), k32(32, 5);
    EXPECT_EQ(db.DbAdd(1, k256.data(), 0, nullptr, 0, nullptr, nullptr, 0, 0), DB_BADARG);
    EXPECT_EQ(db.DbAdd(1, k256.data(), 256, nullptr, 0, nullptr, nullptr, 0, 0), DB_BADARG);
    EXPECT_EQ(db.DbAdd(1, k33.data(), 33, nullptr, 0, nullptr, nullptr, 0, 0), DB_BADARG);
    EXPECT_EQ(db.DbAdd(99, k6.data(), 1, nullptr, 0, nullptr, nullptr, 0, 0), DB_BADARG);
    EXPECT_EQ(main_copy(), image);
    EXPECT_EQ(host.checks.size(), 5u);  // "ilen", DB_MAX_WORD, DB_MAX_ICONS + DB_MAX_KEY, area
    EXPECT_EQ(add(1, k6), DB_OK);
    EXPECT_EQ(add(1, k32, "long key"), DB_OK);
    EXPECT_EQ(get(1, k32), "long key");
    EXPECT_EQ(find(1, k33), 0);  // longer than any stored key: simply absent

    // Finds, gets and deletes check the length the same way.
    EXPECT_EQ(db.DbFind(1, k256.data(), 0), 0);
    EXPECT_EQ(db.DbFind(1, k256.data(), 256), DB_BADARG);
    EXPECT_EQ(db.DbDelete(1, k256.data(), 0), DB_BADARG);
    EXPECT_EQ(db.DbDelete(1, k256.data(), 256), DB_BADARG);
    EXPECT_EQ(db.DbGet(1, k256.data(), 256, nullptr, nullptr, nullptr, nullptr, nullptr), DB_BADARG);
    EXPECT_EQ(db.DbCheck(), 1);
}

// Filling an image to its last byte: the add that fits exactly succeeds, one
// byte more is refused and the image stays byte for byte as it was.
TEST_F(Records, RoomIsCheckedBeforeAnythingIsWritten) {
    Database small(dev, DbLimits{200, 40});
    const Bytes key1 = B({1, 1});
    // 30 used; a record of 4 + 1 + m bytes in a new chain needs 11 + m.
    std::string msg(200 - 30 - 11 - 20, 'a');
    ASSERT_EQ(small.DbAdd(1, key1.data(), 2, reinterpret_cast<const uint8_t*>(msg.data()),
                          static_cast<int>(msg.size()), nullptr, nullptr, 0, 0), DB_OK);
    EXPECT_EQ(small.mem_used(), 180);
    const auto snapshot = [&] {
        auto& img = small.main_image();
        return Bytes(img.data(), img.data() + img.capacity());
    };
    const Bytes full = snapshot();
    // Same chain: 5 + 16 = 21 > 20 left.
    const Bytes key2 = B({1, 2});
    std::string m16(16, 'b'), m15(15, 'b'), m9(9, 'c');
    EXPECT_EQ(small.DbAdd(1, key2.data(), 2, reinterpret_cast<const uint8_t*>(m16.data()), 16, nullptr, nullptr,
                          0, 0), DB_NOROOM);
    // New chain in another area: 6 + 5 + 10 = 21 > 20.
    const Bytes key3 = B({2, 2});
    std::string m10(10, 'c');
    EXPECT_EQ(small.DbAdd(5, key3.data(), 2, reinterpret_cast<const uint8_t*>(m10.data()), 10, nullptr, nullptr,
                          0, 0), DB_NOROOM);
    EXPECT_EQ(snapshot(), full);
    EXPECT_EQ(small.dirty.page, false);
    // Exactly the room left: 6 + 5 + 9 = 20.
    EXPECT_EQ(small.DbAdd(5, key3.data(), 2, reinterpret_cast<const uint8_t*>(m9.data()), 9, nullptr, nullptr, 0,
                          0), DB_OK);
    EXPECT_EQ(small.mem_used(), 200);
    EXPECT_EQ(small.DbCheck(), 1);

    // The infrared image has its own room.
    std::string ir(40 - 6 - 6 - 4, 'i');
    const Bytes k = B({9});
    EXPECT_EQ(small.DbAdd(3, k.data(), 1, reinterpret_cast<const uint8_t*>(ir.data()), static_cast<int>(ir.size()),
                          nullptr, nullptr, 0, 0), DB_OK);
    EXPECT_EQ(small.ir_mem_used(), 40);
    const Bytes k10 = B({10});
    EXPECT_EQ(small.DbAdd(3, k10.data(), 1, nullptr, 0, nullptr, nullptr, 0, 0), DB_NOROOM);
    EXPECT_TRUE(host.checks.empty());
}

TEST_F(Records, ScratchAreaHasTheCapacityItWasOpenedWith) {
    const Bytes k = B({4, 0, 1});
    EXPECT_EQ(add(10, k, "x"), DB_BADARG);  // not open
    EXPECT_EQ(host.checks.size(), 1u);
    ASSERT_EQ(db.DbOpenScratch(6 + 6 + 6 + 4), DB_OK);
    EXPECT_EQ(db.DbAreaSize(10), 6);
    EXPECT_EQ(add(10, k, "abcde"), DB_NOROOM);  // 6 + 6 + 6 + 5 is one over
    EXPECT_EQ(add(10, k), DB_OK);
    EXPECT_EQ(db.DbAreaSize(10), 6 + 6 + 6);
    EXPECT_EQ(get(10, k), "");
    EXPECT_EQ(db.mem_used(), 30);
    EXPECT_FALSE(db.dirty.any());
    EXPECT_EQ(db.DbClearArea(10), DB_OK);
    EXPECT_EQ(db.DbAreaSize(10), 6);
    db.DbCloseScratch();
    EXPECT_FALSE(db.scratch_open());
    EXPECT_EQ(find(10, k), DB_BADARG);
}

// Page-3 keys given with the page area are found, added and deleted in the
// tools area; other pages stay in the page area.
TEST_F(Records, ToolboxPageKeysLiveInTheToolsArea) {
    const Bytes header = B({0x40, 3, 0}), key = B({3, 0, 0x12}), page67 = B({3, 1, 0x12});
    ASSERT_EQ(add(4, header, "\x01", nullptr, "Tools"), DB_OK);
    EXPECT_EQ(find(5, header), DB_MATCH_EXACT);
    char label[LABEL_BUF];
    db.DbGet(5, header.data(), 3, nullptr, nullptr, label, nullptr, nullptr);
    EXPECT_STREQ(label, "Tools");

    const int page_size = db.DbAreaSize(5);
    EXPECT_EQ(add(5, key, "tool key"), DB_OK);
    EXPECT_EQ(db.DbAreaSize(5), page_size);
    EXPECT_EQ(find(4, key), DB_MATCH_EXACT);
    EXPECT_EQ(add(5, key, "again"), DB_EXISTS);
    EXPECT_EQ(add(4, key, "again"), DB_EXISTS);
    EXPECT_FALSE(db.dirty.page);  // the tools area is never saved
    EXPECT_EQ(get(5, key), "tool key");
    EXPECT_EQ(del(5, key), 1);
    EXPECT_EQ(find(4, key), 0);

    // Page 67 (lo 3, hi 1) is an ordinary page.
    EXPECT_EQ(add(5, page67, "p"), DB_OK);
    EXPECT_GT(db.DbAreaSize(5), page_size);
    EXPECT_TRUE(db.dirty.page);
    // A two-code header-style key names no complete page number: no redirection.
    EXPECT_EQ(Database::EffectiveArea(5, header.data(), 2), 5);
    EXPECT_EQ(Database::EffectiveArea(5, header.data(), 3), 4);
    EXPECT_EQ(Database::EffectiveArea(5, key.data(), 1), 5);
    EXPECT_EQ(Database::EffectiveArea(6, key.data(), 3), 6);
}

TEST_F(Records, ChangesSetTheirAreasDirtyFlagAndStaleIndex) {
    struct Case {
        int area;
        bool DbDirtyFlags::*flag;
        bool stales;
    };
    const Case cases[] = {{1, &DbDirtyFlags::semacode, true}, {2, &DbDirtyFlags::spell, true},
                          {3, &DbDirtyFlags::ir, false},      {4, nullptr, false},
                          {5, &DbDirtyFlags::page, true},     {6, &DbDirtyFlags::act, true}};
    const Bytes key = B({7, 7, 7});
    for (const auto& c : cases) {
        for (bool deleting : {false, true}) {
            db.dirty = DbDirtyFlags{};
            dev.tutor->index_stale = false;
            if (deleting) EXPECT_EQ(del(c.area, key), 1);
            else EXPECT_EQ(add(c.area, key, "x"), DB_OK);
            DbDirtyFlags expected{};
            if (c.flag) expected.*(c.flag) = true;
            EXPECT_EQ(db.dirty.semacode, expected.semacode) << c.area;
            EXPECT_EQ(db.dirty.spell, expected.spell) << c.area;
            EXPECT_EQ(db.dirty.ir, expected.ir) << c.area;
            EXPECT_EQ(db.dirty.page, expected.page) << c.area;
            EXPECT_EQ(db.dirty.act, expected.act) << c.area;
            EXPECT_EQ(dev.tutor->index_stale, c.stales) << c.area;
        }
    }
    // A refused change marks nothing.
    db.dirty = DbDirtyFlags{};
    EXPECT_EQ(del(1, key), 0);
    EXPECT_FALSE(db.dirty.any());
    // DbInit clears the area flags.
    add(1, key);
    db.dirty.keys = true;
    db.DbInit(0);
    EXPECT_FALSE(db.dirty.semacode);
    EXPECT_TRUE(db.dirty.keys);
}

TEST_F(Records, ReleasedImagesRefuseEveryOperation) {
    add(1, B({1}), "a");
    db.DbFree();
    EXPECT_EQ(find(1, B({1})), DB_BADARG);
    EXPECT_EQ(add(1, B({2})), DB_BADARG);
    EXPECT_EQ(get(1, B({1})), "<missing>");
    EXPECT_TRUE(db.AreaBytes(1).empty());
    EXPECT_EQ(db.DbCheck(), 0);
    EXPECT_FALSE(host.checks.empty());
    db.DbInit(1);
    EXPECT_EQ(db.mem_used(), 30);
    EXPECT_EQ(add(1, B({2})), DB_OK);
}

}  // namespace

// Records added in their stored order go in as one run; the image, every
// result and every find come out as adding them one by one gives, whatever
// mix of in-order, out-of-order and repeated keys, other areas and other
// operations arrives between them.
TEST_F(Records, InOrderAddsEqualAddsOneByOne) {
    std::mt19937 rng(23);
    TestHost ref_host;
    Device ref{ref_host, "/nonexistent"};
    Database& r = *ref.db;
    const int areas[] = {1, 2, 3, 5, 6};
    // Sorted keys of 1 to 4 codes per area (byte order is the stored order),
    // fed mostly in order; some come out of order or again.
    std::map<int, std::vector<Bytes>> sorted;
    for (int a : areas) {
        std::set<Bytes> keys;
        while (keys.size() < 300) {
            Bytes k(1 + rng() % 4);
            for (auto& c : k) c = static_cast<uint8_t>(rng() % 6 * 40);
            keys.insert(k);
        }
        sorted[a].assign(keys.begin(), keys.end());
    }
    // Area 1 holds records before the run starts, so the run continues its
    // last chain; area 5 gets a page-3 key, which goes to the tools area.
    for (Database* d : {&db, &r}) {
        const Bytes first = sorted[1][0];
        d->DbAdd(1, first.data(), static_cast<int>(first.size()), nullptr, 0, nullptr, nullptr, 0, 0);
    }
    std::map<int, size_t> next{{1, 1}};
    auto check_same = [&](int step) {
        for (int a : {1, 2, 3, 4, 5, 6}) {
            auto mine = db.AreaBytes(a), theirs = r.AreaBytes(a);
            ASSERT_TRUE(std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end())) << "area " << a << " step " << step;
        }
        ASSERT_EQ(db.mem_used(), r.mem_used());
        ASSERT_EQ(db.ir_mem_used(), r.ir_mem_used());
    };
    for (int step = 0; step < 1500; ++step) {
        const int a = areas[rng() % 5];
        std::vector<Bytes>& keys = sorted[a];
        size_t& n = next[a];
        Bytes k;
        const unsigned pick = rng() % 20;
        if (pick == 0 && n > 0) k = keys[rng() % n];                 // again
        else if (pick == 1) k = keys[rng() % keys.size()];           // anywhere
        else if (pick == 2 && a == 5) k = B({3, 0, static_cast<uint8_t>(step)});  // the toolbox page
        else if (n < keys.size()) k = keys[n++];
        else continue;
        const std::string msg = std::string(rng() % 12, 'm') + (rng() % 3 ? " " : "");
        const char* icon = rng() % 2 ? "ICON" : nullptr;
        const char* label = rng() % 3 == 0 ? "Label" : nullptr;
        const int flag = static_cast<int>(rng() % 2), colour = static_cast<int>(rng() % 40);
        const int mine = db.DbAddInOrder(a, k.data(), static_cast<int>(k.size()),
                                         reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size()),
                                         icon, label, flag, colour);
        const int theirs = r.DbAdd(a, k.data(), static_cast<int>(k.size()),
                                   reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size()), icon,
                                   label, flag, colour);
        ASSERT_EQ(mine, theirs) << "step " << step;
        // Other operations between the adds see the records of the run.
        if (rng() % 50 == 0) {
            const Bytes q = keys[rng() % keys.size()];
            ASSERT_EQ(db.DbFind(a, q.data(), static_cast<int>(q.size())), r.DbFind(a, q.data(), static_cast<int>(q.size())));
        }
        if (step % 100 == 99) check_same(step);
    }
    check_same(-1);
    EXPECT_EQ(db.DbCheck(), 1);
    // The indexes brought up to date by the runs agree with the records.
    for (int a : areas)
        for (const Bytes& q : sorted[a])
            ASSERT_EQ(db.DbFind(a, q.data(), static_cast<int>(q.size())), r.DbFind(a, q.data(), static_cast<int>(q.size())));
    EXPECT_TRUE(host.checks.empty());
}

// A run stops at the room the image has left, as single adds do, and
// records of a run whose image was changed behind it still go in.
TEST_F(Records, InOrderAddsKeepTheRoomRuleAndSurviveAChangedImage) {
    Database small(dev, DbLimits{120, 40});
    Database one(dev, DbLimits{120, 40});
    std::vector<int> mine, theirs;
    for (int i = 0; i < 12; ++i) {
        const Bytes k = B({1 + i / 4, i % 4});
        const std::string m(static_cast<size_t>(i), 'x');
        mine.push_back(small.DbAddInOrder(1, k.data(), 2, reinterpret_cast<const uint8_t*>(m.data()), i, nullptr,
                                          nullptr, 0, 0));
        theirs.push_back(one.DbAdd(1, k.data(), 2, reinterpret_cast<const uint8_t*>(m.data()), i, nullptr, nullptr,
                                   0, 0));
    }
    EXPECT_EQ(mine, theirs);
    EXPECT_NE(std::find(theirs.begin(), theirs.end(), DB_NOROOM), theirs.end());
    auto a = small.AreaBytes(1), b = one.AreaBytes(1);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    EXPECT_TRUE(host.checks.empty());

    // Raw image access taken before the run and used during it: the check
    // reports it, and the gathered records are added one by one.
    ChainImage& img = db.main_image();
    for (int i = 0; i < 5; ++i) {
        const Bytes k = B({9, i});
        ASSERT_EQ(db.DbAddInOrder(1, k.data(), 2, nullptr, 0, nullptr, nullptr, 0, 0), DB_OK);
    }
    img.data();
    EXPECT_EQ(keys_of(db.AreaBytes(1)), (std::vector<Bytes>{B({9, 0}), B({9, 1}), B({9, 2}), B({9, 3}), B({9, 4})}));
    EXPECT_EQ(host.checks.size(), 1u);
    EXPECT_EQ(db.DbCheck(), 1);
}
