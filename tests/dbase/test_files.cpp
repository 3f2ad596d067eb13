/*
 * Exercises the vocabulary file layer on disk: saving and loading area dumps, keys files, area
 * names, settings files and speech recordings under a temporary home. Tests write and read the
 * files directly with slurp and spit. Many of them save from one DeviceOnDisk and load into a
 * second, fresh one to compare bytes. Helpers fill the five saved areas with records of varied
 * shape and build the expected file as a 0xFF byte followed by the area bytes. Damage cases check
 * that refused files are reported in host boxes, kept aside under a .bad name, and leave the area
 * empty and sound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/texts.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "support/files_fixture.h"

namespace fs = std::filesystem;
using namespace lt;
using lt::test::DeviceOnDisk;
using lt::test::slurp;
using lt::test::spit;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

int add(Device& dev, int area, Bytes key, const std::string& msg, const char* icon = nullptr,
        const char* label = nullptr, int flag = 0, int colour = 0) {
    return dev.db->DbAdd(area, key.data(), static_cast<int>(key.size()),
                         reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size()), icon, label,
                         flag, colour);
}

// Returns "" both for an empty message and for a missing key.
std::string get(Device& dev, int area, Bytes key) {
    unsigned char* buf = nullptr;
    int n = dev.db->DbGet(area, key.data(), static_cast<int>(key.size()), &buf, nullptr, nullptr, nullptr, nullptr);
    std::string out = n > 0 && buf ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) : "";
    if (buf) dev.buffers->buffer_free(&buf);
    return out;
}

// A vocabulary with records of every shape in the five saved areas.
void fill_vocabulary(Device& dev) {
    const int areas[] = {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_IR, DB_AREA_PAGE, DB_AREA_ACT};
    for (int a : areas) {
        for (int i = 0; i < 20; ++i) {
            // The first byte cycles through 10..16 and the length through 1..3. For i = 4 the key
            // is {14, 4, a} cut to {14, 4}.
            Bytes key = {static_cast<uint8_t>(10 + i % 7), static_cast<uint8_t>(i), static_cast<uint8_t>(a)};
            key.resize(1 + i % 3);
            // Every fourth message ends in a space before the 0xA4 byte and the '+' are added.
            std::string msg = "message " + std::to_string(a) + "/" + std::to_string(i) + (i % 4 ? "" : " ");
            msg += std::string(1, static_cast<char>(0xA4)) + "\x2B";
            // Odd records get an icon; records with i not a multiple of 3 get a 32-character
            // label. Flag and colour vary with i.
            add(dev, a, key, msg, i % 2 ? "ICON0001" : nullptr, i % 3 ? "A label of thirty-two characters" : nullptr,
                i & 1, i * 5);
        }
    }
}

Bytes area_file_of(Device& dev, int area) {
    // A lone 0xFF is the file of an empty area.
    Bytes b = {0xFF};
    auto s = dev.db->AreaBytes(area);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Valid area bytes of about `size` bytes (records of long messages).
Bytes big_area_bytes(size_t size) {
    lt::test::TestHost host;
    lt::test::TempHome home;
    Device dev(host, home.path);
    std::string msg(8000, 'm');
    for (int i = 0; dev.db->mem_used() < static_cast<int>(size); ++i)
        add(dev, DB_AREA_SEMACODE, {static_cast<uint8_t>(i / 200), static_cast<uint8_t>(i % 200)}, msg);
    return bytes_of(dev.db->AreaBytes(DB_AREA_SEMACODE));
}

}  // namespace

TEST(VocabPaths, NamesCarryTheSetAndTheAreaDigit) {
    DeviceOnDisk d;
    VocabFiles& f = *d.dev->files;
    // Area files take the area digit in place of X, but IR has no digit. All paths use
    // backslashes.
    EXPECT_EQ(f.area_file("SEMACODE.X", 3), "VOC\\SEMACODE.3");
    EXPECT_EQ(f.area_file("IR", 3), "VOC\\IR");
    EXPECT_EQ(f.area_file("DASEARCH.X", 6), "VOC\\DASEARCH.6");
    ASSERT_TRUE(f.DbSelectSet("DEFAULT"));
    EXPECT_EQ(f.area_file("PAGE.X", 1), "VOC\\DEFAULT\\PAGE.1");
    EXPECT_EQ(f.DbFilePath("SETTINGS.X"), "VOC\\DEFAULT\\SETTINGS.X");
    ASSERT_TRUE(f.DbSelectSet(""));
    EXPECT_EQ(f.DbFilePath("KEYS.X"), "VOC\\KEYS.X");
    EXPECT_TRUE(d.host.checks.empty());

    // An 18-character set name is the longest; longer ones and names that would
    // leave VOC\ are refused, and no set stays selected.
    EXPECT_TRUE(f.DbSelectSet(std::string(18, 'S')));
    // 4 for "VOC\" + 18 for the set name + 1 separator + 10 for "SEMACODE.X" = 33 characters.
    EXPECT_EQ(f.DbFilePath("SEMACODE.X").size(), 4u + 18 + 1 + 10);
    EXPECT_FALSE(f.DbSelectSet(std::string(19, 'S')));
    // The over-long name raises an internal check, while the bad names below are each reported in
    // a box.
    EXPECT_EQ(d.host.checks.size(), 1u);
    EXPECT_EQ(f.selected_set(), "");
    for (const char* bad : {"..", "a\\b", "a/b"}) {
        f.DbSelectSet("DEFAULT");
        EXPECT_FALSE(f.DbSelectSet(bad)) << bad;
        EXPECT_EQ(f.selected_set(), "");
    }
    EXPECT_EQ(d.host.boxes.size(), 3u);
    // A path over 48 characters is refused.
    EXPECT_EQ(f.DbFilePath(std::string(45, 'A')), "");
    EXPECT_EQ(d.host.checks.size(), 2u);
}

TEST(AreaFiles, RoundTripByteForByte) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    dev.globals.Area.Set(2);
    fill_vocabulary(dev);
    const int areas[] = {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_IR, DB_AREA_PAGE, DB_AREA_ACT};
    // Area 2 is current, so each file name carries the digit 2, except IR.
    const char* files[] = {"VOC/SEMACODE.2", "VOC/SPELL.2", "VOC/IR", "VOC/PAGE.2", "VOC/ACT.2"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(dev.files->DbSaveArea(areas[i]));
        Bytes want = area_file_of(dev, areas[i]);
        EXPECT_GT(want.size(), 100u);
        EXPECT_EQ(slurp(d.at(files[i])), std::string(want.begin(), want.end())) << files[i];
    }
    DeviceOnDisk e;
    Device& dev2 = *e.dev;
    for (int i = 0; i < 5; ++i) spit(e.at(files[i]), slurp(d.at(files[i])));
    // Every flag is set before loading, so the check below shows that a load clears them.
    dev2.db->dirty.mark_all();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dev2.files->DbLoadArea(areas[i], 2), 1);
        EXPECT_EQ(bytes_of(dev2.db->AreaBytes(areas[i])), bytes_of(dev.db->AreaBytes(areas[i])));
    }
    EXPECT_FALSE(dev2.db->dirty.semacode || dev2.db->dirty.spell || dev2.db->dirty.ir || dev2.db->dirty.page ||
                 dev2.db->dirty.act);
    // For i = 0 the key is {10} and i % 4 is 0, so the message keeps its trailing space. The
    // expected text also shows DB_AREA_PAGE's value, 5.
    EXPECT_EQ(get(dev2, DB_AREA_PAGE, {10}), "message 5/0 \xA4\x2B");
    EXPECT_EQ(dev2.db->mem_used(), dev.db->mem_used());
    EXPECT_TRUE(dev2.db->DbCheck());
    EXPECT_TRUE(e.host.boxes.empty());
    EXPECT_TRUE(e.host.checks.empty());
}

TEST(AreaFiles, EmptyAndMissingFiles) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    // An empty area is a one-byte file; loading it leaves the area empty.
    ASSERT_TRUE(dev.files->DbSaveArea(DB_AREA_SPELL));
    EXPECT_EQ(slurp(d.at("VOC/SPELL.1")), "\xFF");
    // The spell flag is set before the load and is checked again after the next load.
    dev.db->dirty.spell = true;
    EXPECT_EQ(dev.files->DbLoadArea(DB_AREA_SPELL, 1), 0);
    EXPECT_EQ(dev.db->DbAreaSize(DB_AREA_SPELL), 6);
    // A missing file leaves the area empty and its dirty flag as it was.
    EXPECT_EQ(dev.files->DbLoadArea(DB_AREA_ACT, 4), 0);
    EXPECT_TRUE(dev.db->dirty.spell);
    // Loading into an area that is not empty is refused by the internal check.
    add(dev, DB_AREA_PAGE, {1, 2, 3}, "x");
    spit(d.at("VOC/PAGE.1"), "\xFF");
    EXPECT_LT(dev.files->DbLoadArea(DB_AREA_PAGE, 1), 0);
    ASSERT_EQ(d.host.checks.size(), 1u);
    EXPECT_NE(d.host.checks[0].find("ActAreaStart - PageAreaStart == sizeof(MainLinkSTRUCT)"), std::string::npos);
    EXPECT_EQ(get(dev, DB_AREA_PAGE, {1, 2, 3}), "x");
}

TEST(AreaFiles, BadFilesAreKeptAsideAndNeverOverwritten) {
    // A valid Semacode dump to damage.
    Bytes good;
    {
        DeviceOnDisk s;
        fill_vocabulary(*s.dev);
        good = area_file_of(*s.dev, DB_AREA_SEMACODE);
    }
    Bytes wrong_length = good;
    // good[0] is the 0xFF byte, so the head's length starts at index 3. Flipping bit 0 there
    // changes the length by 256.
    wrong_length[3] ^= 0x01;  // first chain head's length
    Bytes bad_size = good;
    // The first record starts at 1 + 6, just after the head; its low size byte grows by one.
    bad_size[1 + 6] += 1;  // first record's size word
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"cut by one byte", Bytes(good.begin(), good.end() - 1)},
        {"chain length", wrong_length},
        {"record size", bad_size},
        {"junk", Bytes(5000, 0x80)},
        {"over the image size", Bytes(DB_MAX_MEM + 2, 0x41)},
    };
    // Each case runs on a fresh device. The load fails, the area stays empty and sound, and one
    // box names both the file and its .bad copy.
    for (const Case& c : cases) {
        DeviceOnDisk d;
        Device& dev = *d.dev;
        spit(d.at("VOC/SEMACODE.1"), std::string(c.file.begin(), c.file.end()));
        EXPECT_LT(dev.files->DbLoadArea(DB_AREA_SEMACODE, 1), 0) << c.what;
        EXPECT_EQ(dev.db->DbAreaSize(DB_AREA_SEMACODE), 6) << c.what;
        EXPECT_TRUE(dev.db->DbCheck()) << c.what;
        ASSERT_EQ(d.host.boxes.size(), 1u) << c.what;
        EXPECT_NE(d.host.boxes[0].find("VOC\\SEMACODE.1"), std::string::npos) << d.host.boxes[0];
        EXPECT_NE(d.host.boxes[0].find("SEMACODE.1.bad"), std::string::npos) << d.host.boxes[0];
        EXPECT_TRUE(d.host.checks.empty()) << c.what;
        // The user's bytes are kept; the next save writes the new file beside them.
        EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1.bad")), std::string(c.file.begin(), c.file.end())) << c.what;
        ASSERT_TRUE(dev.files->DbSaveAll(true, false));
        // The save writes the empty area as a fresh file and leaves the .bad copy untouched.
        EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1")), "\xFF");
        EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1.bad")).size(), c.file.size());
    }

    // A second refused file does not replace the first one kept aside.
    DeviceOnDisk d;
    spit(d.at("VOC/SEMACODE.1"), "\xFF\x80\x01\x99");
    spit(d.at("VOC/SEMACODE.1.bad"), "older");
    EXPECT_LT(d.dev->files->DbLoadArea(DB_AREA_SEMACODE, 1), 0);
    EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1.bad")), "older");
    // Since a .bad file already exists, the new refused file goes to .bad1.
    EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1.bad1")), "\xFF\x80\x01\x99");

    // A stock set's file is never written by a save, so it stays where it is.
    spit(d.at("VOC/Core/PAGE.1"), "\xFF\x80\x01\x99");
    ASSERT_TRUE(d.dev->files->DbSelectSet("Core"));
    EXPECT_LT(d.dev->files->DbLoadArea(DB_AREA_PAGE, 1), 0);
    d.dev->files->DbSelectSet("");
    EXPECT_EQ(slurp(d.at("VOC/Core/PAGE.1")), "\xFF\x80\x01\x99");
    EXPECT_FALSE(fs::exists(d.at("VOC/Core/PAGE.1.bad")));
    ASSERT_EQ(d.host.boxes.size(), 2u);
    EXPECT_NE(d.host.boxes[1].find("VOC\\Core\\PAGE.1 is damaged"), std::string::npos) << d.host.boxes[1];
}

TEST(AreaFiles, AFileTooLargeForTheRoomLeftIsRefused) {
    // About 600000 bytes each. One such file fits in the main image, but two do not.
    Bytes big = big_area_bytes(600000);
    std::string file = "\xFF" + std::string(big.begin(), big.end());
    DeviceOnDisk d;
    Device& dev = *d.dev;
    spit(d.at("VOC/SEMACODE.1"), file);
    spit(d.at("VOC/PAGE.1"), file);  // valid on its own, but both do not fit
    EXPECT_EQ(dev.files->DbLoadArea(DB_AREA_SEMACODE, 1), 1);
    const int used = dev.db->mem_used();
    // The second load returns DB_NOROOM and uses no memory. Its file is kept aside like a damaged
    // one.
    EXPECT_EQ(dev.files->DbLoadArea(DB_AREA_PAGE, 1), DB_NOROOM);
    EXPECT_EQ(dev.db->mem_used(), used);
    EXPECT_EQ(dev.db->DbAreaSize(DB_AREA_PAGE), 6);
    ASSERT_EQ(d.host.boxes.size(), 1u);
    EXPECT_NE(d.host.boxes[0].find("VOC\\PAGE.1 does not fit"), std::string::npos) << d.host.boxes[0];
    EXPECT_EQ(slurp(d.at("VOC/PAGE.1.bad")).size(), file.size());
    // The IR image is separate: the same file fits there.
    spit(d.at("VOC/IR"), file);
    // IR lives in its own image, so the same bytes still fit there.
    EXPECT_EQ(dev.files->DbLoadArea(DB_AREA_IR, 1), 1);
}

TEST(UserArea, SavedAndLoadedWhole) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    dev.globals.Area.Set(2);
    fill_vocabulary(dev);
    // Key (0, 0) answers to icon 17; position_of(17) is checked after reloading.
    dev.files->keys.key(0, 0).Icon.Set(17);
    dev.files->keys.key(4, 7).Label.Set("last key");
    dev.files->keys.key(2, 3).Contents.Set(reinterpret_cast<const unsigned char*>("\xA4\x2Bhello"));
    std::snprintf(dev.files->area_name, sizeof dev.files->area_name, "%s", "Classroom");
    dev.status.Volume.Set(4);
    dev.stored[2].Beeps.Set(0);
    dev.db->dirty.mark_all();
    ASSERT_TRUE(dev.files->DbSaveAll(false, false));
    EXPECT_FALSE(dev.db->dirty.any());
    // Besides the five area files, a full save writes keys, area name, settings, tutor and LT.INI.
    for (const char* f : {"SEMACODE.2", "SPELL.2", "PAGE.2", "ACT.2", "IR", "KEYS.2", "AREA.2", "SETTINGS.2",
                          "TUTOR.2", "LT.INI"})
        EXPECT_TRUE(fs::exists(d.at(std::string("VOC/") + f))) << f;
    EXPECT_EQ(slurp(d.at("VOC/AREA.2")), "Classroom");

    DeviceOnDisk e;
    Device& dev2 = *e.dev;
    fs::copy(d.at("VOC"), e.at("VOC"), fs::copy_options::recursive);
    // load_globals reads the current area, 2, from the copied LT.INI.
    dev2.settings->load_globals();
    EXPECT_EQ(dev2.globals.Area, 2);
    dev2.db->dirty.mark_all();
    // With true, the IR area is loaded as well; the later load with false leaves IR as it is.
    ASSERT_EQ(dev2.files->DbLoadUserArea("", true), 1);
    for (int a : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_IR, DB_AREA_PAGE, DB_AREA_ACT})
        EXPECT_EQ(bytes_of(dev2.db->AreaBytes(a)), bytes_of(dev.db->AreaBytes(a))) << a;
    EXPECT_EQ(dev2.files->keys.file_text(), dev.files->keys.file_text());
    EXPECT_EQ(dev2.files->keys.position_of(17), 0);
    EXPECT_STREQ(dev2.files->area_name, "Classroom");
    EXPECT_EQ(dev2.status.Volume, 4);
    EXPECT_EQ(dev2.stored[2].Beeps, 0);
    EXPECT_FALSE(dev2.db->dirty.semacode || dev2.db->dirty.page || dev2.db->dirty.keys || dev2.db->dirty.area_name);
    EXPECT_TRUE(e.host.boxes.empty());
    EXPECT_TRUE(e.host.checks.empty());

    // Saving again without changes rewrites only the settings (globals are clean).
    fs::remove(e.at("VOC/SEMACODE.2"));
    fs::remove(e.at("VOC/SETTINGS.2"));
    ASSERT_TRUE(dev2.files->DbSaveAll(false, false));
    EXPECT_FALSE(fs::exists(e.at("VOC/SEMACODE.2")));
    EXPECT_TRUE(fs::exists(e.at("VOC/SETTINGS.2")));

    // Switching to another area without IR keeps the shared IR area as it is.
    const Bytes ir = bytes_of(dev2.db->AreaBytes(DB_AREA_IR));
    // The areas are emptied and the tutor is reset before area 5 is loaded. Area 5 has only a
    // hand-written settings file, so its name falls back to "Area 5".
    for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) dev2.db->DbClearArea(a);
    dev2.tutor->ItInit();
    dev2.globals.Area.Set(5);
    spit(e.at("VOC/SETTINGS.5"), "[Settings]\r\nVolume=7\r\n");
    ASSERT_EQ(dev2.files->DbLoadUserArea("", false), 1);
    EXPECT_EQ(bytes_of(dev2.db->AreaBytes(DB_AREA_IR)), ir);
    EXPECT_EQ(dev2.db->DbAreaSize(DB_AREA_SEMACODE), 6);
    EXPECT_EQ(dev2.status.Volume, 7);
    EXPECT_STREQ(dev2.files->area_name, "Area 5");
}

TEST(UserArea, WithoutSettingsFileNothingIsLoaded) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    dev.globals.Area.Set(3);
    dev.status.Volume.Set(2);
    // Area 3 has no files at all, so nothing is loaded and the volume stays 2.
    EXPECT_EQ(dev.files->DbLoadUserArea("", true), 0);
    EXPECT_EQ(dev.status.Volume, 2);
    // An area with vocabulary files but no settings file keeps its vocabulary
    // under default settings, and the user is told.
    ASSERT_TRUE(dev.files->DbSaveAll(true, false));
    add(dev, DB_AREA_SEMACODE, {5, 6}, "kept");
    ASSERT_TRUE(dev.files->DbSaveAll(false, false));
    const std::string sema = slurp(d.at("VOC/SEMACODE.3"));
    fs::remove(d.at("VOC/SETTINGS.3"));
    dev.db->DbClearArea(DB_AREA_SEMACODE);
    EXPECT_EQ(dev.files->DbLoadUserArea("", false), 1);
    // Without the settings file the default volume 10 applies, and the next save writes the
    // settings but leaves SEMACODE.3 byte for byte.
    EXPECT_EQ(dev.status.Volume, 10);
    ASSERT_FALSE(d.host.boxes.empty());
    EXPECT_NE(d.host.boxes.back().find("VOC\\SETTINGS.3 is missing"), std::string::npos) << d.host.boxes.back();
    EXPECT_TRUE(dev.files->DbSaveAll(false, false));
    EXPECT_EQ(slurp(d.at("VOC/SEMACODE.3")), sema);
    EXPECT_TRUE(fs::exists(d.at("VOC/SETTINGS.3")));
    // Nor from a set: the set is deselected again.
    fs::create_directories(d.at("VOC/EMPTYSET"));
    // An empty set folder loads nothing and is deselected.
    EXPECT_EQ(dev.files->DbLoadUserArea("EMPTYSET", true), 0);
    EXPECT_EQ(dev.files->selected_set(), "");
}

TEST(UserArea, StockSetLoadsAsDigitOneAndInstallsItsSpeech) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    {
        DeviceOnDisk s;
        fill_vocabulary(*s.dev);
        s.dev->files->keys.key(1, 1).Icon.Set(40);
        ASSERT_TRUE(s.dev->files->DbSaveAll(true, false));
        fs::create_directories(d.at("VOC/Core"));
        // The stock set is a copy of a saved device's VOC files, except AREA.1 and LT.INI.
        for (const auto& e : fs::directory_iterator(s.at("VOC")))
            if (e.path().filename() != "AREA.1" && e.path().filename() != "LT.INI")
                fs::copy(e.path(), d.at("VOC/Core") / e.path().filename());
        // The catalog gives byte counts into WAVS.MAP: "abcde" splits into "abc" and "de".
        spit(d.at("VOC/Core/Rsp/catalog.txt"), "A0101.WAV\t3\nB0202.WAV\t2\n");
        spit(d.at("VOC/Core/Rsp/WAVS.MAP"), "abcde");
        Bytes sem = bytes_of(s.dev->db->AreaBytes(DB_AREA_SEMACODE));
        dev.globals.Area.Set(4);
        // The set name "core" finds the Core folder, and the set's digit-1 files fill area 4.
        ASSERT_EQ(dev.files->DbLoadUserArea("core", false), 1);
        EXPECT_EQ(bytes_of(dev.db->AreaBytes(DB_AREA_SEMACODE)), sem);
    }
    EXPECT_EQ(dev.db->DbAreaSize(DB_AREA_IR), 6);  // not asked for
    // Positions are row * 16 + column, so key (1, 1) is 0x11.
    EXPECT_EQ(dev.files->keys.position_of(40), 0x11);
    EXPECT_STREQ(dev.files->area_name, "Area 4");
    EXPECT_EQ(dev.files->selected_set(), "");
    EXPECT_EQ(slurp(d.at("RSP/4/A0101.WAV")), "abc");
    EXPECT_EQ(slurp(d.at("RSP/4/B0202.WAV")), "de");
    EXPECT_FALSE(fs::exists(d.at("RSP/1")));
    EXPECT_TRUE(d.host.boxes.empty());
}

TEST(SaveAll, CorruptImageBlocksAreaFilesButNotSettings) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    std::vector<std::string> notices;
    dev.files->seams.show_notice = [&](const char* t) { notices.push_back(t); };
    fill_vocabulary(dev);
    // The second argument true shows the saving notice, and only while something is dirty.
    ASSERT_TRUE(dev.files->DbSaveAll(false, true));
    EXPECT_EQ(notices.size(), 1u);  // dirty: the saving notice was shown
    ASSERT_TRUE(dev.files->DbSaveAll(false, true));
    EXPECT_EQ(notices.size(), 1u);  // nothing dirty: no notice

    add(dev, DB_AREA_SEMACODE, {99}, "new");
    const std::string before = slurp(d.at("VOC/SEMACODE.1"));
    ChainImage& img = dev.db->main_image();
    // PageAreaStart() + 2 is the lowest length byte of the first page chain head; the XOR changes
    // that length by 16.
    img.data()[dev.db->PageAreaStart() + 2] ^= 0x10;  // the first page chain's length
    dev.status.Volume.Set(3);
    fs::remove(d.at("VOC/SETTINGS.1"));
    // The save fails and the Semacode file stays as before with its flag dirty, yet the settings
    // file is still written with Volume=3.
    EXPECT_FALSE(dev.files->DbSaveAll(true, true));
    EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1")), before);
    EXPECT_TRUE(dev.db->dirty.semacode);
    EXPECT_NE(slurp(d.at("VOC/SETTINGS.1")).find("Volume=3\r\n"), std::string::npos);
}

TEST(SaveAll, AFailedWriteKeepsTheOldFile) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    add(dev, DB_AREA_PAGE, {1, 2, 3}, "one");
    ASSERT_TRUE(dev.files->DbSaveAll(true, false));
    const std::string before = slurp(d.at("VOC/PAGE.1"));
    add(dev, DB_AREA_PAGE, {1, 2, 4}, "two");
    add(dev, DB_AREA_SEMACODE, {1, 2, 4}, "two");
    const std::string sema = slurp(d.at("VOC/SEMACODE.1"));
    // Only writes to PAGE.1 fail, with ENOSPC.
    dev.paths.fail_write = [](const fs::path& p) { return p.filename() == "PAGE.1" ? ENOSPC : 0; };
    EXPECT_FALSE(dev.files->DbSaveAll(false, false));
    // Nothing of that save reached the disk, not even the file that could be
    // written; the user is told which file and why, with no internal check.
    EXPECT_EQ(slurp(d.at("VOC/PAGE.1")), before);
    EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1")), sema);
    EXPECT_TRUE(dev.db->dirty.page);
    EXPECT_TRUE(dev.db->dirty.semacode);
    EXPECT_TRUE(d.host.checks.empty());
    ASSERT_EQ(d.host.boxes.size(), 1u);
    // The box names the file and the system's text for the error.
    EXPECT_NE(d.host.boxes[0].find("VOC\\PAGE.1 (No space left on device)"), std::string::npos) << d.host.boxes[0];
    dev.paths.fail_write = nullptr;
    EXPECT_TRUE(dev.files->DbSaveAll(false, false));
    EXPECT_FALSE(dev.db->dirty.page);
}

TEST(KeysFile, RoundTripAndCodeMap) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    KeyLayout& keys = dev.files->keys;
    std::vector<unsigned char> contents(240);
    // 240 content bytes holding 1..240.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<unsigned char>(1 + i);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 8; ++c) {
            CKey& k = keys.key(r, c);
            // Icon codes are r * 16 + c + 1, so icon 0x28 = 40 is row 2, column 7, at position
            // 0x27.
            k.Icon.Set(r * 16 + c + 1);
            k.Color.Set(0xFFFFFF - r);
            k.Transparent.Set(c & 1);
            k.Hidden.Set(r & 1);
            k.Label.Set(std::string(32, static_cast<char>('A' + c)).c_str());
            k.IconFile.Set("FILE0001");
            k.IconName.Set("NAME0001");
            k.Contents.Set(contents.data(), contents.size());
        }
    // 200 replaces key (4, 7)'s icon 72.
    keys.key(4, 7).Icon.Set(200);  // answers to no code below 128
    dev.globals.Area.Set(3);
    ASSERT_TRUE(dev.files->DbSaveKeys());
    const std::string text = slurp(d.at("VOC/KEYS.3"));
    EXPECT_TRUE(text.starts_with("[Row1,Col1]\r\nIcon=1\r\nColor=16777215\r\nTransparent=0\r\nHidden=0\r\nLabel=AAAA"));
    EXPECT_NE(text.find("\r\n[Row5,Col8]\r\nIcon=200\r\n"), std::string::npos);
    // Contents are written as hex, two digits per byte.
    EXPECT_NE(text.find("\r\nContents=0102030405"), std::string::npos);

    DeviceOnDisk e;
    spit(e.at("VOC/KEYS.3"), text);
    KeyLayout& keys2 = e.dev->files->keys;
    ASSERT_TRUE(e.dev->files->DbLoadKeys(3));
    EXPECT_EQ(keys2.file_text(), text);
    EXPECT_EQ(keys2.position_of(1), 0x00);
    EXPECT_EQ(keys2.position_of(0x28), 0x27);
    // No key carries icon 0, so there is no position for it.
    EXPECT_EQ(keys2.position_of(0), KeyLayout::kNoPosition);
    EXPECT_EQ(keys2.key(2, 2).Contents.length(), 240u);
}

TEST(KeysFile, ReadingEdgeCases) {
    const std::string row1col1 = "[Row1,Col1]\r\n";
    struct Case {
        const char* what;
        std::string text;
        int rows, cols;
        bool ok;
        int icon00;
        std::string label00;
        int map_of_5;
    } cases[] = {
        {"properties in any order, others defaulted", row1col1 + "Label=Hi\r\nIcon=5\r\n[Row1,Col2]\r\n", 1, 2, true,
         5, "Hi", 0x00},
        {"sections in any order", "[Row1,Col2]\r\nIcon=5\r\n" + row1col1 + "Icon=9\r\n", 1, 2, true, 9, "", 0x01},
        {"property of the next key not taken", row1col1 + "[Row1,Col2]\r\nIcon=5\r\n", 1, 2, true, 255, "", 0x01},
        {"label over 32 characters ignored", row1col1 + "Label=" + std::string(33, 'x') + "\r\n", 1, 1, true, 255, "",
         0xFF},
        {"bare line feeds", "[Row1,Col1]\nIcon=5\nLabel=Hi\n", 1, 1, true, 5, "Hi", 0x00},
        {"a missing section keeps the keys that were read", row1col1 + "Icon=5\r\nLabel=Hi\r\n", 1, 2, false, 5, "Hi", 0x00},
        {"section header must stand alone", "[Row1,Col1] \r\nIcon=5\r\n", 1, 1, false, 255, "", 0xFF},
        {"empty file", "", 1, 1, false, 255, "", 0xFF},
    };
    // Each case reads text into a layout of rows × cols. 255 is the icon of a key that was not
    // read, and 0xFF as map_of_5 means that no key answers to icon 5.
    for (const Case& c : cases) {
        KeyLayout k;
        k.set_size(c.rows, c.cols);
        SettingsReader r(c.text);
        EXPECT_EQ(k.read_text(r), c.ok) << c.what;
        EXPECT_EQ(k.key(0, 0).Icon.value, c.icon00) << c.what;
        EXPECT_EQ(std::string(k.key(0, 0).Label.c_str()), c.label00) << c.what;
        EXPECT_EQ(k.position_of(5), c.map_of_5) << c.what;
    }
    // A missing file resets every key.
    DeviceOnDisk d;
    d.dev->files->keys.key(0, 0).Icon.Set(3);
    // With no keys file the load fails, and key (0, 0) goes back to icon 255.
    EXPECT_FALSE(d.dev->files->DbLoadKeys(1));
    EXPECT_EQ(d.dev->files->keys.key(0, 0).Icon.value, 255);
}

TEST(AreaName, KeepsAtMost25Bytes) {
    DeviceOnDisk d;
    VocabFiles& f = *d.dev->files;
    char name[VocabFiles::AREA_NAME_LEN + 1];
    struct Case {
        std::string saved;
        std::string file;
        std::string loaded;
    } cases[] = {
        {std::string(30, 'n'), std::string(25, 'n'), std::string(25, 'n')},
        {std::string(25, 'q'), std::string(25, 'q'), std::string(25, 'q')},
        {"Home", "Home", "Home"},
        {"", "", ""},
    };
    // Saving keeps the first 25 bytes, and loading the file gives the same name back.
    for (const Case& c : cases) {
        ASSERT_TRUE(f.DbSaveAreaName(2, c.saved.c_str()));
        EXPECT_EQ(slurp(d.at("VOC/AREA.2")), c.file);
        EXPECT_EQ(f.DbLoadAreaName(2, name), 1);
        EXPECT_EQ(std::string(name), c.loaded);
    }
    // Hand-made files: a line end or anything past 25 bytes is not part of the name.
    spit(d.at("VOC/AREA.4"), "School\r\n");
    EXPECT_EQ(f.DbLoadAreaName(4, name), 1);
    EXPECT_STREQ(name, "School");
    spit(d.at("VOC/AREA.4"), std::string(40, 'z'));
    EXPECT_EQ(f.DbLoadAreaName(4, name), 1);
    EXPECT_EQ(std::string(name), std::string(25, 'z'));
    // With no file for area 5 the load returns 0 and an empty name.
    EXPECT_EQ(f.DbLoadAreaName(5, name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(f.default_area_name(3), "Area 3");
    EXPECT_TRUE(d.host.checks.empty());
}

TEST(SpeechCatalog, UnpacksGoodEntriesAndRefusesBadOnes) {
    const std::string data = "0123456789";
    struct Case {
        const char* what;
        std::string catalog;
        std::vector<std::pair<std::string, std::string>> files;  // written, with their bytes
        bool message;
        const char* reason = "";  // the first refusal the message gives (line breaks as blanks)
    } cases[] = {
        {"plain", "A.WAV\t3\nB.WAV\t0\nC.WAV\t7\n", {{"A.WAV", "012"}, {"B.WAV", ""}, {"C.WAV", "3456789"}}, false},
        {"last line without its line feed", "A.WAV\t3\nB.WAV\t2", {{"A.WAV", "012"}}, false},
        {"CR LF lines", "A.WAV\t3\r\nB.WAV\t2\r\n", {{"A.WAV", "012"}, {"B.WAV", "34"}}, false},
        {"count past the end", "A.WAV\t3\nB.WAV\t8\nC.WAV\t1\n", {{"A.WAV", "012"}}, true,
         ": line 2: the byte count runs past the end of WAVS.MAP"},
        {"path in the name", "..\\X.WAV\t2\nsub/Y.WAV\t2\n..\t1\nA.WAV\t3\n", {{"A.WAV", "567"}}, true,
         "3 of the entries of VOC\\SET\\RSP\\catalog.txt could not be installed: line 1: \"..\\X.WAV\" is not a plain file name"},
        {"missing TAB", "A.WAV\t3\nB.WAV 2\nC.WAV\t1\n", {{"A.WAV", "012"}}, true, ": line 2: no TAB after the name"},
        {"count not a number", "A.WAV\t-3\nC.WAV\t1\n", {}, true, ": line 1: the byte count is not a number"},
        {"empty lines skipped", "\nA.WAV\t3\n\n", {{"A.WAV", "012"}}, false},
    };
    for (const Case& c : cases) {
        DeviceOnDisk d;
        spit(d.at("VOC/SET/RSP/catalog.txt"), c.catalog);
        spit(d.at("VOC/SET/RSP/WAVS.MAP"), data);
        VocabFiles& f = *d.dev->files;
        f.progress_begin(f.install_units("SET"));
        // The return value counts the installed files.
        EXPECT_EQ(f.install_set_speech("SET", 2), static_cast<int>(c.files.size())) << c.what;
        std::vector<std::string> names;
        if (fs::exists(d.at("RSP/2")))
            for (const auto& e : fs::directory_iterator(d.at("RSP/2"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> want;
        for (const auto& [name, bytes] : c.files) {
            want.push_back(name);
            EXPECT_EQ(slurp(d.at("RSP/2/" + name)), bytes) << c.what << " " << name;
        }
        EXPECT_EQ(names, want) << c.what;
        EXPECT_EQ(d.host.boxes.size(), c.message ? 1u : 0u) << c.what;
        if (c.message && !d.host.boxes.empty()) {
            EXPECT_NE(d.host.boxes[0].find("VOC\\SET\\RSP\\catalog.txt"), std::string::npos);
            EXPECT_NE(d.host.boxes[0].find(c.reason), std::string::npos) << c.what << ": " << d.host.boxes[0];
        }
        // Nothing was written outside RSP\2\.
        for (const auto& e : fs::recursive_directory_iterator(d.home.path)) {
            std::string rel = fs::relative(e.path(), d.home.path).string();
            EXPECT_TRUE(rel.starts_with("VOC") || rel.starts_with("RSP/2") || rel == "RSP") << rel;
        }
        // progress_end is never called here, and the percentage stays at most 99.
        EXPECT_LE(f.progress.percent(), 99);
        EXPECT_TRUE(d.host.checks.empty()) << c.what;
    }
    // The message follows the device's language.
    DeviceOnDisk d;
    d.dev->texts->set_language(LANG_SPANISH);
    spit(d.at("VOC/SET/RSP/catalog.txt"), "A.WAV\t3\nB.WAV\t8\n");
    spit(d.at("VOC/SET/RSP/WAVS.MAP"), data);
    EXPECT_EQ(d.dev->files->install_set_speech("SET", 2), 1);
    ASSERT_EQ(d.host.boxes.size(), 1u);
    // The box text is in code page 1252 and is converted to UTF-8 before comparing it with the
    // Spanish text.
    EXPECT_NE(cp1252_to_utf8(d.host.boxes[0])
                  .find("No se pudieron instalar 1 de las entradas de VOC\\SET\\RSP\\catalog.txt: "
                        "línea 2: el número de bytes pasa del final de WAVS.MAP"),
              std::string::npos)
        << cp1252_to_utf8(d.host.boxes[0]);
}

TEST(SpeechCatalog, ProgressAndLooseFiles) {
    DeviceOnDisk d;
    VocabFiles& f = *d.dev->files;
    spit(d.at("VOC/CAT/RSP/catalog.txt"), "A.WAV\t1\nB.WAV\t1\n");
    spit(d.at("VOC/CAT/RSP/WAVS.MAP"), "ab");
    spit(d.at("VOC/LOOSE/RSP/X.WAV"), "xx");
    spit(d.at("VOC/LOOSE/RSP/Y.WAV"), "yyy");
    spit(d.at("RSP/3/OLD1.WAV"), "o");
    spit(d.at("RSP/3/OLD2.WAV"), "o");
    spit(d.at("RSP/3/Y.WAV"), "old");
    fs::permissions(d.at("RSP/3/Y.WAV"), fs::perms::owner_read);
    // Both sets count 20 install units, and the three files in RSP\3 count one unit each.
    EXPECT_EQ(f.install_units("CAT"), 20);
    EXPECT_EQ(f.install_units("LOOSE"), 20);
    EXPECT_EQ(f.clear_units(3), 3);

    std::vector<int> shown;
    f.seams.show_progress = [&](int p) { shown.push_back(p); };
    f.progress_begin(f.install_units("LOOSE") + f.clear_units(3));
    EXPECT_EQ(f.delete_area_recordings(3), 3);
    EXPECT_EQ(f.install_set_speech("LOOSE", 3), 2);
    f.progress_end();
    // Out of 23 units, the three deletions give 1, 2 and 3 units, which truncate to 4, 8 and 13
    // percent; 13 units give 56, and 99 is the last value shown.
    EXPECT_EQ(shown, (std::vector<int>{0, 4, 8, 13, 56, 99}));
    EXPECT_EQ(slurp(d.at("RSP/3/X.WAV")), "xx");
    // The read-only Y.WAV is still replaced with the loose file's bytes.
    EXPECT_EQ(slurp(d.at("RSP/3/Y.WAV")), "yyy");
    EXPECT_FALSE(fs::exists(d.at("RSP/3/OLD1.WAV")));

    // Without WAVS.MAP the user is told and nothing is installed.
    fs::remove(d.at("VOC/CAT/RSP/WAVS.MAP"));
    // With the catalog but no WAVS.MAP, nothing is installed and a box names WAVS.MAP.
    EXPECT_EQ(f.install_set_speech("CAT", 4), 0);
    ASSERT_EQ(d.host.boxes.size(), 1u);
    EXPECT_NE(d.host.boxes[0].find("WAVS.MAP"), std::string::npos);
}

TEST(Erase, CurrentAreaOrAllAreas) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    int page_resets = 0, toolbox_reloads = 0, icon_resets = 0;
    dev.files->seams.reset_pages = [&] { ++page_resets; };
    dev.files->seams.reload_toolbox = [&] { ++toolbox_reloads; };
    dev.files->seams.reset_icon_library = [&] { ++icon_resets; };
    dev.globals.Area.Set(2);
    fill_vocabulary(dev);
    add(dev, DB_AREA_TOOLS, {0x40, 3, 0}, "toolbox");
    dev.files->keys.key(0, 0).Icon.Set(5);
    spit(d.at("VOC/DASEARCH.2"), "\xFF");
    spit(d.at("RSP/2/M0102.WAV"), "r");
    spit(d.at("RSP/5/M0102.WAV"), "r");
    const Bytes ir = bytes_of(dev.db->AreaBytes(DB_AREA_IR));
    dev.db->dirty = DbDirtyFlags{};

    // Erasing the current area empties the four area-bound parts but keeps IR and the toolbox. It
    // resets the keys, deletes DASEARCH.2 and area 2's recordings, and marks the emptied parts
    // dirty.
    dev.files->DbEraseVocabulary(false);
    for (int a : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT}) EXPECT_EQ(dev.db->DbAreaSize(a), 6);
    EXPECT_EQ(bytes_of(dev.db->AreaBytes(DB_AREA_IR)), ir);
    EXPECT_EQ(get(dev, DB_AREA_TOOLS, {0x40, 3, 0}), "toolbox");
    EXPECT_EQ(dev.files->keys.key(0, 0).Icon.value, 255);
    EXPECT_FALSE(fs::exists(d.at("VOC/DASEARCH.2")));
    EXPECT_FALSE(fs::exists(d.at("RSP/2/M0102.WAV")));
    EXPECT_TRUE(fs::exists(d.at("RSP/5/M0102.WAV")));
    EXPECT_TRUE(dev.db->dirty.semacode && dev.db->dirty.keys && dev.db->dirty.area_name && dev.db->dirty.ir);
    EXPECT_EQ(page_resets, 1);
    EXPECT_EQ(toolbox_reloads, 0);

    fill_vocabulary(dev);
    // Erasing everything also reloads the toolbox and resets the icon library. It makes area 1
    // current and writes empty files with default names for areas 1 to 6.
    dev.files->DbEraseVocabulary(true);
    EXPECT_EQ(dev.db->mem_used(), 30 + (toolbox_reloads ? 0 : 0));
    EXPECT_EQ(toolbox_reloads, 1);
    // One page reset from the first erase plus six from this one.
    EXPECT_EQ(page_resets, 7);
    EXPECT_EQ(icon_resets, 1);
    EXPECT_EQ(dev.globals.Area, 1);
    EXPECT_FALSE(fs::exists(d.at("RSP/5/M0102.WAV")));
    for (int a = 1; a <= 6; ++a) {
        const std::string n = std::to_string(a);
        EXPECT_EQ(slurp(d.at("VOC/SEMACODE." + n)), "\xFF") << a;
        EXPECT_EQ(slurp(d.at("VOC/AREA." + n)), "Area " + n);
        EXPECT_TRUE(fs::exists(d.at("VOC/SETTINGS." + n)));
    }
    EXPECT_EQ(slurp(d.at("VOC/IR")), "\xFF");
    EXPECT_TRUE(d.host.checks.empty());
}

TEST(Autosave, SavesOnlyWhenDueAtASafePoint) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    ASSERT_TRUE(dev.seams.start_autosave);
    dev.seams.start_autosave();
    add(dev, DB_AREA_SEMACODE, {1, 2}, "x");
    // 60,000 units of 10 ms: 12,000 ticks of 5 units.
    for (int i = 0; i < 11999; ++i) dev.timers->tick();
    dev.files->DbSaveIfDue();
    EXPECT_FALSE(fs::exists(d.at("VOC/SEMACODE.1")));
    dev.timers->tick();
    EXPECT_TRUE(dev.files->autosave_due());
    dev.files->DbSaveIfDue();
    EXPECT_TRUE(fs::exists(d.at("VOC/SEMACODE.1")));
    EXPECT_FALSE(dev.db->dirty.semacode);
    // The save clears the due state, and the next period starts from zero.
    EXPECT_FALSE(dev.files->autosave_due());
    // The timer runs again for the next ten minutes.
    add(dev, DB_AREA_SEMACODE, {1, 3}, "y");
    // A full further period of 12000 ticks makes the next save due, and it writes the new record.
    for (int i = 0; i < 12000; ++i) dev.timers->tick();
    dev.files->DbSaveIfDue();
    EXPECT_FALSE(dev.db->dirty.semacode);
}

TEST(ShutdownSeam, SavesWhatChanged) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    add(dev, DB_AREA_ACT, {5, 6}, "activity");
    dev.save_all_for_exit();
    // Only the changed activity area and the settings are written at exit; the page file stays
    // absent.
    EXPECT_TRUE(fs::exists(d.at("VOC/ACT.1")));
    EXPECT_FALSE(fs::exists(d.at("VOC/PAGE.1")));
    EXPECT_TRUE(fs::exists(d.at("VOC/SETTINGS.1")));
}

TEST(DefaultIr, LoadsTheDefaultSetsIrAndMarksItDirty) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    {
        DeviceOnDisk s;
        add(*s.dev, DB_AREA_IR, {3, 4}, "ir code");
        ASSERT_TRUE(s.dev->files->DbSaveArea(DB_AREA_IR));
        spit(d.at("VOC/Default/IR"), slurp(s.at("VOC/IR")));
    }
    add(dev, DB_AREA_IR, {9}, "old");
    dev.files->DbLoadDefaultIr();
    // The Default set's IR replaces the area whole, so the old key {9} is gone.
    EXPECT_EQ(get(dev, DB_AREA_IR, {3, 4}), "ir code");
    EXPECT_EQ(get(dev, DB_AREA_IR, {9}), "");
    EXPECT_TRUE(dev.db->dirty.ir);
    EXPECT_EQ(dev.files->selected_set(), "");
}

TEST(KeysFile, RenamedReferencesReachTheKeys) {
    DeviceOnDisk d;
    Device& dev = *d.dev;
    const std::string ref = std::string("\xA4\x8C(Old)", 7);
    dev.files->keys.key(1, 2).Contents.Set(reinterpret_cast<const unsigned char*>(ref.c_str()));
    dev.files->keys.key(1, 3).Contents.Set(reinterpret_cast<const unsigned char*>("\xA4\x8B(Old)"));  // activity
    dev.db->dirty.keys = false;
    // Only contents with the page prefix 0xA4 0x8C are renamed; the activity prefix 0xA4 0x8B is
    // left alone.
    dev.db->RenamePageReferences("Old", "Newer");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev.files->keys.key(1, 2).Contents.bytes())),
              "\xA4\x8C(Newer)");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev.files->keys.key(1, 3).Contents.bytes())),
              "\xA4\x8B(Old)");
    EXPECT_TRUE(dev.db->dirty.keys);
}
