// 24-bit Windows bitmap files, written by our own code: a 14-byte file
// header, a 40-byte information header, then the pixel rows bottom-up, each
// row in blue-green-red order padded to a multiple of 4 bytes.
#pragma once

#include <filesystem>
#include <string>

class QImage;

namespace lt {

// Resolution of the screen capture in pixels per metre.
constexpr int BMP_PPM_WIDE = 5249;
constexpr int BMP_PPM_NORMAL = 4163;

// The file bytes of `image` (any format; transparency is dropped) with the
// given resolution; empty for a null image.
std::string bmp_bytes(const QImage& image, int pixels_per_metre);

// Writes the bitmap through a temporary name; false on failure.
bool write_bmp(const std::filesystem::path& path, const QImage& image, int pixels_per_metre);

}  // namespace lt
