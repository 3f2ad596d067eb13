// Editing the vocabulary on the headless device: storing, editing and erasing
// icon-sequence messages, the message editor, setting up keys, the page and
// activity editors, and what survives a restart.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/buffers.h"
#include "core/message.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "menus/menu_fixture.h"
#include "vocab/activities.h"
#include "vocab/display_text.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt::test {
namespace {

// Grid key codes of the default vocabulary's icon keyboard (see
// test_default_vocab.cpp): ME 0, WANT 3, EAT 17, DRINK 18, HAPPY 32, WHAT 48, HELLO 51.
constexpr int HAPPY = 32, WHAT = 48, HELLO = 51;

struct Editing : MenuDevice {
    Editing() {
        drive("wait 1\n", [this] { dev.seams.start_device(); });
        hd.host.set_auto_recordings(false);
    }
    // The icon a grid key adds.
    int icon(int code) {
        const CKey* k = key_at_position(dev, dev.status.Locations == 1 ? code + 16 : code);
        return k ? int(k->Icon) : -1;
    }
    std::vector<uint8_t> seq(std::initializer_list<int> codes) {
        std::vector<uint8_t> s;
        for (int c : codes) s.push_back(uint8_t(icon(c)));
        return s;
    }
    // The stored message of a sequence, or "-" when none is stored.
    std::string stored(const std::vector<uint8_t>& s, int* flag = nullptr) {
        if (!(dev.db->DbFind(DB_AREA_SEMACODE, s.data(), int(s.size())) & DB_MATCH_EXACT)) return "-";
        unsigned char* msg = nullptr;
        const int n = dev.db->DbGetBytes(DB_AREA_SEMACODE, s.data(), int(s.size()), &msg, nullptr, nullptr, flag, nullptr);
        std::string m(reinterpret_cast<const char*>(msg), size_t(std::max(0, n)));
        if (msg) dev.buffers->buffer_free(&msg);
        return m;
    }
    static std::string keys(std::initializer_list<int> codes) {
        std::string s;
        for (int c : codes) s += "key " + std::to_string(c) + "\n";
        return s + "pc Enter\n";
    }
    std::vector<std::string> store(const std::string& script, int edit = 0) {
        return drive(script, [this, edit] { dev.menus->store_core(edit); });
    }
};

TEST_F(Editing, StoreRefusesSequencesThatHideOrAreHidden) {
    dev.db->DbClearArea(DB_AREA_SEMACODE);
    auto lines = store(keys({HAPPY, WHAT}) + "select EDIT MESSAGE\ntext we are happy\npc Enter\nselect Save\n");
    EXPECT_EQ(stored(seq({HAPPY, WHAT})), "we are happy");
    EXPECT_TRUE(has_prefix(lines, "menu ")) << "the store screen was shown";

    const std::string hides = "notice The sequence you selected would hide or be hidden by another sequence.";
    struct Case {
        const char* what;
        std::initializer_list<int> codes;
        bool refused;
    } cases[] = {
        {"a proper prefix of a stored sequence", {HAPPY}, true},
        {"a sequence a stored one is a prefix of", {HAPPY, WHAT, HELLO}, true},
        {"a sibling of a stored sequence", {HAPPY, HELLO}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines = store(keys(c.codes) + "select EDIT MESSAGE\ntext other\npc Enter\nselect Save\n");
        EXPECT_EQ(has(lines, hides), c.refused);
        EXPECT_EQ(has(lines, "beep"), c.refused);
        EXPECT_EQ(stored(seq(c.codes)), c.refused ? "-" : "other");
    }
    EXPECT_EQ(stored(seq({HAPPY, WHAT})), "we are happy");
    EXPECT_EQ(dev.db->DbCheck(), 1);
    EXPECT_EQ(dev.failed_checks, 0);
}

TEST_F(Editing, EditCoreOnASequenceNotStoredBeepsAndChangesNothing) {
    dev.db->DbClearArea(DB_AREA_SEMACODE);
    const int size = dev.db->DbAreaSize(DB_AREA_SEMACODE);
    const auto lines = store(keys({HAPPY, WHAT}) + "select EDIT MESSAGE\n", 1);
    EXPECT_TRUE(has(lines, "beep"));
    EXPECT_FALSE(has_prefix(lines, "menu ")) << "no store screen";
    EXPECT_EQ(stored(seq({HAPPY, WHAT})), "-");
    EXPECT_EQ(dev.db->DbAreaSize(DB_AREA_SEMACODE), size);
}

TEST_F(Editing, EditingKeepsCancelsAndRemoves) {
    dev.db->DbClearArea(DB_AREA_SEMACODE);
    store(keys({HAPPY, WHAT}) + "select EDIT MESSAGE\ntext we are happy\npc Enter\nselect Save\n");
    const auto s = seq({HAPPY, WHAT});

    // Cancel in the message editor gives the text back as it was, also after a deleted word.
    store(keys({HAPPY, WHAT}) + "select EDIT MESSAGE\npc Backspace\npc Backspace\ntext !!\npc Esc\nselect Save\n", 1);
    EXPECT_EQ(stored(s), "we are happy");

    // OK keeps what was typed.
    store(keys({HAPPY, WHAT}) + "select EDIT MESSAGE\npc Backspace\npc Backspace\ntext py!\npc Enter\nselect Save\n", 1);
    EXPECT_EQ(stored(s), "we are happy!");

    // Emptied, without a recording: the sequence is removed.
    std::string erase_all = keys({HAPPY, WHAT}) + "select EDIT MESSAGE\n";
    for (int i = 0; i < 20; ++i) erase_all += "pc Backspace\n";
    store(erase_all + "pc Enter\nselect Save\n", 1);
    EXPECT_EQ(stored(s), "-");
    EXPECT_EQ(dev.db->DbCheck(), 1);
    EXPECT_EQ(dev.failed_checks, 0);
}

TEST_F(Editing, AFullAreaSaysSoAndKeepsTheDatabase) {
    dev.db->DbClearArea(DB_AREA_SEMACODE);
    store(keys({HAPPY, WHAT}) + "select EDIT MESSAGE\ntext we are happy\npc Enter\nselect Save\n");
    // Fill the area to its last bytes.
    const std::string filler(8000, 'x');
    int filled = 0;
    for (int size : {8000, 1000, 100, 10, 1})
        for (int k = 0; k < 4000; ++k) {
            const uint8_t key[3] = {uint8_t(200 + filled % 50), uint8_t(1 + filled / 50 % 200), uint8_t(1 + filled / 10000)};
            const int r = dev.db->DbAdd(DB_AREA_SEMACODE, key, 3, reinterpret_cast<const uint8_t*>(filler.data()), size,
                                        nullptr, nullptr, 0, 0);
            if (r != DB_OK) break;
            ++filled;
        }
    ASSERT_GT(filled, 0);
    const int size = dev.db->DbAreaSize(DB_AREA_SEMACODE);
    const auto lines = store(keys({HAPPY, WHAT}) +
                                 "select EDIT MESSAGE\ntext  and we say it with a much longer message now\npc Enter\n"
                                 "select Save\npc Enter\n",
                             1);
    EXPECT_TRUE(has(lines, "box Not enough memory to store this item"));
    EXPECT_TRUE(has(lines, "beep"));
    EXPECT_EQ(stored(seq({HAPPY, WHAT})), "we are happy");
    EXPECT_EQ(dev.db->DbAreaSize(DB_AREA_SEMACODE), size);
    EXPECT_EQ(dev.db->DbCheck(), 1);
    EXPECT_EQ(dev.failed_checks, 0);
}

TEST_F(Editing, EraseAsksThenRemovesTheSequenceAndItsRecording) {
    dev.db->DbClearArea(DB_AREA_SEMACODE);
    store(keys({HAPPY, WHAT}) + "select EDIT MESSAGE\ntext we are happy\npc Enter\nselect Save\n");
    auto erase = [&](const std::string& script) { return drive(script, [this] { dev.menus->erase_core(); }); };
    auto lines = erase(keys({HAPPY, HELLO}));
    EXPECT_TRUE(has(lines, "beep")) << "not stored";
    lines = erase(keys({HAPPY, WHAT}) + "pc n\n");
    EXPECT_TRUE(has_prefix(lines, "box Erase the message stored under "));
    EXPECT_EQ(stored(seq({HAPPY, WHAT})), "we are happy");
    erase(keys({HAPPY, WHAT}) + "pc y\n");
    EXPECT_EQ(stored(seq({HAPPY, WHAT})), "-");
}

TEST_F(Editing, DisplayTextOfALinkInAngleBrackets) {
    const std::string m = std::string("\xA4\x8C(Food)", 8);
    char out[64];
    message_display_text(dev, reinterpret_cast<const unsigned char*>(m.data()), m.size(), out, sizeof out,
                         DISPLAY_ANGLES);
    EXPECT_STREQ(out, "<SET-PAGE(Food)>");
}

}  // namespace
}  // namespace lt::test
