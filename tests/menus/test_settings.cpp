#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "support/files_fixture.h"

namespace fs = std::filesystem;
using namespace lt;
using lt::test::DeviceOnDisk;
using lt::test::slurp;
using lt::test::spit;

namespace {

CSetting* find_setting(CSettings& s, const std::string& name) {
    for (int i = 0; i < CSettings::kCount; ++i)
        if (name == s.at(i)->Name()) return s.at(i);
    return nullptr;
}

CSettings read_settings_section(const std::string& text) {
    CSettings s;
    SettingsReader r(text);
    SettingsFiles::read_section(s, r, "[Settings]");
    return s;
}

std::string hex_of(const CArraySetting& a) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < a.length(); ++i) {
        std::snprintf(b, sizeof b, "%02X", a.value[i]);
        out += b;
    }
    return out;
}

// Every setting of s to a value that differs from its default, varied by seed.
void scramble(CSettings& s, int seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < CSettings::kCount; ++i) {
        if (auto* is = dynamic_cast<CIntSetting*>(s.at(i))) {
            int v;
            do v = is->Min() + static_cast<int>(rng() % static_cast<unsigned>(is->Max() - is->Min() + 1));
            while (v == is->Default() && is->Max() > is->Min());
            is->Set(v);
        } else if (auto* as = dynamic_cast<CArraySetting*>(s.at(i))) {
            std::vector<unsigned char> b(as->MaxLen());
            for (auto& c : b) c = static_cast<unsigned char>(1 + rng() % 255);
            as->Set(b.data(), b.size());
        }
    }
}

void expect_same(const CSettings& a, const CSettings& b) {
    std::string ta, tb;
    for (int i = 0; i < CSettings::kCount; ++i) {
        a.at(i)->Write(ta);
        b.at(i)->Write(tb);
    }
    EXPECT_EQ(ta, tb);
}

}  // namespace

