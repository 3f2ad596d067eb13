// Icon library costs on the generated starter library: finding a name in
// an index, decoding a stored picture (TW run-length against PNG), and the
// whole 8-bit icon for a key.
#include <benchmark/benchmark.h>

#include <QImage>

#include <fstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "screen/icon_library.h"
#include "screen/tw_picture.h"
#include "support/test_host.h"

namespace {

// Reads the starter library's table and picture files once. It lists each table record's name and
// keeps the first name whose picture is TW-encoded and the first whose picture is not.
struct Library {
    std::string tbl, twk;
    std::vector<std::string> names;
    std::string tw_name, png_name;
    Library() {
        auto slurp = [](const std::string& p) {
            std::ifstream in(p, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        tbl = slurp(std::string(LT_HOME_SEED) + "/ICONS/ICONSML.tbl");
        twk = slurp(std::string(LT_HOME_SEED) + "/ICONS/ICONSML.twk");
        // Only whole ICON_TBL_RECORD-sized records are read; a shorter tail is ignored.
        for (size_t i = 0; i + lt::ICON_TBL_RECORD <= tbl.size(); i += lt::ICON_TBL_RECORD) {
            // Each name is the NUL-terminated string at the start of its record.
            names.emplace_back(tbl.c_str() + i);
            const std::string pic = picture(names.back());
            if (lt::is_tw_picture(pic.data(), pic.size())) {
                if (tw_name.empty()) tw_name = names.back();
            } else if (png_name.empty()) {
                png_name = names.back();
            }
        }
    }
    std::string picture(const std::string& name) const {
        auto r = lt::tbl_find(reinterpret_cast<const uint8_t*>(tbl.data()), tbl.size(), name);
        // Returns an empty string for a name not in the table; otherwise it returns the offset and
        // length slice of the picture file.
        return r ? twk.substr(r->offset, r->length) : std::string();
    }
};

const Library& lib() {
    static const Library l;  // read once for all benchmarks
    return l;
}

void BM_TblFind(benchmark::State& state) {
    const Library& l = lib();
    size_t i = 0;
    for (auto _ : state) {
        // Cycles through every name in the table, so each look-up is a hit.
        const std::string& n = l.names[i++ % l.names.size()];
        benchmark::DoNotOptimize(lt::tbl_find(reinterpret_cast<const uint8_t*>(l.tbl.data()), l.tbl.size(), n));
    }
}
BENCHMARK(BM_TblFind);

void BM_DecodeTw(benchmark::State& state) {
    // The picture is fetched once outside the loop, so only decoding into a fresh QImage is timed.
    const std::string pic = lib().picture(lib().tw_name);
    for (auto _ : state) {
        QImage img;
        benchmark::DoNotOptimize(lt::decode_icon_picture(pic, img));
    }
    state.SetLabel(lib().tw_name + ", " + std::to_string(pic.size()) + " bytes");
}
BENCHMARK(BM_DecodeTw);

void BM_DecodePng(benchmark::State& state) {
    const std::string pic = lib().picture(lib().png_name);
    for (auto _ : state) {
        QImage img;
        benchmark::DoNotOptimize(lt::decode_icon_picture(pic, img));
    }
    state.SetLabel(lib().png_name + ", " + std::to_string(pic.size()) + " bytes");
}
BENCHMARK(BM_DecodePng);

// A Device on the seed home is built per run. Argument 1 renders the PNG-stored icon and 0 the
// TW-stored one.
void BM_RenderIcon8(benchmark::State& state) {
    lt::test::TestHost host;
    lt::Device dev(host, LT_HOME_SEED);
    const std::string& name = state.range(0) ? lib().png_name : lib().tw_name;
    for (auto _ : state) {
        QImage img;
        benchmark::DoNotOptimize(dev.icons->render_icon8(name, lt::ICON_SIZE_LARGE, 4, img));
    }
    state.SetLabel(state.range(0) ? "PNG-stored" : "TW-stored");
}
BENCHMARK(BM_RenderIcon8)->Arg(0)->Arg(1);

}  // namespace
