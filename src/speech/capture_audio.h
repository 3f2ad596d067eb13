// A sound device for tests and scripted runs: keeps every sample written to
// output, in order, with the format of each opening, and plays a given signal
// into input. By default it consumes and captures at once (speed 0); with a
// speed it runs on the real clock scaled by that factor.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "speech/audio_device.h"

namespace lt {

class CaptureAudio : public SilentAudio {
public:
    explicit CaptureAudio(double speed = 0) : SilentAudio(speed) {}

    struct Opening {
        int rate = 0;
        int channels = 0;
        size_t first_sample = 0;  // index into samples() where it began
    };

    bool open_output(int rate, int channels, std::function<void()> block_done) override;

    // Everything played so far (interleaved), every output opening, and how
    // often a block was written after the output had run dry (a gap).
    std::vector<int16_t> samples();
    std::vector<Opening> openings();
    int gaps();
    void clear();

    // The microphone: sample n is signal(n), for `length` samples; then the
    // input stays silent without producing samples.
    void set_microphone(std::function<int16_t(uint64_t)> signal, uint64_t length = UINT64_MAX);

protected:
    void played(const int16_t* samples, size_t count) override;
    void gap() override {
        if (speed() > 0) ++gaps_;  // consumed at once, every block ends dry
    }
    size_t input_signal(int16_t* out, size_t count, uint64_t position) override;

private:
    // samples_, openings_ and gaps_ are guarded by the device lock m_.
    std::vector<int16_t> samples_;
    std::vector<Opening> openings_;
    int gaps_ = 0;
    std::mutex mic_m_;
    std::function<int16_t(uint64_t)> mic_;
    uint64_t mic_length_ = 0;
};

}  // namespace lt
