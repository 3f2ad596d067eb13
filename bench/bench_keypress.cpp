// Key-press latency on the default vocabulary: scripted presses through the
// headless host's main loop (key handling, database look-ups, screen redraw,
// message output), each against a plain QImage::fill of the device screen in
// the same run. A run of 30 presses (ME, WANT, the say-it key, ten times) is
// one iteration; the "per press" counter is the figure, compared with BM_Fill.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <filesystem>
#include <string>

#include "support/headless_device.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

constexpr int kPresses = 30;

struct KeyBench {
    QGuiApplication* app = nullptr;
    test::HeadlessDevice hd;
    std::string script;

    KeyBench() {
        static int argc = 1;
        static char name[] = "bench_keypress";
        static char* argv[] = {name, nullptr};
        if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QGuiApplication::instance()) app = new QGuiApplication(argc, argv);
        std::error_code ec;
        fs::copy(fs::path(LT_HOME_SEED) / "VOC", hd.home / "VOC", fs::copy_options::recursive, ec);
        hd.run("");  // the start-up loads user area 1
        for (int i = 0; i < kPresses / 3; ++i) script += "key 0\nkey 3\nkey 55\n";
    }
    static KeyBench& get() {
        static KeyBench* b = new KeyBench;
        return *b;
    }
};

void BM_KeyPress(benchmark::State& state) {
    KeyBench& b = KeyBench::get();
    size_t outputs = 0;
    for (auto _ : state)
        for (const std::string& l : b.hd.run(b.script)) outputs += l.rfind("output ", 0) == 0;
    state.counters["per press"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPresses, benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
    state.counters["outputs/run"] = static_cast<double>(outputs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeyPress)->Unit(benchmark::kMillisecond);

void BM_Fill(benchmark::State& state) {
    KeyBench::get();
    QImage img(640, 480, QImage::Format_RGB32);
    unsigned c = 0;
    for (auto _ : state) {
        img.fill(c++);
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_Fill);

}  // namespace
