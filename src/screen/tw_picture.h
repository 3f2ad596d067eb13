// "TW" pictures: the run-length encoded 8-bit pictures of the icon libraries
// (and of older imported-icon files). Layout of one picture record:
//   0..1  "TW"
//   2..5  unused
//   6..9  width in pixels (32-bit little-endian)
//   10..13 height in pixels
//   14..17 length of the pixel data (written; the decoder goes by the record)
//   18..   pixels, bottom row first, in run-length pairs:
//          (n > 0, v) n copies of v; (0, 0) end of row (next row up);
//          (0, 1) or (0, 2) end of picture; (0, n >= 3) n literal bytes
//          follow, padded to an even count.
// Rows are padded to a multiple of 4 pixels; a run may fill the padding but
// never go past the last row.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lt {

constexpr int TW_HEADER_SIZE = 18;
// Largest picture the decoder accepts in either direction (icons are at most
// 148 x 124; progress frames 230 x 75).
constexpr int TW_MAX_SIDE = 2048;

struct TwHeader {
    int width = 0;
    int height = 0;
};

// True when the bytes start with the "TW" magic.
bool is_tw_picture(const void* data, size_t size);

// Reads the header; false when the record is shorter than the header, lacks
// the magic, or its size is 0 or above TW_MAX_SIDE.
bool tw_read_header(const void* data, size_t size, TwHeader& out);

// Decodes the run-length pixels (the bytes after the header) into a
// bottom-up buffer of `height` rows of `stride` bytes. Returns false when a
// run would write past the buffer, the data ends before the end-of-picture
// code, or a literal run reaches past the data. Pixels no run writes keep
// their previous value.
bool tw_decode_pixels(const uint8_t* src, size_t src_size, uint8_t* dst, int stride, int height);

// Decodes a whole picture record into a top-down Format_Indexed8 image with
// the screen palette. Pixels no run writes are 255 (the transparency key).
// Returns false (and leaves `out` null) on any failure.
bool tw_decode(const void* data, size_t size, QImage& out);

// Encodes an 8-bit image (Format_Indexed8, palette indices) as a TW record.
std::string tw_encode(const QImage& indexed);

}  // namespace lt
