// The default vocabulary the build seeds into the program directory: the first
// start opens on it in icon-sequence mode, and its sequences, activities and
// dynamic links speak what they say. Also: its generator refuses a bad source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "support/headless_device.h"
#include "vocab/activities.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

const fs::path kSeed = fs::path(LT_BINARY_DIR) / "home-seed" / "VOC";

// A device started on a copy of the seeded program directory's VOC folder.
struct DefaultVocab : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kSeed / "SEMACODE.1")) << "the default vocabulary was not built";
        fs::copy(kSeed, hd.home / "VOC", fs::copy_options::recursive);
        hd.run("");  // the start-up loads user area 1
    }
    // The output, speak, beep and check lines of a script.
    std::vector<std::string> said(const std::string& script) {
        std::vector<std::string> out;
        for (const std::string& l : hd.run(script))
            if (l.rfind("output ", 0) == 0 || l.rfind("speak ", 0) == 0 || l == "beep" || l.rfind("check ", 0) == 0)
                out.push_back(l);
        return out;
    }
};

// Grid key codes count the icon rows under the activity row (layout rows 1-4):
//   ME 0  WANT 3  EAT 17  DRINK 18  HAPPY 32  WHAT 48  HELLO 51  say it 55
// and the icon codes are row * 8 + column + 1: ME 9, WANT 12, DRINK 19, HELLO 36.
// Activity keys 112, 113, 118, 119; the fourth turns to the next frame (a
// selection without text).
TEST_F(DefaultVocab, FirstStartSpeaksSequencesActivitiesAndLinkedActivities) {
    EXPECT_EQ(int(dev.status.SpCom), 2);
    EXPECT_STREQ(dev.files->area_name, "Default");
    ASSERT_EQ(dev.activities->activity_find("Chat"), int(dev.status.CrntActivity));
    EXPECT_EQ(int(dev.status.GetActivity), 0);

    struct Case {
        const char* what;
        const char* keys;
        std::vector<std::string> lines;
        const char* temporary;  // the linked activity shown afterwards, or none
    } cases[] = {
        {"a three-icon sentence", "key 0\nkey 3\nkey 18\n",
         {"output SEM I want something to drink ", "speak RSP\\1\\M090C13.WAV"}, "Drinks"},
        {"a two-icon greeting", "key 51\nkey 1\n", {"output SEM hello, how are you? ", "speak RSP\\1\\M240A.WAV"}, nullptr},
        {"the terminator ends a sequence that could go on", "key 0\nkey 55\n",
         {"output SEM I ", "speak RSP\\1\\M09.WAV"}, nullptr},
        {"a dead end says nothing", "key 48\nkey 48\n", {}, nullptr},
        {"an activity key of the current activity", "key 112\n",
         {"output ACT again, please ", "speak RSP\\1\\A01000000.WAV"}, nullptr},
        {"the next frame", "key 119\nkey 112\n", {"output ACT ", "output ACT I don't know ", "speak RSP\\1\\A01000100.WAV"}, nullptr},
        {"a partial sequence shows its linked activity", "key 17\n", {}, "Food"},
        {"whose keys speak and end the sequence", "key 113\n",
         {"output ACT banana ", "speak RSP\\1\\A02000001.WAV"}, nullptr},
        {"a complete sequence shows its link until the next icon", "key 0\nkey 17\n",
         {"output SEM I want to eat ", "speak RSP\\1\\M0912.WAV"}, "Food"},
        {"the linked activity pages on and stays", "key 119\nkey 118\n",
         {"output ACT ", "output ACT rice ", "speak RSP\\1\\A02000106.WAV"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(said(c.keys), c.lines);
        EXPECT_EQ(dev.activities->temporary_activity(),
                  c.temporary ? dev.activities->activity_find(c.temporary) : -1);
    }
}

// The contract with the speech generator: every sequence and activity key with
// words has its record flag; keys that only run a function have none.
TEST_F(DefaultVocab, EveryRecordWithWordsAsksForARecording) {
    Database& db = *dev.db;
    auto has_words = [](const unsigned char* m, int n) {
        return std::any_of(m, m + n, [](unsigned char c) { return std::isalpha(c); });
    };
    int sequences = 0, keys = 0, silent = 0;
    for (int first = 1; first < 128; ++first) {
        const uint8_t prefix = static_cast<uint8_t>(first);
        if (db.DbScanPrefix(&prefix, 1, nullptr, DB_AREA_SEMACODE) <= 0) continue;
        uint8_t key[DB_MAX_KEY];
        int len = 0;
        while (db.DbNextMatch(&prefix, 1, key, &len) == 1) {
            unsigned char* msg = nullptr;
            int flag = 0;
            const int n = db.DbGet(DB_AREA_SEMACODE, key, len, &msg, nullptr, nullptr, &flag, nullptr);
            EXPECT_TRUE(n > 0 && has_words(msg, n) && flag == 1) << "sequence of " << len << " icons from " << first;
            if (msg) dev.buffers->buffer_free(&msg);
            ASSERT_LE(len, 3);
            ++sequences;
        }
    }
    EXPECT_GE(sequences, 300);

    Activities& acts = *dev.activities;
    EXPECT_GE(acts.activity_count(), 8);
    for (int p = 0; p < acts.activity_count(); ++p) {
        const int a = acts.activity_at(p);
        int frames = 0;
        ASSERT_EQ(acts.activity_header(a, nullptr, &frames, nullptr, nullptr), 1);
        EXPECT_GE(frames, 2) << "activity " << a;
        for (int f = 0; f < frames; ++f)
            for (int k : ACTIVITY_ROW_INDEX) {
                unsigned char* msg = nullptr;
                char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
                int flag = 0;
                const int n = acts.activity_key_message(a, f, k, &msg, icon, label, &flag, nullptr);
                if (n > 0) {
                    EXPECT_TRUE(icon[0] && label[0]) << a << "/" << f << "/" << k;
                    EXPECT_EQ(flag, has_words(msg, n) ? 1 : 0) << a << "/" << f << "/" << k;
                    (flag ? keys : silent)++;
                }
                if (msg) dev.buffers->buffer_free(&msg);
            }
    }
    EXPECT_GT(keys, 60);
    EXPECT_GT(silent, 0);  // the keys that turn to the next frame
}

// The generator refuses a bad source with the file and line of the fault and
// writes nothing.
TEST(VocabGenerator, RefusesABadSourceWithFileAndLine) {
    const fs::path dir = fs::temp_directory_path() / ("lt-vocabgen-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string head = "[keys]\n1 0 ME I\n1 1 EAT eat\n[sequences]\nME = I\nME EAT = I want to eat\n";
    struct Case {
        std::string source;
        std::string where;  // FILE:LINE: and the start of the reason
    } cases[] = {
        {"[keys]\n0 3 ME I\n", "bad.txt:2: keys go in rows 1-4"},
        {head + "EAT PIZZA = pizza\n", "bad.txt:7: PIZZA is not an icon key"},
        {head + "ME = me again\n", "bad.txt:7: the sequence is stored twice"},
        {head + "[activities]\nactivity 2 FOOD Food\nframe\nAPPLE apple = apple {NO-SUCH-FUNCTION}\n",
         "bad.txt:10: {NO-SUCH-FUNCTION} is no key function"},
        {head + "[activities]\nactivity 2 FOOD Food\nframe\nAPPLE apple = apple\n[links]\nEAT ME = Food\n",
         "bad.txt:12: no stored sequence is or starts with these icons"},
        {head + "[links]\nEAT = Drinks\n", "bad.txt:8: no activity named Drinks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::ofstream(dir / "bad.txt", std::ios::binary) << c.source;
        fs::remove_all(dir / "seed");
        const std::string cmd = std::string("\"") + LT_VOCABGEN + "\" \"" + (dir / "bad.txt").string() + "\" \"" +
                                LT_SOURCE_DIR + "/data/symbols/icons.tsv\" \"" + (dir / "work").string() + "\" \"" +
                                (dir / "seed").string() + "\" 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        const int status = ::pclose(p);
        EXPECT_NE(status, 0);
        EXPECT_NE(out.find(c.where), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir / "seed" / "VOC"));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lt::test
