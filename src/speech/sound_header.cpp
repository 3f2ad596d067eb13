/*
 * Serves random-access reads from memory or a file, each clamped to the source's size, and parses
 * a sound file's header through those reads alone. A source that does not start with "RIFF" is
 * taken as raw PCM, unless it begins with an ID3 tag; then the bytes after the tag are handed on
 * as MPEG. A RIFF file is walked chunk by chunk until both a format chunk and a data chunk are
 * found. The format is then checked and the data cut to whole blocks. Every failure returns a
 * default SoundFormat, whose kind is None.
 */
#include "speech/sound_header.h"

#include <algorithm>
#include <cstring>

namespace lt {

// Copies only what lies past offset: with size 100, offset 90 and n 16, it copies 10 bytes.
size_t MemorySource::read_at(uint64_t offset, void* out, size_t n) {
    if (offset >= size_) return 0;
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    std::memcpy(out, data_ + offset, k);
    return k;
}

// The size comes from seeking to the end, and the stream stays there; pos_ records that position,
// so the first read_at elsewhere must seek.
bool FileSource::open(const char* path) {
    close();
    f_ = std::fopen(path, "rb");
    if (!f_) return false;
    if (fseeko(f_, 0, SEEK_END) != 0) {
        close();
        return false;
    }
    off_t end = ftello(f_);
    // A failed (negative) ftello gives size 0, so every later read returns 0.
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    pos_ = size_;
    return true;
}

void FileSource::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    size_ = pos_ = 0;
}

size_t FileSource::read_at(uint64_t offset, void* out, size_t n) {
    if (!f_ || offset >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    // pos_ follows the stream, so reads that continue where the last one ended skip the seek;
    // after a short fread it advances only by k.
    if (offset != pos_) {
        if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
        pos_ = offset;
    }
    size_t k = std::fread(out, 1, n, f_);
    pos_ += k;
    return k;
}

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool is_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// How much a position looks like the start of a chunk: 2 for an identifier
// that wave files use, 1 for four other printable characters, else 0.
int chunk_likeness(ByteSource& src, uint64_t pos) {
    uint8_t b[4];
    if (src.read_at(pos, b, 4) != 4) return 0;
    for (uint8_t c : b)
        if (c < 0x20 || c > 0x7E) return 0;
    static constexpr const char* kKnown[] = {"data", "fmt ", "fact", "LIST", "JUNK", "junk", "PAD ", "cue ",
                                             "PEAK", "bext", "smpl", "inst", "id3 ", "ID3 ", "DISP", "iXML"};
    for (const char* id : kKnown)
        if (std::memcmp(b, id, 4) == 0) return 2;
    return 1;
}

constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 192000;
// Chunks walked before the data chunk; real files have a handful.
constexpr int kMaxChunks = 4096;

// Checks the format block of a RIFF file and sets the kind; None when the
// fields cannot describe sound that the output could play.
SoundKind check_format(const SoundFormat& f) {
    // Any kind needs 1000 to 192000 samples per second and one or two channels; MPEG is checked
    // for nothing else.
    if (f.rate < kMinRate || f.rate > kMaxRate) return SoundKind::None;
    if (f.channels < 1 || f.channels > 2) return SoundKind::None;
    switch (f.tag) {
    case WAVE_FORMAT_PCM:
        if (f.bits != 8 && f.bits != 16) return SoundKind::None;
        // block_align must be exactly one frame: stereo 16-bit needs 4, mono 8-bit needs 1.
        if (f.block_align != f.channels * f.bits / 8) return SoundKind::None;
        return SoundKind::Pcm;
    case WAVE_FORMAT_ALAW:
        if (f.bits != 8 || f.block_align != f.channels) return SoundKind::None;
        return SoundKind::ALaw;
    case WAVE_FORMAT_GSM610:
        if (f.channels != 1 || f.block_align != GSM_BLOCK_ALIGN) return SoundKind::None;
        return SoundKind::Gsm;
    case WAVE_FORMAT_MPEGLAYER3:
        return SoundKind::Mpeg;
    default:
        return SoundKind::None;
    }
}

}  // namespace

