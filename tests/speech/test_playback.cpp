// What reaches the sound device when requests are played: formats, clip
// chains, bad files, states and timing.
#include "speech/sound_header.h"
#include "speech_fixture.h"

using namespace lt;
using namespace lt::speechtest;

namespace {

// PlaybackTest adds nothing to the fixture; it only groups the playback cases.
struct PlaybackTest : SpeechTest {};

// Joins sample vectors in the order given: the output expected from a chain of clips.
std::vector<int16_t> concat(std::initializer_list<const std::vector<int16_t>*> parts) {
    std::vector<int16_t> all;
    for (auto* p : parts) all.insert(all.end(), p->begin(), p->end());
    return all;
}

}  // namespace

TEST_F(PlaybackTest, ALawOfNBytesPlaysNSixteenBitSamples) {
    // Every A-law code, then a run long enough to take more than one step.
    Bytes data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
    // i * 7 wraps modulo 256 in the cast, so this run cycles through byte values again.
    for (int i = 0; i < 30000; ++i) data.push_back(static_cast<uint8_t>(i * 7));
    put_file("RSP\\1\\M05.WAV", wave(Fmt{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8}, data));
    EXPECT_EQ(speak1(5, 'M'), 1);
    ASSERT_TRUE(wait_idle());

    std::vector<int16_t> out = audio().samples();
    // Each A-law byte becomes one 16-bit sample, so the sample count must equal the byte count.
    ASSERT_EQ(out.size() * 2, data.size() * 2);  // N bytes in, 2N bytes out
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(out[i], alaw_reference(data[i])) << i;
    // A single opening at 8000 Hz mono: the A-law file is decoded, not reopened per step.
    ASSERT_EQ(audio().openings().size(), 1u);
    EXPECT_EQ(audio().openings()[0].rate, 8000);
    EXPECT_EQ(audio().openings()[0].channels, 1);
    EXPECT_EQ(sp->state(), SPEECH_DONE);
}

TEST_F(PlaybackTest, HeaderlessFilePlaysAsMono11025FromByteZero) {
    // 50001 samples are 100002 bytes, which spans more than two steps.
    std::vector<int16_t> s = ramp(50001, -3000);  // longer than one 44100-byte step
    Bytes raw = le_samples(s);
    // Playback must give back exactly s: the trailing lone byte is dropped, not padded into a
    // sample.
    raw.push_back(0x7F);  // an odd last byte is not half a sample
    put_file("RSP\\1\\P010203.WAV", raw);
    const uint8_t codes[] = {1, 2, 3};
    // Type P with codes 1, 2, 3 names P010203.WAV in the current area.
    sp->speak(codes, 3, 'P', 0);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(audio().samples(), s);
    ASSERT_EQ(audio().openings().size(), 1u);
    EXPECT_EQ(audio().openings()[0].rate, 11025);
    EXPECT_EQ(audio().openings()[0].channels, 1);
}

TEST_F(PlaybackTest, PcmFormatsReachTheDeviceAsSixteenBit) {
    // 8-bit unsigned stereo at 22050: each byte b becomes (b - 128) << 8.
    Bytes eight;
    for (int i = 0; i < 1000; ++i) eight.push_back(static_cast<uint8_t>(i));
    // The Fmt fields run tag, channels, rate, bytes per second, block align and bits. Tag 1 is
    // plain PCM.
    put_file("RSP\\1\\A01020304.WAV", wave(Fmt{1, 2, 22050, 44100, 2, 8}, eight));
    const uint8_t codes[] = {1, 2, 3, 4};
    sp->speak(codes, 4, 'A', 0);
    ASSERT_TRUE(wait_idle());
    std::vector<int16_t> out = audio().samples();
    // Stereo samples stay interleaved, so 1000 bytes give 1000 samples. For example, byte 0 gives
    // -32768 and byte 200 gives 72 × 256 = 18432.
    ASSERT_EQ(out.size(), eight.size());
    for (size_t i = 0; i < eight.size(); ++i) ASSERT_EQ(out[i], (eight[i] - 128) * 256);
    EXPECT_EQ(audio().openings()[0].rate, 22050);
    EXPECT_EQ(audio().openings()[0].channels, 2);
}

