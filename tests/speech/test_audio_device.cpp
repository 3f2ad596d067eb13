// The sound devices themselves: volume, reset, the clocked silent device, and
// the sound card (or its silent stand-in) starting without terminal chatter.
#include <fcntl.h>

#include "speech_fixture.h"

using namespace lt;
using namespace lt::speechtest;

namespace {

bool wait_until(const std::function<bool()>& cond, double secs = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(AudioDevice, VolumeScalesAndResetReturnsEveryBlock) {
    CaptureAudio a;
    std::atomic<int> done{0};
    ASSERT_TRUE(a.open_output(8000, 1, [&] { ++done; }));
    std::vector<int16_t> s = {1000, -1000, 32767, -32768};
    AudioBlock b;
    b.samples = s.data();
    b.count = s.size();
    a.set_volume(0.5f);
    a.write(b);
    EXPECT_EQ(a.samples(), (std::vector<int16_t>{500, -500, 16384, -16384}));
    EXPECT_EQ(done.load(), 1);

    a.hold(true);
    AudioBlock held[2];
    for (AudioBlock& h : held) {
        h.samples = s.data();
        h.count = s.size();
        a.write(h);
        EXPECT_FALSE(h.done);
    }
    a.reset_output();
    EXPECT_TRUE(held[0].done && held[1].done);
    EXPECT_EQ(done.load(), 3);
    a.hold(false);
    EXPECT_EQ(a.samples().size(), 4u);  // nothing of the dropped blocks played
    a.close_output();
    EXPECT_FALSE(a.write(b));
}

TEST(AudioDevice, SilentDeviceRunsOnTheRealClock) {
    SilentAudio a(1.0);
    std::vector<int16_t> s(8000 / 5);  // 0.2 s
    AudioBlock b;
    b.samples = s.data();
    b.count = s.size();
    ASSERT_TRUE(a.open_output(8000, 1, [] {}));
    const auto t0 = std::chrono::steady_clock::now();
    a.write(b);
    ASSERT_TRUE(wait_until([&] { return b.done.load(); }));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.19);
    a.close_output();

    // Input: silence arrives at the rate asked for, block after block.
    std::vector<int16_t> in(800, 1);
    AudioBlock blocks[2];
    std::atomic<int> filled{0};
    ASSERT_TRUE(a.open_input(8000, [&] { ++filled; }));
    for (int i = 0; i < 2; ++i) {
        blocks[i].samples = in.data() + 400 * i;
        blocks[i].capacity = 400;
        a.add_input(blocks[i]);
    }
    a.start_input();
    ASSERT_TRUE(wait_until([&] { return filled.load() == 2; }));
    EXPECT_EQ(blocks[1].count, 400u);
    EXPECT_EQ(in, std::vector<int16_t>(800, 0));
    EXPECT_GE(a.input_position(), 800u);
    a.close_input();
}

TEST(AudioDevice, SoundCardStartsQuietlyAndPlays) {
    // Whatever the machine has (a card, no card, no sound server), nothing is
    // written to the terminal and a block plays to its end.
    fflush(stderr);
    const int saved = dup(2);
    const fs::path log = fs::temp_directory_path() / ("lt-stderr-" + std::to_string(::getpid()));
    const int fd = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    bool played = false;
    {
        std::unique_ptr<AudioDevice> card = make_sound_card_audio();
        std::vector<int16_t> s(11025 / 20, 0);
        AudioBlock b;
        b.samples = s.data();
        b.count = s.size();
        if (card->open_output(11025, 1, [] {})) {
            card->write(b);
            played = wait_until([&] { return b.done.load(); }, 5);
            card->close_output();
        }
    }
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    EXPECT_TRUE(played);
    EXPECT_EQ(fs::file_size(log), 0u);
    fs::remove(log);
}

// The device beeps follow BeepVolume: none at 0, louder with each step.
TEST(DeviceBeeps, FollowTheBeepVolume) {
    EXPECT_TRUE(lt::beep_samples(true, 0, 22050).empty());
    auto peak = [](const std::vector<int16_t>& s) {
        int p = 0;
        for (int16_t v : s) p = std::max(p, std::abs(int(v)));
        return p;
    };
    const auto error3 = lt::beep_samples(true, 3, 22050), error5 = lt::beep_samples(true, 5, 22050);
    EXPECT_EQ(error3.size(), 22050u * 160 / 1000);
    EXPECT_LT(lt::beep_samples(false, 3, 22050).size(), error3.size() / 4);  // a click is short
    EXPECT_GT(peak(error3), 0);
    EXPECT_GT(peak(error5), peak(error3));
    EXPECT_EQ(peak(lt::beep_samples(true, 9, 22050)), peak(error5));  // out of range counts as 5
    // It fades in: no click at its start.
    EXPECT_LT(std::abs(int(error5.front())), 500);
}
