// Start to first frame on a warm program directory (seeded and started
// before, so the start only checks the seed's stamp and finds what earlier
// starts left) against a minimal Qt window (QtGui only), each as a process of
// its own (bench_start_child, bench_start_minimal), all on the offscreen
// platform plugin with one private runtime directory. The figure is the ratio
// BM_DeviceWarmStart / BM_MinimalWindowWithText (same run): that window shows
// and paints one frame holding a line of text, as the device's first frame
// holds text; BM_MinimalWindow (a fill, no text) is the lower floor.
// BM_DeviceWarmStartUnstamped walks the seed as a seed without a stamp file
// makes every start do.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace {

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string child() { return LT_START_CHILD; }

// Every program here runs on the offscreen plugin with a runtime directory
// of its own (mode 0700, so Qt has nothing to warn about).
void start_environment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path rt = fs::temp_directory_path() / ("lt-bench-start-rt-" + std::to_string(::getpid()));
    if (!fs::exists(rt)) {
        fs::create_directories(rt);
        fs::permissions(rt, fs::perms::owner_all, fs::perm_options::replace);
    }
    setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
}

fs::path warm_home(const char* name) {
    fs::path home = fs::temp_directory_path() / ("lt-bench-start-" + std::string(name) + "-" + std::to_string(::getpid()));
    if (!fs::exists(home)) {
        fs::create_directories(home);
        run({child(), "device", home.string()});  // the first start seeds it
        // A home started before: the first start's changes have settled (a
        // folder changed less than a second ago is listed again), and one
        // more start has recorded them.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        run({child(), "device", home.string()});
    }
    return home;
}

void BM_MinimalWindow(benchmark::State& state) {
    start_environment();
    for (auto _ : state)
        if (run({LT_START_MINIMAL}) != 0) state.SkipWithError("minimal window failed");
}
BENCHMARK(BM_MinimalWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parts of the floor: the minimal window drawing one line of text (font
// matching starts), and the device's program ending as soon as it runs
// (exec and linking its libraries).
void BM_MinimalWindowWithText(benchmark::State& state) {
    start_environment();
    for (auto _ : state)
        if (run({LT_START_MINIMAL, "text"}) != 0) state.SkipWithError("minimal window failed");
}
BENCHMARK(BM_MinimalWindowWithText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceProgramLoaded(benchmark::State& state) {
    for (auto _ : state)
        if (run({child(), "loaded"}) != 0) state.SkipWithError("device program failed");
}
BENCHMARK(BM_DeviceProgramLoaded)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceWarmStart(benchmark::State& state) {
    start_environment();
    const fs::path home = warm_home("warm");
    for (auto _ : state)
        if (run({child(), "device", home.string()}) != 0) state.SkipWithError("device start failed");
}
BENCHMARK(BM_DeviceWarmStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceWarmStartUnstamped(benchmark::State& state) {
    start_environment();
    const fs::path home = warm_home("unstamped");
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(home / "SEEDED.STAMP");  // as if the stamp did not match
        state.ResumeTiming();
        if (run({child(), "device", home.string()}) != 0) state.SkipWithError("device start failed");
    }
}
BENCHMARK(BM_DeviceWarmStartUnstamped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
