// Recorded speech reached from the main loop: a page location with the record
// flag asks for its recording, which the headless host reports and plays.
#include <cstring>

#include "core/buffers.h"
#include "core/main_loop.h"
#include "speech_fixture.h"
#include "support/headless_device.h"

using namespace lt;
using namespace lt::speechtest;

TEST(MainLoopSpeech, RecordedPageLocationIsSpokenAndKeptInTheHistory) {
    test::HeadlessDevice hd;
    Device& dev = *hd.dev;
    CaptureAudio audio;
    hd.host.set_audio(&audio);
    dev.status.SpCom.Set(1);  // page mode
    dev.status.CrntPage.Set(70);
    dev.seams.current_page = [] { return 70; };
    dev.seams.page_message = [&](int code, unsigned char** msg, int* flag) {
        *msg = dev.buffers->buffer_get(100, 8);
        std::memcpy(*msg, "hi", 3);
        *flag = code == 5;
        return 2;
    };
    const std::vector<int16_t> voice = ramp(2000, 42);
    {
        fs::path p = dev.paths.map_for_write("RSP\\1\\P060105.WAV");  // page 70: 6, 1; key 5
        Bytes w = pcm16_wave(voice);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(w.data()), w.size());
    }
    // The script's end shuts the device down, which stops speech: let the
    // request finish playing first.
    dev.seams.stop_speech = [&, stop = dev.seams.stop_speech] {
        for (int i = 0; i < 2000 && dev.speech->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop();
    };
    std::vector<std::string> lines = hd.run("key 5\nkey 6\n");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "speak RSP\\1\\P060105.WAV"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(audio.samples(), voice);
    ASSERT_EQ(dev.speech->history().size(), 1u);
    EXPECT_EQ(dev.speech->history()[0].type, 'P');
}

TEST_F(SpeechTest, ShutdownWhileRecordingLeavesNothingBehind) {
    host.on_pump = [&](bool) {
        if (audio().input_position() > 0) {
            InputEvent q;
            q.kind = InputEvent::Kind::Quit;
            dev->input.push(q);
        }
    };
    EXPECT_THROW(sp->record(4, 1), DeviceShutdown);
    host.on_pump = nullptr;
    EXPECT_FALSE(exists("RSP\\E04.WAV"));
    EXPECT_FALSE(fs::exists(dev->paths.map("RSP\\E04.WAV.rec~")));
    // The input was given back: another recording can open it.
    release_when_heard(512 * 4);
    audio().set_microphone([](uint64_t) { return int16_t{100}; }, 512 * 4);
    EXPECT_EQ(sp->record(4, 1), 1);
}
