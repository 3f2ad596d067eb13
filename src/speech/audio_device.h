// The sound card as the device sees it: output of interleaved 16-bit blocks that
// play back to back in the order written (as wave output does), and mono 16-bit
// input into blocks handed to the device in turn (as wave input does).
//
// Implementations: the sound card through PortAudio (make_sound_card_audio,
// silent when no card opens), a silent device that consumes and produces
// samples at the real rate (SilentAudio), and a capturing device for tests that
// keeps every sample written (CaptureAudio, capture_audio.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lt {

// One buffer lent to the device. The device keeps the pointer until it sets
// `done` (the block played, was filled, or was returned by a reset).
struct AudioBlock {
    int16_t* samples = nullptr;
    size_t capacity = 0;  // input: room in samples
    size_t count = 0;     // output: samples to play; input: samples captured
    std::atomic<bool> done{true};
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // ---- output
    // Opens output at `rate` samples per second with `channels` interleaved.
    // `block_done` runs once for every written block when it has played or was
    // dropped by reset_output (on a device thread, or inside write).
    virtual bool open_output(int rate, int channels, std::function<void()> block_done) = 0;
    // Queues a block behind those already written; false when output is closed.
    virtual bool write(AudioBlock& block) = 0;
    // Stops at once; blocks not yet played are returned done.
    virtual void reset_output() = 0;
    virtual void close_output() = 0;
    // Output gain, 0.0 (silent) to 1.0 (as recorded, the default).
    virtual void set_volume(float gain) = 0;

    // ---- input (mono)
    // Opens input at `rate`; `block_filled` runs whenever a block is done.
    virtual bool open_input(int rate, std::function<void()> block_filled) = 0;
    // Lends a block to be filled after those already lent.
    virtual bool add_input(AudioBlock& block) = 0;
    virtual bool start_input() = 0;
    // Samples captured since start_input.
    virtual uint64_t input_position() = 0;
    // Stops capture; lent blocks are returned done with what they hold.
    virtual void reset_input() = 0;
    virtual void close_input() = 0;

    // True when nothing reaches a loudspeaker (no sound card): speech is silent.
    virtual bool silent() const { return false; }
};

// The queues of blocks shared by every implementation: the clock or the sound
// card's callback pulls output samples and pushes input samples through here.
class BlockAudio : public AudioDevice {
public:
    bool write(AudioBlock& block) override;
    void reset_output() override;
    void set_volume(float gain) override;
    bool add_input(AudioBlock& block) override;
    uint64_t input_position() override;
    void reset_input() override;

protected:
    // Fills `out` with up to `count` samples from the queued blocks (silence
    // after them); returns how many came from blocks.
    size_t pull_output(int16_t* out, size_t count);
    // Takes captured samples into the lent blocks; returns how many fitted.
    size_t push_input(const int16_t* in, size_t count);
    bool output_queued();
    // Room left in the lent input blocks, in samples.
    size_t input_room();
    // Called by the implementations with their own open and close.
    void begin_output(std::function<void()> block_done);
    void end_output();
    void begin_input(std::function<void()> block_filled);
    void end_input();
    // Hook for implementations that keep what is played (under the lock).
    virtual void played(const int16_t* samples, size_t count) {}
    // A block was written while nothing was queued after playback had begun.
    virtual void gap() {}

    std::mutex m_;

private:
    void finish_done(int n, bool input);

    std::deque<AudioBlock*> out_q_;
    size_t out_pos_ = 0;  // samples of the front block already played
    bool out_open_ = false;
    bool out_started_ = false;
    std::function<void()> block_done_;
    float gain_ = 1.0f;

    std::deque<AudioBlock*> in_q_;
    std::function<void()> block_filled_;
    uint64_t in_position_ = 0;
    bool in_open_ = false;
};

// No sound card: output is consumed and input produced (silence, or the
// signal of a subclass) at the real rate, times `speed`, on a clock thread. A
// one-second file keeps it busy for one second. Speed 0 consumes at once.
class SilentAudio : public BlockAudio {
public:
    explicit SilentAudio(double speed = 1.0);
    ~SilentAudio() override;

    bool open_output(int rate, int channels, std::function<void()> block_done) override;
    bool write(AudioBlock& block) override;
    void close_output() override;
    bool open_input(int rate, std::function<void()> block_filled) override;
    bool add_input(AudioBlock& block) override;
    bool start_input() override;
    void reset_input() override;
    void close_input() override;

    // While held, nothing is consumed or captured (tests keep the device busy).
    void hold(bool on);
    bool silent() const override { return true; }

protected:
    double speed() const { return speed_; }
    // The next input samples; silence unless a subclass gives a signal.
    // Returns how many it produced (fewer when the signal has ended).
    virtual size_t input_signal(int16_t* out, size_t count, uint64_t position);

private:
    void run();
    void advance();  // under clock_m_

    const double speed_;
    std::mutex clock_m_;
    std::condition_variable cv_;
    bool quit_ = false;
    bool held_ = false;
    int out_rate_ = 0, out_channels_ = 0;
    std::chrono::steady_clock::time_point out_t0_;
    uint64_t out_taken_ = 0;  // frames pulled since out_t0_
    int in_rate_ = 0;
    bool in_running_ = false;
    std::chrono::steady_clock::time_point in_t0_;
    uint64_t in_made_ = 0;        // samples due since in_t0_
    uint64_t in_signal_pos_ = 0;  // samples of the signal produced since start_input
    std::thread thread_;
};

// The sound card through PortAudio; when PortAudio or a card is missing (or a
// stream will not open), a SilentAudio with real timing takes its place.
std::unique_ptr<AudioDevice> make_sound_card_audio();

// Short sounds beside speech (the device's beeps): each plays in an output
// stream of its own, on a thread of its own, so the caller never waits.
class BeepPlayer {
public:
    virtual ~BeepPlayer() = default;
    // Queues 16-bit mono samples at `rate`; false when nothing can play them.
    virtual bool play(std::vector<int16_t> samples, int rate) = 0;
};
// Null when there is no sound card.
std::unique_ptr<BeepPlayer> make_beep_player();

// The samples of a device beep at `volume` 0..5 (the BeepVolume setting): the
// error beep falls from 880 to 440 Hz over 160 ms, the key click is 12 ms at
// 2 kHz; both fade in and out. Volume 0 gives no samples.
std::vector<int16_t> beep_samples(bool error, int volume, int rate);

}  // namespace lt
