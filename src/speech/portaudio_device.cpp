// The sound card through PortAudio. Before PortAudio starts, the error output
// of the ALSA and JACK libraries it loads is silenced (their complaints about
// missing servers and cards would otherwise go to the terminal). Streams open at
// the wanted rate, else at a common card rate through the resampler; when no
// stream opens at all, a SilentAudio with real timing stands in.
#include "speech/audio_device.h"
#include "speech/resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <deque>

#ifdef LT_HAVE_PORTAUDIO
#include <dlfcn.h>
#include <portaudio.h>
#endif

namespace lt {

#ifdef LT_HAVE_PORTAUDIO
namespace {

// Do-nothing handlers with the signatures the ALSA and JACK error-setting functions take. The ALSA
// one is variadic like its printf-style handler type.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
void jack_quiet(const char*) {}

void silence_sound_libraries() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using AlsaSet = int (*)(AlsaHandler);
    using JackSet = void (*)(void (*)(const char*));
    // Uses the named library only if it is already loaded (RTLD_NOLOAD never loads it), else the
    // symbols already visible to the process. A null result leaves that library's output as it
    // was.
    auto find = [](const char* lib, const char* sym) -> void* {
        if (void* h = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD))
            if (void* p = dlsym(h, sym)) return p;
        return dlsym(RTLD_DEFAULT, sym);
    };
    if (auto set = reinterpret_cast<AlsaSet>(find("libasound.so.2", "snd_lib_error_set_handler")))
        set(alsa_quiet);
    if (auto set = reinterpret_cast<JackSet>(find("libjack.so.0", "jack_set_error_function"))) set(jack_quiet);
    if (auto set = reinterpret_cast<JackSet>(find("libjack.so.0", "jack_set_info_function"))) set(jack_quiet);
}

// Rates tried in this order when the card refuses the wanted one.
constexpr int kCardRates[] = {48000, 44100};

// Carries output and input on separate PortAudio streams whose callbacks feed BlockAudio's block
// queues. Each direction switches to the fallback device on its own when its stream cannot be
// opened.
class PortAudioDevice : public BlockAudio {
public:
    // The fallback runs on the real clock (speed 1.0), so a card that cannot open still paces
    // playback and capture in real time.
    PortAudioDevice() : fallback_(1.0) {}
    // A card whose output stream would not open plays into the silent fallback.
    bool silent() const override { return out_fb_; }
    // Pa_Terminate balances the Pa_Initialize done in make_sound_card_audio before this device was
    // made.
    ~PortAudioDevice() override {
        close_output();
        close_input();
        Pa_Terminate();
    }

    bool open_output(int rate, int channels, std::function<void()> block_done) override {
        close_output();
        if (rate <= 0 || channels <= 0) return false;
        // Block bookkeeping begins before the stream opens, because once started the callback
        // pulls output through it. end_output undoes it when no stream starts.
        begin_output(block_done);
        channels_ = channels;
        if (open_stream(&out_, 0, channels, rate, &out_card_rate_)) {
            // Asking for 22050 Hz on a card that takes only 48000 opens at 48000 and sets up a
            // 22050-to-48000 converter with the same channel count.
            resample_out_ = out_card_rate_ != rate;
            if (resample_out_) out_rs_.reset(rate, out_card_rate_, channels);
            // Leftover converted samples from an earlier stream are dropped, so the new stream
            // starts empty.
            out_pending_.clear();
            out_pending_pos_ = 0;
            if (Pa_StartStream(out_) == paNoError) return true;
            Pa_CloseStream(out_);
            out_ = nullptr;
        }
        end_output();
        // From here every output call goes to the fallback until close_output clears the flag.
        out_fb_ = true;
        return fallback_.open_output(rate, channels, std::move(block_done));
    }
    bool write(AudioBlock& b) override { return out_fb_ ? fallback_.write(b) : BlockAudio::write(b); }
    void reset_output() override {
        if (out_fb_) fallback_.reset_output();
        else BlockAudio::reset_output();
    }
    void close_output() override {
        // Returns early because end_output already ran when open_output gave up on the card.
        if (out_fb_) {
            fallback_.close_output();
            out_fb_ = false;
            return;
        }
        if (out_) {
            // Abort rather than stop, so queued card buffers are discarded instead of played out.
            Pa_AbortStream(out_);
            Pa_CloseStream(out_);
            out_ = nullptr;
        }
        end_output();
    }
    void set_volume(float gain) override {
        // Both devices get the gain, so a switch to the fallback keeps the same volume.
        BlockAudio::set_volume(gain);
        fallback_.set_volume(gain);
    }

