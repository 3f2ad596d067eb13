// Bitmap font files of any content and any text: loading refuses short files,
// drawing stays inside the target image wherever the text starts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "screen/bitmap_font.h"
#include "screen/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int which = data[0] % lt::BITMAP_FONTS;
    const int x = int(int8_t(data[1])) * 2, y = int(int8_t(data[2]));
    const size_t text_len = data[3] % 32;
    data += 4;
    size -= 4;
    if (text_len > size) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), text_len);
    lt::BitmapFont font;
    font.load(which, data + text_len, size - text_len);
    QImage img(64, 40, QImage::Format_Indexed8);
    img.setColorTable(lt::palette_color_table());
    img.fill(lt::PAL_BACKGROUND);
    font.draw(img, x, y, lt::PAL_BLACK, text_len & 1 ? -1 : lt::PAL_WHITE, text);
    QImage rgb(17, 9, QImage::Format_RGB32);
    font.draw(rgb, x / 4, y / 4, lt::PAL_BLACK, lt::PAL_WHITE, text);
    return 0;
}
