// The tutor database: its records, the merging of paths, and its files.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "db_fixture.h"

using namespace lt;
using namespace lt::test;
namespace fs = std::filesystem;

namespace {

// Gives each test its own scratch home, named from the process id and the running test's name, so
// separate tests never share files. A leftover directory of the same name is wiped before it is
// recreated, and the destructor removes it again.
struct TempHome {
    fs::path path;
    TempHome() {
        path = fs::temp_directory_path() / ("lt-tutor-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempHome() { fs::remove_all(path); }
};

// Members are built in declaration order, so home exists before dev is given its path, and dev is
// destroyed before home deletes the directory. it refers to the device's own tutor database rather
// than a separate one.
struct Tutor : ::testing::Test {
    TempHome home;
    TestHost host;
    Device dev{host, home.path};
    TutorDb& it = *dev.tutor;

    // Passes on what ItAddPath returns. The checks read 1 as the word's path list having changed,
    // 0 as left as it was, and DB_BADARG as a refused path.
    int merge(const std::string& word, const Bytes& path) {
        return it.ItAddPath(reinterpret_cast<const uint8_t*>(word.data()), static_cast<int>(word.size()),
                            path.data(), static_cast<int>(path.size()));
    }
    // The word's paths as stored.
    std::vector<Bytes> paths(const std::string& word) {
        // ItGet hands back the stored list in buf with its length; paths are separated by 0xFF, so
        // n bytes holding k separators give k+1 paths. When n is not positive the result stays
        // empty, and buf is freed through the device's buffers whenever ItGet set it.
        unsigned char* buf = nullptr;
        int n = it.ItGet(reinterpret_cast<const uint8_t*>(word.data()), static_cast<int>(word.size()), &buf);
        std::vector<Bytes> out;
        if (n > 0) {
            Bytes cur;
            for (int i = 0; i < n; ++i) {
                if (buf[i] == 0xFF) {
                    out.push_back(cur);
                    cur.clear();
                } else {
                    cur.push_back(buf[i]);
                }
            }
            out.push_back(cur);
        }
        if (buf) dev.buffers->buffer_free(&buf);
        return out;
    }
    // The result of read_file is ignored, so a missing file reads as an empty string.
    std::string file(const char* name) {
        std::string s;
        read_file(home.path / "VOC" / name, s);
        return s;
    }
};

TEST_F(Tutor, RecordsHaveNoNamesAndKeepTheirSpaces) {
    // An empty image already counts 6 bytes as used, and deleting the only record brings the count
    // back to exactly that.
    EXPECT_EQ(it.it_mem_used(), 6);
    const Bytes word = S("HELLO");
    const Bytes msg = B({5, 6, ' '});
    ASSERT_EQ(it.ItAdd(word.data(), 5, msg.data(), 3), DB_OK);
    auto recs = read_area(it.AreaBytes());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].key, word);
    EXPECT_EQ(recs[0].attribute, 0);
    EXPECT_EQ(recs[0].layout, 4);  // n only: no trailing-space, icon or label bits
    EXPECT_EQ(recs[0].message, msg);
    // Four of the five key bytes find the record as a prefix match. Adding the same word again is
    // refused with DB_EXISTS instead of replacing its message.
    EXPECT_EQ(it.ItFind(word.data(), 4), DB_MATCH_PREFIX);
    EXPECT_EQ(it.ItAdd(word.data(), 5, msg.data(), 1), DB_EXISTS);
    EXPECT_TRUE(dev.db->dirty.tutor);
    EXPECT_EQ(it.ItDelete(word.data(), 5), 1);
    EXPECT_EQ(it.ItDelete(word.data(), 5), 0);
    EXPECT_EQ(it.it_mem_used(), 6);

