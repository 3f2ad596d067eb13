// Keys files of any shape, for every layout size: the reader never fails, the
// code map only names positions of the layout, and what it read round-trips.
#include <cstdlib>
#include <string>

#include "dbase/keys.h"

using namespace lt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    KeyLayout keys;
    keys.set_size(1 + data[0] % 5, 1 + (data[0] >> 3) % 8);
    SettingsReader r(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    keys.read_text(r);
    for (int code = 0; code < KeyLayout::kCodes; ++code) {
        uint8_t pos = keys.position_of(code);
        if (pos == KeyLayout::kNoPosition) continue;
        if ((pos >> 4) >= keys.rows() || (pos & 15) >= keys.cols()) std::abort();
        if (keys.key(pos >> 4, pos & 15).Icon.value != code) std::abort();
    }
    const std::string text = keys.file_text();
    KeyLayout again;
    again.set_size(keys.rows(), keys.cols());
    SettingsReader r2(text);
    if (!again.read_text(r2) || again.file_text() != text) std::abort();
    return 0;
}