    bool open_input(int rate, std::function<void()> block_filled) override {
        close_input();
        if (rate <= 0) return false;
        in_rate_ = rate;
        // One input channel. The stream is only opened here and starts later in start_input, after
        // blocks have been added.
        if (open_stream(&in_, 1, 0, rate, &in_card_rate_)) {
            begin_input(block_filled);
            resample_in_ = in_card_rate_ != rate;
            // Input converts the other way, from card rate to wanted rate, e.g. 48000 to 16000.
            if (resample_in_) in_rs_.reset(in_card_rate_, rate, 1);
            return true;
        }
        in_fb_ = true;
        return fallback_.open_input(rate, std::move(block_filled));
    }
    bool add_input(AudioBlock& b) override { return in_fb_ ? fallback_.add_input(b) : BlockAudio::add_input(b); }
    bool start_input() override {
        if (in_fb_) return fallback_.start_input();
        return in_ && Pa_StartStream(in_) == paNoError;
    }
    uint64_t input_position() override {
        return in_fb_ ? fallback_.input_position() : BlockAudio::input_position();
    }
    void reset_input() override {
        if (in_fb_) {
            fallback_.reset_input();
            return;
        }
        // Aborting first stops the callback before BlockAudio drops the queued input blocks.
        if (in_) Pa_AbortStream(in_);
        BlockAudio::reset_input();
    }
    void close_input() override {
        if (in_fb_) {
            fallback_.close_input();
            in_fb_ = false;
            return;
        }
        if (in_) {
            Pa_AbortStream(in_);
            Pa_CloseStream(in_);
            in_ = nullptr;
        }
        end_input();
    }

private:
    bool open_stream(PaStream** s, int in_channels, int out_channels, int rate, int* opened_rate) {
        // A stream with output channels gets the playback callback, an input-only one the capture
        // callback. Both receive this device as user data.
        PaStreamCallback* cb = out_channels ? &PortAudioDevice::out_cb : &PortAudioDevice::in_cb;
        auto try_rate = [&](int r) {
            return Pa_OpenDefaultStream(s, in_channels, out_channels, paInt16, r, paFramesPerBufferUnspecified,
                                        cb, this) == paNoError;
        };
        // The wanted rate is tried first, then each card rate in order. The first that opens is
        // reported through opened_rate.
        if (try_rate(rate)) {
            *opened_rate = rate;
            return true;
        }
        for (int r : kCardRates) {
            if (try_rate(r)) {
                *opened_rate = r;
                return true;
            }
        }
        *s = nullptr;
        // On failure the stream pointer is null, so the close paths skip it.
        return false;
    }

    static int out_cb(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self) {
        static_cast<PortAudioDevice*>(self)->fill(static_cast<int16_t*>(output), frames);
        return paContinue;
    }
    static int in_cb(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* self) {
        // A callback without input data adds nothing.
        if (input) static_cast<PortAudioDevice*>(self)->take(static_cast<const int16_t*>(input), frames);
        return paContinue;
    }

    void fill(int16_t* out, unsigned long frames) {
        // frames counts frames, while want counts interleaved samples: 512 stereo frames are 1024
        // samples.
        const size_t want = frames * channels_;
        if (!resample_out_) {
            pull_output(out, want);
            return;
        }
        size_t made = 0;
        while (made < want) {
            // When converted samples run out, more source samples are pulled and converted, and
            // the loop then copies from the refill.
            if (out_pending_pos_ >= out_pending_.size()) {
                out_pending_.clear();
                out_pending_pos_ = 0;
                int16_t src[256];
                // Rounded down to whole frames: 256 samples for stereo, 255 for three channels.
                const size_t n = std::size(src) - std::size(src) % channels_;
                pull_output(src, n);
                // The converter may return fewer samples, or none while its filter fills, so the
                // loop keeps pulling until the callback's buffer is full.
                out_rs_.process(src, n / channels_, out_pending_);
                continue;
            }
            // Copies what fits. The rest stays in out_pending_ for the next callback, resuming at
            // out_pending_pos_.
            size_t k = std::min(want - made, out_pending_.size() - out_pending_pos_);
            std::copy_n(out_pending_.begin() + out_pending_pos_, k, out + made);
            out_pending_pos_ += k;
            made += k;
        }
    }

