// The settings menus on the headless device: limits, Cancel and OK with the
// settings file, the system lock, the settings-set menu.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "menus/menu_fixture.h"
#include "menus/scanning.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "core/buffers.h"
#include "menus/settings_files.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"
#include "vocab/functions.h"

namespace lt::test {
namespace {

struct SettingsMenus : MenuDevice {
    SettingsMenus() { drive("wait 1\n", [this] { dev.seams.start_device(); }); }
    std::string settings_file() {
        std::ifstream in(dev.paths.map(dev.settings->user_file(dev.globals.Area)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The value of NAME in the [Settings] section of the file.
    std::string stored(const std::string& name) {
        const std::string f = settings_file();
        const size_t at = f.find("\n" + name + "=");
        if (at == std::string::npos) return "";
        const size_t from = at + name.size() + 2;
        return f.substr(from, f.find('\r', from) - from);
    }
};

TEST_F(SettingsMenus, SpeakerVolumeStaysWithinItsRange) {
    struct Case {
        int start;
        const char* line;
        int expect;
    } cases[] = {{20, "select Speaker Volume up", 20}, {0, "select Speaker Volume down", 0},
                 {19, "select Speaker Volume up", 20}, {1, "select Speaker Volume down", 0}};
    for (const Case& c : cases) {
        dev.status.Volume.Set(c.start);
        const auto lines = drive(std::string(c.line) + "\nselect OK\n", [this] { dev.menus->feedback_menu(); });
        EXPECT_EQ(int(dev.status.Volume), c.expect) << c.line << " from " << c.start;
        EXPECT_TRUE(has(lines, "value Speaker Volume " + std::to_string(c.expect)));
    }
    EXPECT_EQ(dev.failed_checks, 0);
}

TEST_F(SettingsMenus, CancelRestoresAndOkSavesEverySetting) {
    dev.status.Volume.Set(10);
    dev.status.EarVolume.Set(10);
    dev.status.SpeakDisplay.Set(1);
    ASSERT_TRUE(dev.settings->save_area());
    const std::string three = "select Speaker Volume up\nselect Earphone Volume down\nselect Speak Display down\n";

    drive(three + "select Cancel\n", [this] { dev.menus->feedback_menu(); });
    EXPECT_EQ(int(dev.status.Volume), 10);
    EXPECT_EQ(int(dev.status.EarVolume), 10);
    EXPECT_EQ(int(dev.status.SpeakDisplay), 1);
    EXPECT_EQ(stored("Volume"), "10");
    EXPECT_EQ(stored("EarVolume"), "10");
    EXPECT_EQ(stored("SpeakDisplay"), "1");

    drive(three + "select OK\n", [this] { dev.menus->feedback_menu(); });
    EXPECT_EQ(int(dev.status.Volume), 11);
    EXPECT_EQ(int(dev.status.EarVolume), 9);
    EXPECT_EQ(int(dev.status.SpeakDisplay), 0);
    EXPECT_EQ(stored("Volume"), "11");
    EXPECT_EQ(stored("EarVolume"), "9");
    EXPECT_EQ(stored("SpeakDisplay"), "0");

    // A setting of the second screen (More Items) is put back too.
    dev.status.NoRasp.Set(0);
    drive("select More Items\nselect Raspberries down\nselect Cancel\n", [this] { dev.menus->feedback_menu(); });
    EXPECT_EQ(int(dev.status.NoRasp), 0);
    EXPECT_EQ(dev.failed_checks, 0);
}

// The access method's variants follow SelTech; Cancel puts the access method
// back and starts it again at once (no further key wait needed).
TEST_F(SettingsMenus, AccessMethodVariantsAndCancel) {
    dev.status.SelTech.Set(0);
    auto lines = drive("select Access Method up\nselect Scanning Speed up\nselect Cancel\n",
                       [this] { dev.menus->access_method_menu(); });
    EXPECT_TRUE(has_prefix(lines, "menu Access Method|Activate Key When|"));
    EXPECT_TRUE(has_prefix(lines, "menu Access Method|Scan Top Row|Scanning Speed|"));
    EXPECT_TRUE(has(lines, "value Access Method 1 SWITCH"));
    EXPECT_EQ(int(dev.status.SelTech), 0);
    EXPECT_EQ(dev.scanning->set(), ScanSet::Direct);

    // From one switch to the keyboard and back by Cancel: scanning runs again
    // as soon as the menu has gone.
    dev.status.SelTech.Set(1);
    dev.scanning->restart();
    lines = drive("select Access Method down\nselect Cancel\n", [this] { dev.menus->access_method_menu(); });
    EXPECT_TRUE(has(lines, "value Access Method KEYBOARD"));
    EXPECT_EQ(int(dev.status.SelTech), 1);
    EXPECT_EQ(dev.scanning->set(), ScanSet::Standard);
    EXPECT_TRUE(dev.scanning->highlight_active());
}

TEST_F(SettingsMenus, SystemLockAsksForAPassword) {
    dev.globals.SystemLock.Set(1);
    dev.globals.SysLockPassword.Set("");
    auto lines = drive("select System Lock up\npc Esc\nselect OK\n", [this] { dev.menus->maintenance_menu(); });
    EXPECT_TRUE(has(lines, "box Do you want to set the System Lock Password?"));
    EXPECT_EQ(int(dev.globals.SystemLock), 1);

    lines = drive("select System Lock up\npc Enter\ntext owl\npc Enter\nselect OK\n",
                  [this] { dev.menus->maintenance_menu(); });
    EXPECT_EQ(int(dev.globals.SystemLock), 2);
    EXPECT_STREQ(dev.globals.SysLockPassword.c_str(), "owl");
    EXPECT_TRUE(has(lines, "value System Lock PASSWORD"));

    // With the lock on, the toolbox asks for the password: a wrong one refuses.
    bool allowed = true;
    lines = drive("text cat\npc Enter\npc Enter\n", [&] { allowed = dev.menus->lock_allows(FN_GOTO_TOOLBOX); });
    EXPECT_FALSE(allowed);
    EXPECT_TRUE(has(lines, "box Incorrect password!"));
    lines = drive("text owl\npc Enter\n", [&] { allowed = dev.menus->lock_allows(FN_GOTO_TOOLBOX); });
    EXPECT_TRUE(allowed);
    // Lock 1 needs the Tools button held: a short press is refused.
    dev.globals.SystemLock.Set(1);
    lines = drive("pc Enter\n", [&] { allowed = dev.menus->lock_allows(FN_GOTO_TOOLBOX); });
    EXPECT_FALSE(allowed);
    EXPECT_TRUE(has_prefix(lines, "box System lock is turned on! Hold TOOLS"));
    EXPECT_EQ(dev.failed_checks, 0);
}

TEST_F(SettingsMenus, SettingsSetsAreUsedAndSaved) {
    dev.status.Volume.Set(3);
    drive("select Save #2 Settings\npc Enter\npc Enter\nselect OK\n", [this] { dev.menus->settings_set_menu(); });
    EXPECT_EQ(int(dev.stored[1].Volume), 3);
    dev.status.Volume.Set(15);
    drive("select Use #2 Settings\npc Enter\npc Enter\nselect OK\n", [this] { dev.menus->settings_set_menu(); });
    EXPECT_EQ(int(dev.status.Volume), 3);
    dev.status.Volume.Set(15);
    drive("select Use #2 Settings\npc Enter\npc Enter\nselect Cancel\n", [this] { dev.menus->settings_set_menu(); });
    EXPECT_EQ(int(dev.status.Volume), 15);
}

// The clock menu moves the device clock only: an offset over the PC clock.
TEST_F(SettingsMenus, ClockIsAnOffsetOverThePcClock) {
    drive("select Year up\nselect OK\npc Enter\n", [this] { dev.menus->clock_menu(); });
    const int64_t day = 24 * 3600;
    EXPECT_GT(dev.menus->clock_offset(), 364 * day);
    EXPECT_LT(dev.menus->clock_offset(), 367 * day);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(dev.menus->device_now() - dev.host.now()).count(),
              dev.menus->clock_offset());
    // Cancel changes nothing.
    const int64_t before = dev.menus->clock_offset();
    drive("select Year up\nselect Cancel\n", [this] { dev.menus->clock_menu(); });
    EXPECT_EQ(dev.menus->clock_offset(), before);
}

// "Review to Output" writes the chosen part of the area as text files, each
// entry a line; a second review replaces the first.
TEST_F(SettingsMenus, ReviewToOutputWritesTheAreasFiles) {
    auto read = [this](const char* name) {
        std::ifstream in(hd.home / "VocabReview" / "1" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int round = 0; round < 2; ++round) {
        const auto lines = drive("select Review to Output\npc Enter\nselect OK\n", [this] { dev.menus->review_menu(); });
        EXPECT_TRUE(has(lines, "box Vocabulary review written to .\\VocabReview\\1\\"));
    }
    const std::string core = read("CoreVocabulary.txt");
    EXPECT_EQ(core.rfind("Core - ", 0), 0u);
    EXPECT_NE(core.find("\r\nI + want + drink\tI want something to drink \r\n"), std::string::npos) << core.substr(0, 400);
    EXPECT_EQ(core.find("Core - ", 1), std::string::npos);  // replaced, not appended
    const std::string acts = read("Activities.txt");
    EXPECT_NE(acts.find("\r\nActivity Food\r\n"), std::string::npos) << acts.substr(0, 400);
    // A function in a message is written between "<" and ">".
    EXPECT_NE(acts.find("<MORE-ITEMS>"), std::string::npos);
    EXPECT_TRUE(fs::exists(hd.home / "VocabReview" / "1" / "Pages.txt"));
    EXPECT_FALSE(fs::exists(hd.home / "VocabReview" / "1" / "DynamicActivities.txt"));

    // Dynamic activities alone: their own file.
    drive("select Review up\nselect Review up\nselect Review up\nselect Review up\nselect Review to Output\npc Enter\nselect OK\n", [this] { dev.menus->review_menu(); });
    const std::string dyn = read("DynamicActivities.txt");
    EXPECT_NE(dyn.find("\r\neat\tFood\r\n"), std::string::npos) << dyn.substr(0, 300);
    EXPECT_EQ(dev.failed_checks, 0);
}

// The review on the screen: a screen at a time, any key turns it, Esc ends.
TEST_F(SettingsMenus, ReviewOnScreenStepsAndEnds) {
    const auto lines = drive("select Review up\nselect Review up\nselect Review on Screen\npc Enter\npc Esc\nselect OK\n",
                             [this] { dev.menus->review_menu(); });
    EXPECT_TRUE(has(lines, "value Review Core"));
    EXPECT_TRUE(has_prefix(lines, "notice "));
    EXPECT_EQ(dev.failed_checks, 0);
}

// The speech menu: speech off and back by Cancel; the test message is
// recorded, played and thrown away when the menu closes.
TEST_F(SettingsMenus, SpeechMenuAndTestMessage) {
    dev.status.SpeechOn.Set(1);
    auto lines = drive("select Speech down\nselect Cancel\n", [this] { dev.menus->open_function_menu(FN_SPEECH_MENU); });
    EXPECT_TRUE(has(lines, "value Speech OFF"));
    EXPECT_EQ(int(dev.status.SpeechOn), 1);
    EXPECT_TRUE(has_prefix(lines, "menu Speech|Speaker Volume|Earphone Volume|Recording Quality|Test Message|Record Prompts|"));

    const fs::path test = hd.home / "RSP" / "E00.WAV";
    lines = drive("select Test Message down hold 600\nselect Test Message up\nselect OK\n",
                  [&] { dev.menus->open_function_menu(FN_SPEECH_MENU); });
    EXPECT_TRUE(has(lines, "value Test Message Recorded Message"));
    EXPECT_TRUE(has(lines, "speak RSP\\E00.WAV"));
    EXPECT_FALSE(fs::exists(test));
    EXPECT_EQ(dev.failed_checks, 0);
}

// The prompt recorder for a key of the core keyboard: Record, then OK keeps
// the take under the key's prompt name; Cancel keeps nothing.
TEST_F(SettingsMenus, PromptRecorderKeepsATakeOnlyWithOk) {
    const fs::path prompt = hd.home / "RSP" / "1" / "Z12.WAV";
    auto lines = drive("select Record Prompts\nkey 18\nselect Record hold 600\nselect Cancel\n",
                       [&] { dev.menus->open_function_menu(FN_SPEECH_MENU); });
    EXPECT_TRUE(has(lines, "notice Select the key you want to record a prompt for."));
    EXPECT_TRUE(has_prefix(lines, "menu Record|Listen|Erase|Cancel|OK"));
    EXPECT_FALSE(fs::exists(prompt));
    lines = drive("select Record Prompts\nkey 18\nselect Record hold 600\nselect Listen\nselect OK\n",
                  [&] { dev.menus->open_function_menu(FN_SPEECH_MENU); });
    EXPECT_TRUE(has(lines, "speak RSP\\E01.WAV"));
    EXPECT_TRUE(fs::exists(prompt));
    EXPECT_FALSE(fs::exists(hd.home / "RSP" / "E01.WAV"));
    EXPECT_EQ(dev.failed_checks, 0);
}

// SWAP-CORE-KEYS: the two keys change places with what they answer to, so
// the code map follows them and the keys file is saved.
TEST_F(SettingsMenus, SwapCoreKeys) {
    KeyLayout& k = dev.files->keys;
    const std::string first = k.key(1, 0).Label.c_str(), second = k.key(1, 3).Label.c_str();
    const int icon = k.key(1, 0).Icon;
    ASSERT_NE(first, second);
    dev.db->dirty.keys = false;
    auto lines = drive("key 16\nkey 19\npc Enter\n", [&] { dev.functions->run_function(FN_SWAP_CORE_KEYS, 1); });
    EXPECT_TRUE(has(lines, "notice Select the first key to swap."));
    EXPECT_TRUE(has(lines, "box Keys swapped."));
    EXPECT_EQ(std::string(k.key(1, 0).Label.c_str()), second);
    EXPECT_EQ(std::string(k.key(1, 3).Label.c_str()), first);
    EXPECT_EQ(int(k.position_of(icon)), 0x13);
    EXPECT_TRUE(dev.db->dirty.keys);
    // Esc gives up: nothing changes.
    drive("pc Esc\n", [&] { dev.functions->run_function(FN_ASSIGN_CORE_KEYS, 1); });
    EXPECT_EQ(std::string(k.key(1, 0).Label.c_str()), second);
    EXPECT_EQ(dev.failed_checks, 0);
}

// SWAP-PAGE-KEYS on a page of 32 keys: the two locations change places with
// their recordings; a message window touch is refused.
TEST_F(SettingsMenus, SwapPageKeys) {
    ASSERT_TRUE(dev.areas->AreaSwitch(3, false));
    ASSERT_NE(int(dev.status.SpCom), COMM_MODE);
    const int page = dev.pages->current_page();
    auto label = [&](int code) {
        unsigned char* m = nullptr;
        char icon[ICON_BUF] = {}, lab[LABEL_BUF] = {};
        int flag = 0, colour = 0;
        dev.pages->PageGetKey(page, code, &m, icon, lab, &flag, &colour);
        if (m) dev.buffers->buffer_free(&m);
        return std::string(lab);
    };
    const fs::path rsp = hd.home / "RSP" / "3";
    fs::create_directories(rsp);
    std::ofstream(rsp / "P040010.WAV") << "first";
    ASSERT_EQ(label(16), "I");
    ASSERT_EQ(label(19), "like");
    auto lines = drive("key 16\nkey 19\npc Enter\n", [&] { dev.functions->run_function(FN_SWAP_PAGE_KEYS, 1); });
    EXPECT_TRUE(has(lines, "notice Select the first location to swap."));
    EXPECT_TRUE(has(lines, "notice Select the second location to swap."));
    EXPECT_EQ(label(16), "like");
    EXPECT_EQ(label(19), "I");
    EXPECT_FALSE(fs::exists(rsp / "P040010.WAV"));
    std::ifstream moved(rsp / "P040013.WAV");
    std::string text;
    moved >> text;
    EXPECT_EQ(text, "first");
    // The same key twice: a beep, nothing changes.
    lines = drive("key 16\nkey 16\n", [&] { dev.functions->run_function(FN_SWAP_PAGE_KEYS, 1); });
    EXPECT_TRUE(has(lines, "beep"));
    EXPECT_EQ(label(16), "like");
    EXPECT_EQ(dev.failed_checks, 0);
}

// The toolbox's OK key always leaves the toolbox: to the page or the
// icon-sequence keyboard it was opened from, after a menu of the toolbox, after
// the Tools button was pressed twice, and after a second trip.
TEST_F(MenuDevice, OkAlwaysLeavesTheToolbox) {
    struct Case {
        int area;
        const char* script;
    } cases[] = {
        {1, "key 208\nkey 71\n"},
        {1, "key 208\nkey 3\nselect Speaker Volume up\nselect OK\nkey 71\n"},
        {1, "key 208\nkey 208\nkey 208\nkey 71\n"},
        {1, "key 208\nkey 71\nkey 208\nkey 5\nselect Cancel\nkey 71\n"},
        {3, "key 208\nkey 71\n"},
        {3, "key 33\nkey 208\nkey 2\nselect Cancel\nkey 71\n"},
        {3, "key 208\nkey 7\nselect OK\nkey 71\n"},
    };
    run("");
    for (const Case& c : cases) {
        dev.areas->AreaSwitch(c.area, false);
        run("wait 100\n");
        const bool icon_mode = dev.status.SpCom == COMM_MODE;
        const int before = dev.pages->current_page();
        run(c.script);
        EXPECT_FALSE(!icon_mode && dev.pages->current_page() == TOOLBOX_PAGE) << c.script;
        EXPECT_EQ(dev.status.SpCom == COMM_MODE, icon_mode) << c.script;
        if (!icon_mode && std::string(c.script).rfind("key 33", 0) != 0) {
            EXPECT_EQ(dev.pages->current_page(), before) << c.script;
        }
        EXPECT_FALSE(dev.menus->open());
    }
    // The Tools button did open it.
    run("key 208\n");
    EXPECT_EQ(dev.pages->current_page(), TOOLBOX_PAGE);
    run("key 71\n");
    EXPECT_NE(dev.pages->current_page(), TOOLBOX_PAGE);
    EXPECT_EQ(dev.failed_checks, 0);
}

}  // namespace
}  // namespace lt::test
