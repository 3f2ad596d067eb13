// The icon-sequence engine on a headless device: keys of the key layout carry
// icons, stored sequences give messages, and the message window, the usage log
// and the speech request show what a run of keys produced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device.h"
#include "core/main_loop.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/sequence.h"
#include "vocab_scenario.h"

using namespace lt;
using lt::test::VocabScenario;

namespace {

// Icons A, B, C on keys 1, 2, 3, X on key 5 and T on key 6; key 4 is the
// terminator; keys 20 and 21 run DELETE-ICON and DELETE-LAST-SELECTION.
const char* kKeys =
    "icons 1 2 3 5 6\n"
    "layout 4 185\n"
    "layout 20 20 \"{138}\" label \"Undo icon\"\n"
    "layout 21 21 \"{57}\"\n"
    "toolbox \"Tools\"\n";

struct SequenceTest : VocabScenario {
    IconSequence& seq = *dev.sequence;
    std::vector<std::string> speech;  // "M:1,2"

    SequenceTest() {
        dev.status.SpCom.Set(COMM_MODE);
        dev.status.GetActivity.Set(0);
        dev.sequence->install_layout_hooks();  // the real key layout, not the scenario's map
        dev.seams.speak_message = [this](const unsigned char* k, int len, int type) {
            std::string s(1, static_cast<char>(type));
            s += ':';
            for (int i = 0; i < len; ++i) s += (i ? "," : "") + std::to_string(k[i]);
            speech.push_back(s);
        };
        load(kKeys);
    }
    std::vector<int> icons() const { return {seq.icons(), seq.icons() + seq.length()}; }
};

using V = std::vector<int>;

TEST_F(SequenceTest, PrefixCompleteAndPrefixAndTheTerminator) {
    load("sequence 1 2 \"bread \"\nsequence 1 2 3 \"bread and butter \"\n");
    run("key 1\n");
    EXPECT_EQ(seq.state(), SEQ_PREFIX);
    run("key 2\n");
    EXPECT_EQ(seq.state(), SEQ_COMPLETE_PREFIX);  // [A B] is stored, but so is a longer one
    EXPECT_EQ(window(), "");
    auto out = run("key 3\n");
    EXPECT_EQ(seq.state(), SEQ_COMPLETE);
    EXPECT_EQ(out, (std::vector<std::string>{"output SEM bread and butter "}));

    // The terminator ends [A B] instead, and the mark after it is 185.
    out = run("key 1\nkey 2\nkey 4\n");
    EXPECT_EQ(out, (std::vector<std::string>{"output SEM bread "}));
    EXPECT_EQ(seq.state(), SEQ_COMPLETE);
    EXPECT_EQ(icons(), (V{1, 2}));
    EXPECT_EQ(seq.mark(), ICON_TERMINATOR);
    EXPECT_EQ(window(), "bread and butter bread ");
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[1], (std::pair<std::string, std::string>{"SEM", "bread "}));
}

TEST_F(SequenceTest, ACompleteSequenceOutputsAtOnceAndTheNextIconStartsAgain) {
    load("sequence 1 2 \"yes \"\nsequence 3 \"no \"\n");
    run("key 1\nkey 2\n");
    EXPECT_EQ(window(), "yes ");
    // The next icon does not continue [A B]: C alone is a stored sequence.
    run("key 3\n");
    EXPECT_EQ(window(), "yes no ");
    EXPECT_EQ(icons(), (V{3}));
}

TEST_F(SequenceTest, DeadEndMarksTheSequenceAndTheNextIconStartsAgain) {
    load("sequence 1 2 \"yes \"\n");
    auto out = run("key 1\nkey 5\n");
    EXPECT_EQ(seq.state(), SEQ_DEAD_END);
    EXPECT_EQ(icons(), (V{1, 5}));  // the icon that led nowhere stays, the mark follows
    EXPECT_EQ(seq.mark(), ICON_DEAD_END);
    EXPECT_TRUE(out.empty());
    run("key 1\n");
    EXPECT_EQ(icons(), (V{1}));
    EXPECT_EQ(seq.state(), SEQ_PREFIX);
    // The terminator after a sequence that is only a prefix is a dead end too.
    run("key 4\n");
    EXPECT_EQ(seq.state(), SEQ_DEAD_END);
    EXPECT_EQ(seq.mark(), ICON_DEAD_END);
    EXPECT_EQ(window(), "");
}

