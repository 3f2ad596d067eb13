// Recording: formats by quality, the files written, the limits, the level
// meter, and what happens when nothing is captured.
#include "speech/record_file.h"
#include "speech/sound_header.h"
#include "speech_fixture.h"

using namespace lt;
using namespace lt::speechtest;

namespace {

// RecordingTest adds nothing to the fixture.
struct RecordingTest : SpeechTest {};

// header is the byte count before the data. For example A-law: 20 + 18 (fmt) + 12 (fact) + 8 (data
// header) = 58, and GSM: 20 + 20 + 12 + 8 = 60.
struct Expected {
    int quality_setting;
    uint16_t tag, fmt_size, align, bits;
    uint32_t rate, avg;
    size_t header;
};

}  // namespace

TEST_F(RecordingTest, QualityMinusOneFollowsTheSettingAndTheFileReadsBack) {
    const Expected cases[] = {
        {1, WAVE_FORMAT_ALAW, 18, 1, 8, 11025, 11025, 58},
        {0, WAVE_FORMAT_GSM610, 20, 65, 0, 8000, 1625, 60},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.quality_setting);
        audio().clear();
        dev->globals.RecordQuality.Set(e.quality_setting, 0);
        // 40 whole capture buffers in either quality.
        const uint64_t n = 40 * 320 * 512 / 64;  // 102400
        std::vector<int16_t> voice = sine(n, 12000);
        audio().set_microphone([&](uint64_t i) { return voice[i]; }, n);
        release_when_heard(n);
        ASSERT_EQ(sp->record(0, -1), 1);

        Bytes f = get_file("RSP\\E00.WAV");
        ASSERT_GT(f.size(), e.header);
        const uint32_t data = static_cast<uint32_t>(f.size() - e.header);
        // A-law stores 102400 bytes. GSM stores 102400 / 320 = 320 blocks × 65 = 20800 bytes.
        const uint32_t expect_data = e.tag == WAVE_FORMAT_ALAW ? n : n / 320 * 65;
        EXPECT_EQ(data, expect_data);
        // "RIFF", size of what follows, "WAVE", "fmt ", the block, "fact" with
        // the data length in bytes, "data".
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
        // The RIFF size counts everything after its first 8 bytes.
        EXPECT_EQ(get32(f, 4), f.size() - 8);
        EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(get32(f, 16), e.fmt_size);
        EXPECT_EQ(get16(f, 20), e.tag);
        EXPECT_EQ(get16(f, 22), 1);
        EXPECT_EQ(get32(f, 24), e.rate);
        EXPECT_EQ(get32(f, 28), e.avg);
        EXPECT_EQ(get16(f, 32), e.align);
        EXPECT_EQ(get16(f, 34), e.bits);
        if (e.tag == WAVE_FORMAT_ALAW) {
            // A-law's format block ends with a zero extra size. GSM's has 2 extra bytes holding
            // 320 samples per block.
            EXPECT_EQ(get16(f, 36), 0);
        } else {
            EXPECT_EQ(get16(f, 36), 2);
            EXPECT_EQ(get16(f, 38), 320);
        }
        // The fact chunk starts right after the format block, at 38 for A-law and 40 for GSM.
        const size_t fact = 20 + e.fmt_size;
        EXPECT_EQ(std::string(f.begin() + fact, f.begin() + fact + 4), "fact");
        EXPECT_EQ(get32(f, fact + 4), 4u);
        EXPECT_EQ(get32(f, fact + 8), data);
        EXPECT_EQ(std::string(f.begin() + fact + 12, f.begin() + fact + 16), "data");
        EXPECT_EQ(get32(f, fact + 16), data);

        // Another reader accepts it, and playing it gives back the voice.
        SF_INFO info{};
        // libsndfile must accept the file and decode all n samples at the format's rate.
        std::vector<int16_t> decoded = sndfile_decode(dev->paths.map("RSP\\E00.WAV"), &info);
        EXPECT_EQ(info.samplerate, static_cast<int>(e.rate));
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(decoded.size(), n);
        sp->test_message_play();
        ASSERT_TRUE(wait_idle());
        std::vector<int16_t> played = audio().samples();
        ASSERT_EQ(played.size(), n);
        if (e.tag == WAVE_FORMAT_ALAW) {
            // A-law error stays within 12000 / 16 + 64 = 814 of each input sample.
            for (size_t i = 0; i < n; ++i) ASSERT_NEAR(played[i], voice[i], 12000 / 16 + 64) << i;
        } else {
            // A coded voice keeps its loudness.
            double in = 0, out = 0;
            // The first 1000 samples are skipped, so the codec's start does not skew the mean
            // absolute level. The ratio must lie within 0.7 to 1.3.
            for (size_t i = 1000; i < n; ++i) in += std::abs(voice[i]), out += std::abs(played[i]);
            EXPECT_NEAR(out / in, 1.0, 0.3);
        }
    }
    // No temporary ".rec~" file remains after either recording.
    EXPECT_FALSE(fs::exists(dev->paths.map("RSP\\E00.WAV.rec~")));
}

TEST_F(RecordingTest, ReleasedAtOnceLeavesNoFile) {
    put_file("RSP\\E03.WAV", pcm16_wave(ramp(100, 0)));  // an older take
    // A release of key 20 is queued before recording starts, so the recording ends at once.
    post_key(0x8000 | 20);
    EXPECT_EQ(sp->record(3, 1), 0);
    // The older E03 take is gone too, and the RSP directory is left empty.
    EXPECT_FALSE(exists("RSP\\E03.WAV"));
    EXPECT_TRUE(fs::is_empty(dev->paths.map("RSP")));
    EXPECT_EQ(host.outputs.back(), "message ");  // the meter window closed
}