TEST_F(PlaybackTest, GsmFilePlaysWhatItsBlocksDecodeTo) {
    // A GSM 6.10 wave from an independent writer, longer than one step, so
    // every step must start on a block boundary to decode cleanly.
    std::vector<int16_t> voice = sine(8000 * 30, 9000, 45.0);
    Bytes file = sndfile_encode(SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, voice, home / "ref.wav");
    put_file("RSP\\1\\M0A.WAV", file);
    // The expected samples come from libsndfile decoding the same file, not from the input sine.
    std::vector<int16_t> expected = sndfile_decode(dev->paths.map("RSP\\1\\M0A.WAV"));
    // 44100 / 65 = 678 whole blocks per step, which is 216960 samples. The reference must be
    // longer, so that more than one step is played.
    ASSERT_GT(expected.size(), 44100u / 65 * 320);
    speak1(0x0A, 'M');
    ASSERT_TRUE(wait_idle());
    std::vector<int16_t> out = audio().samples();
    // Output may run past the reference; only the reference's length is compared.
    ASSERT_GE(out.size(), expected.size());
    out.resize(expected.size());
    EXPECT_EQ(out, expected);
}

TEST_F(PlaybackTest, ClipsPlayBackToBackInTheirOrder) {
    // Lengths around the step size, so a clip can start inside a step.
    const std::vector<int16_t> c3 = ramp(1000, 3000), c7 = ramp(30000, 7000), c4 = ramp(500, 4000),
                               c9 = ramp(2000, 9000);
    // C clips sit directly in RSP with no area directory.
    put_file("RSP\\C03.WAV", pcm16_wave(c3));
    put_file("RSP\\C07.WAV", pcm16_wave(c7));
    put_file("RSP\\C04.WAV", pcm16_wave(c4));
    put_file("RSP\\C09.WAV", pcm16_wave(c9));
    const uint8_t clips[] = {3, 7, 4, 9};

    // At once, and then on a running clock where a late block would leave a gap.
    for (double speed : {0.0, 4.0}) {
        SCOPED_TRACE(speed);
        CaptureAudio clocked(speed);
        // The clocked device replaces the fixture's capture device for this pass and is put back
        // at the end of the loop.
        host.audio_device = &clocked;
        host.speaks.clear();
        EXPECT_EQ(sp->speak(clips, 4, 'C', 0), 1);
        ASSERT_TRUE(wait_idle());
        // One opening and no gaps: clips of the same format share one device opening and follow
        // each other with no pause.
        EXPECT_EQ(clocked.samples(), concat({&c3, &c7, &c4, &c9}));
        EXPECT_EQ(clocked.openings().size(), 1u);
        EXPECT_EQ(clocked.gaps(), 0);
        EXPECT_EQ(host.speaks, (std::vector<std::string>{"RSP\\C03.WAV", "RSP\\C07.WAV", "RSP\\C04.WAV",
                                                         "RSP\\C09.WAV"}));
        host.audio_device = host.capture.get();
    }
}

// Clips 2 and 5 are missing and are passed over. C03 is at 22050 Hz, so the device must reopen
// after the 700 samples of C01.
TEST_F(PlaybackTest, ClipChainPassesOverMissingClipsAndReopensForAnotherFormat) {
    const std::vector<int16_t> a = ramp(700, 100), b = ramp(900, 200);
    put_file("RSP\\C01.WAV", pcm16_wave(a));
    put_file("RSP\\C03.WAV", pcm16_wave(b, 22050));
    const uint8_t clips[] = {2, 1, 5, 3};  // 2 and 5 do not exist
    sp->speak(clips, 4, 'C', 0);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(audio().samples(), concat({&a, &b}));
    ASSERT_EQ(audio().openings().size(), 2u);
    EXPECT_EQ(audio().openings()[1].rate, 22050);
    // The second opening starts at sample 700, right where clip 1 ended.
    EXPECT_EQ(audio().openings()[1].first_sample, a.size());
}

