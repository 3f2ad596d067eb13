// Editing the vocabulary on the headless device: storing, editing and erasing
// icon-sequence messages, the message editor, setting up keys, the page and
// activity editors, and what survives a restart.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/buffers.h"
#include "core/message.h"
#include "speech/sound_header.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "menus/menu_fixture.h"
#include "vocab/activities.h"
#include "vocab/user_areas.h"
#include "core/main_loop.h"
#include "vocab/display_text.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt::test {
namespace {

// Grid key codes of the default vocabulary's icon keyboard (see
// test_default_vocab.cpp): ME 0, WANT 3, EAT 17, DRINK 18, HAPPY 32, WHAT 48, HELLO 51.
constexpr int HAPPY = 32, WHAT = 48, HELLO = 51;

std::string backspaces(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "pc Backspace\n";
    return s;
}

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

namespace lt::test {
namespace {

bool playable(const std::filesystem::path& p) {
    FileSource src;
    if (!src.open(p.c_str())) return false;
    const SoundFormat f = parse_sound_header(src);
    return f.kind == SoundKind::ALaw && f.rate == 11025 && src.size() > 1000;
}

// A whole session in a script through the toolbox: a stored message, a page
// location set up, a page and an activity created; after a restart each
// selection says what was stored, with its recording made from the text.
TEST(EditingSession, EditsSurviveARestart) {
    namespace fs = std::filesystem;
    const fs::path seed = LT_HOME_SEED;
    const fs::path saved = fs::temp_directory_path() / ("lt-edit-restart-" + std::to_string(::getpid()));
    fs::remove_all(saved);
    {
        HeadlessDevice hd;
        for (const char* dir : {"SYSTEM", "VOC", "ICONS", "RSP"})
            if (fs::exists(seed / dir)) fs::copy(seed / dir, hd.home / dir, fs::copy_options::recursive);
        hd.dev->status.Beeps.Set(0);
        const auto lines = hd.run(
            // Toolbox, Edit Msg: [I want drink] gets a new message; its old recording goes.
            "key 208\ntouch 120 335\nkey 0\nkey 3\nkey 18\npc Enter\nselect Remove Recording\nselect EDIT MESSAGE\n" +
            backspaces(40) + "text I want some juice\npc Enter\nselect Save\nkey 208\n"
            // Area 2: the Setup key on a page location, a new message.
            "pc UserAreas\nselect Switch to User Area\nselect User Area 2: Beginner 15\n"
            "pc F12\ntouch 100 200\nselect Message\n" + backspaces(10) + "text hello friend\npc Enter\nselect OK\n"
            // The stock recording says the old message: replaced by one of the new text.
            "pc y\n"
            // Toolbox, Page Menu: a page of four; New Activ.: an activity.
            "key 208\ntouch 40 240\nselect Create Page\ntext Snacks\npc Enter\nselect 4 Locations (2 x 2)\npc Enter\n"
            "select Cancel\ntouch 520 240\ntext Games\npc Enter\nselect OK\nkey 208\nquit\n");
        for (const std::string& l : lines) EXPECT_EQ(l.rfind("check ", 0), std::string::npos) << l;
        fs::copy(hd.home, saved, fs::copy_options::recursive);
    }
    HeadlessDevice again(saved);
    again.dev->status.Beeps.Set(0);
    auto lines = again.run("touch 100 200\n");
    EXPECT_GE(again.dev->pages->page_find("Snacks"), 0);
    EXPECT_GE(again.dev->activities->activity_find("Games"), 0);
    const auto more = again.run("pc UserAreas\nselect Switch to User Area\nselect User Area 1: Default\n"
                                "key 0\nkey 3\nkey 18\nquit\n");
    lines.insert(lines.end(), more.begin(), more.end());
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("output PAG hello friend")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("speak RSP\\2\\P040000.WAV"));
    EXPECT_TRUE(has("output SEM I want some juice")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("speak RSP\\1\\M090C13.WAV"));
    EXPECT_TRUE(playable(saved / "RSP" / "2" / "P040000.WAV"));
    EXPECT_TRUE(playable(saved / "RSP" / "1" / "M090C13.WAV"));
    // The stock recording was replaced by one of the new text.
    EXPECT_NE(fs::file_size(saved / "RSP" / "1" / "M090C13.WAV"), fs::file_size(seed / "RSP" / "1" / "M090C13.WAV"));
    EXPECT_EQ(again.dev->globals.Area, 1);
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

struct PageEditing : Editing {
    PageEditing() {
        drive("wait 1\n", [this] { dev.areas->AreaSwitch(2, true); });
    }
    std::string location(int page, int code, std::string* icon = nullptr, std::string* label = nullptr) {
        unsigned char* msg = nullptr;
        char i[ICON_BUF] = {}, l[LABEL_BUF] = {};
        const int n = dev.pages->PageGetKey(page, code, &msg, i, l, nullptr, nullptr);
        std::string m(reinterpret_cast<const char*>(msg), size_t(std::max(0, n)));
        if (msg) dev.buffers->buffer_free(&msg);
        if (icon) *icon = i;
        if (label) *label = l;
        return m;
    }
};

// Pages: created with a layout, renamed with the links to it, made the home
// page, deleted with their recordings after a question.
TEST_F(PageEditing, CreateRenameHomeAndDeleteAPage) {
    drive("select Create Page\ntext Snacks\npc Enter\nselect 4 Locations (2 x 2)\npc Enter\nselect Cancel\n",
          [this] { dev.menus->page_menu(); });
    const int page = dev.pages->page_find("Snacks");
    ASSERT_GE(page, 0);
    int layout = 0;
    dev.pages->PageGetHeader(page, &layout, nullptr, nullptr);
    EXPECT_EQ(layout, 4);
    // A name already there is refused.
    auto lines = drive("select Create Page\ntext snacks\npc Enter\npc Enter\nselect Cancel\n",
                       [this] { dev.menus->page_menu(); });
    EXPECT_TRUE(has(lines, "box A page named snacks already exists!"));

    // A location linking to it, set up through the key setup's SET-PAGE list.
    const int home = dev.pages->current_page();
    drive("select SET-PAGE\nselect Snacks\nselect OK\n", [this] { dev.menus->setup_key(0x10); });
    EXPECT_NE(location(home, 0x10).find("(Snacks)"), std::string::npos);

    drive("select Snacks\nselect Rename Page\n" + backspaces(8) + "text Treats\npc Enter\nselect Set as Home Page\nselect OK\n",
          [this] { dev.menus->modify_page(); });
    EXPECT_EQ(dev.pages->page_find("Snacks"), -1);
    EXPECT_EQ(dev.pages->page_find("Treats"), page);
    EXPECT_NE(location(home, 0x10).find("(Treats)"), std::string::npos) << "the link follows the name";
    EXPECT_EQ(int(dev.status.HomePage), page);

    // A recording of one of its keys goes with it.
    const std::filesystem::path rec = dev.paths.map_for_write("RSP\\2\\P" + [&] {
        char b[8];
        std::snprintf(b, sizeof b, "%02X%02X00", page & 0x3F, page >> 6);
        return std::string(b);
    }() + ".WAV");
    std::ofstream(rec) << "RIFF";
    drive("select Treats\npc n\n", [this] { dev.menus->delete_page(); });
    EXPECT_EQ(dev.pages->page_find("Treats"), page) << "No keeps it";
    drive("select Treats\npc y\npc Enter\n", [this] { dev.menus->delete_page(); });
    EXPECT_EQ(dev.pages->page_find("Treats"), -1);
    EXPECT_FALSE(std::filesystem::exists(rec));
    EXPECT_NE(int(dev.status.HomePage), page) << "a deleted home page is not the home page";
    EXPECT_EQ(dev.db->DbCheck(), 1);
    EXPECT_EQ(dev.failed_checks, 0);
}

// The key setup of a page location: message, label, picture by typed name,
// hidden; Cancel changes nothing.
TEST_F(PageEditing, SetUpAPageLocation) {
    const int page = dev.pages->current_page();
    std::string icon, label;
    const std::string before = location(page, 0x00, &icon, &label);
    drive("select Message\ntext !!\npc Enter\nselect Cancel\n", [this] { dev.menus->setup_key(0x00); });
    EXPECT_EQ(location(page, 0x00), before);

    const auto lines = drive("select Message\n" + backspaces(20) + "text I am hungry\npc Enter\n"
                             "select Label\n" + backspaces(20) + "text hungry\npc Enter\n"
                             "select Icon\nselect Spell Icon to Find\ntext burger\npc Enter\n"
                             "select Hidden up\nselect OK\npc n\n",
                             [this] { dev.menus->setup_key(0x00); });
    EXPECT_EQ(location(page, 0x00, &icon, &label), "I am hungry");
    EXPECT_EQ(icon, "BURGER");
    EXPECT_EQ(label, "hungry");
    EXPECT_TRUE(dev.pages->PageKeyHidden(page, 0x00));
    EXPECT_TRUE(has(lines, "box Delete the recording of this item?")) << ::testing::PrintToString(lines);

    // An icon name that is not there says so.
    const auto missing = drive("select Icon\nselect Spell Icon to Find\ntext zzzz\npc Enter\npc Enter\nselect NO Icon\nselect OK\n",
                               [this] { dev.menus->setup_key(0x00); });
    EXPECT_TRUE(has(missing, "box No icon named zzzz was found."));
    location(page, 0x00, &icon);
    EXPECT_EQ(icon, "");
    EXPECT_EQ(dev.failed_checks, 0);
}

// Activities: created, renamed with the links that name them, linked to a
// partial sequence, deleted after a question.
TEST_F(Editing, CreateRenameLinkAndDeleteAnActivity) {
    Activities& acts = *dev.activities;
    const int listed = acts.activity_count();
    drive("text Games\npc Enter\nselect Add Frame\nselect OK\n", [this] { dev.menus->create_activity(); });
    const int a = acts.activity_find("Games");
    ASSERT_GE(a, 0);
    EXPECT_EQ(acts.activity_count(), listed + 1);
    EXPECT_EQ(acts.activity_frame_count(a), 2);

    // [HAPPY] shows it once it is entered.
    auto lines = drive(keys({HAPPY}) + "select Games\npc Enter\n", [this] { dev.menus->link_activity(); });
    EXPECT_TRUE(has(lines, "box Sequence linked to activity Games."));
    dev.sequence->reset_sequence(0, 0);
    unsigned char* msg = nullptr;
    int len = 0;
    dev.sequence->add_icon(icon(HAPPY), HAPPY, &msg, &len);
    if (msg) dev.buffers->buffer_free(&msg);
    EXPECT_EQ(acts.temporary_activity(), a);
    dev.sequence->reset_sequence(0, 0);
    // The dynamic activity menu takes the link away again.
    drive("select Remove Link\n" + keys({HAPPY}) + "select Cancel\n", [this] { dev.menus->dynamic_activity_menu(); });
    const uint8_t link[2] = {SPELL_ACTIVITY_LINK, uint8_t(icon(HAPPY))};
    EXPECT_EQ(dev.db->DbFind(DB_AREA_SPELL, link, 2) & DB_MATCH_EXACT, 0);
    lines = drive("select Remove Link\n" + keys({HAPPY}) + "pc Enter\nselect Cancel\n", [this] { dev.menus->dynamic_activity_menu(); });
    EXPECT_TRUE(has(lines, "box This sequence has no linked activity."));

    drive("select Games\nselect Rename Activity\n" + backspaces(8) + "text Play time\npc Enter\nselect OK\n",
          [this] { dev.menus->modify_activity(); });
    EXPECT_EQ(acts.activity_find("Games"), -1);
    EXPECT_EQ(acts.activity_find("Play time"), a);

    drive("select Play time\npc y\n", [this] { dev.menus->delete_activity(); });
    EXPECT_EQ(acts.activity_find("Play time"), -1);
    EXPECT_EQ(acts.activity_count(), listed);
    EXPECT_EQ(dev.failed_checks, 0);
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

// The message editor's link keys: Tools asks whether the linked page closes
// after a key (SET-PAGE-TEMPORARY or SET-PAGE), User key 1 picks an activity.
TEST_F(PageEditing, TheEditorInsertsLinksFromLists) {
    const int page = dev.pages->current_page();
    const auto lines = drive("select Message\n" + backspaces(20) + "key 208\npc y\nselect People\nkey 208\npc n\nselect Food\n"
          "pc Enter\nselect OK\npc n\n",
          [this] { dev.menus->setup_key(0x00); });
    SCOPED_TRACE(::testing::PrintToString(lines));
    EXPECT_EQ(location(page, 0x00), "\xA4\x8D(People)\xA4\x8C(Food)");
    EXPECT_EQ(dev.failed_checks, 0);
}

TEST_F(Editing, UserKeyOneInsertsAnActivityLink) {
    store(keys({HAPPY}) + "select EDIT MESSAGE\nkey 209\nselect Chat\npc Enter\nselect Save\npc n\n", 1);
    EXPECT_EQ(stored(seq({HAPPY})), "happy \xA4\x8B(Chat)");
    EXPECT_EQ(dev.failed_checks, 0);
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

// Undo covers a key's Setup as well as its Paste: the location comes back
// as it was before the setup changed it.
TEST_F(PageEditing, UndoPutsBackWhatASetupChanged) {
    const int page = dev.pages->current_page();
    std::string icon, label;
    const std::string before = location(page, 0x00, &icon, &label);
    drive("select Label\n" + backspaces(20) + "text changed\npc Enter\nselect OK\npc n\n", [this] {
        dev.functions->context_key = 0x00;
        dev.functions->key_context_command(KC_SETUP);
    });
    std::string after_label;
    location(page, 0x00, nullptr, &after_label);
    EXPECT_EQ(after_label, "changed");
    drive("wait 1\n", [this] { dev.functions->key_context_command(KC_UNDO_PASTE); });
    std::string back_icon, back_label;
    EXPECT_EQ(location(page, 0x00, &back_icon, &back_label), before);
    EXPECT_EQ(back_label, label);
    EXPECT_EQ(back_icon, icon);
    EXPECT_EQ(dev.failed_checks, 0);
}

// Recording needs the key held while speaking: a touch that lets go at once
// records nothing, says so, and the stored message keeps its flag as it was.
TEST_F(Editing, ARecordingTooShortIsNothing) {
    int flag = -1;
    const std::string before = stored(seq({HAPPY}), &flag);
    const auto lines = store(keys({HAPPY}) + "select Record Message\npc Enter\nselect Save\n", 1);
    EXPECT_TRUE(has(lines, "box Nothing was recorded.")) << ::testing::PrintToString(lines);
    int after = -1;
    EXPECT_EQ(stored(seq({HAPPY}), &after), before);
    EXPECT_EQ(after, flag);
}

}  // namespace
}  // namespace lt::test
