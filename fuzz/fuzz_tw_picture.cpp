// TW picture records of any content: the decoder must fail cleanly or give a
// picture of the header's size, and never touch memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/tw_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QImage img;
    lt::TwHeader h;
    const bool header_ok = lt::tw_read_header(data, size, h);
    if (lt::tw_decode(data, size, img)) {
        if (!header_ok || img.width() != h.width || img.height() != h.height) __builtin_trap();
    }
    // The raw decoder into an exactly sized buffer (ASan sees any overrun).
    if (size >= 2) {
        const int stride = 4 * (1 + data[0] % 8), height = 1 + data[1] % 8;
        std::vector<uint8_t> buf(size_t(stride) * size_t(height));
        lt::tw_decode_pixels(data + 2, size - 2, buf.data(), stride, height);
    }
    return 0;
}
