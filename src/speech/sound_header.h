// Sound files as the device reads them: a RIFF wave file (PCM, A-law, GSM 6.10
// or MPEG layer 3 inside), or anything else played from its first byte as raw
// 16-bit mono PCM at 11025 samples per second. The header is parsed by our own
// code so that a file of bad form is refused instead of played as noise, and a
// data chunk never reaches past the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace lt {

// Random-access bytes: a file or a block of memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads up to n bytes at offset; returns the number read (0 past the end).
    virtual size_t read_at(uint64_t offset, void* out, size_t n) = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t read_at(uint64_t offset, void* out, size_t n) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// A file opened for reading; its size is taken once at open.
class FileSource : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override { close(); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    bool open(const char* path);
    void close();
    bool is_open() const { return f_ != nullptr; }
    uint64_t size() const override { return size_; }
    size_t read_at(uint64_t offset, void* out, size_t n) override;

private:
    FILE* f_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

enum class SoundKind : uint8_t {
    None,    // not played: shorter than 12 bytes, or a RIFF file of bad form
    RawPcm,  // no RIFF header: 16-bit mono 11025 samples/s from byte 0
    Pcm,     // RIFF format tag 1, 8 or 16 bits
    ALaw,    // tag 6
    Gsm,     // tag 49, 65-byte blocks of 320 samples
    Mpeg,    // tag 85, or a headerless file that starts with an ID3 tag
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_ALAW = 6;
constexpr uint16_t WAVE_FORMAT_GSM610 = 49;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 85;
constexpr int GSM_BLOCK_ALIGN = 65;
constexpr int GSM_SAMPLES_PER_BLOCK = 320;
constexpr int RAW_RATE = 11025;

struct SoundFormat {
    SoundKind kind = SoundKind::None;
    // The format block as read (for raw files: 1, 1, 11025, 22050, 2, 16).
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t avg_bytes = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    // The sound data: inside the file, cut to whole blocks.
    uint64_t data_offset = 0;
    uint64_t data_length = 0;
};

// Parses the start of a sound file. Never reads outside the source.
SoundFormat parse_sound_header(ByteSource& src);

// The most 16-bit samples the data of `f` can yield (all channels); 0 for MPEG,
// whose expansion is not fixed.
uint64_t max_samples(const SoundFormat& f);

}  // namespace lt