TEST_F(PlaybackTest, UnreadableFilesAreSkippedAndTheNextItemPlays) {
    const std::vector<int16_t> good = ramp(300, 1234);
    put_file("RSP\\1\\M02.WAV", pcm16_wave(good));
    // Fmt with 0 channels cannot be played.
    put_file("RSP\\1\\M03.WAV", wave(Fmt{1, 0, 11025, 0, 0, 16}, Bytes(400, 0x55)));  // no channels
    put_file("RSP\\1\\M04.WAV", Bytes(11, 0x40));                                       // under 12 bytes
    put_file("RSP\\1\\M06.WAV", wave(Fmt{WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0}, Bytes(65 * 4, 0xFF)));
    // speak1 returns 1 for every code, even the missing one: a request is accepted before its file
    // is read.
    for (uint8_t code : {3, 4, 1 /* missing */, 6, 2}) EXPECT_EQ(speak1(code, 'M'), 1);
    ASSERT_TRUE(wait_idle());
    // The GSM blocks of 0xFF decode to something; nothing else but the good
    // file may reach the device.
    std::vector<int16_t> out = audio().samples();
    ASSERT_GE(out.size(), good.size());
    // The four GSM blocks of M06 may add up to 4 × 320 samples ahead of the good file.
    EXPECT_LE(out.size(), good.size() + 4 * 320);
    // M02 is queued last, so the last samples must be exactly its 300.
    EXPECT_EQ(std::vector<int16_t>(out.end() - static_cast<long>(good.size()), out.end()), good);
    EXPECT_EQ(sp->state(), SPEECH_DONE);
    // Each of the 5 requests is reported to the host, including the missing and unreadable ones.
    EXPECT_EQ(host.speaks.size(), 5u);
}

TEST_F(PlaybackTest, BadFilesNeverPlayBeyondTheirOwnBytes) {
    std::vector<int16_t> s = ramp(50, 500);
    // The third argument of wave sets the data size stated in the header; here it is 100000
    // against 100 real bytes.
    Bytes truncated = wave(Fmt{}, le_samples(s), 100000);  // data chunk claims far more
    Bytes mid_sample = truncated;
    mid_sample.push_back(0x12);  // half a sample at the end
    // 1000 extra bytes in the format chunk make it 16 + 1000 = 1016 bytes long, as the case label
    // says.
    Bytes huge_fmt = wave(Fmt{}, le_samples(s), -1, Bytes(1000, 0xEE));
    struct Case {
        const char* what;
        Bytes file;
        std::vector<int16_t> expect;
    } cases[] = {
        {"data chunk longer than the file", truncated, s},
        {"ends inside a sample", mid_sample, s},
        {"format chunk of 1016 bytes", huge_fmt, s},
        {"absurd rate", wave(Fmt{1, 1, 0xFFFFFFFF, 0, 2, 16}, le_samples(s)), {}},
        {"absurd channels", wave(Fmt{1, 300, 11025, 0, 600, 16}, le_samples(s)), {}},
        {"absurd bits", wave(Fmt{1, 1, 11025, 0, 2, 0xFFFF}, le_samples(s)), {}},
        {"A-law claiming 2 GB", wave(Fmt{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8}, Bytes(10, 0xD5), 0x7FFFFFFF),
         std::vector<int16_t>(10, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The device is cleared for each case, so c.expect describes that file alone.
        audio().clear();
        put_file("RSP\\1\\M07.WAV", c.file);
        speak1(7, 'M');
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(audio().samples(), c.expect);
    }
}

TEST_F(PlaybackTest, MpegInsideAWaveAndAnImportedMp3WithItsTagAreDecoded) {
    std::vector<int16_t> tone = sine(22050, 8000);
    Bytes mp3 = sndfile_encode(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1, tone, home / "t.mp3");
    ASSERT_FALSE(mp3.empty());
    // This is a standard ID3v2 header: "ID3", major version 3, revision and flags 0, and a tag
    // size of 0. The MP3 frames follow it right away.
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    for (const Bytes& file : {wave(Fmt{WAVE_FORMAT_MPEGLAYER3, 1, 22050, 2000, 1, 0}, mp3), tagged}) {
        audio().clear();
        put_file("RSP\\1\\M08.WAV", file);
        speak1(8, 'M');
        ASSERT_TRUE(wait_idle());
        std::vector<int16_t> out = audio().samples();
        // Decoded sound of about the length of the tone (the codec adds a
        // little padding), not the compressed bytes taken as samples.
        EXPECT_GE(out.size(), tone.size());
        // The allowance for codec padding is four frames of 1152 samples.
        EXPECT_LE(out.size(), tone.size() + 4 * 1152);
        ASSERT_EQ(audio().openings().size(), 1u);
        EXPECT_EQ(audio().openings()[0].rate, 22050);
    }
}

TEST_F(PlaybackTest, ADamagedMp3PlaysWhatItCanWithoutAWordOnTheTerminal) {
    std::vector<int16_t> tone = sine(22050 * 2, 8000);
    Bytes mp3 = sndfile_encode(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1, tone, home / "d.mp3");
    ASSERT_GT(mp3.size(), 2000u);
    // Starting at byte 400, every 97th byte is XORed with (0x5A + p) cut to 8 bits. The start of
    // the stream stays decodable while later frames are damaged.
    for (size_t p = 400; p < mp3.size(); p += 97) mp3[p] ^= static_cast<uint8_t>(0x5A + p);
    audio().clear();
    put_file("RSP\\1\\M09.WAV", mp3);
    // stderr is captured around playback. The damaged stream must produce no text at all there.
    testing::internal::CaptureStderr();
    speak1(9, 'M');
    const bool idle = wait_idle();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(idle);
    EXPECT_EQ(said, "");
    EXPECT_FALSE(audio().samples().empty());
    EXPECT_LE(audio().samples().size(), tone.size() + 4 * 1152);
}

TEST_F(PlaybackTest, StatesAndTheSpeakingMarkFollowMessagesAndPrompts) {
    std::atomic<int> resumed{0};
    sp->links.resume_scan = [&] { ++resumed; };
    put_file("RSP\\1\\X010203.WAV", pcm16_wave(ramp(100, 0)));
    put_file("RSP\\1\\M01.WAV", pcm16_wave(ramp(100, 0)));
    EXPECT_EQ(sp->state(), SPEECH_IDLE);

    // Holding the device keeps the item playing, so the in-progress state can be seen.
    audio().hold(true);
    const uint8_t codes[] = {1, 2, 3};
    // A last argument of 1 makes this a prompt: the state becomes PROMPT_PLAYING and speaking()
    // reports its 3 codes.
    EXPECT_EQ(sp->speak(codes, 3, 'X', 1), 1);
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PROMPT_PLAYING; }));
    EXPECT_EQ(sp->speaking(), 3);
    audio().hold(false);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(sp->state(), SPEECH_PROMPT_DONE);
    EXPECT_EQ(sp->speaking(), 0);
    // When a prompt ends, resume_scan is called once.
    EXPECT_EQ(resumed.load(), 1);

    audio().hold(true);
    speak1(1, 'M');
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PLAYING; }));
    EXPECT_EQ(sp->speaking(), 0);
    audio().hold(false);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(sp->state(), SPEECH_DONE);
    // A message ending does not call resume_scan, so the count stays at 1.
    EXPECT_EQ(resumed.load(), 1);
}