TEST(SettingsLines, DefaultFileHoldsTheDocumentedLines) {
    CSettings s;
    std::string text;
    SettingsFiles::write_section(text, s, "[Settings]");
    for (const char* line : {"[Settings]\r\n", "\r\nVolume=10\r\n", "\r\nUdk1=A42B\r\n", "\r\nUdk2=A465\r\n",
                             "\r\nSerialDel=1B4241434B53504143452E\r\n", "\r\nAccTimeHp=10\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.rfind("CrntActivity=0\r\nCrntActRow=0\r\nDynAct=1\r\n", std::string::npos),
              std::strlen("[Settings]\r\n"));
    EXPECT_TRUE(text.ends_with("ScanActLast=0\r\nSerialDel=1B4241434B53504143452E\r\nUdk1=A42B\r\nUdk2=A465\r\n"));
    // One line per setting plus the header.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), CSettings::kCount + 1);
}

TEST(SettingsLines, ReadsIntegerValuesOfASection) {
    struct Case {
        std::string body;
        const char* name;
        int expected;
    } cases[] = {
        {"Volume=25\r\n", "Volume", 20},                          // clamped to Max
        {"Volume=-3\r\n", "Volume", 0},                           // clamped to Min
        {"AccTimeHp=0\r\n", "AccTimeHp", 2},                      // Min above zero
        {"Volume=99999999999999\r\n", "Volume", 20},              // beyond 32 bits
        {"Volume=+7\r\n", "Volume", 7},
        {"Volume=abc\r\n", "Volume", 0},                          // no digits reads as 0
        {"VolumeX=3\r\n", "Volume", 10},                          // "=" not at the name's length
        {"volume=3\r\n", "Volume", 10},                           // names are case-sensitive
        {"EarVolume=3\r\n", "Volume", 10},
        {"", "Volume", 10},                                       // missing: default
        {"[Settings1]\r\nVolume=3\r\n", "Volume", 10},            // search stops at the next section
        {"Beeps=0\r\nVolume=4\r\nEarVolume=2\r\n", "Volume", 4},  // any order
        {"Beeps=0\r\nVolume=4\r\n", "Beeps", 0},
        {"Volume=6", "Volume", 6},                                // last line without its line end
        {"Beeps=0\nVolume=4\nEarVolume=2\n", "Volume", 4},        // bare line feeds
        {"Beeps=0\rVolume=4\rEarVolume=2\r", "Volume", 4},        // bare carriage returns
        {"Volume=4\r\r\nEarVolume=2\r\n", "EarVolume", 2},
        {std::string(5000, 'x') + "\r\nVolume=4\r\n", "Volume", 4},        // a huge line is skipped in pieces
        {std::string("\0\0Volume=9\r\nVolume=4\r\n", 22), "Volume", 4},    // binary junk
        {std::string("Volume=5\0junk\r\n", 15), "Volume", 5},
        {"Volume=12 trailing\r\n", "Volume", 12},
        {"Volume=4\r\nBeeps=0\r\nVolume=7\r\n", "Volume", 4},              // the first line of a name wins
        {"Beeps=0\r\nVolume=7\r\nBeeps=1\r\nVolume=4\r\n", "Volume", 7},
    };
    for (const Case& c : cases) {
        CSettings s = read_settings_section("[Settings]\r\n" + c.body);
        EXPECT_EQ(static_cast<CIntSetting*>(find_setting(s, c.name))->value, c.expected)
            << c.name << " in: " << c.body.substr(0, 60);
    }
}

// Settings read in member order from a section whose lines stand in another
// order (reversed, or rotated) get the same values as from the file as written.
TEST(SettingsLines, ASectionInAnyLineOrderReadsTheSame) {
    CSettings written;
    for (int i = 0; i < CSettings::kCount; ++i)
        if (auto* n = dynamic_cast<CIntSetting*>(written.at(i))) n->Set(n->Max() - (i % 2));
    std::string body;
    for (int i = 0; i < CSettings::kCount; ++i) written.at(i)->Write(body);
    std::vector<std::string> lines;
    for (size_t a = 0, b; a < body.size(); a = b + 2) {
        b = body.find("\r\n", a);
        lines.push_back(body.substr(a, b - a + 2));
    }
    std::string in_order, reversed, rotated;
    for (const std::string& l : lines) in_order += l;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) reversed += *it;
    for (size_t i = 0; i < lines.size(); ++i) rotated += lines[(i + 17) % lines.size()];
    for (const std::string& text : {in_order, reversed, rotated}) {
        CSettings s = read_settings_section("[Settings]\r\n" + text + "[Settings1]\r\nVolume=1\r\n");
        for (int i = 0; i < CSettings::kCount; ++i) {
            std::string a, b;
            s.at(i)->Write(a);
            written.at(i)->Write(b);
            EXPECT_EQ(a, b);
        }
    }
}

TEST(SettingsLines, ReadsByteArraysAsHexPairs) {
    struct Case {
        std::string line;
        std::string expected_hex;
    } cases[] = {
        {"Udk1=A42B", "A42B"},
        {"Udk1=A4A", "A4A0"},            // odd trailing digit: missing low nibble is 0
        {"Udk1=a42b", ""},               // lower case is not a digit: the first pair ends the value
        {"Udk1=A4x2B1", "A4"},           // so is any other character
        {"Udk1=A400FF", "A4"},           // a zero byte ends the value
        {"Udk1=", ""},
        {"Udk1=" + std::string(100, '7'), std::string(74, '7')},  // at most MaxLen (37) bytes
        {"Udk2=0102", "A42B"},           // Udk1's line missing: its default
        {"Udk1X=0102", "A42B"},
    };
    for (const Case& c : cases) {
        CSettings s = read_settings_section("[Settings]\r\n" + c.line + "\r\n");
        EXPECT_EQ(hex_of(s.Udk1), c.expected_hex) << c.line;
    }
    // Set keeps at most MaxLen bytes and zero-fills the rest of the buffer.
    CSettings s;
    std::vector<unsigned char> big(300, 0x41);
    s.SerialDel.Set(big.data(), big.size());
    EXPECT_EQ(s.SerialDel.length(), 20u);
    EXPECT_EQ(s.SerialDel.value[20], 0);
}

