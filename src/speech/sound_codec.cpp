#include "speech/sound_codec.h"

#include "core/le_bytes.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace lt {

namespace {

using le::put16;
using le::put32;
using le::put_id;

// A read-only view for libsndfile: an optional made-up header followed by one
// region of the source. Nothing outside the region can be read through it.
struct Region {
    ByteSource* src = nullptr;
    uint64_t offset = 0, length = 0;
    std::vector<uint8_t> prefix;
    sf_count_t pos = 0;
    sf_count_t total() const { return static_cast<sf_count_t>(prefix.size() + length); }
};

sf_count_t region_length(void* u) { return static_cast<Region*>(u)->total(); }

sf_count_t region_seek(sf_count_t offset, int whence, void* u) {
    auto* r = static_cast<Region*>(u);
    sf_count_t base = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? r->total() : 0;
    sf_count_t p = base + offset;
    r->pos = p < 0 ? 0 : p;
    return r->pos;
}

sf_count_t region_read(void* out, sf_count_t count, void* u) {
    auto* r = static_cast<Region*>(u);
    if (count <= 0 || r->pos >= r->total()) return 0;
    sf_count_t n = std::min(count, r->total() - r->pos);
    auto* dst = static_cast<uint8_t*>(out);
    sf_count_t got = 0;
    const auto plen = static_cast<sf_count_t>(r->prefix.size());
    if (r->pos < plen) {
        sf_count_t k = std::min(n, plen - r->pos);
        std::memcpy(dst, r->prefix.data() + r->pos, static_cast<size_t>(k));
        got = k;
    }
    while (got < n) {
        uint64_t at = r->offset + static_cast<uint64_t>(r->pos + got - plen);
        size_t k = r->src->read_at(at, dst + got, static_cast<size_t>(n - got));
        if (k == 0) break;
        got += static_cast<sf_count_t>(k);
    }
    r->pos += got;
    return got;
}

sf_count_t region_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t region_tell(void* u) { return static_cast<Region*>(u)->pos; }

// The canonical header of a GSM 6.10 wave file around `length` bytes of blocks.
std::vector<uint8_t> gsm_wave_header(uint32_t rate, uint64_t length) {
    std::vector<uint8_t> h;
    const auto len = static_cast<uint32_t>(std::min<uint64_t>(length, 0x7FFFFFF0u));
    put_id(h, "RIFF");
    put32(h, 4 + 28 + 8 + len);
    put_id(h, "WAVE");
    put_id(h, "fmt ");
    put32(h, 20);
    put16(h, WAVE_FORMAT_GSM610);
    put16(h, 1);
    put32(h, rate);
    put32(h, static_cast<uint32_t>(uint64_t{rate} * GSM_BLOCK_ALIGN / GSM_SAMPLES_PER_BLOCK));
    put16(h, GSM_BLOCK_ALIGN);
    put16(h, 0);
    put16(h, 2);
    put16(h, GSM_SAMPLES_PER_BLOCK);
    put_id(h, "data");
    put32(h, len);
    return h;
}

}  // namespace

// ---- reading ---------------------------------------------------------------

struct SoundReader::Sf {
    Region region;
    SF_VIRTUAL_IO io{region_length, region_seek, region_read, region_write, region_tell};
    SF_INFO info{};
    SNDFILE* file = nullptr;
    mpg123_handle* mpeg = nullptr;
    ~Sf() {
        if (file) sf_close(file);
        if (mpeg) {
            mpg123_close(mpeg);
            mpg123_delete(mpeg);
        }
    }
};

namespace {

// The same region for libmpg123's reader.
mpg123_ssize_t mpeg_read(void* u, void* out, size_t count) {
    sf_count_t got = region_read(out, static_cast<sf_count_t>(std::min<size_t>(count, LLONG_MAX)), u);
    return static_cast<mpg123_ssize_t>(got);
}
off_t mpeg_seek(void* u, off_t offset, int whence) {
    sf_count_t p = region_seek(offset, whence, u);
    return p < 0 ? -1 : static_cast<off_t>(p);
}

// Opens an MPEG region quietly: a damaged frame is skipped without a word on
// the terminal. Output is forced to signed 16-bit at the stream's own rate.
bool open_mpeg(mpg123_handle*& mh, Region& region, SF_INFO& info) {
    int err = MPG123_OK;
    mh = mpg123_new(nullptr, &err);
    if (!mh) return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(mh, MPG123_RESYNC_LIMIT, 4096, 0.0);
    mpg123_format_none(mh);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_replace_reader_handle(mh, mpeg_read, mpeg_seek, nullptr) != MPG123_OK) return false;
    if (mpg123_open_handle(mh, &region) != MPG123_OK) return false;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return false;
    if (encoding != MPG123_ENC_SIGNED_16) return false;
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_MPEG;
    return true;
}

}  // namespace

