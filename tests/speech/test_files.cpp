// Recordings on disk: delete, copy, move, copy between areas, delete by item,
// import; the test message and the prompt recorder.
#include "speech/sound_header.h"
#include "speech_fixture.h"

using namespace lt;
using namespace lt::speechtest;

namespace {

// FilesTest adds two helpers: names lists what is on disk in one device directory, and tagged
// turns a text into file contents, so each test file can be told apart by its bytes.
struct FilesTest : SpeechTest {
    // The backslash path goes through dev->paths.map first. The names are sorted so the
    // comparisons don't depend on directory order. The error_code overload means a missing
    // directory gives an empty list instead of throwing.
    std::vector<std::string> names(const std::string& dir) {
        std::vector<std::string> n;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dev->paths.map(dir), ec)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }
    Bytes tagged(const std::string& s) { return Bytes(s.begin(), s.end()); }
};

}  // namespace

// Six files of item 65 and its neighbours go into area 1. Only the P files whose first two codes
// are 01 01 count as item 65, whatever their case or extra codes.
TEST_F(FilesTest, DeleteRecordingsByTypeAndItem) {
    // Item 65 travels as the codes 01 01.
    for (const char* n : {"P0101.WAV", "p010105.wav", "P0102.WAV", "X0101.WAV", "W010122.WAV", "M01.WAV"})
        put_file(std::string("RSP\\1\\") + n, tagged(n));
    // A matching name in area 2 shows that deleting keeps to the area it is given.
    put_file("RSP\\2\\P0101.WAV", tagged("other area"));

    // 2 are removed, "P0101.WAV" and "p010105.wav": the lowercase name and the third code still
    // match. P0102 differs in the second code, and X, W and M are other types.
    EXPECT_EQ(sp->delete_recordings('P', 65, 1), 2);
    EXPECT_EQ(names("RSP\\1"), (std::vector<std::string>{"M01.WAV", "P0102.WAV", "W010122.WAV", "X0101.WAV"}));
    // -1 means any item. The count of 1 (X0101) holds because the fixture's current area is area
    // 1.
    EXPECT_EQ(sp->delete_recordings('X', -1, 0), 1);  // area 0: the current one
    // Type 0 takes every remaining file, M01, P0102 and W010122, so the count is 3.
    EXPECT_EQ(sp->delete_recordings(0, -1, 1), 3);    // every type
    EXPECT_TRUE(names("RSP\\1").empty());
    EXPECT_TRUE(exists("RSP\\2\\P0101.WAV"));
    // Area 5 has no directory at all, and the result is a count of 0, not a failure.
    EXPECT_EQ(sp->delete_recordings('P', 65, 5), 0);  // no directory
}

// Codes {1,2} and {3,4} of type M name M0102.WAV and M0304.WAV in area 1.
TEST_F(FilesTest, CopyMoveAndDeleteOneRecording) {
    const uint8_t from[] = {1, 2}, to[] = {3, 4};
    put_file("RSP\\1\\M0102.WAV", tagged("take one"));
    put_file("RSP\\1\\M0304.WAV", tagged("old"));
    // The copy returns 1 and overwrites the existing "old" contents of M0304.
    EXPECT_EQ(sp->copy_recording(from, 2, to, 2, 'M'), 1);
    EXPECT_EQ(get_file("RSP\\1\\M0304.WAV"), tagged("take one"));
    // With a length of 1 the source is M03, which doesn't exist, so 0 is returned.
    EXPECT_EQ(sp->copy_recording(to, 1, from, 1, 'M'), 0);  // no "M03"

    // Moving the temporary recording onto an item replaces it...
    put_file("RSP\\E07.WAV", tagged("new take"));
    // Slot 7's temporary recording is RSP\E07.WAV, outside any area. The move returns 1, replaces
    // the item's file and removes the temporary one.
    EXPECT_EQ(sp->move_recording(7, to, 2, 'M'), 1);
    EXPECT_EQ(get_file("RSP\\1\\M0304.WAV"), tagged("new take"));
    EXPECT_FALSE(exists("RSP\\E07.WAV"));
    // ...and without a temporary recording the item keeps its own.
    EXPECT_EQ(sp->move_recording(7, to, 2, 'M'), 0);
    EXPECT_EQ(get_file("RSP\\1\\M0304.WAV"), tagged("new take"));

    // The first delete returns 1. The second finds nothing and returns 0.
    EXPECT_EQ(sp->delete_recording(to, 2, 'M'), 1);
    EXPECT_EQ(sp->delete_recording(to, 2, 'M'), 0);
    EXPECT_FALSE(exists("RSP\\1\\M0304.WAV"));
}