TEST_F(PlaybackTest, StopSpeechEndsThePlayingItemAndEmptiesTheQueue) {
    put_file("RSP\\1\\M01.WAV", pcm16_wave(ramp(100000, 0)));
    audio().hold(true);
    // Five requests: one playing and four waiting, all stopped together.
    for (int i = 0; i < 5; ++i) speak1(1, 'M');
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_PLAYING; }));
    sp->stop_speech();
    // stop_speech sets IDLE at once. wait_player_idle then waits up to 5000 for the player thread.
    EXPECT_EQ(sp->state(), SPEECH_IDLE);
    EXPECT_TRUE(sp->wait_player_idle(5000));
    audio().hold(false);
    EXPECT_FALSE(sp->busy());
    EXPECT_EQ(sp->state(), SPEECH_IDLE);  // a stopped item does not report its end
    // Nothing held back by the device is let through after the stop.
    EXPECT_TRUE(audio().samples().empty());
}

TEST_F(PlaybackTest, SilentDeviceKeepsSpeakingForTheLengthOfTheSound) {
    SilentAudio silent(1.0);
    host.audio_device = &silent;
    // 11025 / 2 = 5512 samples at 11025 Hz is about 0.5 s. Allowing 0.45 s leaves room for timer
    // rounding.
    put_file("RSP\\1\\M01.WAV", pcm16_wave(std::vector<int16_t>(11025 / 2, 0)));  // half a second
    const auto t0 = std::chrono::steady_clock::now();
    speak1(1, 'M');
    ASSERT_TRUE(wait_for([&] { return sp->state() == SPEECH_DONE; }));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.45);
    ASSERT_TRUE(wait_idle());
    host.audio_device = host.capture.get();
}