    // Words of 32 bytes are fine; 0 and 33 are refused with a report.
    const Bytes w32(32, 'A'), w33(33, 'A');
    EXPECT_EQ(it.ItAdd(w32.data(), 32, msg.data(), 1), DB_OK);
    EXPECT_TRUE(host.checks.empty());
    EXPECT_EQ(it.ItAdd(w33.data(), 33, msg.data(), 1), DB_BADARG);
    EXPECT_EQ(it.ItFind(w33.data(), 0), DB_BADARG);
    EXPECT_EQ(host.checks.size(), 2u) << ::testing::PrintToString(host.checks);
    EXPECT_TRUE(it.consistent());
}

TEST_F(Tutor, RoomIsLimitedToTheImage) {
    // A 36-byte image. After one record of a 1-byte word and a 20-byte message, usage goes from 6
    // to 36, so that record costs 30 bytes, 10 more than its message, and fills the image exactly.
    // A 21-byte message would need 37 bytes, so ItFits says no and ItAdd fails without using any
    // room.
    TutorDb small(dev, 6 + 6 + 4 + 20);
    const Bytes w = S("A"), m(20, 1);
    EXPECT_TRUE(small.ItFits(w.data(), 1, m.data(), 20));
    EXPECT_FALSE(small.ItFits(w.data(), 1, m.data(), 21));
    EXPECT_EQ(small.ItAdd(w.data(), 1, m.data(), 21), DB_NOROOM);
    EXPECT_EQ(small.it_mem_used(), 6);
    EXPECT_EQ(small.ItAdd(w.data(), 1, m.data(), 20), DB_OK);
    EXPECT_EQ(small.it_mem_used(), 36);
}

TEST_F(Tutor, MergingKeepsFiveDistinctPathsShortestFirst) {
    // As the checks show, each plain byte is one step, a byte with 0x80 set counts with its two
    // following bytes as one step, and 0xF1 counts with its three following bytes as one. So mixed
    // (1 + 3 + 4 bytes) has 3 steps.
    const Bytes icons2 = B({5, 6}), icons3 = B({5, 6, 7}), page1 = B({0x80 | 0x12, 8, 1}),
                act1 = B({0xF1, 1, 2, 3}), icons1 = B({9});
    const Bytes mixed = B({5, 0x92, 8, 1, 0xF1, 1, 2, 3});
    EXPECT_EQ(TutorDb::PathSteps(icons3.data(), 3), 3);
    EXPECT_EQ(TutorDb::PathSteps(page1.data(), 3), 1);
    EXPECT_EQ(TutorDb::PathSteps(mixed.data(), 8), 3);
    EXPECT_EQ(merge("HELLO", icons3), 1);
    EXPECT_EQ(merge("HELLO", icons3), 0);  // already there
    EXPECT_EQ(merge("HELLO", icons2), 1);
    // The list is kept ordered by step count, and an equal count goes after those already there.
    // That is why act1 follows page1, and why icons1 later lands after both.
    EXPECT_EQ(merge("HELLO", page1), 1);   // 1 step: first
    EXPECT_EQ(merge("HELLO", act1), 1);    // 1 step: after the page key
    EXPECT_EQ(paths("HELLO"), (std::vector<Bytes>{page1, act1, icons2, icons3}));
    const Bytes icons4 = B({1, 2, 3, 4}), icons5 = B({1, 2, 3, 4, 5}), icons6 = B({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(merge("HELLO", icons4), 1);
    EXPECT_EQ(paths("HELLO").size(), 5u);
    // A sixth path longer than all five is not added...
    EXPECT_EQ(merge("HELLO", icons5), 0);
    EXPECT_EQ(paths("HELLO"), (std::vector<Bytes>{page1, act1, icons2, icons3, icons4}));
    // ...a sixth of equal length to the last is not either; a shorter one
    // pushes out the longest.
    EXPECT_EQ(merge("HELLO", B({8, 8, 8, 8})), 0);
    EXPECT_EQ(merge("HELLO", icons1), 1);
    EXPECT_EQ(paths("HELLO"), (std::vector<Bytes>{page1, act1, icons1, icons2, icons3}));
    // icons6 is longer than every kept path, so the full list is unchanged.
    EXPECT_EQ(merge("HELLO", icons6), 0);

    // Paths with a 0 or 0xFF byte are refused.
    EXPECT_EQ(merge("BAD", B({1, 0})), DB_BADARG);
    EXPECT_EQ(merge("BAD", B({0xFF})), DB_BADARG);
    // Each refused path leaves one report in host.checks.
    EXPECT_EQ(host.checks.size(), 2u) << ::testing::PrintToString(host.checks);
    EXPECT_TRUE(it.consistent());
}

TEST_F(Tutor, ListsStayWithin8150Bytes) {
    const Bytes long_path(5000, 7), other(4000, 8), short_one(3000, 9);
    EXPECT_EQ(merge("W", long_path), 1);
    EXPECT_EQ(merge("W", other), 0);  // 4000 + 1 + 5000 = 9001 bytes: the list stays as it was
    EXPECT_EQ(paths("W").size(), 1u);
    // 3000 + 1 separator + 5000 = 8001 bytes stays under 8150, and being shorter the new path goes
    // first.
    EXPECT_EQ(merge("W", short_one), 1);
    EXPECT_EQ(paths("W"), (std::vector<Bytes>{short_one, long_path}));
    EXPECT_TRUE(host.checks.empty()) << ::testing::PrintToString(host.checks);
}

TEST_F(Tutor, KeyPressEveryThousandMergesCancels) {
    // The key press is queued before any merge. Input is only looked at once every IT_POLL_EVERY
    // merges, so the first IT_POLL_EVERY - 1 merges succeed without noticing it.
    dev.input.push(InputEvent{InputEvent::Kind::PostKey, 0, 0, true, 5});
    for (int i = 1; i < IT_POLL_EVERY; ++i) {
        const std::string w = "W" + std::to_string(i);
        ASSERT_EQ(merge(w, B({1})), 1) << i;
    }
    EXPECT_FALSE(it.cancel);
    // This merge is the one that polls: it sees the key, sets cancel and adds nothing. Later
    // merges return 0 while cancel stays set, but words merged before are kept.
    EXPECT_EQ(merge("LAST", B({1})), 0);
    EXPECT_TRUE(it.cancel);
    EXPECT_GT(host.pumps, 0);
    EXPECT_EQ(merge("AFTER", B({1})), 0);
    EXPECT_TRUE(paths("AFTER").empty());
    EXPECT_EQ(paths("W1").size(), 1u);
}

TEST_F(Tutor, FullImageCancelsAndKeepsWhatWasMerged) {
    // The 200-byte image fills after a few words. The loop stops once a merge that no longer fits
    // sets cancel, and what was merged stays findable within the limit.
    TutorDb small(dev, 200);
    int merged = 0;
    for (int i = 0; i < 100 && !small.cancel; ++i) {
        const std::string w = "WORD" + std::to_string(i);
        merged += small.ItAddPath(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int>(w.size()),
                                  B({1, 2, 3}).data(), 3) == 1;
    }
    EXPECT_TRUE(small.cancel);
    EXPECT_GT(merged, 3);
    EXPECT_TRUE(small.consistent());
    EXPECT_LE(small.it_mem_used(), 200);
    const Bytes w0 = S("WORD0");
    EXPECT_EQ(small.ItFind(w0.data(), 5), DB_MATCH_EXACT);

    // A longer list that no longer fits keeps the old one.
    TutorDb tight(dev, 6 + 6 + 4 + 3 + 1);
    const Bytes w = S("A"), p1 = B({1, 2, 3}), p2 = B({4});
    EXPECT_EQ(tight.ItAddPath(w.data(), 1, p1.data(), 3), 1);
    EXPECT_EQ(tight.ItAddPath(w.data(), 1, p2.data(), 1), 0);
    EXPECT_TRUE(tight.cancel);
    unsigned char* buf = nullptr;
    EXPECT_EQ(tight.ItGet(w.data(), 1, &buf), 3);
    dev.buffers->buffer_free(&buf);
}

TEST_F(Tutor, SaveAndLoadUseTheAreaFileFormat) {
    // The area number picks the file names: area 2 saves to VOC/TUTOR.2 as one 0xFF byte followed
    // by the image bytes unchanged. Saving clears the tutor dirty flag.
    dev.globals.Area.value = 2;
    merge("HELLO", B({1, 2}));
    merge("WORLD", B({0x85, 1, 1}));
    const Bytes content(it.AreaBytes().begin(), it.AreaBytes().end());
    ASSERT_EQ(it.ItSave(), DB_OK);
    EXPECT_FALSE(dev.db->dirty.tutor);
    std::string f = file("TUTOR.2");
    ASSERT_EQ(f.size(), content.size() + 1);
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0xFF);
    EXPECT_EQ(Bytes(f.begin() + 1, f.end()), content);

    // With the word-search index built the other file is written.
    it.index_built = true;
    merge("MORE", B({3}));
    ASSERT_EQ(it.ItSave(), DB_OK);
    EXPECT_EQ(file("TUTOR.2"), f);
    EXPECT_EQ(file("DASEARCH.2").size(), it.AreaBytes().size() + 1);

    // Loading needs an empty image, reads TUTOR and clears the flags.
    EXPECT_EQ(it.ItLoad(2), DB_BADARG);
    EXPECT_EQ(host.checks.size(), 1u);
    it.ItInit();
    dev.db->dirty.tutor = true;
    EXPECT_EQ(it.ItLoad(2), DB_OK);
    EXPECT_EQ(Bytes(it.AreaBytes().begin(), it.AreaBytes().end()), content);
    EXPECT_FALSE(it.index_built);
    EXPECT_FALSE(dev.db->dirty.tutor);

    // Missing, one-byte and damaged files leave it empty.
    it.ItInit();
    // No TUTOR.5 exists and TUTOR.3 holds only the leading byte. Both still return DB_OK and leave
    // the image empty at 6 bytes.
    EXPECT_EQ(it.ItLoad(5), DB_OK);
    EXPECT_EQ(it.it_mem_used(), 6);
    write_file_atomic(home.path / "VOC" / "TUTOR.3", "\xFF", 1);
    EXPECT_EQ(it.ItLoad(3), DB_OK);
    EXPECT_EQ(it.it_mem_used(), 6);
    std::string bad = f;
    // File offset 3 is image offset 2, just after the leading 0xFF. A damaged value there fails
    // the load, and the image stays empty rather than half read.
    bad[3] = 0x7F;  // chain length
    write_file_atomic(home.path / "VOC" / "TUTOR.4", bad.data(), bad.size());
    EXPECT_EQ(it.ItLoad(4), DB_BADARG);
    EXPECT_EQ(it.it_mem_used(), 6);
    // A set directory is read the same way.
    fs::create_directories(home.path / "VOC" / "DEFAULT");
    write_file_atomic(home.path / "VOC" / "DEFAULT" / "TUTOR.1", f.data(), f.size());
    // The directory is given relative to the home with backslash separators, and it is read from
    // VOC/DEFAULT on disk.
    EXPECT_EQ(it.ItLoad(1, "VOC\\DEFAULT\\"), DB_OK);
    EXPECT_EQ(Bytes(it.AreaBytes().begin(), it.AreaBytes().end()), content);
}

TEST_F(Tutor, ALargerFileThanTheImageIsRefused) {
    // A 60-byte file holds 59 image bytes after its leading 0xFF, more than the 40-byte image
    // takes. So the load is refused with one report and the image stays empty.
    TutorDb small(dev, 40);
    std::string f(60, '\0');
    f[0] = '\xFF';
    fs::create_directories(home.path / "VOC");
    write_file_atomic(home.path / "VOC" / "TUTOR.1", f.data(), f.size());
    EXPECT_EQ(small.ItLoad(1), DB_NOROOM);
    EXPECT_EQ(small.it_mem_used(), 6);
    EXPECT_EQ(host.checks.size(), 1u);
}

}  // namespace
