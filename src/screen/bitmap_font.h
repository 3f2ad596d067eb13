// The built-in bitmap fonts of the device screen: fixed cells, 256 glyphs,
// one bit per pixel, rows of whole bytes with bit 7 of the first byte as the
// leftmost pixel. Files (a 4-byte header, then the glyph rows in glyph order):
//   "SYSTEM\FONT_SM.TRG"   8 x 12, 1 byte a row
//   "SYSTEM\FONT_LG.TRG"  15 x 25, 2 bytes a row
//   "SYSTEM\FONT_XLG.TRG" 30 x 50, 4 bytes a row
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lt {

constexpr int BITMAP_FONTS = 3;
constexpr int BITMAP_FONT_SMALL = 0;
constexpr int BITMAP_FONT_LARGE = 1;
constexpr int BITMAP_FONT_XLARGE = 2;
constexpr int BITMAP_FONT_HEADER = 4;
constexpr int BITMAP_FONT_GLYPHS = 256;

struct BitmapFontShape {
    int cell_w;
    int cell_h;
    int row_bytes;
    const char* file;  // device path
    size_t glyph_bytes() const { return size_t(cell_h) * size_t(row_bytes); }
    size_t file_bytes() const { return BITMAP_FONT_HEADER + BITMAP_FONT_GLYPHS * glyph_bytes(); }
};

// Shape of font 0 (small), 1 (large) or 2 (extra large); other values give
// the small font's.
const BitmapFontShape& bitmap_font_shape(int font);

// The glyph a text byte draws: the byte itself, except 0x80 -> 240,
// 0xAB -> 129, 0xB0 -> 131, 0xBB -> 128 and 0xF0 -> 177.
int bitmap_glyph_of(unsigned char byte);

class BitmapFont {
public:
    // Takes the glyphs from a whole font file; false (and not loaded) when the
    // file is shorter than the header and 256 glyphs.
    bool load(int font, const void* file_bytes, size_t size);
    bool loaded() const { return loaded_; }
    void unload() { loaded_ = false; bits_.clear(); }
    const BitmapFontShape& shape() const { return bitmap_font_shape(font_); }

    // Pixel (x, y) of glyph g is set.
    bool pixel(int glyph, int x, int y) const;

    // Draws the text's glyphs left to right from (x, y) (top-left of the first
    // cell) in palette colours: fg for set pixels, bg for the others (bg < 0
    // leaves them). The target is an 8-bit image holding palette indices or a
    // 32-bit image; pixels outside it are skipped. Returns the x after the
    // last cell. Nothing is drawn when the font is not loaded.
    int draw(QImage& target, int x, int y, int fg, int bg, std::string_view text) const;

private:
    int font_ = 0;
    bool loaded_ = false;
    std::vector<uint8_t> bits_;
};

}  // namespace lt
