// Building the word-search index over a seeded vocabulary, against one plain
// walk over the same records (every record of the Semacode, Spell, Page and
// Activity areas read once) in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/device.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "reports/area_records.h"
#include "reports/tutor_build.h"
#include "support/test_host.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace {

// A device on a copy of the seeded program directory, user area `area` loaded.
struct Vocab {
    fs::path home;
    lt::test::TestHost host;
    std::unique_ptr<lt::Device> dev;
    explicit Vocab(int area) {
        home = fs::temp_directory_path() / ("lt-bench-reports-" + std::to_string(::getpid()) + "-" + std::to_string(area));
        fs::remove_all(home);
        fs::create_directories(home);
        fs::copy(fs::path(LT_HOME_SEED) / "VOC", home / "VOC", fs::copy_options::recursive);
        dev = std::make_unique<lt::Device>(host, home);
        dev->settings->load_globals();
        dev->globals.Area.Set(area);
        dev->files->DbLoadUserArea("", false);
        dev->pages->PageLoadNames();
    }
    ~Vocab() {
        dev.reset();
        fs::remove_all(home);
    }
};

void BM_BuildWordIndex(benchmark::State& state) {
    Vocab v(int(state.range(0)));
    int paths = 0;
    for (auto _ : state) {
        paths = v.dev->tutor->Build(true);
        benchmark::DoNotOptimize(paths);
    }
    state.SetLabel("area " + std::to_string(state.range(0)) + ", " + std::to_string(paths) + " paths, " +
                   std::to_string(v.dev->tutor->it_mem_used()) + " bytes");
}
BENCHMARK(BM_BuildWordIndex)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_PlainWalk(benchmark::State& state) {
    Vocab v(int(state.range(0)));
    for (auto _ : state) {
        size_t sum = 0;
        for (int area : {lt::DB_AREA_SEMACODE, lt::DB_AREA_SPELL, lt::DB_AREA_PAGE, lt::DB_AREA_ACT})
            lt::for_each_area_record(v.dev->db->AreaBytes(area), [&](const lt::AreaRecord& r) {
                for (int i = 0; i < r.mlen; ++i) sum += r.message[i];
                return true;
            });
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel("area " + std::to_string(state.range(0)));
}
BENCHMARK(BM_PlainWalk)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