SoundReader::SoundReader() = default;
SoundReader::~SoundReader() = default;

void SoundReader::close() {
    sf_.reset();
    src_ = nullptr;
    f_ = SoundFormat{};
    pos_ = decoded_ = limit_ = 0;
    rate_ = channels_ = 0;
    chunk_ = 0;
}

bool SoundReader::open(ByteSource& src, const SoundFormat& f) {
    close();
    constexpr size_t kStepBytes = 44100;
    constexpr size_t kGsmStepBlocks = 25;
    switch (f.kind) {
    case SoundKind::RawPcm:
    case SoundKind::Pcm:
        src_ = &src;
        f_ = f;
        rate_ = static_cast<int>(f.rate);
        channels_ = f.channels;
        chunk_ = kStepBytes / (f.bits / 8);
        return true;
    case SoundKind::ALaw:
    case SoundKind::Gsm:
    case SoundKind::Mpeg:
        break;
    default:
        return false;
    }
    auto sf = std::make_unique<Sf>();
    sf->region.src = &src;
    sf->region.offset = f.data_offset;
    sf->region.length = f.data_length;
    if (f.kind == SoundKind::ALaw) {
        sf->info.format = SF_FORMAT_RAW | SF_FORMAT_ALAW;
        sf->info.channels = f.channels;
        sf->info.samplerate = static_cast<int>(f.rate);
    } else if (f.kind == SoundKind::Gsm) {
        sf->region.prefix = gsm_wave_header(f.rate, f.data_length);
    } else {
        // The codec library guesses the format from the contents, so an MPEG
        // region must begin with a frame (after zero padding): a wave or other
        // file hidden there is then never parsed as one, which some damaged
        // ones would keep busy for ever.
        uint64_t skip = 0;
        uint8_t b[2] = {};
        for (; skip < 4096 && skip + 2 <= f.data_length; ++skip) {
            if (src.read_at(f.data_offset + skip, b, 2) != 2) return false;
            if (b[0] != 0) break;
        }
        if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
        sf->region.offset += skip;
        sf->region.length -= skip;
        sf->info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    if (f.kind == SoundKind::Mpeg) {
        if (!open_mpeg(sf->mpeg, sf->region, sf->info)) return false;
    } else {
        sf->file = sf_open_virtual(&sf->io, SFM_READ, &sf->info, &sf->region);
        if (!sf->file) return false;
    }
    const SF_INFO& in = sf->info;
    // The codec library finds formats by their contents: a data region that
    // holds some other kind of file is not played as that file.
    const int expect = f.kind == SoundKind::ALaw  ? (SF_FORMAT_RAW | SF_FORMAT_ALAW)
                       : f.kind == SoundKind::Gsm ? (SF_FORMAT_WAV | SF_FORMAT_GSM610)
                                                  : SF_FORMAT_MPEG;
    const int mask = f.kind == SoundKind::Mpeg ? SF_FORMAT_TYPEMASK : (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK);
    if ((in.format & mask) != expect) return false;
    if (in.channels < 1 || in.channels > 2 || in.samplerate < 1000 || in.samplerate > 192000) return false;
    if (f.kind == SoundKind::Gsm && in.channels != 1) return false;
    src_ = &src;
    f_ = f;
    decoded_ = 0;
    limit_ = max_samples(f);
    rate_ = in.samplerate;
    channels_ = in.channels;
    if (f.kind == SoundKind::ALaw)
        chunk_ = kStepBytes / 2;
    else if (f.kind == SoundKind::Gsm)
        // One second (25 blocks): 44100 bytes of GSM data would be 27 s of
        // sound, all decoded before the first sample could play.
        chunk_ = kGsmStepBlocks * GSM_SAMPLES_PER_BLOCK;
    else
        chunk_ = 22050 * static_cast<size_t>(channels_);
    sf_ = std::move(sf);
    return true;
}

size_t SoundReader::read(int16_t* out, size_t n) {
    if (!src_ || channels_ <= 0) return 0;
    n -= n % static_cast<size_t>(channels_);
    if (n == 0) return 0;
    if (sf_) {
        // The codec may round a short last block up: never more samples
        // than the blocks in the file hold.
        if (limit_ != 0) n = static_cast<size_t>(std::min<uint64_t>(n, limit_ - decoded_));
        if (n == 0) return 0;
        sf_count_t got = 0;
        if (sf_->mpeg) {
            size_t bytes = 0;
            int rc = mpg123_read(sf_->mpeg, out, n * sizeof(int16_t), &bytes);
            // A format change mid-stream (a damaged header) ends the sound.
            if (rc != MPG123_OK && rc != MPG123_DONE && bytes == 0) return 0;
            got = static_cast<sf_count_t>(bytes / sizeof(int16_t));
        } else {
            got = sf_read_short(sf_->file, out, static_cast<sf_count_t>(n));
        }
        if (got <= 0) return 0;
        got -= got % channels_;  // whole frames only
        decoded_ += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }
    const int width = f_.bits / 8;
    const uint64_t left = f_.data_length - pos_;
    size_t want = static_cast<size_t>(std::min<uint64_t>(uint64_t{n} * width, left));
    want -= want % (static_cast<size_t>(width) * channels_);
    if (want == 0) return 0;
    // Read into the back of the output, then widen in place from the front.
    auto* raw = reinterpret_cast<uint8_t*>(out) + (n * 2 - want);
    size_t got = src_->read_at(f_.data_offset + pos_, raw, want);
    got -= got % (static_cast<size_t>(width) * channels_);
    pos_ += got;
    size_t count = got / width;
    if (width == 2) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>((raw[i] - 128) << 8);
    }
    return count;
}

