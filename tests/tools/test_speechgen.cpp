// The speech generator on a tiny stock set: which records get a recording and
// under which name, what they say, the recording format, and a catalog that
// the device's own unpack installs byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "speech/sound_header.h"
#include "speechgen.h"
#include "support/headless_device.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

void add(Device& dev, int area, std::vector<uint8_t> key, const std::string& msg, int flag) {
    ASSERT_EQ(dev.db->DbAdd(area, key.data(), int(key.size()), reinterpret_cast<const uint8_t*>(msg.data()),
                            int(msg.size()), "", "Label", flag, 0),
              DB_OK);
}

TEST(SpeechGen, SpeakableText) {
    struct Case {
        std::string msg, want;
    } cases[] = {
        {"hello ", "hello"},
        {"I\xA4\x05want", "I want"},                     // a function separates words
        {"go \xA5\x0A\x03 home", "go home"},             // three-byte code
        {"\xA6\x0B\x01\x02" "caf\xE9\r\nok", "caf\xC3\xA9 ok"},  // four-byte code; 1252 to UTF-8
        {"\xA4\x8B(Games)", ""},                         // a link to an activity says nothing
        {"  \xA4\x05 ", ""},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speechgen::speakable_text(reinterpret_cast<const unsigned char*>(c.msg.data()), c.msg.size()),
                  c.want)
            << c.msg;
}

TEST(SpeechGen, TinySetGivesOneRecordingPerFlaggedRecordThatUnpacksOnTheDevice) {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    add(dev, DB_AREA_SEMACODE, {0x01, 0x02}, "hello there ", 1);
    add(dev, DB_AREA_SEMACODE, {0x01, 0x02, 0x1F}, "hello there ", 1);  // same text as above
    add(dev, DB_AREA_SEMACODE, {0x03}, "not flagged ", 0);
    add(dev, DB_AREA_SEMACODE, {0x04}, "\xA4\x05", 1);  // flagged, no text
    add(dev, DB_AREA_ACT, {0x01, 0x00, 0x02, 0x07}, "let's play", 1);
    add(dev, DB_AREA_ACT, {0x40, 0x01, 0x00}, "Games", 1);  // an activity's header, not a key
    add(dev, DB_AREA_PAGE, {0x05, 0x01, 0x11}, "more please", 1);
    VocabFiles& f = *dev.files;
    ASSERT_TRUE(f.DbSelectSet("TINY"));
    for (int area : {DB_AREA_SEMACODE, DB_AREA_ACT, DB_AREA_PAGE}) ASSERT_TRUE(f.DbSaveArea(area));
    ASSERT_TRUE(dev.settings->save_user_file(dev.settings->user_file(1)));
    f.DbSelectSet("");

    // A fresh device reads the set back, as the generator does.
    HeadlessDevice gen(hd.home / "gen");
    fs::copy(hd.home / "VOC", gen.home / "VOC", fs::copy_options::recursive);
    ASSERT_TRUE(speechgen::load_set(*gen.dev, "TINY"));
    EXPECT_FALSE(speechgen::load_set(*gen.dev, "NOSUCH"));
    const speechgen::Collected c = speechgen::collect(*gen.dev);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& i : c.items) got.emplace_back(i.name, i.text);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"M0102.WAV", "hello there"},
        {"M01021F.WAV", "hello there"},
        {"A01000207.WAV", "let's play"},
        {"P050111.WAV", "more please"},
    };
    EXPECT_EQ(got, want);
    ASSERT_EQ(c.skipped.size(), 2u);
    EXPECT_NE(c.skipped[0].find("M04.WAV"), std::string::npos) << c.skipped[0];
    EXPECT_NE(c.skipped[1].find("area 6 key 400100"), std::string::npos) << c.skipped[1];

    // One real synthesis, in the device's high-quality recording format.
    speechgen::Synth synth;
    std::string error;
    ASSERT_TRUE(synth.open(140, error)) << error;
    std::vector<int16_t> samples;
    ASSERT_TRUE(synth.speak("hello there", samples));
    const std::vector<uint8_t> wav = speechgen::alaw_recording(samples, synth.rate());
    MemorySource src(wav.data(), wav.size());
    const SoundFormat fmt = parse_sound_header(src);
    EXPECT_EQ(fmt.tag, 6);
    EXPECT_EQ(fmt.channels, 1);
    EXPECT_EQ(fmt.rate, 11025u);
    EXPECT_EQ(fmt.bits, 8);
    const uint64_t want_len = synth.rate() == 22050 ? (samples.size() + 1) / 2 : samples.size();
    EXPECT_EQ(fmt.data_length, want_len);
    EXPECT_EQ(fmt.data_offset + fmt.data_length, wav.size());
    EXPECT_GT(fmt.data_length, 11025u / 4);  // a quarter of a second at least

    // Packed, then installed by the device's own catalog unpack.
    std::vector<speechgen::Packed> packed = {{"M0102.WAV", wav}, {"P050111.WAV", {1, 2, 3}}, {"A01.WAV", {}}};
    const fs::path rsp = hd.home / "VOC" / "TINY" / "RSP";
    ASSERT_TRUE(speechgen::write_catalog(rsp, packed, error)) << error;
    std::string catalog;
    ASSERT_TRUE(read_file(rsp / "catalog.txt", catalog));
    EXPECT_EQ(catalog, "M0102.WAV\t" + std::to_string(wav.size()) + "\nP050111.WAV\t3\nA01.WAV\t0\n");
    EXPECT_EQ(fs::file_size(rsp / "WAVS.MAP"), wav.size() + 3);
    EXPECT_EQ(f.unpack_catalog("VOC\\TINY\\RSP\\", 2), 3);
    for (const auto& p : packed) {
        std::string bytes;
        ASSERT_TRUE(read_file(hd.home / "RSP" / "2" / p.name, bytes)) << p.name;
        EXPECT_EQ(bytes, std::string(p.bytes.begin(), p.bytes.end())) << p.name;
    }

    // A name that would leave RSP\<digit>\ is refused, nothing written.
    for (const char* bad : {"..\\X.WAV", "a/b.WAV", "", "TAB\tX.WAV"}) {
        error.clear();
        EXPECT_FALSE(speechgen::write_catalog(rsp / "bad", {{bad, {1}}}, error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(rsp / "bad" / "catalog.txt"));
    }
}

}  // namespace
}  // namespace lt::test
