/*
 * Tests of the activity store and of activities on the running device. They cover the ordered
 * activity list, lookup by name, key records per activity and frame, adding frames, the touch row,
 * MORE-ITEMS, choose mode, temporary activities, marked keys, and handing out and deleting
 * numbers. Each test builds its vocabulary with load() in the fixture text. It then either calls
 * Activities directly or drives the device with run() scripts of key and touch events, and checks
 * the window, the log and the drawn row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "dbase/database.h"
#include "vocab/activities.h"
#include "vocab_scenario.h"

using namespace lt;
using lt::test::VocabScenario;

namespace {

// Starts each test in COMM_MODE with GetActivity 0. It records every activity key drawn through
// the draw_row_key hook.
struct ActivityTest : VocabScenario {
    Activities& acts = *dev.activities;
    // Cleared whenever the key at index 0 is drawn, so it holds only the last complete row.
    std::vector<ActivityRowKey> drawn;  // the row as last drawn

    ActivityTest() {
        // The activity row answers only in COMM_MODE; the touch test below shows page mode giving
        // -1.
        dev.status.SpCom.Set(COMM_MODE);
        dev.status.GetActivity.Set(0);
        acts.hooks.draw_row_key = [this](const ActivityRowKey& k) {
            if (k.index == 0) drawn.clear();
            drawn.push_back(k);
        };
    }
    // Empty slots show as "-". Filled ones show the label handed to the hook.
    std::vector<std::string> row_labels() {
        std::vector<std::string> l;
        for (const auto& k : drawn) l.push_back(k.filled ? k.label : "-");
        return l;
    }
    // activity_key_message hands back a buffer that the caller frees through the device's buffers.
    // A missing record gives "".
    std::string message(int a, int frame, int key) {
        unsigned char* m = nullptr;
        int n = acts.activity_key_message(a, frame, key, &m, nullptr, nullptr, nullptr, nullptr);
        std::string s = m ? std::string(reinterpret_cast<char*>(m), static_cast<size_t>(n)) : "";
        if (m) dev.buffers->buffer_free(&m);
        return s;
    }
};

// Trace: appending 10 and then 20 gives [10, 20]. 15 at position 1 gives [10, 15, 20], and 300 at
// position 0 gives [300, 10, 15, 20], so 15 sits at position 2.
TEST_F(ActivityTest, ListInsertAppendsPlacesAndRefusesPositionsPastTheEnd) {
    ASSERT_EQ(acts.activity_list_insert(10, -1), DB_OK);
    ASSERT_EQ(acts.activity_list_insert(20, -1), DB_OK);
    ASSERT_EQ(acts.activity_list_insert(15, 1), DB_OK);
    ASSERT_EQ(acts.activity_list_insert(300, 0), DB_OK);  // numbers above 255 keep both bytes
    EXPECT_EQ(acts.activity_count(), 4);
    std::vector<int> order;
    for (int i = 0; i < acts.activity_count(); ++i) order.push_back(acts.activity_at(i));
    EXPECT_EQ(order, (std::vector<int>{300, 10, 15, 20}));
    EXPECT_EQ(acts.activity_position(15), 2);
    EXPECT_EQ(acts.activity_position(99), -1);

    const int checks = dev.failed_checks;
    // Position 6 lies past the end of a four-entry list. It is refused with DB_BADARG, counts one
    // failed check, and leaves the count at 4.
    EXPECT_EQ(acts.activity_list_insert(30, 6), DB_BADARG);
    EXPECT_EQ(dev.failed_checks, checks + 1);
    EXPECT_EQ(acts.activity_at(4), -1);  // "act_num < NumberOfActivities()"
    EXPECT_EQ(dev.failed_checks, checks + 2);
    EXPECT_EQ(acts.activity_count(), 4);
    EXPECT_EQ(acts.activity_list_insert(10, -1), DB_EXISTS);  // listed once only
}

// An unlisted activity, 300 here, is still found by name. é (0xE9) matches É (0xC9) in
// Windows-1252.
TEST_F(ActivityTest, FindIgnoresCaseOfPlainAndAccentedLetters) {
    load("activity 7 \"Food\"\n"
         "activity 300 \"\xc9t\xe9\" unlisted\n");  // Été, Windows-1252
    EXPECT_EQ(acts.activity_find("FOOD"), 7);
    EXPECT_EQ(acts.activity_find("food"), 7);
    EXPECT_EQ(acts.activity_find("\xc9T\xc9"), 300);
    EXPECT_EQ(acts.activity_find("Foods"), -1);
    // Neither a longer name nor an empty one matches anything.
    EXPECT_EQ(acts.activity_find(""), -1);
}

TEST_F(ActivityTest, RecordsOutOfRangeAreCheckedAndRefused) {
    struct Case {
        int activity, frame, key;
    } cases[] = {{4000, 0, 0}, {-1, 0, 0}, {1, 16, 0}, {1, 0, 9}};
    for (const Case& c : cases) {
        const int checks = dev.failed_checks;
        unsigned char* m = nullptr;
        EXPECT_EQ(acts.activity_key_message(c.activity, c.frame, c.key, &m, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(acts.activity_store_key(c.activity, c.frame, c.key, reinterpret_cast<const unsigned char*>("x"),
                                          1, nullptr, nullptr, 0, 0),
                  DB_BADARG);
        EXPECT_EQ(dev.failed_checks, checks + 2) << c.activity << " " << c.frame << " " << c.key;
    }
    EXPECT_EQ(dev.db->DbAreaSize(DB_AREA_ACT), 6);  // nothing stored
}

TEST_F(ActivityTest, StoringAKeyReplacesItAndAnEmptyOneWithoutRecordingGoes) {
    load("activity 2 \"Zoo\" frames 2\n"
         " key 1 6 \"lion\" label \"Lion\" colour 4\n");
    EXPECT_EQ(message(2, 1, 6), "lion");
    const auto* tiger = reinterpret_cast<const unsigned char*>("tiger");
    // The replaced record has no label, so the label read back is empty. Icon and colour come from
    // this call.
    ASSERT_EQ(acts.activity_store_key(2, 1, 6, tiger, 5, "TIGER", nullptr, 0, 5), DB_OK);
    char icon[ICON_BUF], label[LABEL_BUF];
    int flag = -1, colour = -1;
    unsigned char* m = nullptr;
    EXPECT_EQ(acts.activity_key_message(2, 1, 6, &m, icon, label, &flag, &colour), 5);
    dev.buffers->buffer_free(&m);
    EXPECT_STREQ(icon, "TIGER");
    EXPECT_STREQ(label, "");
    EXPECT_EQ(colour, 5);
    // Only a recording: the record stays with its flag.
    ASSERT_EQ(acts.activity_store_key(2, 1, 6, nullptr, 0, nullptr, nullptr, 1, 0), DB_OK);
    // The record key is the activity number in two bytes, low first, then frame and key. So
    // activity 2, frame 1, key 6 is {2, 0, 1, 6}.
    const uint8_t key[4] = {2, 0, 1, 6};
    EXPECT_EQ(dev.db->DbFind(DB_AREA_ACT, key, 4) & DB_MATCH_EXACT, DB_MATCH_EXACT);
    // Nothing at all: the record goes.
    ASSERT_EQ(acts.activity_store_key(2, 1, 6, nullptr, 0, nullptr, nullptr, 0, 0), DB_OK);
    EXPECT_EQ(dev.db->DbFind(DB_AREA_ACT, key, 4), 0);
}

// Starting from one frame with maximum 2, the count goes to 2, then 3, and then stays 3. A missing
// header gives 0.
TEST_F(ActivityTest, AddFrameGrowsUpToTheGivenMaximum) {
    load("activity 9 \"Toys\" frames 1 icon BALL\n");
    EXPECT_EQ(acts.activity_add_frame(9, 2), 2);
    EXPECT_EQ(acts.activity_add_frame(9, 2), 3);
    EXPECT_EQ(acts.activity_add_frame(9, 2), 3);  // at most max + 1
    char icon[ICON_BUF], name[LABEL_BUF];
    int frames = 0;
    // activity_header gives 1 when the header exists and fills frames, icon and name.
    ASSERT_EQ(acts.activity_header(9, nullptr, &frames, icon, name), 1);
    EXPECT_EQ(frames, 3);
    EXPECT_STREQ(icon, "BALL");
    EXPECT_STREQ(name, "Toys");
    EXPECT_EQ(acts.activity_add_frame(8, 5), 0);  // no header
}

// On a narrow screen the row lies at y 4 to 99. x 1 to 80 gives 112, 81 to 160 gives 113, 481 to
// 560 gives 118 and 561 to 639 gives 119; x 200 and 480 give nothing. On a wide screen 200 still
// gives 113 but 201 gives nothing, 601 to 700 gives 118, and 701 to 800 gives 119.
TEST_F(ActivityTest, TouchesOnTheRowMapToTheFourActivityKeys) {
    struct Case {
        bool wide;
        int x, y, code;
    } cases[] = {
        {false, 1, 4, 112},   {false, 80, 50, 112}, {false, 81, 50, 113},  {false, 160, 99, 113},
        {false, 200, 50, -1}, {false, 480, 50, -1}, {false, 481, 50, 118}, {false, 639, 50, 119},
        {false, 0, 50, -1},   {false, 100, 3, -1},  {false, 100, 100, -1}, {true, 201, 50, -1},
        {true, 601, 50, 118}, {true, 700, 50, 118}, {true, 701, 50, 119}, {true, 800, 50, 119},  {true, 200, 50, 113},
    };
    for (const Case& c : cases) {
        dev.globals.WideScreen.Set(c.wide, 0);
        EXPECT_EQ(acts.activity_key_at(c.x, c.y), c.code) << c.wide << " " << c.x << "," << c.y;
    }
    dev.globals.WideScreen.Set(0, 0);
    dev.status.SpCom.Set(0);
    EXPECT_EQ(acts.activity_key_at(100, 50), -1);  // page mode: no activity row
    dev.status.SpCom.Set(COMM_MODE);
    // While the hook reports that a sequence is being entered, the row takes no touches.
    acts.hooks.entering_sequence = [] { return true; };
    EXPECT_EQ(acts.activity_key_at(100, 50), -1);  // a sequence is being entered
}

// Frames of the current activity come round again after the last one, and a
// touch on the row selects like the key.
TEST_F(ActivityTest, MoreItemsWalksTheFramesAndWrapsToTheFirst) {
    // Codes 112 and 119 are keys 0 and 7 of the current frame. Trace: cat, MORE-ITEMS to frame 1,
    // a touch at x 40 gives key 0 (dog), frame 2 gives cow, and the wrap back to frame 0 gives cat
    // again. That is four outputs, and CrntActRow ends at 0.
    load("activity 5 \"Farm\" frames 3\n"
         " key 0 0 \"cat \"\n key 0 7 \"{44}\"\n"
         " key 1 0 \"dog \"\n key 1 7 \"{44}\"\n"
         " key 2 0 \"cow \"\n key 2 7 \"{44}\"\n");
    dev.status.CrntActivity.Set(5);
    auto out = run("key 112\nkey 119\ntouch 40 50\nkey 119\nkey 112\nkey 119\nkey 112\n");
    EXPECT_EQ(window(), "cat dog cow cat ");
    EXPECT_EQ(dev.status.CrntActRow, 0);
    ASSERT_EQ(logged().size(), 4u);
    EXPECT_EQ(logged()[1], (std::pair<std::string, std::string>{"ACT", "dog "}));
    EXPECT_EQ(out[0], "output ACT cat ");
}

TEST_F(ActivityTest, ChooseModePagesThroughTheListAndPicksAnActivity) {
    load("activity 1 \"Ann\"\n key 0 0 \"ann \"\n"
         "activity 2 \"Bob\"\n key 0 0 \"bob \"\n"
         "activity 3 \"Cy\"\n"
         "activity 4 \"Dee\"\n"
         "activity 5 \"Eve\"\n"
         "activity 6 \"Fay\"\n");
    set_layout_key(20, "\xA4\x2C");  // MORE-ITEMS
    set_layout_key(21, "\xA4\x2B");  // CHOOSE-ACTIVITY
    dev.status.CrntActivity.Set(3);

    // Choose mode shows the list four at a time from its first entry, even though activity 3 is
    // current.
    run("key 21\n");  // choose mode from the start
    EXPECT_EQ(dev.status.GetActivity, 1);
    EXPECT_EQ(row_labels(), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee"}));
    run("key 20\n");
    // The second page holds the last two activities and two empty slots.
    EXPECT_EQ(row_labels(), (std::vector<std::string>{"Eve", "Fay", "-", "-"}));
    EXPECT_EQ(acts.drawn_mark(118), 0);
    EXPECT_EQ(acts.drawn_mark(113), 16);
    auto out = run("key 118\n");  // nothing listed there
    EXPECT_EQ(out.back(), "beep");
    EXPECT_EQ(dev.status.GetActivity, 1);
    // Codes of the activity keys under the message window offer nothing either.
    for (int code : {114, 115, 116, 117}) {
        out = run("key " + std::to_string(code) + "\n");
        ASSERT_FALSE(out.empty()) << code;
        EXPECT_EQ(out.back(), "beep") << code;
        EXPECT_EQ(dev.status.GetActivity, 1) << code;
    }
    // None of the refused keys counts a failed check.
    EXPECT_EQ(dev.failed_checks, 0);
    run("key 20\n");  // past the end: from the start again
    EXPECT_EQ(row_labels(), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee"}));
    // Code 113 is the second slot, Bob. Picking it makes Bob current and leaves choose mode, and
    // code 112 is then Bob's first key.
    run("key 113\nkey 112\n");  // pick Bob, then his first key speaks
    EXPECT_EQ(dev.status.CrntActivity, 2);
    EXPECT_EQ(dev.status.GetActivity, 0);
    EXPECT_EQ(window(), "bob ");
    EXPECT_EQ(row_labels()[0], "bob ");  // a key without label shows its message

    // Activities the user area hides are skipped.
    acts.hooks.area_hides_activity = [](int a) { return a == 2 || a == 5; };
    run("key 21\n");
    EXPECT_EQ(row_labels(), (std::vector<std::string>{"Ann", "Cy", "Dee", "Fay"}));
}

TEST_F(ActivityTest, SetActivityIsTemporaryWhileTheSelectionHoldsTheTemporaryActivity) {
    load("activity 1 \"Home\"\n key 0 0 \"home \"\n"
         "activity 2 \"Pets\"\n key 0 0 \"{139(birds)}\"\n key 0 1 \"cat \"\n"
         "activity 3 \"Birds\"\n key 0 0 \"tweet \"\n"
         "activity 4 \"Secret\" unlisted\n");
    dev.status.CrntActivity.Set(1);
    // With DynActTemp at 1, a shown link becomes a temporary activity and the current one is kept.
    dev.status.DynActTemp.Set(1);

    acts.activity_show(2, true);  // as a dynamic link does
    EXPECT_EQ(acts.temporary_activity(), 2);
    EXPECT_EQ(dev.status.CrntActivity, 1);
    // Pets' first key is {139(birds)}. The name is found regardless of case, and from a temporary
    // activity Birds replaces it as temporary.
    run("key 112\n");  // SET-ACTIVITY(birds) from the temporary activity
    EXPECT_EQ(acts.temporary_activity(), 3);
    EXPECT_EQ(dev.status.CrntActivity, 1);
    run("key 112\n");
    EXPECT_EQ(window(), "tweet ");

    // Without a temporary activity the one set becomes current.
    acts.clear_temporary(true);
    // After clearing the temporary activity, showing without the temporary flag makes Pets
    // current. Its SET-ACTIVITY then makes Birds current.
    acts.activity_show(2, false);
    EXPECT_EQ(dev.status.CrntActivity, 2);
    run("key 112\n");
    EXPECT_EQ(dev.status.CrntActivity, 3);
    EXPECT_FALSE(acts.temporary_shown());

    // Persistence "Permanent": a link sets the current activity.
    dev.status.DynActTemp.Set(0);
    // With DynActTemp at 0, a link shown as temporary still sets the current activity.
    acts.activity_show(1, true);
    EXPECT_EQ(dev.status.CrntActivity, 1);
    EXPECT_FALSE(acts.temporary_shown());

    // Unknown names and unlisted activities are refused with the error beep.
    EXPECT_EQ(acts.set_activity("nothing"), 0);
    // Unlisted activity 4 is not shown, and activity 1 stays current. Together with the unknown
    // name this gives the two closing beeps.
    acts.activity_show(4, false);
    EXPECT_EQ(dev.status.CrntActivity, 1);
    const std::string out = hd.out.str();
    EXPECT_EQ(out.substr(out.size() - 10), "beep\nbeep\n");
}

TEST_F(ActivityTest, MoreItemsAdvancesTheTemporaryActivityNotTheCurrentOne) {
    load("activity 1 \"Home\" frames 2\n"
         "activity 2 \"Link\" frames 2\n key 0 0 \"a \"\n key 1 0 \"b \"\n");
    dev.status.CrntActivity.Set(1);
    // Activity 2 is shown as temporary, so MORE-ITEMS walks its two frames and wraps to frame 0
    // while CrntActRow stays 0.
    acts.activity_show(2, true);
    acts.more_items();
    EXPECT_EQ(acts.current_activity_and_frame().frame, 1);
    EXPECT_EQ(dev.status.CrntActRow, 0);
    acts.more_items();
    EXPECT_EQ(acts.current_activity_and_frame().frame, 0);
    acts.clear_temporary(true);
    EXPECT_EQ(acts.current_activity_and_frame().activity, 1);
}

TEST_F(ActivityTest, MarkedKeysAreDroppedAndDrawnBlank) {
    load("activity 5 \"Farm\"\n key 0 0 \"cat \"\n key 0 6 \"hen \"\n marked 0 6\n");
    dev.status.CrntActivity.Set(5);
    acts.redraw_activity_row();
    // The drawn row holds keys 0, 1, 6 and 7, so drawn[2] is key 6 at code 118.
    EXPECT_TRUE(drawn[2].marked);
    EXPECT_EQ(acts.drawn_mark(118), 0);
    EXPECT_EQ(acts.drawn_mark(112), 16);
    // The marked key at 118 gives no output. Only 112 outputs "cat ".
    auto out = run("key 118\nkey 112\n");
    EXPECT_EQ(window(), "cat ");
    EXPECT_EQ(out, (std::vector<std::string>{"output ACT cat "}));
    EXPECT_EQ(acts.activity_key_marked(5, 0, 6), 1);
    EXPECT_EQ(acts.activity_key_marked(5, 1, 6), 0);  // no mask word for frame 1
}

TEST_F(ActivityTest, DeleteLastSelectionTakesBackAnActivityKeysText) {
    load("activity 5 \"Farm\"\n key 0 0 \"cat \"\n key 0 1 \"dog \"\n key 0 7 \"{57}\"\n");
    dev.status.CrntActivity.Set(5);
    // 112 and 113 write "cat dog ". Key 7 ({57}) at 119 takes back only the last selection.
    run("key 112\nkey 113\nkey 119\n");
    EXPECT_EQ(window(), "cat ");
    run("key 119\n");  // nothing more to take back from an activity key
    EXPECT_EQ(window(), "cat ");
}

TEST_F(ActivityTest, RecordingOnlyKeysAskForTheirRecording) {
    load("activity 65 \"Sounds\"\n key 0 1 \"\" flag\n");
    dev.status.CrntActivity.Set(65);
    std::vector<std::string> spoken;
    // The seam gets a type character, the key length and the first four key bytes. The expected
    // 'A' and 4 mean an activity key of four bytes, ending in frame 0 and key 1.
    dev.seams.speak_message = [&](const unsigned char* k, int len, int type) {
        spoken.push_back(std::string(1, char(type)) + std::to_string(len) + ":" + std::to_string(k[0]) + "," +
                         std::to_string(k[1]) + "," + std::to_string(k[2]) + "," + std::to_string(k[3]));
    };
    run("key 113\n");
    EXPECT_EQ(spoken, (std::vector<std::string>{"A4:1,1,0,1"}));
}

TEST_F(ActivityTest, NumbersAreHandedOutAfterTheLastAndDeletingRemovesEverything) {
    // The counter says 3998, so the next number after the last is 3999. Without that rule the
    // lowest free number is handed out: 0 and 1 are used, giving 2.
    load("activity 0 \"A\"\n activity 1 \"B\"\n key 0 0 \"x\"\n marked 0 1\n counter activity 3998\n");
    EXPECT_EQ(acts.activity_next_free(true), 3999);
    EXPECT_EQ(acts.activity_next_free(false), 2);  // wrapped: the lowest free
    ASSERT_EQ(acts.activity_delete(1), 1);
    EXPECT_EQ(acts.activity_position(1), -1);
    const uint8_t prefix[2] = {1, 0};
    // Deleting 1 removes its list entry and every record under its two-byte prefix {1, 0}, while
    // activity 0 stays findable.
    EXPECT_EQ(dev.db->DbScanPrefix(prefix, 2, nullptr, DB_AREA_ACT), 0);
    EXPECT_EQ(acts.activity_find("A"), 0);
}

}  // namespace