TEST(SettingsFile, UserFileRoundTripsAllFourSections) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    scramble(dev.status, 1);
    for (int i = 0; i < 3; ++i) scramble(dev.stored[i], 2 + i);
    dev.globals.Area.Set(4);
    ASSERT_TRUE(dev.settings->save_area());
    const std::string text = slurp(d.at("VOC/SETTINGS.4"));
    EXPECT_TRUE(text.starts_with("[Settings]\r\n"));
    for (const char* h : {"\r\n[Settings1]\r\n", "\r\n[Settings2]\r\n", "\r\n[Settings3]\r\n"})
        EXPECT_NE(text.find(h), std::string::npos);

    DeviceOnDisk e;
    spit(e.at("VOC/SETTINGS.4"), text);
    Device& dev2 = *e.dev;
    ASSERT_TRUE(dev2.settings->load_area(4));
    expect_same(dev2.status, dev.status);
    for (int i = 0; i < 3; ++i) expect_same(dev2.stored[i], dev.stored[i]);

    // The same file written with bare line feeds loads the same values.
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    spit(e.at("VOC/SETTINGS.4"), lf);
    dev2.status.ResetAll();
    ASSERT_TRUE(dev2.settings->load_area(4));
    expect_same(dev2.status, dev.status);
    expect_same(dev2.stored[2], dev.stored[2]);
    EXPECT_TRUE(d.host.checks.empty());
}

TEST(SettingsFile, SectionsAndMissingFiles) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    // A section without a Volume line gives the default even when a later one has it.
    spit(d.at("VOC/SETTINGS.1"), "[Settings]\r\nBeeps=0\r\n[Settings1]\r\nVolume=3\r\n[Settings3]\r\nVolume=7\r\n");
    ASSERT_TRUE(dev.settings->load_area(1));
    EXPECT_EQ(dev.status.Volume, 10);
    EXPECT_EQ(dev.status.Beeps, 0);
    EXPECT_EQ(dev.stored[0].Volume, 3);
    EXPECT_EQ(dev.stored[1].Volume, 10);  // missing section: defaults
    EXPECT_EQ(dev.stored[2].Volume, 7);

    // Without a [Settings] section status is reset and the stored sets are not read.
    dev.status.Volume.Set(15);
    spit(d.at("VOC/SETTINGS.2"), "[Settings1]\r\nVolume=1\r\n");
    EXPECT_FALSE(dev.settings->load_area(2));
    EXPECT_EQ(dev.status.Volume, 10);
    EXPECT_EQ(dev.stored[0].Volume, 3);

    // A missing file leaves status at its defaults.
    dev.status.Volume.Set(15);
    EXPECT_FALSE(dev.settings->load_area(5));
    EXPECT_EQ(dev.status.Volume, 10);

    // The header must stand alone on its line.
    spit(d.at("VOC/SETTINGS.3"), "[Settings] \r\nVolume=1\r\n");
    EXPECT_FALSE(dev.settings->load_area(3));
}

TEST(SettingsFile, JunkFilesLoadWhatTheyCan) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    std::mt19937 rng(7);
    std::string junk(300000, '\0');
    for (char& c : junk) c = static_cast<char>(rng());
    std::replace(junk.begin(), junk.end(), '[', '?');  // a "[" line would end the section, as it should
    const std::string cases[] = {
        junk,
        "[Settings]\r\n" + junk + "\r\nVolume=3\r\n",
        "[Settings]\r\n" + std::string(3 << 20, 'A') + "\r\nVolume=3\r\n",  // past the 1 MiB read limit
        "[Settings]\r\nVolume=3\r\n" + junk,
    };
    const int expected[] = {10, 3, 10, 3};
    for (size_t i = 0; i < std::size(cases); ++i) {
        spit(d.at("VOC/SETTINGS.1"), cases[i]);
        dev.settings->load_area(1);
        EXPECT_EQ(dev.status.Volume, expected[i]) << i;
        for (int k = 0; k < CSettings::kCount; ++k) {
            if (auto* s = dynamic_cast<CIntSetting*>(dev.status.at(k))) {
                EXPECT_TRUE(s->value >= s->Min() && s->value <= s->Max()) << s->Name();
            }
        }
    }
}

