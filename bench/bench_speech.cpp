// Speech codecs against real time: how many seconds of sound one second of
// processor time decodes (playback) or encodes (recording). The counter
// "x_realtime" is that ratio. BM_FirstStep* time how long the first playback
// step takes to decode (the wait before the first sample reaches the sound
// card) and how many seconds of sound it holds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "speech/record_file.h"
#include "speech/sound_codec.h"
#include "speech/sound_header.h"

namespace {

std::vector<int16_t> voice(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07) + 3000 * std::sin(i * 0.31));
    return v;
}

// A recording of `seconds` in the quality given, as the device writes it.
std::vector<uint8_t> recording(bool high, int seconds) {
    const int rate = high ? 11025 : 8000;
    std::vector<uint8_t> data;
    lt::SoundEncoder enc;
    enc.open(high ? lt::SoundEncoder::Codec::ALaw : lt::SoundEncoder::Codec::Gsm, rate,
             [&](const uint8_t* b, size_t n) { data.insert(data.end(), b, b + n); });
    std::vector<int16_t> v = voice(static_cast<size_t>(rate) * seconds);
    enc.write(v.data(), v.size());
    enc.finish();
    std::vector<uint8_t> file = lt::recording_header(high, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

void decode(benchmark::State& state, bool high) {
    constexpr int kSeconds = 30;
    const std::vector<uint8_t> file = recording(high, kSeconds);
    std::vector<int16_t> buf;
    for (auto _ : state) {
        lt::MemorySource src(file.data(), file.size());
        lt::SoundFormat f = lt::parse_sound_header(src);
        lt::SoundReader r;
        r.open(src, f);
        buf.resize(r.chunk_samples());
        size_t total = 0, n;
        while ((n = r.read(buf.data(), buf.size())) > 0) total += n;
        benchmark::DoNotOptimize(total);
        state.counters["samples"] = static_cast<double>(total);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void encode(benchmark::State& state, bool high) {
    constexpr int kSeconds = 30;
    const int rate = high ? 11025 : 8000;
    const std::vector<int16_t> v = voice(static_cast<size_t>(rate) * kSeconds);
    for (auto _ : state) {
        size_t bytes = 0;
        lt::SoundEncoder enc;
        enc.open(high ? lt::SoundEncoder::Codec::ALaw : lt::SoundEncoder::Codec::Gsm, rate,
                 [&](const uint8_t*, size_t n) { bytes += n; });
        for (size_t i = 0; i < v.size(); i += 512) enc.write(v.data() + i, std::min<size_t>(512, v.size() - i));
        enc.finish();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Time to the first sample: open a 30-second recording and decode its first
// playback step, as the player does before the first block reaches the
// sound card.
void first_step(benchmark::State& state, bool high) {
    const std::vector<uint8_t> file = recording(high, 30);
    std::vector<int16_t> buf;
    size_t step = 0;
    for (auto _ : state) {
        lt::MemorySource src(file.data(), file.size());
        lt::SoundFormat f = lt::parse_sound_header(src);
        lt::SoundReader r;
        r.open(src, f);
        buf.resize(r.chunk_samples());
        step = r.read(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["step_seconds"] = static_cast<double>(step) / (high ? 11025.0 : 8000.0);
}

void BM_FirstStepALaw(benchmark::State& s) { first_step(s, true); }
void BM_FirstStepGsm(benchmark::State& s) { first_step(s, false); }
void BM_DecodeALaw(benchmark::State& s) { decode(s, true); }
void BM_DecodeGsm(benchmark::State& s) { decode(s, false); }
void BM_EncodeALaw(benchmark::State& s) { encode(s, true); }
void BM_EncodeGsm(benchmark::State& s) { encode(s, false); }

}  // namespace

BENCHMARK(BM_FirstStepALaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstStepGsm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeALaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeGsm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeALaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeGsm)->Unit(benchmark::kMillisecond)->UseRealTime();
