// Area files of any content: the load either refuses the file (the area stays
// empty, the file is kept aside) or takes it whole, and then the image passes
// its integrity check and saves back to exactly the bytes loaded.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "support/scratch_device.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

struct World : test::ScratchDevice {
    World() : ScratchDevice("lt-fuzz-area") { fs::create_directories(home / "VOC"); }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 1) return 0;
    static const int kAreas[] = {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_IR, DB_AREA_PAGE, DB_AREA_ACT};
    const int area = kAreas[data[0] % 5];
    const std::string name = VocabFiles::with_digit(std::string("VOC/") + VocabFiles::area_base(area), 1);
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const auto& e : fs::directory_iterator(w.home / "VOC")) fs::remove_all(e.path());
    std::ofstream(w.home / name, std::ios::binary) << file;
    w.dev->db->DbClearArea(area);
    w.host.boxes.clear();

    const int r = w.dev->files->DbLoadArea(area, 1);
    if (!w.dev->db->DbCheck()) std::abort();
    if (r == 1) {
        if (!w.host.boxes.empty()) std::abort();
        if (!w.dev->files->DbSaveArea(area)) std::abort();
        if (slurp(w.home / name).substr(1) != file.substr(1)) std::abort();
    } else {
        if (w.dev->db->DbAreaSize(area) != 6) std::abort();
        // A refused file is kept aside, byte for byte.
        if (r < 0 && slurp(w.home / (name + ".bad")) != file) std::abort();
    }
    if (!w.host.checks.empty()) std::abort();
    return 0;
}
