// "Maps.def" text of any shape: the reader never fails, keeps at most 100
// maps, and every map, companion link and category it keeps points inside
// the tables; the load-vocabulary menu is built from them without harm.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/device.h"
#include "support/scratch_device.h"
#include "vocab/user_areas.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

struct World : test::ScratchDevice {
    World() : ScratchDevice("lt-fuzz-maps") {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    UserAreas& areas = *w.dev->areas;
    areas.MapsParse(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& maps = areas.maps();
    const auto& cats = areas.categories();
    if (maps.size() > size_t(UserAreas::MAX_MAPS)) std::abort();
    if (areas.start_area() < 1 || areas.start_area() > UserAreas::NUM_USER_AREAS) std::abort();
    for (const auto& m : maps) {
        if (m.companion_of < 0 || m.companion_of > int(maps.size())) std::abort();
        if (m.preload_area < 0 || m.preload_area > UserAreas::NUM_USER_AREAS) std::abort();
        if (m.layout_type < 0 || m.layout_type > 4) std::abort();
    }
    if (cats.empty() || !cats.back().built_in) std::abort();
    for (size_t i = 0; i + 1 < cats.size(); ++i)
        if (cats[i].first_map < 0 || cats[i].first_map > int(maps.size()) || cats[i].buttons > int(maps.size()))
            std::abort();
    // The menu lists the buttons; its list is cancelled here.
    areas.load_vocabulary_menu();
    return 0;
}