TEST_F(SequenceTest, AThemePrefixStartsEverySequence) {
    load("sequence 6 1 \"themed \"\nsequence 1 \"plain \"\n");
    dev.status.Theme.Set(1);
    dev.status.ThemeIcon1.Set(6);
    seq.reset_sequence(1, 1);
    EXPECT_EQ(icons(), (V{6}));
    EXPECT_EQ(seq.state(), SEQ_PREFIX);  // the look-up of [T]
    run("key 1\nkey 1\n");
    EXPECT_EQ(window(), "themed themed ");  // each new sequence starts from [T]
    seq.reset_sequence(0, 1);
    EXPECT_EQ(seq.state(), SEQ_EMPTY);
    EXPECT_EQ(seq.length(), 0);

    // 1-ICON-THEME makes the icon chosen after the prefix the new theme; with
    // nothing chosen it switches the theme off.
    dev.status.Theme.Set(0);
    seq.reset_sequence(1, 0);
    load("layout 22 22 \"{142}\"\n");
    run("key 6\nkey 22\n");
    EXPECT_EQ(dev.status.Theme, 1);
    EXPECT_EQ(dev.status.ThemeIcon1, 6);
    EXPECT_EQ(icons(), (V{6}));
    run("key 22\n");
    EXPECT_EQ(dev.status.Theme, 0);
    EXPECT_EQ(seq.length(), 0);
}

TEST_F(SequenceTest, APartialSequenceShowsItsLinkedActivityUntilTheIconIsTakenBack) {
    load("activity 7 \"Food\"\n key 0 0 \"soup \"\n"
         "activity 8 \"Play\"\n"
         "link 1 -> 7\n"
         "sequence 1 2 \"bread \"\n");
    Activities& acts = *dev.activities;
    dev.status.CrntActivity.Set(8);
    run("key 1\n");
    EXPECT_EQ(acts.temporary_activity(), 7);
    run("key 20\n");  // DELETE-ICON
    EXPECT_FALSE(acts.temporary_shown());
    EXPECT_EQ(seq.state(), SEQ_EMPTY);

    // A key of the linked activity speaks and resets the sequence, which takes
    // the link away; a link in the one-byte form works the same.
    const uint8_t key[] = {SPELL_ACTIVITY_LINK, 2};
    const uint8_t one = 8;
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_SPELL, key, 2, &one, 1, nullptr, nullptr, 0, 0), DB_OK);
    run("key 1\nkey 112\n");  // the linked activity's key speaks and resets the sequence
    EXPECT_EQ(window(), "soup ");
    EXPECT_FALSE(acts.temporary_shown());
    EXPECT_EQ(seq.state(), SEQ_EMPTY);
    dev.status.CrntActivity.Set(7);
    run("key 2\n");
    EXPECT_EQ(acts.temporary_activity(), 8);
    run("key 21\n");  // DELETE-LAST-SELECTION takes the icon back as well
    EXPECT_FALSE(acts.temporary_shown());

    // With dynamic activities off nothing is shown.
    dev.status.DynAct.Set(0);
    run("key 1\n");
    EXPECT_FALSE(acts.temporary_shown());
}

TEST_F(SequenceTest, DeleteLastSelectionTakesBackTheTextAndTheLastIcon) {
    load("sequence 1 2 \"one \"\nsequence 1 3 \"two \"\n");
    run("key 1\nkey 2\nkey 1\nkey 3\n");
    EXPECT_EQ(window(), "one two ");
    run("key 21\n");
    EXPECT_EQ(window(), "one ");
    EXPECT_EQ(icons(), (V{1}));
    EXPECT_EQ(seq.state(), SEQ_PREFIX);
    run("key 2\n");  // the taken-back selection can be chosen differently
    EXPECT_EQ(window(), "one one ");

    // In the middle of a sequence it only takes back the icon.
    run("key 1\nkey 21\n");
    EXPECT_EQ(window(), "one one ");
    EXPECT_EQ(seq.length(), 0);
    // An activity key whose message is DELETE-LAST-SELECTION does the same.
    load("activity 9 \"Edit\"\n key 0 1 \"{57}\"\n");
    dev.status.CrntActivity.Set(9);
    run("key 1\nkey 3\nkey 113\n");
    EXPECT_EQ(window(), "one one ");
    EXPECT_EQ(icons(), (V{1}));
}