TEST(SettingsFile, FailedWriteKeepsTheOldFileAndReports) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    spit(d.at("VOC/SETTINGS.1"), "[Settings]\r\nVolume=3\r\n");
    dev.paths.fail_write = [](const fs::path&) { return ENOSPC; };
    dev.status.Volume.Set(5);
    EXPECT_FALSE(dev.settings->save_area());
    EXPECT_TRUE(d.host.checks.empty());
    ASSERT_EQ(d.host.boxes.size(), 1u);
    EXPECT_NE(d.host.boxes[0].find("VOC\\SETTINGS.1 (No space left on device) could not be written"), std::string::npos)
        << d.host.boxes[0];
    EXPECT_EQ(slurp(d.at("VOC/SETTINGS.1")), "[Settings]\r\nVolume=3\r\n");
}

TEST(GlobalSettings, LoadSaveAndDirtyFlag) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    const fs::path ini = d.at("Voc/LT.INI");

    // Missing file: every global reset (marking dirty); saving then writes it.
    dev.globals.Area.Set(5, 0);
    dev.settings->load_globals();
    EXPECT_EQ(dev.globals.Area, 1);
    EXPECT_TRUE(dev.globals.dirty);
    ASSERT_TRUE(dev.settings->save_globals(false));
    EXPECT_FALSE(dev.globals.dirty);
    std::string text = slurp(ini);
    EXPECT_TRUE(text.starts_with("[Globals]\r\nArea=1\r\nMicGain=2\r\n"));
    EXPECT_TRUE(text.ends_with("WWUseAnimation=1\r\nSysLockPassword=\r\n"));

    // No change and no force: nothing written. A change marks dirty; force always writes.
    fs::remove(ini);
    EXPECT_TRUE(dev.settings->save_globals(false));
    EXPECT_FALSE(fs::exists(ini));
    EXPECT_TRUE(dev.settings->save_globals(true));
    EXPECT_TRUE(fs::exists(ini));
    dev.globals.Contrast.Set(dev.globals.Contrast, 1);  // same value: not a change
    EXPECT_FALSE(dev.globals.dirty);
    dev.globals.Contrast.Set(9);
    dev.globals.SysLockPassword.Set("secret");
    EXPECT_TRUE(dev.globals.dirty);
    ASSERT_TRUE(dev.settings->save_globals(false));

    DeviceOnDisk e;
    spit(e.at("VOC/lt.ini"), slurp(ini));
    e.dev->settings->load_globals();
    EXPECT_FALSE(e.dev->globals.dirty);
    EXPECT_EQ(e.dev->globals.Contrast, 9);
    EXPECT_STREQ(e.dev->globals.SysLockPassword.c_str(), "secret");
}

