// Sample-rate conversion for the sound card when it refuses a recording's
// rate: a band-limited (sinc) converter, so that what lies above the lower
// rate's Nyquist frequency is filtered out instead of folding back as an alias.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lt {

class Resampler {
public:
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Starts a new stream; false when the rates or channel count cannot be converted.
    bool reset(int from_rate, int to_rate, int channels);
    // Converts `frames` interleaved frames and appends what comes out (the
    // converter holds back a few milliseconds of its filter's length).
    void process(const int16_t* in, size_t frames, std::vector<int16_t>& out);
    int channels() const { return channels_; }

private:
    struct State;
    std::unique_ptr<State> s_;
    int channels_ = 1;
    double ratio_ = 1;
    std::vector<float> in_f_, out_f_;
};

}  // namespace lt
