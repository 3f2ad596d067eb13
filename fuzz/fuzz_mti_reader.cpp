// Transfer text of any content, loaded in each of the three load modes (the
// whole device, one user area, pages and activities). A load may refuse or
// stop, but it never crashes, never writes a file outside the program
// directory, and leaves the database images consistent.
//
// The first input byte chooses the mode (bits 0..1), the user area (bits 2..4)
// and whether a valid header goes in front (bit 7); the rest is the transfer.
// With LT_FUZZ_MTI_SEEDS=DIR the first run writes seed inputs into DIR: real
// transfers of a small vocabulary in every mode.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The program directory sits three levels inside a root of its own, so a
// file that escapes it lands where the check below sees it.
struct World : test::ScratchDevice {
    World() : ScratchDevice("lt-fuzz-mti", fs::path("a") / "b" / "home") {
        dev->transfer->hooks.notice = [](const char*, bool) {};
    }

    void reset() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home, ec)) fs::remove_all(e.path(), ec);
        dev->globals.Area.Set(1);
        dev->db->DbInit(0);
        dev->files->keys.reset();
        dev->files->area_name[0] = 0;
        dev->pages->PageLoadNames();
        host.checks.clear();
        host.boxes.clear();
        host.outputs.clear();
    }

    // True when every file under the root lies inside the program directory.
    bool nothing_escaped() const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path() == home) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_directory()) return false;
        }
        return !ec;
    }
};

World& world() {
    static World w;
    return w;
}

void write_seeds(const fs::path& dir) {
    World& w = world();
    Device& dev = *w.dev;
    const std::string vocab = R"(
page 5 "Food" scene
  key 0 "apple" icon APPLE label "Apple" colour 3 flag
  key 0x23 "{140(Food)}" colour 27
  hidden 0x23
activity 7 "Animals" frames 2 icon DOG
  key 0 0 "dog" colour 5
  marked 0 6
link 12 34 -> 7
sequence 12 34 "hello " flag colour 12
counter page 5
)";
    if (!test::load_vocab(dev, vocab).empty()) return;
    const std::string long_msg(300, 'L');
    const uint8_t k[2] = {13, 14};
    dev.db->DbAdd(DB_AREA_SEMACODE, k, 2, reinterpret_cast<const uint8_t*>(long_msg.data()), 300, "LONG", "Long", 0, 4);
    fs::create_directories(w.home / "RSP" / "1");
    std::ofstream(w.home / "RSP" / "1" / "M0C22.WAV", std::ios::binary) << std::string(100, 'w');
    fs::create_directories(dir);
    struct Seed {
        const char* name;
        uint8_t mode_byte;
        MtiSaveRequest what;
    } seeds[] = {
        {"seed-full", 0, MtiSaveRequest{}},
        {"seed-area", 1 | 2 << 2, MtiSaveRequest{false, 1, {}, {}}},
        {"seed-pages", 2, MtiSaveRequest{false, 0, {5}, {7}}},
    };
    for (const Seed& s : seeds) {
        MtiMemoryTransport t;
        if (!dev.transfer->save(t, s.what).ok()) continue;
        std::ofstream(dir / s.name, std::ios::binary) << static_cast<char>(s.mode_byte) << t.data;
    }
    w.reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("LT_FUZZ_MTI_SEEDS")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& w = world();
    w.reset();
    static const MtiLoadMode kModes[] = {MtiLoadMode::Full, MtiLoadMode::Area, MtiLoadMode::Pages, MtiLoadMode::Full};
    const MtiLoadMode mode = kModes[data[0] & 3];
    const int area = (data[0] >> 2 & 7) % 6 + 1;
    std::string text;
    if (data[0] & 0x80)
        text = mode == MtiLoadMode::Pages ? "v350 1 LUMENTALKER PAGES/ACTIVITIES\r\n"
               : mode == MtiLoadMode::Area ? "v350 1 LUMENTALKER\r\n"
                                           : "v350 6 LUMENTALKER\r\n";
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    MtiMemoryTransport t(std::move(text));
    w.dev->transfer->load(t, mode, area);
    if (w.dev->transfer->doing_mti) std::abort();
    if (!w.dev->db->images_consistent()) std::abort();
    if (!w.nothing_escaped()) std::abort();
    return 0;
}
