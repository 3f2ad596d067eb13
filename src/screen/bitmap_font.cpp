/*
 * Loads the device's bitmap font files and draws text with them into images. load keeps only the
 * glyph bits after the header, sized by the font's shape. pixel reads one bit of a glyph, and draw
 * maps each text byte through bitmap_glyph_of and writes a palette index or an RGB value for every
 * cell pixel inside the target.
 */
#include "screen/bitmap_font.h"

#include <cstring>

#include "screen/palette.h"

namespace lt {

namespace {
// Indexed by font number; file_bytes() of each shape is the least file size load accepts.
const BitmapFontShape kShapes[BITMAP_FONTS] = {
    {8, 12, 1, "SYSTEM\\FONT_SM.TRG"},
    {15, 25, 2, "SYSTEM\\FONT_LG.TRG"},
    {30, 50, 4, "SYSTEM\\FONT_XLG.TRG"},
};
}  // namespace

const BitmapFontShape& bitmap_font_shape(int font) {
    return kShapes[(font >= 0 && font < BITMAP_FONTS) ? font : 0];
}

int bitmap_glyph_of(unsigned char byte) {
    switch (byte) {
        case 0x80: return 240;
        case 0xAB: return 129;
        case 0xB0: return 131;
        case 0xBB: return 128;
        case 0xF0: return 177;
        default: return byte;
    }
}

// unload runs first, so a failed load leaves no glyphs. The fallback font number is kept even on
// failure, and bytes past the 256 glyphs are ignored. For example, the small font needs 4 + 256 *
// 12 = 3076 bytes.
bool BitmapFont::load(int font, const void* file_bytes, size_t size) {
    unload();
    font_ = (font >= 0 && font < BITMAP_FONTS) ? font : 0;
    const BitmapFontShape& s = shape();
    if (file_bytes == nullptr || size < s.file_bytes()) return false;
    const auto* p = static_cast<const uint8_t*>(file_bytes) + BITMAP_FONT_HEADER;
    bits_.assign(p, p + BITMAP_FONT_GLYPHS * s.glyph_bytes());
    loaded_ = true;
    return true;
}

bool BitmapFont::pixel(int glyph, int x, int y) const {
    const BitmapFontShape& s = shape();
    if (!loaded_ || glyph < 0 || glyph >= BITMAP_FONT_GLYPHS || x < 0 || y < 0 || x >= s.cell_w || y >= s.cell_h)
        return false;
    // Glyph g starts at g * glyph_bytes, and row y starts row_bytes further per row. x = 9 in the
    // large font reads byte 1, bit 6.
    const uint8_t* row = bits_.data() + size_t(glyph) * s.glyph_bytes() + size_t(y) * size_t(s.row_bytes);
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// When nothing can be drawn, the return value still advances x by one cell per byte, so layout
// stays the same. 8-bit targets take the palette index directly, the three 32-bit formats take
// QRgb values written into the scan line, and any other format goes through setPixel.
int BitmapFont::draw(QImage& target, int x, int y, int fg, int bg, std::string_view text) const {
    const BitmapFontShape& s = shape();
    if (!loaded_ || target.isNull()) return x + int(text.size()) * s.cell_w;
    const bool indexed = target.format() == QImage::Format_Indexed8;
    const bool rgb32 = target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32 ||
                       target.format() == QImage::Format_ARGB32_Premultiplied;
    const QRgb fg_rgb = palette_rgb(fg), bg_rgb = palette_rgb(bg);
    const int W = target.width(), H = target.height();
    for (unsigned char byte : text) {
        const int g = bitmap_glyph_of(byte);
        for (int gy = 0; gy < s.cell_h; ++gy) {
            const int py = y + gy;
            if (py < 0 || py >= H) continue;
            uchar* line = target.scanLine(py);
            for (int gx = 0; gx < s.cell_w; ++gx) {
                const int px = x + gx;
                if (px < 0 || px >= W) continue;
                const bool on = pixel(g, gx, gy);
                if (!on && bg < 0) continue;
                if (indexed)
                    line[px] = static_cast<uchar>(on ? fg : bg);
                else if (rgb32)
                    reinterpret_cast<QRgb*>(line)[px] = on ? fg_rgb : bg_rgb;
                else
                    target.setPixel(px, py, on ? fg_rgb : bg_rgb);
            }
        }
        x += s.cell_w;
    }
    return x;
}

}  // namespace lt
