// Open board files and packages of any content imported into an empty user
// area. An import may refuse, but it never crashes, never writes a file
// outside the program directory, leaves the database images consistent, and
// when it refuses the page area is as it was.
//
// The first input byte chooses a board file (even) or a package (odd); for a
// package the rest is split at "\n--\n" into entries named by their first
// line, so that the fuzzer reaches the manifest and the boards inside.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "mti/obf_exchange.h"
#include "mti/obf_zip.h"
#include "support/fuzz_assert.h"
#include "support/scratch_device.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

struct World : test::ScratchDevice {
    World() : ScratchDevice("lt-fuzz-obf", fs::path("a") / "b" / "home") {}
    void reset() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home, ec)) fs::remove_all(e.path(), ec);
        dev->db->DbInit(0);
        dev->pages->PageLoadNames();
        host.checks.clear();
        host.boxes.clear();
    }
    bool nothing_escaped() const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path() == home) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path() == input) continue;
            if (!it->is_directory()) return false;
        }
        return true;
    }
    fs::path input = root / "in.obz";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    w.reset();
    if (size == 0) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file = body;
    if (data[0] & 1) {
        std::vector<std::pair<std::string, std::string>> entries;
        size_t at = 0;
        while (at <= body.size() && entries.size() < 50) {
            size_t end = body.find("\n--\n", at);
            if (end == std::string::npos) end = body.size();
            const std::string part = body.substr(at, end - at);
            const size_t nl = part.find('\n');
            entries.emplace_back(part.substr(0, nl), nl == std::string::npos ? "" : part.substr(nl + 1));
            at = end + 4;
        }
        std::string error;
        if (!zip_write_all(entries, file, error)) return 0;
    }
    {
        FILE* f = std::fopen(w.input.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    auto area = w.dev->db->AreaBytes(DB_AREA_PAGE);
    const std::vector<uint8_t> before(area.begin(), area.end());
    const BoardResult r = w.dev->boards->import_file(w.input.string());
    FUZZ_ASSERT(w.nothing_escaped());
    FUZZ_ASSERT(w.dev->db->images_consistent());
    if (!r.ok) {
        auto now = w.dev->db->AreaBytes(DB_AREA_PAGE);
        FUZZ_ASSERT(std::vector<uint8_t>(now.begin(), now.end()) == before);
        FUZZ_ASSERT(!r.error.empty());
    }
    return 0;
}