TEST_F(SequenceTest, ARecordedSequenceAsksForItsRecordingAndLogsEvenWithoutText) {
    load("sequence 1 2 \"hi \" flag\nsequence 3 \"\" flag\n");
    run("key 1\nkey 2\n");
    EXPECT_EQ(speech, (std::vector<std::string>{"M:1,2"}));
    EXPECT_EQ(window(), "hi ");
    run("key 3\n");
    EXPECT_EQ(speech.back(), "M:3");
    ASSERT_EQ(logged().size(), 2u);
    EXPECT_EQ(logged()[1], (std::pair<std::string, std::string>{"SEM", dev.txt(_DIGNOTX742)}));
}

TEST_F(SequenceTest, ASixthIconIsRefusedAndTheSequenceStays) {
    load("sequence 1 2 3 5 6 \"five \"\n");
    for (int icon : {1, 2, 3, 5}) seq.append_icon(icon);
    EXPECT_EQ(seq.state(), SEQ_PREFIX);
    EXPECT_EQ(seq.append_icon(6), SEQ_COMPLETE);
    auto out = run("");
    EXPECT_EQ(seq.append_icon(1), -1);
    EXPECT_EQ(icons(), (V{1, 2, 3, 5, 6}));
    EXPECT_EQ(seq.state(), SEQ_COMPLETE);
    // The terminator is never appended.
    seq.reset_sequence(0, 0);
    EXPECT_EQ(seq.append_icon(ICON_TERMINATOR), -1);
    EXPECT_EQ(seq.length(), 0);
}

TEST_F(SequenceTest, KeysWithoutIconBeepAndHiddenKeysAreDropped) {
    load("layout 7 255\nlayout 17 17 hidden\n");  // a key without an icon; a hidden key
    auto out = run("key 7\nkey 17\n");
    EXPECT_EQ(out, (std::vector<std::string>{"beep"}));
    EXPECT_EQ(seq.length(), 0);
}

// Reading a whole sequence for the storing screens (STORE-CORE hands over to it).
TEST_F(SequenceTest, EnterSequenceReadsIconsUntilOkCompleteOrCancel) {
    load("sequence 1 2 \"bread \"\nsequence 1 2 3 \"bread and butter \"\n"
         "layout 22 22 \"{114}\"\n");
    int result = -1, end_function = FN_OK;
    std::vector<int> entered;
    dev.functions->hooks.store_core = [&](int) {
        result = seq.enter_sequence(end_function, "Store");
        entered = icons();
    };
    // Icons, a dead end probed and taken back, then OK from the PC keyboard.
    run("key 22\nkey 1\nkey 5\nkey 20\nkey 2\npc Enter\n");
    EXPECT_EQ(result, ENTER_END_FUNCTION);
    EXPECT_EQ(entered, (V{1, 2}));
    EXPECT_EQ(seq.state(), SEQ_COMPLETE);  // complete-and-prefix becomes complete
    EXPECT_EQ(window(), "");               // nothing was output
    EXPECT_EQ(dev.pages->current_page(), TOOLBOX_PAGE);

    // Without an end function a complete sequence ends the entry.
    dev.status.SpCom.Set(COMM_MODE);
    end_function = 0;
    run("key 22\nkey 1\nkey 2\nkey 3\n");
    EXPECT_EQ(result, ENTER_COMPLETE);
    EXPECT_EQ(entered, (V{1, 2, 3}));

    // The Tools key cancels; another function beeps.
    dev.status.SpCom.Set(COMM_MODE);
    end_function = FN_OK;
    auto out = run("key 22\nkey 1\nkey 21\nkey 208\n");
    EXPECT_EQ(result, ENTER_CANCELLED);
    EXPECT_EQ(out, (std::vector<std::string>{}));  // 57 takes back an icon: no beep
    load("layout 23 23 \"{58}\"\n");
    dev.status.SpCom.Set(COMM_MODE);
    result = -1;
    out = run("key 22\nkey 23\nkey 209\n");
    EXPECT_EQ(out, (std::vector<std::string>{"beep"}));
    EXPECT_EQ(result, ENTER_CANCELLED);  // User key 1 cancels too
}

}  // namespace
