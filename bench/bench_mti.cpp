// Writing and reading a full six-area vocabulary as a transfer (about 6 MB of
// transfer text), beside a plain loop that only reads and hex-decodes the same
// characters (for the read) and one that only hex-encodes the same number of
// bytes (for the write). Run by hand:
//   build/bench/bench_mti --benchmark_min_time=2
// and compare the times (the ratios read / plain decode and write / plain
// encode are the figures). BM_ReadArea/N and BM_PlainHexDecodeArea/N do the
// same for one user area of N (1k, 5k, 20k) records, to show the growth.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "mti/transfer.h"
#include "support/scratch_device.h"
#include "support/vocab_fixture.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

struct BenchDevice : test::ScratchDevice {
    explicit BenchDevice(const std::string& name) : ScratchDevice("lt-bench-mti-" + name) {
        dev->transfer->hooks.notice = [](const char*, bool) {};
    }
};

constexpr int kRecordsPerArea = 4000;

// Six user areas of icon sequences with labels, icon names and colours, and
// a few pages; saved to the device's files.
void fill(BenchDevice& b) {
    Device& dev = *b.dev;
    for (int area = 1; area <= 6; ++area) {
        dev.transfer->switch_area_here(area);
        for (int i = 0; i < kRecordsPerArea; ++i) {
            // 100 first icons with 40 sequences each, as a vocabulary spreads its sequences.
            const uint8_t key[3] = {static_cast<uint8_t>(1 + i % 100), static_cast<uint8_t>(area), static_cast<uint8_t>(i / 100)};
            std::string msg = "Message " + std::to_string(i) + " of area " + std::to_string(area) + ": ";
            msg.resize(100, static_cast<char>('a' + i % 26));
            char label[20];
            std::snprintf(label, sizeof label, "Label %d", i);
            dev.db->DbAdd(DB_AREA_SEMACODE, key, 3, reinterpret_cast<const uint8_t*>(msg.data()),
                          static_cast<int>(msg.size()), "ICON", label, i & 1, i % 31);
        }
        std::string pages;
        for (int p = 4; p < 14; ++p) {
            pages += "page " + std::to_string(p) + " \"Page " + std::to_string(p) + "\"\n";
            for (int k = 0; k < 40; ++k)
                pages += "  key " + std::to_string((k / 8) * 16 + k % 8) + " \"key " + std::to_string(k) +
                         "\" icon APPLE label \"Key\" colour 4\n";
        }
        test::load_vocab(dev, pages);
    }
    dev.transfer->switch_area_here(1);
    dev.files->DbSaveAll(true, false);
}

BenchDevice& source() {
    static BenchDevice b("source");
    static bool filled = (fill(b), true);
    (void)filled;
    return b;
}

const std::string& transfer_text() {
    static std::string text = [] {
        MtiMemoryTransport t;
        source().dev->transfer->save(t, MtiSaveRequest{});
        return t.data;
    }();
    return text;
}

