/*
 * Implements the block queues that every audio device shares, and a device without a sound card
 * that consumes and produces samples on a clock. BlockAudio keeps lent output and input blocks in
 * queues under m_. An implementation pulls output samples and pushes input samples through it, and
 * each finished block runs its callback once, outside m_. SilentAudio adds a clock thread that
 * works out, from elapsed time, how many samples are due and moves them through those queues. Its
 * methods take clock_m_ before m_, and callbacks reached from advance run with clock_m_ held.
 */
#include "speech/audio_device.h"

#include <algorithm>
#include <cmath>

namespace lt {

// ---- BlockAudio ------------------------------------------------------------

void BlockAudio::finish_done(int n, bool input) {
    // Callbacks run outside the lock: they may take their owner's lock.
    std::function<void()> f;
    {
        std::lock_guard lock(m_);
        f = input ? block_filled_ : block_done_;
    }
    // The callback runs n times, once per finished block. input picks block_filled_ over
    // block_done_.
    if (f)
        for (int i = 0; i < n; ++i) f();
}

// Replaces the callback and restarts playback state, but leaves any queued blocks where they are.
void BlockAudio::begin_output(std::function<void()> block_done) {
    std::lock_guard lock(m_);
    block_done_ = std::move(block_done);
    out_open_ = true;
    out_started_ = false;
    out_pos_ = 0;
}

void BlockAudio::end_output() {
    // The reset comes first, while block_done_ is still set, so blocks dropped here still get
    // their callback.
    reset_output();
    std::lock_guard lock(m_);
    out_open_ = false;
    block_done_ = nullptr;
}

bool BlockAudio::write(AudioBlock& block) {
    {
        std::lock_guard lock(m_);
        if (!out_open_) return false;
        // gap fires only when the queue has run dry after some samples were pulled, not before the
        // first play.
        if (out_q_.empty() && out_started_) gap();
        block.done = false;
        out_q_.push_back(&block);
    }
    return true;
}

void BlockAudio::reset_output() {
    int n = 0;
    {
        std::lock_guard lock(m_);
        for (AudioBlock* b : out_q_) {
            b->done = true;
            ++n;
        }
        out_q_.clear();
        out_pos_ = 0;
        out_started_ = false;
    }
    finish_done(n, false);
}

// The gain is clamped: 1.5 becomes 1.0 and -0.2 becomes 0.
void BlockAudio::set_volume(float gain) {
    std::lock_guard lock(m_);
    gain_ = std::clamp(gain, 0.0f, 1.0f);
}

bool BlockAudio::output_queued() {
    std::lock_guard lock(m_);
    return !out_q_.empty();
}

size_t BlockAudio::pull_output(int16_t* out, size_t count) {
    size_t filled = 0;
    int done = 0;
    {
        std::lock_guard lock(m_);
        while (filled < count && !out_q_.empty()) {
            AudioBlock* b = out_q_.front();
            // k is limited by the caller's room and by what is left in the front block past
            // out_pos_, so one call can span several blocks.
            size_t k = std::min(count - filled, b->count - out_pos_);
            const int16_t* src = b->samples + out_pos_;
            if (gain_ >= 1.0f) {
                std::copy(src, src + k, out + filled);
            } else {
                for (size_t i = 0; i < k; ++i)
                    out[filled + i] = static_cast<int16_t>(std::lrint(src[i] * gain_));
            }
            // The hook sees the samples after the gain is applied.
            played(out + filled, k);
            out_started_ = true;
            filled += k;
            out_pos_ += k;
            if (out_pos_ >= b->count) {
                out_q_.pop_front();
                out_pos_ = 0;
                b->done = true;
                ++done;
            }
        }
    }
    // The rest is zero-filled: with count 100 and only 60 samples queued, 60 are copied, 40 zeros
    // follow, and 60 is returned.
    std::fill(out + filled, out + count, int16_t{0});
    finish_done(done, false);
    return filled;
}

void BlockAudio::begin_input(std::function<void()> block_filled) {
    std::lock_guard lock(m_);
    block_filled_ = std::move(block_filled);
    in_open_ = true;
    in_position_ = 0;
}

// The reset comes before the callback is cleared, so lent blocks still report done.
void BlockAudio::end_input() {
    reset_input();
    std::lock_guard lock(m_);
    in_open_ = false;
    block_filled_ = nullptr;
}

bool BlockAudio::add_input(AudioBlock& block) {
    std::lock_guard lock(m_);
    if (!in_open_) return false;
    // count is reset so filling starts at the block's first sample; capacity bounds it.
    block.count = 0;
    block.done = false;
    in_q_.push_back(&block);
    return true;
}

uint64_t BlockAudio::input_position() {
    std::lock_guard lock(m_);
    return in_position_;
}

size_t BlockAudio::input_room() {
    std::lock_guard lock(m_);
    size_t room = 0;
    // input_room is the sum of the free space in every lent block, used by the at-once clock to
    // produce no more than fits.
    for (const AudioBlock* b : in_q_) room += b->capacity - b->count;
    return room;
}

void BlockAudio::reset_input() {
    int n = 0;
    {
        std::lock_guard lock(m_);
        for (AudioBlock* b : in_q_) {
            b->done = true;
            ++n;
        }
        in_q_.clear();
    }
    finish_done(n, true);
}

size_t BlockAudio::push_input(const int16_t* in, size_t count) {
    size_t taken = 0;
    int done = 0;
    {
        std::lock_guard lock(m_);
        // The position grows by every sample offered, even those dropped when no block has room.
        in_position_ += count;
        while (taken < count && !in_q_.empty()) {
            AudioBlock* b = in_q_.front();
            size_t k = std::min(count - taken, b->capacity - b->count);
            std::copy(in + taken, in + taken + k, b->samples + b->count);
            b->count += k;
            taken += k;
            // A block is handed back only when it is full; a partly filled one waits for more
            // samples or a reset.
            if (b->count >= b->capacity) {
                in_q_.pop_front();
                b->done = true;
                ++done;
            }
        }
    }
    finish_done(done, true);
    return taken;
}

// ---- SilentAudio -----------------------------------------------------------

SilentAudio::SilentAudio(double speed) : speed_(speed < 0 ? 0 : speed) {
    // The thread starts in the body, after every member is initialised, because run reads them at
    // once.
    thread_ = std::thread([this] { run(); });
}

SilentAudio::~SilentAudio() {
    {
        std::lock_guard lock(clock_m_);
        // quit_ is set under the lock before the notify, so run cannot miss it between its check
        // and its wait.
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void SilentAudio::run() {
    std::unique_lock lock(clock_m_);
    while (!quit_) {
        // With nothing to play or capture the clock sleeps until a write, a
        // start of the input or the end of a hold wakes it.
        if (speed_ == 0 || held_ || !(in_running_ || (out_rate_ > 0 && output_queued()))) {
            // The wait has no predicate: a spurious wake just loops back to the check. With speed
            // 0 it always waits, and the work happens inside write, add_input and start_input.
            cv_.wait(lock);
            continue;
        }
        // Ticks are about 4 ms, and a notify can cut one short. advance goes by elapsed time, so
        // the tick length does not change how much is consumed.
        cv_.wait_for(lock, std::chrono::milliseconds(4));
        if (!quit_) advance();
    }
}

void SilentAudio::advance() {
    if (held_) return;
    int16_t tmp[4096];
    const auto now = std::chrono::steady_clock::now();
    if (out_rate_ > 0) {
        if (speed_ == 0) {
            while (output_queued()) pull_output(tmp, std::size(tmp) - std::size(tmp) % out_channels_);
        } else if (!output_queued()) {
            // With nothing queued the output clock restarts, so idle time is never owed to the
            // next block.
            out_t0_ = now;
            out_taken_ = 0;
        } else {
            double secs = std::chrono::duration<double>(now - out_t0_).count();
            // Example: 0.5 s at 22050 Hz, speed 1, gives 11025 frames; with 2 channels, 22050
            // samples are pulled.
            auto due_frames = static_cast<uint64_t>(secs * out_rate_ * speed_);
            if (due_frames > out_taken_) {
                uint64_t left = (due_frames - out_taken_) * out_channels_;
                // out_taken_ moves to the due count even if the queue runs dry first, so the
                // shortfall is not made up later.
                out_taken_ = due_frames;
                // The piece is a whole number of frames: 4096 with 2 channels, 4095 with 3.
                const size_t piece = std::size(tmp) - std::size(tmp) % out_channels_;
                while (left > 0 && output_queued()) {
                    size_t k = static_cast<size_t>(std::min<uint64_t>(left, piece));
                    pull_output(tmp, k);
                    left -= k;
                }
            }
        }
    }
    if (in_running_) {
        if (speed_ == 0) {
            // At once: exactly what the lent blocks can take, nothing dropped.
            while (size_t room = input_room()) {
                size_t k = input_signal(tmp, std::min(room, std::size(tmp)), in_signal_pos_);
                if (k == 0) break;
                in_signal_pos_ += k;
                push_input(tmp, k);
            }
        } else {
            double secs = std::chrono::duration<double>(now - in_t0_).count();
            auto due = static_cast<uint64_t>(secs * in_rate_ * speed_);
            // Input is mono, so due frames are samples. What push_input cannot fit is dropped,
            // though input_position still counts it.
            while (due > in_made_) {
                size_t want = static_cast<size_t>(std::min<uint64_t>(due - in_made_, std::size(tmp)));
                size_t k = input_signal(tmp, want, in_signal_pos_);
                if (k == 0) {
                    in_made_ = due;  // the signal ended: time passes in silence
                    break;
                }
                in_made_ += k;
                in_signal_pos_ += k;
                push_input(tmp, k);
            }
        }
    }
}

size_t SilentAudio::input_signal(int16_t* out, size_t count, uint64_t) {
    // The default signal is endless silence and ignores the position.
    std::fill(out, out + count, int16_t{0});
    return count;
}

bool SilentAudio::open_output(int rate, int channels, std::function<void()> block_done) {
    if (rate <= 0 || channels <= 0) return false;
    begin_output(std::move(block_done));
    std::lock_guard lock(clock_m_);
    out_rate_ = rate;
    out_channels_ = channels;
    out_t0_ = std::chrono::steady_clock::now();
    out_taken_ = 0;
    return true;
}

bool SilentAudio::write(AudioBlock& block) {
    std::lock_guard lock(clock_m_);
    // was_idle is read before queuing. When idle, the clock restarts from now and run is woken
    // from its indefinite wait.
    bool was_idle = !output_queued();
    if (!BlockAudio::write(block)) return false;
    if (was_idle) {
        out_t0_ = std::chrono::steady_clock::now();
        out_taken_ = 0;
        cv_.notify_all();
    }
    // At speed 0 the block is consumed here, so block_done runs inside write.
    if (speed_ == 0) advance();
    return true;
}

void SilentAudio::close_output() {
    end_output();
    std::lock_guard lock(clock_m_);
    // A zero rate makes run treat output as idle until the next open.
    out_rate_ = out_channels_ = 0;
}

bool SilentAudio::open_input(int rate, std::function<void()> block_filled) {
    if (rate <= 0) return false;
    begin_input(std::move(block_filled));
    std::lock_guard lock(clock_m_);
    in_rate_ = rate;
    // Capture waits for start_input, even with blocks already lent.
    in_running_ = false;
    return true;
}

bool SilentAudio::add_input(AudioBlock& block) {
    std::lock_guard lock(clock_m_);
    if (!BlockAudio::add_input(block)) return false;
    if (speed_ == 0) advance();
    return true;
}

bool SilentAudio::start_input() {
    std::lock_guard lock(clock_m_);
    // start_input fails unless open_input has set a rate.
    if (in_rate_ <= 0) return false;
    in_running_ = true;
    in_t0_ = std::chrono::steady_clock::now();
    in_made_ = 0;
    in_signal_pos_ = 0;
    cv_.notify_all();
    if (speed_ == 0) advance();
    return true;
}

void SilentAudio::reset_input() {
    {
        std::lock_guard lock(clock_m_);
        // Clearing in_running_ first stops the clock from pushing into the queue while it is being
        // returned. in_rate_ stays set, so start_input can run again.
        in_running_ = false;
    }
    BlockAudio::reset_input();
}

void SilentAudio::close_input() {
    end_input();
    std::lock_guard lock(clock_m_);
    in_running_ = false;
    // A zero rate makes start_input fail until input is reopened.
    in_rate_ = 0;
}

void SilentAudio::hold(bool on) {
    std::lock_guard lock(clock_m_);
    if (held_ == on) return;
    held_ = on;
    if (!on) {
        // Time resumes from now: nothing held back is consumed in a burst.
        const auto now = std::chrono::steady_clock::now();
        out_t0_ = in_t0_ = now;
        out_taken_ = 0;
        in_made_ = 0;
        // advance runs at once, and the notify wakes run, which waited indefinitely while the
        // device was held.
        advance();
        cv_.notify_all();
    }
}

std::vector<int16_t> beep_samples(bool error, int volume, int rate) {
    volume = std::clamp(volume, 0, 5);
    if (volume == 0 || rate <= 0) return {};
    const double ms = error ? 160.0 : 12.0;
    // At 22050 Hz the error beep is 3528 samples and the click is 264 (264.6 truncated). At volume
    // 5 the peak is about 19660.
    const size_t n = static_cast<size_t>(rate * ms / 1000.0);
    const double peak = 32767.0 * 0.6 * volume / 5.0;
    // The fade is a tenth of the length, at least 1 sample: 352 samples for the 3528-sample error
    // beep.
    const size_t fade = std::max<size_t>(1, n / 10);
    std::vector<int16_t> out(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / double(n);
        const double f = error ? 880.0 - 440.0 * t : 2000.0;
        // The phase accumulates, so the error beep's falling frequency sweeps smoothly without
        // jumps.
        phase += 2.0 * M_PI * f / rate;
        double env = 1.0;
        if (i < fade) env = double(i) / double(fade);
        else if (n - i <= fade) env = double(n - i) / double(fade);
        out[i] = static_cast<int16_t>(std::lround(peak * env * std::sin(phase)));
    }
    return out;
}

}  // namespace lt