TEST_F(RecordingTest, HoldingPastTheLimitStopsAtTheLimit) {
    // The default microphone gives silence for ever, at once.
    ASSERT_EQ(sp->record(1, 1), 1);
    SoundFormat f;
    {
        FileSource src;
        ASSERT_TRUE(src.open(dev->paths.map("RSP\\E01.WAV").c_str()));
        f = parse_sound_header(src);
    }
    ASSERT_EQ(f.kind, SoundKind::ALaw);
    // 10,000,000 bytes of 16-bit capture: 5,000,000 A-law bytes, stopping
    // when fewer than 100 captured bytes were left.
    EXPECT_LE(f.data_length, RECORD_LIMIT_HIGH / 2);
    EXPECT_GT(f.data_length, RECORD_LIMIT_HIGH / 2 - 50);
    // The file ends right after its data, with no trailing bytes.
    EXPECT_EQ(fs::file_size(dev->paths.map("RSP\\E01.WAV")), f.data_offset + f.data_length);
}

TEST_F(RecordingTest, LevelMeterShowsThePeak) {
    // Loud (16384: 10 of 20), then silence (0), then full scale (20), each a
    // quarter of a second on a clock running at twice the real rate.
    CaptureAudio clocked(2.0);
    host.audio_device = &clocked;
    // part is 5512 samples, a quarter second at 11025 Hz, and each part gets its own level.
    const uint64_t part = 11025 / 2;
    clocked.set_microphone(
        [&](uint64_t i) -> int16_t {
            if (i < part) return (i % 2) ? 16384 : -16384;
            if (i < 2 * part) return 0;
            return (i % 2) ? 32767 : -32768;
        },
        3 * part);
    release_when_heard(3 * part, &clocked);
    ASSERT_EQ(sp->record(0, 1), 1);
    host.audio_device = host.capture.get();
    std::vector<std::string> meters;
    for (const std::string& o : host.outputs)
        if (o.rfind("message ", 0) == 0 && (meters.empty() || meters.back() != o.substr(8))) meters.push_back(o.substr(8));
    // Peaks 16384 and 32767 show as 10 and 20 bars out of 20. Silence shows none, and the empty
    // text is the window closing.
    EXPECT_EQ(meters, (std::vector<std::string>{"--------------------", "||||||||||----------",
                                                "--------------------", "||||||||||||||||||||", ""}));
}

TEST_F(RecordingTest, NoInputDeviceRecordsNothing) {
    // The input cannot be opened, so record returns 0 and leaves neither the take nor its
    // temporary file.
    struct NoMicrophone : CaptureAudio {
        bool open_input(int, std::function<void()>) override { return false; }
    } none;
    host.audio_device = &none;
    EXPECT_EQ(sp->record(2, 0), 0);
    EXPECT_FALSE(exists("RSP\\E02.WAV"));
    EXPECT_FALSE(fs::exists(dev->paths.map("RSP\\E02.WAV.rec~")));
    host.audio_device = host.capture.get();
}

TEST_F(RecordingTest, RecordingStopsSpeechAndTheRepeatTimerFirst) {
    int repeat_stops = 0;
    bool highlight = true;
    std::vector<bool> highlight_calls;
    sp->links.stop_repeat = [&] { ++repeat_stops; };
    // key_highlight returns the previous state. The calls {false, true} show the highlight hidden
    // for the recording and then put back.
    sp->links.key_highlight = [&](bool show) {
        highlight_calls.push_back(show);
        bool was = highlight;
        highlight = show;
        return was;
    };
    put_file("RSP\\1\\M01.WAV", pcm16_wave(ramp(100000, 0)));
    audio().hold(true);
    speak1(1, 'M');
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PLAYING; }));
    post_key(0x8000 | 20);
    sp->record(0, 1);
    audio().hold(false);
    // Recording calls stop_repeat once and stops the playing item before capturing. The held item
    // never reaches the samples.
    EXPECT_EQ(repeat_stops, 1);
    EXPECT_EQ(sp->state(), SPEECH_IDLE);
    EXPECT_FALSE(sp->busy());
    EXPECT_TRUE(audio().samples().empty());
    EXPECT_EQ(highlight_calls, (std::vector<bool>{false, true}));
}

TEST(RecordWriter, WritesEveryByteInOrderAcrossBufferSwitches) {
    // The process id keeps the file name apart between parallel runs.
    fs::path p = fs::temp_directory_path() / ("lt-writer-" + std::to_string(::getpid()));
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // With 1000-byte buffers, 5000 chunks of 37 bytes (185000 bytes) force many buffer switches.
    RecordWriter w(1000);  // small buffers: many switches
    w.start(f);
    Bytes all;
    for (int i = 0; i < 5000; ++i) {
        uint8_t chunk[37];
        for (int k = 0; k < 37; ++k) chunk[k] = static_cast<uint8_t>(i * 31 + k);
        w.add(chunk, sizeof chunk);
        all.insert(all.end(), chunk, chunk + sizeof chunk);
    }
    // close must report success, and bytes_written must count every byte added.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(w.bytes_written(), all.size());
    // The test opened the FILE and closes it itself after the writer's close.
    std::fclose(f);
    std::ifstream in(p, std::ios::binary);
    Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, all);
    fs::remove(p);
}
