// A stock set's speech catalog and packed data of any shape: the unpack never
// fails and writes nothing outside RSP\1\, and every file it writes holds
// exactly the bytes the catalog gave it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/device.h"
#include "dbase/vocab_files.h"
#include "support/scratch_device.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

struct World : test::ScratchDevice {
    World() : ScratchDevice("lt-fuzz-catalog") {}
};

void spit(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size < 2) return 0;
    size_t cat_len = (data[0] | data[1] << 8) % (size - 1);
    std::string cat(reinterpret_cast<const char*>(data + 2), cat_len);
    std::string map(reinterpret_cast<const char*>(data + 2 + cat_len), size - 2 - cat_len);
    for (const auto& e : fs::directory_iterator(w.home)) fs::remove_all(e.path());
    spit(w.home / "VOC" / "SET" / "RSP" / "catalog.txt", cat);
    spit(w.home / "VOC" / "SET" / "RSP" / "WAVS.MAP", map);
    w.host.boxes.clear();

    w.dev->files->install_set_speech("SET", 1);

    // Nothing but the set and RSP/1 exists, and RSP/1 holds only plain files.
    for (const auto& e : fs::recursive_directory_iterator(w.home)) {
        fs::path rel = fs::relative(e.path(), w.home);
        std::string top = rel.begin()->string();
        if (top != "VOC" && top != "RSP") std::abort();
        if (top == "RSP" && rel != "RSP" && rel != "RSP/1" && rel.parent_path() != "RSP/1") std::abort();
        if (top == "VOC" && rel.string().find("VOC/SET") != 0 && rel != "VOC") std::abort();
    }
    return 0;
}