SoundFormat parse_sound_header(ByteSource& src) {
    SoundFormat f;
    const uint64_t size = src.size();
    // Under 12 bytes, or a short read of the first 12, the result is kind None.
    if (size < 12) return f;
    uint8_t head[12];
    if (src.read_at(0, head, 12) != 12) return f;

    if (!is_id(head, "RIFF")) {
        f.tag = WAVE_FORMAT_PCM;
        f.channels = 1;
        f.rate = RAW_RATE;
        f.avg_bytes = RAW_RATE * 2;
        f.block_align = 2;
        f.bits = 16;
        f.data_offset = 0;
        // An MP3 stored under a sound name starts with its ID3 tag: decode
        // the frames after the tag instead of playing them as samples.
        if (head[0] == 'I' && head[1] == 'D' && head[2] == '3' && head[3] < 0xFF && head[4] < 0xFF &&
            (head[6] | head[7] | head[8] | head[9]) < 0x80) {
            // The tag size is four 7-bit bytes, checked above to be below 0x80. Bytes 00 00 02 01
            // give (2<<7)|1 = 257, plus the 10-byte header, so the frames start at 267.
            uint64_t tag = 10 + ((uint64_t{head[6]} << 21) | (head[7] << 14) | (head[8] << 7) | head[9]);
            if (head[5] & 0x10) tag += 10;  // a footer follows the tag
            // A tag that reaches the end leaves no frames, so the file is refused.
            if (tag >= size) return SoundFormat{};
            f.tag = WAVE_FORMAT_MPEGLAYER3;
            f.kind = SoundKind::Mpeg;
            f.data_offset = tag;
            f.data_length = size - tag;
            return f;
        }
        f.kind = SoundKind::RawPcm;
        // Cut to an even length so only whole 16-bit samples are read: 1001 bytes give 1000, which
        // is 500 samples.
        f.data_length = size & ~uint64_t{1};
        return f;
    }
    if (!is_id(head + 8, "WAVE")) return f;

    bool have_fmt = false, have_data = false;
    uint64_t pos = 12;
    // The walk stops once both chunks are found, after kMaxChunks chunks, or when fewer than 8
    // bytes remain for a chunk header.
    for (int n = 0; n < kMaxChunks && pos + 8 <= size && !(have_fmt && have_data); ++n) {
        uint8_t ch[8];
        if (src.read_at(pos, ch, 8) != 8) break;
        const uint32_t csize = le32(ch + 4);
        const uint64_t body = pos + 8;
        // Only the first fmt and the first data chunk count; later ones are skipped like any other
        // chunk. Bytes of fmt past 16 are ignored.
        if (is_id(ch, "fmt ") && !have_fmt) {
            uint8_t fb[16];
            if (csize < 16 || src.read_at(body, fb, 16) != 16) return SoundFormat{};
            f.tag = le16(fb);
            f.channels = le16(fb + 2);
            f.rate = le32(fb + 4);
            f.avg_bytes = le32(fb + 8);
            f.block_align = le16(fb + 12);
            f.bits = le16(fb + 14);
            have_fmt = true;
        } else if (is_id(ch, "data") && !have_data) {
            f.data_offset = body;
            // A data chunk that claims more than the file holds is cut to the bytes actually
            // present.
            f.data_length = std::min<uint64_t>(csize, size - body);
            have_data = true;
        }
        uint64_t next = body + csize;
        // Chunks are padded to even sizes; some writers forget the pad byte.
        if ((csize & 1) && chunk_likeness(src, next + 1) >= chunk_likeness(src, next)) ++next;
        pos = next;
    }
    if (!have_fmt || !have_data) return SoundFormat{};

    f.kind = check_format(f);
    if (f.kind == SoundKind::None) return SoundFormat{};
    // Cut to whole blocks: stereo 16-bit (block_align 4) with 1003 bytes keeps 1000. If nothing is
    // left, the file is refused below.
    if (f.kind != SoundKind::Mpeg) f.data_length -= f.data_length % f.block_align;
    if (f.data_length == 0) return SoundFormat{};
    return f;
}

// Counts samples of all channels: PCM divides by the bytes per sample, A-law is one byte per
// sample, and GSM counts whole blocks only, so 650 bytes give 10 blocks and 3200 samples.
uint64_t max_samples(const SoundFormat& f) {
    switch (f.kind) {
    case SoundKind::RawPcm:
        return f.data_length / 2;
    case SoundKind::Pcm:
        return f.data_length / (f.bits / 8);
    case SoundKind::ALaw:
        return f.data_length;
    case SoundKind::Gsm:
        return f.data_length / GSM_BLOCK_ALIGN * GSM_SAMPLES_PER_BLOCK;
    default:
        return 0;
    }
}

}  // namespace lt