void BM_WriteVocabulary(benchmark::State& state) {
    BenchDevice& b = source();
    size_t bytes = 0;
    for (auto _ : state) {
        MtiMemoryTransport t;
        t.data.reserve(transfer_text().size());
        MtiResult r = b.dev->transfer->save(t, MtiSaveRequest{});
        if (!r.ok()) state.SkipWithError("save failed");
        bytes = t.data.size();
        benchmark::DoNotOptimize(t.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadVocabulary(benchmark::State& state) {
    const std::string& text = transfer_text();
    BenchDevice b("target");
    for (auto _ : state) {
        MtiMemoryTransport t(text);
        MtiResult r = b.dev->transfer->load(t, MtiLoadMode::Full);
        if (r.code != END_OF_TX) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The reader's framing alone: every packet read and checked, none applied.
void BM_ReadPackets(benchmark::State& state) {
    const std::string& text = transfer_text();
    for (auto _ : state) {
        MtiMemoryTransport t(text);
        MtiReader r(t);
        int packets = 0;
        while (r.MtiReadPacket() == MTI_OK) ++packets;
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Read the characters through a transport and hex-decode every pair, summing
// the bytes.
unsigned plain_decode(const std::string& text) {
    static const std::array<int8_t, 256> value = [] {
        std::array<int8_t, 256> v{};
        v.fill(-1);
        for (int c = '0'; c <= '9'; ++c) v[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) v[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
        return v;
    }();
    MtiMemoryTransport t(text);
    char buf[SAV_BUF_SIZE];
    unsigned sum = 0;
    int hi = -1, n;
    while ((n = t.read(buf, sizeof buf, 0)) > 0) {
        for (int i = 0; i < n; ++i) {
            const int v = value[static_cast<uint8_t>(buf[i])];
            if (v < 0) {
                hi = -1;
            } else if (hi < 0) {
                hi = v;
            } else {
                sum += static_cast<unsigned>(hi << 4 | v);
                hi = -1;
            }
        }
    }
    return sum;
}

// The floor: read the same characters and hex-decode every pair, summing the bytes.
void BM_PlainHexDecode(benchmark::State& state) {
    const std::string& text = transfer_text();
    for (auto _ : state) benchmark::DoNotOptimize(plain_decode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The floor of the write: hex-encode as many bytes as the transfer carries
// (two characters a byte) through a buffer into a string.
void BM_PlainHexEncode(benchmark::State& state) {
    const std::string& text = transfer_text();
    const size_t bytes = text.size() / 2;
    std::vector<uint8_t> payload(bytes);
    for (size_t i = 0; i < bytes; ++i) payload[i] = static_cast<uint8_t>(text[i] * 31 + i);
    static const char kDigits[] = "0123456789ABCDEF";
    for (auto _ : state) {
        std::string out;
        out.reserve(text.size());
        char buf[SAV_BUF_SIZE];
        size_t n = 0;
        for (uint8_t b : payload) {
            if (n + 2 > sizeof buf) {
                out.append(buf, n);
                n = 0;
            }
            buf[n++] = kDigits[b >> 4];
            buf[n++] = kDigits[b & 15];
        }
        out.append(buf, n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One user area of `records` icon sequences (short messages, labels, icon
// names, colours) as a single-area transfer.
const std::string& area_text(int records) {
    static std::map<int, std::string> texts;
    std::string& text = texts[records];
    if (!text.empty()) return text;
    BenchDevice b("area-" + std::to_string(records));
    Device& dev = *b.dev;
    for (int i = 0; i < records; ++i) {
        const uint8_t key[3] = {static_cast<uint8_t>(1 + i % 64), static_cast<uint8_t>(i / 64 % 64),
                                static_cast<uint8_t>(i / 4096)};
        std::string msg = "Word " + std::to_string(i) + " ";
        char label[20];
        std::snprintf(label, sizeof label, "L%d", i);
        dev.db->DbAdd(DB_AREA_SEMACODE, key, 3, reinterpret_cast<const uint8_t*>(msg.data()),
                      static_cast<int>(msg.size()), "ICON", label, i & 1, i % 31);
    }
    dev.files->DbSaveAll(true, false);
    MtiSaveRequest one;
    one.whole_device = false;
    one.area = 1;
    MtiMemoryTransport t;
    dev.transfer->save(t, one);
    text = t.data;
    return text;
}

void BM_ReadArea(benchmark::State& state) {
    const std::string& text = area_text(static_cast<int>(state.range(0)));
    BenchDevice b("area-target");
    for (auto _ : state) {
        MtiMemoryTransport t(text);
        MtiResult r = b.dev->transfer->load(t, MtiLoadMode::Area, 1);
        if (r.code != END_OF_TX) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["records"] = static_cast<double>(state.range(0));
}

void BM_PlainHexDecodeArea(benchmark::State& state) {
    const std::string& text = area_text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(plain_decode(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_PlainHexEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadArea)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHexDecodeArea)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteVocabulary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVocabulary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHexDecode)->Unit(benchmark::kMillisecond);
