// Saving and loading a user area whose main image is full (1,000,000 bytes)
// against copying the same bytes with std::ofstream / std::ifstream.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/device.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

// The four areas the fill spreads records over, in turn by i % 4.
constexpr int kAreas[] = {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT};

struct FullArea {
    // The process id in the name keeps simultaneous runs out of each other's directory.
    fs::path home = fs::temp_directory_path() / ("lt-bench-files-" + std::to_string(::getpid()));
    test::TestHost host;
    std::unique_ptr<Device> dev;
    std::vector<std::vector<char>> dumps;  // the area files' bytes, for the stream copies

    FullArea() {
        // Clears anything left from an earlier run with the same id before the Device opens it.
        fs::remove_all(home);
        fs::create_directories(home);
        dev = std::make_unique<Device>(host, home);
        // Records of every size spread over the four areas until the image is full.
        std::string msg(8000, 'm');
        for (int i = 0;; ++i) {
            // Keys from i: i 251 gives {1, 1, 0}. They stay distinct up to 250 * 250 * 256
            // records.
            uint8_t key[3] = {static_cast<uint8_t>(i % 250), static_cast<uint8_t>(i / 250 % 250),
                              static_cast<uint8_t>(i / 62500)};
            // Message lengths run 50..7949, within the 8000-character `msg`. i 1 gives 50 + 7919 %
            // 7900 = 69.
            int len = static_cast<int>(50 + (i * 7919) % 7900);
            int r = dev->db->DbAdd(kAreas[i % 4], key, 3, reinterpret_cast<const uint8_t*>(msg.data()), len,
                                   "ICONNAME", "label", 0, 3);
            // On DB_NOROOM with more than 64 bytes still free, one add without icon or label tries
            // to take the rest but for 64 bytes. The loop ends when mem_used is within 64 of
            // DB_MAX_MEM or that add fails.
            if (r == DB_NOROOM) {
                if (dev->db->mem_used() > static_cast<int>(DB_MAX_MEM) - 64) break;
                r = dev->db->DbAdd(kAreas[i % 4], key, 3, reinterpret_cast<const uint8_t*>(msg.data()),
                                   static_cast<int>(DB_MAX_MEM) - dev->db->mem_used() - 64, nullptr, nullptr, 0, 0);
                if (r != DB_OK) break;
            }
        }
        for (int a : kAreas) {
            auto b = dev->db->AreaBytes(a);
            // Each dump is one byte longer than the area's bytes: 0xFF first, then the area's
            // bytes.
            std::vector<char> d(b.size() + 1);
            d[0] = static_cast<char>(0xFF);
            std::copy(b.begin(), b.end(), d.begin() + 1);
            dumps.push_back(std::move(d));
        }
        // Saves once during setup, so the area files exist before any load benchmark reads them.
        dev->files->DbSaveAll(true, false);
    }
    // The directory, the `plain` copies included, goes away when the static FullArea is destroyed
    // at exit.
    ~FullArea() { fs::remove_all(home); }
};

// Built on first call and shared by every benchmark here, so the fill and first save run once.
FullArea& full() {
    static FullArea f;
    return f;
}

void BM_SaveUserArea(benchmark::State& state) {
    FullArea& f = full();
    for (auto _ : state) {
        // Marks every area dirty before each save, so each iteration starts from the same state.
        f.dev->files->DbMarkAllDirty();
        if (!f.dev->files->DbSaveAll(false, false)) state.SkipWithError("save failed");
    }
    state.counters["image_bytes"] = f.dev->db->mem_used();
    state.SetBytesProcessed(state.iterations() * f.dev->db->mem_used());
}

void BM_LoadUserArea(benchmark::State& state) {
    FullArea& f = full();
    for (auto _ : state) {
        // Clearing the areas and ItInit are untimed; only DbLoadUserArea is measured, and anything
        // but 1 counts as a failure.
        state.PauseTiming();
        for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) f.dev->db->DbClearArea(a);
        f.dev->tutor->ItInit();
        state.ResumeTiming();
        if (f.dev->files->DbLoadUserArea("", false) != 1) state.SkipWithError("load failed");
    }
    state.counters["image_bytes"] = f.dev->db->mem_used();
    state.SetBytesProcessed(state.iterations() * f.dev->db->mem_used());
}

// Only the four area files (the same bytes as the stream copies below).
void BM_SaveAreaFiles(benchmark::State& state) {
    FullArea& f = full();
    for (auto _ : state)
        for (int a : kAreas)
            if (!f.dev->files->DbSaveArea(a)) state.SkipWithError("save failed");
    state.SetBytesProcessed(state.iterations() * f.dev->db->mem_used());
}

void BM_LoadAreaFiles(benchmark::State& state) {
    FullArea& f = full();
    for (auto _ : state) {
        state.PauseTiming();
        for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) f.dev->db->DbClearArea(a);
        state.ResumeTiming();
        for (int a : kAreas)
            if (f.dev->files->DbLoadArea(a, 1) != 1) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * f.dev->db->mem_used());
}

// The same bytes, one file per area, written with std::ofstream; with
// state.range(0) each file is also flushed to the disk as the saves do.
void BM_OfstreamWrite(benchmark::State& state) {
    FullArea& f = full();
    const fs::path dir = f.home / "plain";
    fs::create_directories(dir);
    for (auto _ : state) {
        for (size_t i = 0; i < f.dumps.size(); ++i) {
            const fs::path p = dir / ("area" + std::to_string(i));
            {
                std::ofstream out(p, std::ios::binary | std::ios::trunc);
                out.write(f.dumps[i].data(), static_cast<std::streamsize>(f.dumps[i].size()));
            }
            // Argument 1 adds an fsync per file; argument 0 times the stream writes alone.
            if (state.range(0)) {
                int fd = ::open(p.c_str(), O_RDONLY);
                ::fsync(fd);
                ::close(fd);
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * f.dev->db->mem_used());
}

void BM_IfstreamRead(benchmark::State& state) {
    FullArea& f = full();
    const fs::path dir = f.home / "plain";
    fs::create_directories(dir);
    // Writes the files once before timing, so reads do not depend on BM_OfstreamWrite having run.
    for (size_t i = 0; i < f.dumps.size(); ++i)
        std::ofstream(dir / ("area" + std::to_string(i)), std::ios::binary)
            .write(f.dumps[i].data(), static_cast<std::streamsize>(f.dumps[i].size()));
    std::vector<char> buf;
    for (auto _ : state) {
        for (size_t i = 0; i < f.dumps.size(); ++i) {
            std::ifstream in(dir / ("area" + std::to_string(i)), std::ios::binary);
            // Each read takes exactly the dump's size, the same bytes that were written.
            buf.resize(f.dumps[i].size());
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            benchmark::DoNotOptimize(buf.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * f.dev->db->mem_used());
}

}  // namespace

// Registration order is run order, so the saves run before the loads that read their files.
BENCHMARK(BM_SaveUserArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAreaFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfstreamWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadUserArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAreaFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IfstreamRead)->Unit(benchmark::kMillisecond);
