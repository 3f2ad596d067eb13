// Recordings made from a message's text by a synthetic voice (espeak-ng,
// loaded at run time when it is installed), in the device's own recording
// format, as the stock vocabularies' recordings are made at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lt {

// The characters of a message (Windows-1252) as UTF-8, function codes left
// out, line breaks as blanks, runs of blanks as one, trimmed. Empty when
// nothing is speakable.
std::string speakable_text(const unsigned char* msg, size_t n);

// A recording as the device writes one in high quality: RIFF wave, A-law,
// 8 bits, 11025 samples/s, mono. `samples` are 16-bit mono at `rate`, which
// must be 11025 or 22050 (halved through a small low-pass filter).
std::vector<uint8_t> alaw_recording(const std::vector<int16_t>& samples, int rate);

// The voice the stock recordings use: English, 140 words a minute.
constexpr int SYNTH_WORDS_PER_MINUTE = 140;

// The synthetic voice, opened on first use and kept for the run.
class SynthVoice {
public:
    SynthVoice();
    ~SynthVoice();
    SynthVoice(const SynthVoice&) = delete;
    SynthVoice& operator=(const SynthVoice&) = delete;

    // Loads the library and starts the English voice; false with `error`
    // saying why (no library, no voice data) when it cannot.
    bool open(std::string& error);
    bool opened() const { return rate_ > 0; }
    // Speaks UTF-8 text into a recording file's bytes; empty on failure.
    std::vector<uint8_t> recording(const std::string& utf8_text);

private:
    struct Api;
    std::unique_ptr<Api> api_;
    void* lib_ = nullptr;
    int rate_ = 0;
    std::string failed_;  // why an earlier open failed (not tried again)
};

}  // namespace lt