TEST(GlobalSettings, ReadingEdgeCases) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    struct Case {
        std::string file;
        int area;
        const char* password;
        bool dirty;
    } cases[] = {
        {"[Globals]\r\nArea=3\r\nSysLockPassword=\r\n", 3, "", true},  // other lines missing: reset, dirty
        {"[Globals]\r\nArea=9\r\nSysLockPassword=abc\r\n", 6, "abc", true},
        {"[Globals]\r\nSysLockPassword=0123456789abcdef\r\n", 1, "old", true},  // 16 characters: ignored
        {"[Globals] \r\nArea=3\r\n", 1, "", true},                              // no header: all reset
    };
    for (const Case& c : cases) {
        dev.globals.SysLockPassword.Set("old");
        spit(d.at("Voc/LT.INI"), c.file);
        dev.settings->load_globals();
        EXPECT_EQ(dev.globals.Area, c.area) << c.file;
        EXPECT_STREQ(dev.globals.SysLockPassword.c_str(), c.password) << c.file;
        EXPECT_EQ(dev.globals.dirty, c.dirty) << c.file;
    }
    // A complete file loads clean.
    ASSERT_TRUE(dev.settings->save_globals(true));
    dev.settings->load_globals();
    EXPECT_FALSE(dev.globals.dirty);
}

TEST(GlobalSettings, ResetOfResettableOnesKeepsTheOthers) {
    DeviceOnDisk d;
    CGlobalSettings& g = d.dev->globals;
    for (int i = 0; i < CGlobalSettings::kCount; ++i)
        if (auto* s = dynamic_cast<CGIntSetting*>(g.at(i))) s->Set(s->Default() == s->Max() ? s->Min() : s->Max());
    g.SysLockPassword.Set("pw");
    g.dirty = false;
    d.dev->settings->reset_globals(true);
    EXPECT_TRUE(g.dirty);
    const std::vector<std::string> kept = {"Area",     "AutoContrast", "Contrast",   "Brightness",
                                           "KbdLayout", "WideScreen",  "SimpleMode", "BTHighPower"};
    for (int i = 0; i < CGlobalSettings::kCount; ++i) {
        auto* s = dynamic_cast<CGIntSetting*>(g.at(i));
        if (!s) continue;
        bool keeps = std::find(kept.begin(), kept.end(), s->Name()) != kept.end();
        EXPECT_EQ(s->value == s->Default(), !keeps) << s->Name();
        EXPECT_EQ(s->Resettable(), keeps ? 0 : 1) << s->Name();
    }
    EXPECT_STREQ(g.SysLockPassword.c_str(), "");
    d.dev->settings->reset_globals(false);
    EXPECT_EQ(g.Area, 1);
    EXPECT_EQ(g.Contrast, 6);
}

TEST(StoredSets, UseSaveAndFactoryReset) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    int refreshes = 0;
    dev.settings->refresh_hook = [&] { ++refreshes; };

    dev.stored[1].Volume.Set(2);
    dev.stored[1].Locations.Set(5);
    dev.stored[1].CrntPage.Set(77);
    dev.stored[1].SpCom.Set(0);
    dev.stored[1].Udk1.Set(reinterpret_cast<const unsigned char*>("\xA4\x10"));
    dev.status.Locations.Set(3);
    dev.status.CrntPage.Set(12);
    dev.status.SpCom.Set(2);

    // SETTINGS-2 uses set 2 without asking, keeping page, page size and mode.
    dev.settings->key_function_settings(74);
    EXPECT_EQ(dev.status.Volume, 2);
    EXPECT_EQ(hex_of(dev.status.Udk1), "A410");
    EXPECT_EQ(dev.status.Locations, 3);
    EXPECT_EQ(dev.status.CrntPage, 12);
    EXPECT_EQ(dev.status.SpCom, 2);
    EXPECT_EQ(refreshes, 1);

    dev.status.Volume.Set(17);
    EXPECT_TRUE(dev.settings->save_current_as_set(3));
    EXPECT_EQ(dev.stored[2].Volume, 17);
    EXPECT_EQ(dev.stored[2].CrntPage, 12);

    EXPECT_FALSE(dev.settings->use_stored_set(4));
    EXPECT_EQ(d.host.checks.size(), 1u);
    EXPECT_EQ(dev.status.Volume, 17);

    dev.settings->factory_reset(true);
    EXPECT_EQ(refreshes, 2);
    CSettings defaults;
    expect_same(dev.status, defaults);
    for (const CSettings& s : dev.stored) expect_same(s, defaults);
}
