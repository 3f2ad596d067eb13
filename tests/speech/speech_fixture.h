// Shared pieces of the speech tests: a device in a temporary program
// directory with a capturing sound device, and wave files made in code.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/device.h"
#include "speech/capture_audio.h"
#include "speech/speech.h"
#include "support/test_host.h"

namespace lt::speechtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Little-endian, low byte first, as RIFF fields are; put32 writes the two halves in that order, so
// 11025 (0x2B11) becomes 11 2B 00 00.
inline void put16(Bytes& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void put32(Bytes& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// Copies exactly four characters and no terminator, so id must have at least four.
inline void put_id(Bytes& v, const char* id) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(id[i]));
}
// The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more is not
// shifted into the sign bit of an int.
inline uint32_t get32(const Bytes& v, size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (uint32_t{v[at + 3]} << 24);
}
inline uint16_t get16(const Bytes& v, size_t at) { return static_cast<uint16_t>(v[at] | (v[at + 1] << 8)); }

// The defaults describe 16-bit mono PCM at 11025 Hz: align is 2 bytes per frame and avg is rate
// times align, 22050 bytes a second; tests can set fields that disagree with each other.
struct Fmt {
    uint16_t tag = 1, channels = 1;
    uint32_t rate = 11025, avg = 22050;
    uint16_t align = 2, bits = 16;
};

// A RIFF wave file: "fmt " (16 bytes plus `fmt_extra`), chunks given before
// the data, then "data" whose size field is `data_size` (default: the bytes).
inline Bytes wave(const Fmt& f, const Bytes& data, int64_t data_size = -1, const Bytes& fmt_extra = {},
                  const Bytes& chunks_before_data = {}) {
    // The body is built first so the RIFF size can be its length; for four mono samples it is 4 +
    // 24 + 8 + 8 = 44 bytes and the file is 52.
    Bytes body;
    put_id(body, "WAVE");
    put_id(body, "fmt ");
    put32(body, static_cast<uint32_t>(16 + fmt_extra.size()));
    put16(body, f.tag);
    put16(body, f.channels);
    put32(body, f.rate);
    put32(body, f.avg);
    put16(body, f.align);
    put16(body, f.bits);
    body.insert(body.end(), fmt_extra.begin(), fmt_extra.end());
    body.insert(body.end(), chunks_before_data.begin(), chunks_before_data.end());
    put_id(body, "data");
    put32(body, static_cast<uint32_t>(data_size < 0 ? static_cast<int64_t>(data.size()) : data_size));
    body.insert(body.end(), data.begin(), data.end());
    Bytes out;
    put_id(out, "RIFF");
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Cast to uint16_t so the two's-complement bits are written unchanged, so -1 becomes FF FF.
inline Bytes le_samples(const std::vector<int16_t>& s) {
    Bytes b;
    for (int16_t x : s) put16(b, static_cast<uint16_t>(x));
    return b;
}

// Samples are taken already interleaved; for stereo at 11025 Hz align is 4 and avg is 44100.
inline Bytes pcm16_wave(const std::vector<int16_t>& s, uint32_t rate = 11025, uint16_t channels = 1) {
    Fmt f;
    f.channels = channels;
    f.rate = rate;
    f.align = static_cast<uint16_t>(2 * channels);
    f.avg = rate * f.align;
    return wave(f, le_samples(s));
}

// A ramp that tells its clip and position apart: base + i (wrapping).
inline std::vector<int16_t> ramp(size_t n, int base) {
    // The offset stays below 20000 so each base marks its clip, and base + i beyond 32767 wraps to
    // negative values on the cast.
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(base + static_cast<int>(i % 20000));
    return v;
}

// The period is in samples, and lrint rounds each value to the nearest integer.
inline std::vector<int16_t> sine(size_t n, double amplitude, double period = 37.0) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * i / period)));
    return v;
}

// G.711 A-law expansion written from the standard, to check the decoder.
inline int16_t alaw_reference(uint8_t a) {
    // XOR with 0x55 undoes the inverted bits; bits 4 to 6 give the segment and the low four the
    // mantissa, and a set top bit means positive, so 0xD5 gives segment 0, mantissa 0, and +8.
    a ^= 0x55;
    int seg = (a >> 4) & 7;
    int mant = a & 0x0F;
    int v = seg == 0 ? (mant << 4) + 8 : ((mant << 4) + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? v : -v);
}

// Encodes with the codec library directly (an independent writer).
inline Bytes sndfile_encode(int format, int rate, int channels, const std::vector<int16_t>& s,
                            const fs::path& scratch) {
    // Goes through a scratch file that is read back and then removed; EXPECT rather than ASSERT
    // because the function returns a value, and a failed open gives empty bytes.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(scratch.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return {};
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    std::ifstream in(scratch, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(scratch);
    return b;
}

// info_out is filled even when the open fails; the buffer holds frames times channels and is cut
// down to the count actually read.
inline std::vector<int16_t> sndfile_decode(const fs::path& p, SF_INFO* info_out = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (info_out) *info_out = info;
    if (!f) return {};
    std::vector<int16_t> out(static_cast<size_t>(info.frames * info.channels));
    out.resize(static_cast<size_t>(sf_read_short(f, out.data(), static_cast<sf_count_t>(out.size()))));
    sf_close(f);
    return out;
}

// Each fixture makes its own directory from the process id and its own address, so tests in
// parallel processes do not share files.
class SpeechTest : public ::testing::Test {
protected:
    SpeechTest() {
        home = fs::temp_directory_path() /
               ("lt-speech-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(home);
        dev = std::make_unique<Device>(host, home);
        sp = dev->speech.get();
    }
    // The device is destroyed before its directory is removed, and the error_code form keeps a
    // failed removal from throwing out of a destructor.
    ~SpeechTest() override {
        dev.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    CaptureAudio& audio() { return *host.capture; }

    // The file is truncated, so an earlier one at the same device path is replaced; get_file gives
    // empty bytes when the file cannot be opened.
    void put_file(const std::string& device_path, const Bytes& bytes) {
        fs::path p = dev->paths.map_for_write(device_path);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes get_file(const std::string& device_path) {
        std::ifstream in(dev->paths.map(device_path), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& device_path) { return dev->paths.exists(device_path); }

    // Waits until nothing plays or waits; false after 10 s.
    bool wait_idle() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sp->busy()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool wait_for(const std::function<bool()>& cond) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Speaks one code byte by passing its address with length 1.
    int speak1(uint8_t code, int type, int prompt = 0) { return sp->speak(&code, 1, type, prompt); }

    // Releases the key once `device` has captured `samples` and the recording
    // loop has had a turn to take them.
    void release_when_heard(uint64_t samples, AudioDevice* device = nullptr) {
        // The pump hook counts pumps once the device's input position reaches samples and posts
        // the key on the second of them, leaving the recording loop one turn; because the count
        // only equals 2 once, the key is posted only once.
        auto seen = std::make_shared<int>(0);
        AudioDevice* d = device ? device : host.capture.get();
        host.on_pump = [this, samples, seen, d](bool) {
            if (d->input_position() >= samples && ++*seen == 2) post_key(0x8000 | 20);
        };
    }

    void post_key(uint32_t code) {
        InputEvent e;
        e.kind = InputEvent::Kind::PostKey;
        e.code = code;
        dev->input.push(e);
    }

    fs::path home;
    // Declared before dev, so it is built before and destroyed after the Device that is given it.
    test::TestHost host;
    std::unique_ptr<Device> dev;
    Speech* sp = nullptr;
};

}  // namespace lt::speechtest
