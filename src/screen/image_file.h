// Reading a picture file or picture bytes into a QImage. A file whose first
// bytes name a format Qt decodes itself (PNG, BMP) or by one plugin (JPEG,
// GIF) is read by that decoder alone; only bytes of no known signature go
// through Qt's probing, which loads every image-format plugin installed.
#pragma once

#include <QImage>

#include <cstddef>
#include <filesystem>

namespace lt {

// The short format name of the signature at the start of `data` ("png",
// "bmp", "jpeg", "gif"), or nullptr.
const char* sniff_image_format(const void* data, size_t size);

// Decodes picture bytes; false (and `out` null) when they are not a picture.
bool load_image_data(QImage& out, const void* data, size_t size);

// Reads and decodes a picture file; false (and `out` null) when it is
// missing or not a picture.
bool load_image_file(QImage& out, const std::filesystem::path& path);

}  // namespace lt
