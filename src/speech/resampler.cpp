/*
 * Wraps a libsamplerate converter behind State, so samplerate.h stays out of the header. reset
 * makes a new converter, and process converts 16-bit frames through float buffers reused between
 * calls.
 */
#include "speech/resampler.h"

#include <samplerate.h>

#include <cmath>

namespace lt {

struct Resampler::State {
    SRC_STATE* src = nullptr;
    ~State() {
        if (src) src_delete(src);
    }
};

Resampler::Resampler() : s_(std::make_unique<State>()) {}
Resampler::~Resampler() = default;

bool Resampler::reset(int from_rate, int to_rate, int channels) {
    // src_delete returns null, so the old converter is freed and cleared before any check can
    // fail. After a failed reset, process does nothing.
    if (s_->src) s_->src = src_delete(s_->src);
    if (from_rate <= 0 || to_rate <= 0 || channels <= 0) return false;
    ratio_ = static_cast<double>(to_rate) / from_rate;
    if (!src_is_valid_ratio(ratio_)) return false;
    int error = 0;
    s_->src = src_new(SRC_SINC_MEDIUM_QUALITY, channels, &error);
    channels_ = channels;
    return s_->src != nullptr;
}

void Resampler::process(const int16_t* in, size_t frames, std::vector<int16_t>& out) {
    if (!s_->src || frames == 0) return;
    in_f_.resize(frames * channels_);
    src_short_to_float_array(in, in_f_.data(), static_cast<int>(in_f_.size()));
    // At a ratio of 2 (24000 to 48000), 100 frames give room for 216 output frames (200 plus 16).
    const size_t room = static_cast<size_t>(std::ceil(frames * ratio_)) + 16;
    out_f_.resize(room * channels_);
    SRC_DATA d{};
    d.data_in = in_f_.data();
    d.input_frames = static_cast<long>(frames);
    d.src_ratio = ratio_;
    // end_of_input stays 0, so the converter keeps its filter tail for the next call instead of
    // flushing it.
    d.end_of_input = 0;
    // The converter may leave input unread when the output is full: go on
    // until every frame has gone in.
    while (d.input_frames > 0) {
        d.data_out = out_f_.data();
        d.output_frames = static_cast<long>(room);
        if (src_process(s_->src, &d) != 0) return;
        if (d.output_frames_gen > 0) {
            const size_t at = out.size(), n = static_cast<size_t>(d.output_frames_gen) * channels_;
            out.resize(at + n);
            src_float_to_short_array(out_f_.data(), out.data() + at, static_cast<int>(n));
        }
        // Stops when a call makes no progress at all, so the loop cannot spin.
        if (d.input_frames_used == 0 && d.output_frames_gen == 0) return;
        d.data_in += d.input_frames_used * channels_;
        d.input_frames -= d.input_frames_used;
    }
}

}  // namespace lt
