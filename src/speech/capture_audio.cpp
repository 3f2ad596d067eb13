/*
 * Records what the base silent device plays and serves a scripted microphone signal as input.
 * Output samples, openings and the gap count share lock m_, while the microphone has its own lock
 * mic_m_, so input reads never take the output lock.
 */
#include "speech/capture_audio.h"

#include <algorithm>

namespace lt {

bool CaptureAudio::open_output(int rate, int channels, std::function<void()> block_done) {
    if (!SilentAudio::open_output(rate, channels, std::move(block_done))) return false;
    std::lock_guard lock(m_);
    // first_sample is the number of samples captured so far. With 300 samples already kept, the
    // new opening's audio starts at index 300.
    openings_.push_back({rate, channels, samples_.size()});
    return true;
}

void CaptureAudio::played(const int16_t* samples, size_t count) {
    samples_.insert(samples_.end(), samples, samples + count);
}

std::vector<int16_t> CaptureAudio::samples() {
    std::lock_guard lock(m_);
    return samples_;
}

std::vector<CaptureAudio::Opening> CaptureAudio::openings() {
    std::lock_guard lock(m_);
    return openings_;
}

int CaptureAudio::gaps() {
    std::lock_guard lock(m_);
    return gaps_;
}

void CaptureAudio::clear() {
    std::lock_guard lock(m_);
    samples_.clear();
    openings_.clear();
    gaps_ = 0;
}

void CaptureAudio::set_microphone(std::function<int16_t(uint64_t)> signal, uint64_t length) {
    std::lock_guard lock(mic_m_);
    mic_ = std::move(signal);
    // An empty signal zeroes the length, so input_signal falls back to the base device's silence.
    mic_length_ = mic_ ? length : 0;
}

size_t CaptureAudio::input_signal(int16_t* out, size_t count, uint64_t position) {
    std::lock_guard lock(mic_m_);
    if (!mic_) return SilentAudio::input_signal(out, count, position);
    if (position >= mic_length_) return 0;
    // Clamped to what is left: with length 1000, position 990 and count 64, only 10 samples are
    // produced.
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, mic_length_ - position));
    for (size_t i = 0; i < n; ++i) out[i] = mic_(position + i);
    return n;
}

}  // namespace lt
