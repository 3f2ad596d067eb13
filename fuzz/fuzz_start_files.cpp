// The files a start reads from the program directory for speed, damaged in
// any way: the sweep record (JOURNAL\SWEEP.LST, read by the stale-temporary
// sweep over a small directory tree) and the text-size cache
// (CACHE\FONTS.LST, its second line taken as the stamp so the entries are
// parsed too).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/paths.h"
#include "screen/fonts.h"

namespace fs = std::filesystem;

namespace {

fs::path tree() {
    const fs::path root = fs::temp_directory_path() / ("lt-fuzz-start-" + std::to_string(::getpid()));
    for (const char* d : {"VOC/DEFAULT", "ICONS/CATS", "RSP/1", "JOURNAL"}) fs::create_directories(root / d);
    std::ofstream(root / "VOC" / "LT.INI") << "[Globals]\r\n";
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path root = tree();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path record = root / "JOURNAL" / "SWEEP.LST";
    std::ofstream(record, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
    lt::remove_stale_temporaries(root, record);

    const size_t first = text.find('\n');
    const size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
    const std::string_view stamp =
        second == std::string_view::npos ? std::string_view() : text.substr(first + 1, second - first - 1);
    const auto sizes = lt::parse_font_size_cache(text, stamp);
    for (const lt::FontSizeChoice& c : sizes)
        if (c.px != 0 && (c.px < 1 || c.height < 1 || c.face.isEmpty() || c.family.isEmpty())) __builtin_trap();
    return 0;
}
