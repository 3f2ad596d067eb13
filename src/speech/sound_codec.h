// Decoding the data of a sound file into 16-bit samples for the output, and
// encoding captured samples for a recording. PCM is converted here; A-law,
// GSM 6.10 and MPEG go through libsndfile, which only ever sees the data
// region our own header parser found (so it cannot read past it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "speech/sound_header.h"

namespace lt {

class SoundReader {
public:
    SoundReader();
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    // Opens the data that `f` (from parse_sound_header on `src`) describes.
    // `src` must outlive the reader. False when the data cannot be decoded.
    bool open(ByteSource& src, const SoundFormat& f);
    void close();

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // Samples (all channels) of one playback step: what 44100 bytes of data
    // hold (22050 bytes for A-law, which doubles); for GSM one second, 25
    // blocks, so that the first sound comes at once.
    size_t chunk_samples() const { return chunk_; }
    // Reads up to n samples (n a multiple of channels()); 0 at the end.
    size_t read(int16_t* out, size_t n);

private:
    struct Sf;
    ByteSource* src_ = nullptr;
    SoundFormat f_;
    uint64_t pos_ = 0;      // bytes of data consumed (PCM)
    uint64_t decoded_ = 0;  // samples handed out by the codec library
    uint64_t limit_ = 0;    // the most samples the data holds (0: not fixed)
    int rate_ = 0, channels_ = 0;
    size_t chunk_ = 0;
    std::unique_ptr<Sf> sf_;
};

// Encodes mono 16-bit samples into A-law bytes (high quality) or GSM 6.10 in
// 65-byte blocks of 320 samples (low quality), handing the bytes to `sink` in
// order as they are produced.
class SoundEncoder {
public:
    enum class Codec { ALaw, Gsm };
    using Sink = std::function<void(const uint8_t* bytes, size_t n)>;

    SoundEncoder();
    ~SoundEncoder();
    SoundEncoder(const SoundEncoder&) = delete;
    SoundEncoder& operator=(const SoundEncoder&) = delete;

    bool open(Codec codec, int rate, Sink sink);
    void write(const int16_t* samples, size_t n);
    // Flushes a partial GSM block (padded with silence) and closes.
    void finish();
    uint64_t samples_written() const { return samples_; }

private:
    struct Sf;
    std::unique_ptr<Sf> sf_;
    uint64_t samples_ = 0;
};

}  // namespace lt