    void take(const int16_t* in, unsigned long frames) {
        if (!resample_in_) {
            push_input(in, frames);
            return;
        }
        // Cleared because process appends. The buffer is reused on each callback.
        in_pending_.clear();
        in_rs_.process(in, frames, in_pending_);
        // A callback whose converted output is still held in the filter pushes nothing.
        if (!in_pending_.empty()) push_input(in_pending_.data(), in_pending_.size());
    }

    SilentAudio fallback_;
    bool out_fb_ = false, in_fb_ = false;
    PaStream* out_ = nullptr;
    PaStream* in_ = nullptr;
    int channels_ = 1;
    // in_rate_ is the rate the caller asked for; the card rates are what the streams actually
    // opened at.
    int out_card_rate_ = 0, in_card_rate_ = 0, in_rate_ = 0;
    bool resample_out_ = false, resample_in_ = false;
    Resampler out_rs_, in_rs_;
    std::vector<int16_t> out_pending_, in_pending_;
    size_t out_pending_pos_ = 0;
};

}  // namespace

std::unique_ptr<AudioDevice> make_sound_card_audio() {
    // The libraries are silenced before Pa_Initialize, so their messages while PortAudio starts
    // are dropped.
    silence_sound_libraries();
    if (Pa_Initialize() != paNoError) return std::make_unique<SilentAudio>(1.0);
    // With no default output card, a silent device with real timing is returned instead.
    if (Pa_GetDefaultOutputDevice() == paNoDevice) {
        Pa_Terminate();
        return std::make_unique<SilentAudio>(1.0);
    }
    return std::make_unique<PortAudioDevice>();
}

namespace {

class PortAudioBeeps : public BeepPlayer {
public:
    // The thread starts in the constructor. Because thread_ is the last member, m_, cv_, q_ and
    // quit_ are built before run() touches them.
    PortAudioBeeps() : thread_([this] { run(); }) {}
    ~PortAudioBeeps() override {
        {
            // quit_ is set under the lock, so the waiting thread cannot miss it between its check
            // and its wait.
            std::lock_guard lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        // Beeps still queued are dropped, because run() checks quit_ before taking another.
        thread_.join();
    }
    bool play(std::vector<int16_t> samples, int rate) override {
        if (samples.empty()) return true;
        std::lock_guard lock(m_);
        // At most five beeps wait. Later ones are accepted but not queued, and play still reports
        // success.
        if (q_.size() > 4) return true;  // a burst of beeps: the rest are heard as one
        q_.push_back({std::move(samples), rate});
        cv_.notify_one();
        return true;
    }

private:
    struct Item {
        std::vector<int16_t> samples;
        int rate;
    };
    void run() {
        // The thread keeps its own PortAudio session for its whole life. When that session fails,
        // beeps are still taken from the queue and discarded.
        const bool ok = Pa_Initialize() == paNoError;
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return quit_ || !q_.empty(); });
                if (quit_) break;
                item = std::move(q_.front());
                q_.pop_front();
            }
            if (!ok) continue;
            PaStream* s = nullptr;
            // No callback is given, so this is a blocking mono stream opened at each beep's own
            // rate.
            if (Pa_OpenDefaultStream(&s, 0, 1, paInt16, item.rate, paFramesPerBufferUnspecified, nullptr, nullptr) !=
                paNoError)
                continue;
            if (Pa_StartStream(s) == paNoError) {
                // Pa_WriteStream blocks until the samples are handed over and Pa_StopStream waits
                // for them to play, so beeps sound one after another.
                Pa_WriteStream(s, item.samples.data(), static_cast<unsigned long>(item.samples.size()));
                Pa_StopStream(s);
            }
            Pa_CloseStream(s);
        }
        if (ok) Pa_Terminate();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> q_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<BeepPlayer> make_beep_player() {
    silence_sound_libraries();
    // The check runs in a short session of its own. The player's thread opens its own session
    // later.
    if (Pa_Initialize() != paNoError) return nullptr;
    const bool card = Pa_GetDefaultOutputDevice() != paNoDevice;
    Pa_Terminate();
    // With no card, callers get null rather than a player.
    if (!card) return nullptr;
    return std::make_unique<PortAudioBeeps>();
}

#else

// Built without PortAudio: the silent device with real timing, and no beep player.
std::unique_ptr<AudioDevice> make_sound_card_audio() { return std::make_unique<SilentAudio>(1.0); }
std::unique_ptr<BeepPlayer> make_beep_player() { return nullptr; }

#endif

}  // namespace lt
