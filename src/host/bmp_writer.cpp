/*
 * Builds a 24-bit bitmap file in memory from a Qt image and writes it out whole. bmp_bytes
 * converts the image to packed RGB, appends the file header and the information header, then
 * copies the pixel rows bottom-up with red and blue swapped. write_bmp hands those bytes to
 * write_file_atomic and treats an empty result as failure.
 */
#include "host/bmp_writer.h"

#include <QImage>
#include <cstdint>

#include "core/le_bytes.h"
#include "core/paths.h"

namespace lt {

using le::put16;
using le::put32;

std::string bmp_bytes(const QImage& image, int pixels_per_metre) {
    if (image.isNull()) return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const uint32_t width = static_cast<uint32_t>(rgb.width());
    const uint32_t height = static_cast<uint32_t>(rgb.height());
    // Rows are padded to a multiple of 4 bytes; e.g. width 5 gives 15 pixel bytes, (15 + 3) & ~3 =
    // 16, so one pad byte per row.
    const uint32_t stride = (width * 3 + 3) & ~3u;  // every row padded to 4 bytes
    const uint32_t image_size = stride * height;
    // Pixels start right after the 14-byte file header and the 40-byte information header.
    const uint32_t offset = 14 + 40;

    std::string out;
    out.reserve(offset + image_size);
    // File header.
    out += "BM";
    put32(out, offset + image_size);
    put16(out, 0);
    put16(out, 0);
    put32(out, offset);
    // Information header.
    put32(out, 40);
    put32(out, width);
    put32(out, height);  // positive: bottom-up rows
    put16(out, 1);       // planes
    put16(out, 24);      // bits per pixel
    put32(out, 0);       // no compression
    put32(out, image_size);
    put32(out, static_cast<uint32_t>(pixels_per_metre));
    put32(out, static_cast<uint32_t>(pixels_per_metre));
    put32(out, 0);  // colours used
    put32(out, 0);  // important colours
    // Pixels, last row first.
    std::string row(stride, '\0');
    // Scanning y downwards writes the bottom scan line first, which the positive height in the
    // header requires.
    for (int y = static_cast<int>(height) - 1; y >= 0; --y) {
        const uchar* src = rgb.constScanLine(y);
        for (uint32_t x = 0; x < width; ++x) {
            // Format_RGB888 stores red first while the file wants blue first, so bytes 0 and 2
            // trade places.
            row[x * 3 + 0] = static_cast<char>(src[x * 3 + 2]);
            row[x * 3 + 1] = static_cast<char>(src[x * 3 + 1]);
            row[x * 3 + 2] = static_cast<char>(src[x * 3 + 0]);
        }
        out += row;
    }
    return out;
}

bool write_bmp(const std::filesystem::path& path, const QImage& image, int pixels_per_metre) {
    const std::string bytes = bmp_bytes(image, pixels_per_metre);
    // Empty bytes come only from a null image; a valid image always yields at least the 54 header
    // bytes.
    if (bytes.empty()) return false;
    return write_file_atomic(path, bytes.data(), bytes.size());
}

}  // namespace lt