// ---- encoding --------------------------------------------------------------

namespace {

// The write side for libsndfile: only the bytes of the sound data, in order,
// reach the sink; the container header it writes (and rewrites) is dropped.
struct Output {
    SoundEncoder::Sink sink;
    sf_count_t pos = 0, length = 0;
    sf_count_t data_start = -1;  // set once the header is written
    sf_count_t forwarded = 0;    // end of the bytes handed to the sink
    sf_count_t limit = LLONG_MAX;
};

sf_count_t out_length(void* u) { return static_cast<Output*>(u)->length; }
sf_count_t out_seek(sf_count_t offset, int whence, void* u) {
    auto* o = static_cast<Output*>(u);
    sf_count_t base = whence == SEEK_CUR ? o->pos : whence == SEEK_END ? o->length : 0;
    sf_count_t p = base + offset;
    o->pos = p < 0 ? 0 : p;
    return o->pos;
}
sf_count_t out_read(void*, sf_count_t, void*) { return 0; }
sf_count_t out_write(const void* data, sf_count_t count, void* u) {
    auto* o = static_cast<Output*>(u);
    if (count <= 0) return 0;
    if (o->data_start >= 0 && o->pos == o->forwarded && o->pos < o->limit) {
        sf_count_t n = std::min(count, o->limit - o->pos);
        o->sink(static_cast<const uint8_t*>(data), static_cast<size_t>(n));
        o->forwarded += n;
    }
    o->pos += count;
    o->length = std::max(o->length, o->pos);
    return count;
}
sf_count_t out_tell(void* u) { return static_cast<Output*>(u)->pos; }

}  // namespace

struct SoundEncoder::Sf {
    Output out;
    SF_VIRTUAL_IO io{out_length, out_seek, out_read, out_write, out_tell};
    SF_INFO info{};
    SNDFILE* file = nullptr;
    bool gsm = false;
    ~Sf() {
        if (file) sf_close(file);
    }
};

SoundEncoder::SoundEncoder() = default;
SoundEncoder::~SoundEncoder() { finish(); }

bool SoundEncoder::open(Codec codec, int rate, Sink sink) {
    finish();
    samples_ = 0;
    auto sf = std::make_unique<Sf>();
    sf->out.sink = std::move(sink);
    sf->gsm = codec == Codec::Gsm;
    sf->info.samplerate = rate;
    sf->info.channels = 1;
    sf->info.format = sf->gsm ? (SF_FORMAT_WAV | SF_FORMAT_GSM610) : (SF_FORMAT_RAW | SF_FORMAT_ALAW);
    sf->file = sf_open_virtual(&sf->io, SFM_WRITE, &sf->info, &sf->out);
    if (!sf->file) return false;
    sf->out.data_start = sf->out.pos;
    sf->out.forwarded = sf->out.pos;
    sf_ = std::move(sf);
    return true;
}

void SoundEncoder::write(const int16_t* samples, size_t n) {
    if (!sf_ || n == 0) return;
    sf_count_t k = sf_write_short(sf_->file, samples, static_cast<sf_count_t>(n));
    if (k > 0) samples_ += static_cast<uint64_t>(k);
}

void SoundEncoder::finish() {
    if (!sf_) return;
    if (sf_->gsm) {
        uint64_t blocks = (samples_ + GSM_SAMPLES_PER_BLOCK - 1) / GSM_SAMPLES_PER_BLOCK;
        sf_->out.limit = sf_->out.data_start + static_cast<sf_count_t>(blocks * GSM_BLOCK_ALIGN);
    } else {
        sf_->out.limit = sf_->out.data_start + static_cast<sf_count_t>(samples_);
    }
    sf_close(sf_->file);
    sf_->file = nullptr;
    sf_.reset();
}

}  // namespace lt