// Both files of area 2 are copied into area 4 (result 2). M01 is overwritten, and M02, which
// exists only in area 4, stays.
TEST_F(FilesTest, CopyAreaRecordingsOverwritesTheOtherArea) {
    put_file("RSP\\2\\M01.WAV", tagged("a"));
    put_file("RSP\\2\\P0101.WAV", tagged("b"));
    put_file("RSP\\4\\M01.WAV", tagged("old"));
    put_file("RSP\\4\\M02.WAV", tagged("stays"));
    EXPECT_EQ(sp->copy_area_recordings(2, 4), 2);
    EXPECT_EQ(names("RSP\\4"), (std::vector<std::string>{"M01.WAV", "M02.WAV", "P0101.WAV"}));
    EXPECT_EQ(get_file("RSP\\4\\M01.WAV"), tagged("a"));
    // Area 3 holds no recordings, so nothing is copied.
    EXPECT_EQ(sp->copy_area_recordings(3, 4), 0);
}

// Each case answers the host's file dialog with a path and imports into slot 5, RSP\E05.WAV. It
// then checks the result, the error beep and the format stored.
TEST_F(FilesTest, ImportSound) {
    std::vector<int16_t> tone = sine(22050, 8000);
    const fs::path outside = home / "outside";
    fs::create_directories(outside);
    // Files are written outside the device's mapped tree. The returned path becomes the dialog
    // answer.
    auto write = [&](const char* name, const Bytes& b) {
        std::ofstream(outside / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        return (outside / name).string();
    };
    // The case table expects 11025 for this wave, the rate pcm16_wave uses when it is not given
    // one, as the 22050 passed elsewhere shows.
    const Bytes wav = pcm16_wave(ramp(1000, 5));
    const Bytes mp3 = sndfile_encode(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1, tone, home / "x.mp3");
    const Bytes raw = le_samples(ramp(500, 9));

    // stored is the kind that parse_sound_header must find in E05; unchanged, when set, means a
    // byte-for-byte copy is expected.
    struct Case {
        const char* what;
        std::string path;
        int result;
        SoundKind stored;  // None: no file
        int rate;
        const Bytes* unchanged;
    } cases[] = {
        {"a wave file is copied unchanged", write("a.wav", wav), 1, SoundKind::Pcm, 11025, &wav},
        {"an MP3 is stored decoded", write("song.mp3", mp3), 1, SoundKind::Pcm, 22050, nullptr},
        {"headerless data is copied as it is", write("voice.raw", raw), 1, SoundKind::RawPcm, 11025, &raw},
        {"a WMA that cannot be decoded is refused", write("song.wma", Bytes(5000, 0x30)), 0, SoundKind::None, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // E05 is removed before each case, so a refused import cannot pass on the previous case's
        // file.
        fs::remove(dev->paths.map("RSP\\E05.WAV"));
        host.dialog_answer = c.path;
        const int beeps = host.error_beeps;
        EXPECT_EQ(sp->import_sound(5), c.result);
        // A refused import gives exactly one error beep; a successful one gives none.
        EXPECT_EQ(host.error_beeps, beeps + (c.result ? 0 : 1));
        if (c.stored == SoundKind::None) {
            EXPECT_FALSE(exists("RSP\\E05.WAV"));
            continue;
        }
        FileSource src;
        ASSERT_TRUE(src.open(dev->paths.map("RSP\\E05.WAV").c_str()));
        SoundFormat f = parse_sound_header(src);
        EXPECT_EQ(f.kind, c.stored);
        EXPECT_EQ(f.rate, static_cast<uint32_t>(c.rate));
        if (c.unchanged) {
            EXPECT_EQ(get_file("RSP\\E05.WAV"), *c.unchanged);
        }
    }
    // The dialog must be an open dialog, not a save dialog, with the sound filter, starting in the
    // home directory.
    ASSERT_FALSE(host.dialogs.empty());
    EXPECT_FALSE(host.dialogs.back().save);
    EXPECT_EQ(host.dialogs.back().filter, "Sound Files (*.wav;*.mp3;*.wma)");
    EXPECT_EQ(host.dialogs.back().directory, home.string());
    // Without an answer the dialog counts as cancelled: import returns 0 and writes no E06.
    host.dialog_answer.reset();
    EXPECT_EQ(sp->import_sound(6), 0);  // dialog cancelled
    EXPECT_FALSE(exists("RSP\\E06.WAV"));
}

TEST_F(FilesTest, SpeechMenuTestMessage) {
    // 10 × 512 = 5120 microphone samples. Playing the take back must give exactly this many
    // samples.
    const uint64_t n = 512 * 10;
    audio().set_microphone([](uint64_t i) { return static_cast<int16_t>(i * 13); }, n);
    release_when_heard(n);
    ASSERT_EQ(sp->test_message_record(), 1);
    // The pump hook is cleared once recording is done, so later pumps run nothing.
    host.on_pump = nullptr;
    EXPECT_TRUE(exists("RSP\\E00.WAV"));
    sp->test_message_play();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(host.speaks, (std::vector<std::string>{"RSP\\E00.WAV"}));
    EXPECT_EQ(audio().samples().size(), n);
    sp->test_message_discard();
    EXPECT_FALSE(exists("RSP\\E00.WAV"));
}

// The record quality is set to 1, which gives A-law in the recording tests, yet the accepted
// prompt below is stored as GSM.
TEST_F(FilesTest, PromptRecorder) {
    dev->globals.RecordQuality.Set(1, 0);  // prompts ignore it: always low quality
    // 20 × 320 = 6400 samples, a whole number of 320-sample GSM blocks.
    const uint64_t n = 320 * 20;
    audio().set_microphone([](uint64_t i) { return static_cast<int16_t>((i % 50) * 300); }, n);
    SpeechBlock item;
    item.type = 'X';
    item.numcodes = 3;
    // Codes 01 00 21 name the prompt X010021.WAV in area 1, which already exists before any take.
    item.codes[0] = 1, item.codes[1] = 0, item.codes[2] = 0x21;
    put_file("RSP\\1\\X010021.WAV", pcm16_wave(ramp(100, 1)));
    // flags is handed over by pointer. The test changes it after recording to see whether cancel
    // gives back the value it had at construction.
    int flags = 0;

    {  // Record, listen to the new take, OK: it becomes the prompt.
        PromptRecorder pr(*sp, item, &flags);
        // The existing prompt file does not count as a recording of this recorder.
        EXPECT_FALSE(pr.has_recording());
        // With no take yet, listening plays the stored prompt.
        pr.listen();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(host.speaks.back(), "RSP\\1\\X010021.WAV");
        release_when_heard(n);
        ASSERT_EQ(pr.record(), 1);
        flags = 1;
        pr.listen();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(host.speaks.back(), "RSP\\E01.WAV");
        // ok returns 1 and moves the E01 take onto the prompt, leaving no temporary file.
        EXPECT_EQ(pr.ok(), 1);
        EXPECT_FALSE(exists("RSP\\E01.WAV"));
        FileSource src;
        ASSERT_TRUE(src.open(dev->paths.map("RSP\\1\\X010021.WAV").c_str()));
        EXPECT_EQ(parse_sound_header(src).kind, SoundKind::Gsm);
    }
    {  // Record, then Cancel: the take is forgotten and the flags restored.
        audio().clear();
        flags = 0;
        PromptRecorder pr(*sp, item, &flags);
        release_when_heard(n);
        ASSERT_EQ(pr.record(), 1);
        flags = 7;
        // cancel returns 0 and puts flags back from 7 to the 0 seen at construction. The older
        // prompt stays on disk.
        EXPECT_EQ(pr.cancel(), 0);
        EXPECT_EQ(flags, 0);
        EXPECT_FALSE(exists("RSP\\E01.WAV"));
        EXPECT_TRUE(exists("RSP\\1\\X010021.WAV"));
    }
    {  // Erase forgets the take; listening then plays the prompt again.
        // A recorder may be made without a flags pointer.
        PromptRecorder pr(*sp, item);
        release_when_heard(n);
        ASSERT_EQ(pr.record(), 1);
        pr.erase();
        EXPECT_FALSE(pr.has_recording());
        EXPECT_FALSE(exists("RSP\\E01.WAV"));
        // With the take erased, ok still returns 1.
        EXPECT_EQ(pr.ok(), 1);
    }
    host.on_pump = nullptr;
}
