#include <gtest/gtest.h>

#include <string>

#include "screen/bitmap_font.h"
#include "screen/fonts.h"
#include "screen/palette.h"
#include "screen/screen_fixture.h"

using namespace lt;

namespace {

// A small-font file whose glyph g has row 0 = g (so every glyph differs) and
// row 11 = 0xFF.
std::string small_font_file() {
    std::string f = "TRG\0";
    f.resize(BITMAP_FONT_HEADER);
    for (int g = 0; g < 256; ++g)
        for (int row = 0; row < 12; ++row) f.push_back(char(row == 0 ? g : row == 11 ? 0xFF : 0));
    return f;
}

// The glyph drawn in cell i of a text drawn at (0, 0): row 0 read back as a byte.
int glyph_in_cell(const QImage& img, int cell, int fg) {
    int g = 0;
    for (int x = 0; x < 8; ++x)
        if (img.pixelIndex(cell * 8 + x, 0) == fg) g |= 0x80 >> x;
    return g;
}

}  // namespace

TEST(BitmapFont, DrawsSubstitutedGlyphs) {
    const std::string file = small_font_file();
    BitmapFont font;
    ASSERT_TRUE(font.load(BITMAP_FONT_SMALL, file.data(), file.size()));
    const std::string text = "\xAB" "A\xBB\x80\xB0\xF0\x18\x8E\x8F\x90Z";
    const int expected[] = {129, 'A', 128, 240, 131, 177, 0x18, 0x8E, 0x8F, 0x90, 'Z'};
    QImage img(int(text.size()) * 8 + 8, 14, QImage::Format_Indexed8);
    img.setColorTable(palette_color_table());
    img.fill(PAL_BACKGROUND);
    EXPECT_EQ(font.draw(img, 0, 0, PAL_BLACK, PAL_WHITE, text), int(text.size()) * 8);
    for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(glyph_in_cell(img, int(i), PAL_BLACK), expected[i]) << i;
    // Background pixels in the background colour, nothing beyond the cells.
    EXPECT_EQ(img.pixelIndex(0, 5), PAL_WHITE);
    EXPECT_EQ(img.pixelIndex(3, 11), PAL_BLACK);
    EXPECT_EQ(img.pixelIndex(int(text.size()) * 8, 0), PAL_BACKGROUND);
    EXPECT_EQ(img.pixelIndex(0, 12), PAL_BACKGROUND);
}

TEST(BitmapFont, ClipsAtTheImageAndKeepsTransparentBackground) {
    const std::string file = small_font_file();
    BitmapFont font;
    ASSERT_TRUE(font.load(BITMAP_FONT_SMALL, file.data(), file.size()));
    QImage img(10, 6, QImage::Format_RGB32);
    img.fill(palette_rgb(PAL_BACKGROUND));
    // Partly outside on every side: no write outside, the visible part drawn.
    font.draw(img, -4, -6, PAL_BLACK, -1, "\xFF\xFF\xFF");
    EXPECT_EQ(img.pixel(0, 5), palette_rgb(PAL_BLACK));     // row 11 of the first cell
    EXPECT_EQ(img.pixel(0, 0), palette_rgb(PAL_BACKGROUND)); // bg < 0 leaves pixels
    font.draw(img, 8, 3, PAL_BLACK, PAL_WHITE, "\xFF");
    EXPECT_EQ(img.pixel(9, 3), palette_rgb(PAL_BLACK));
    EXPECT_EQ(img.pixel(9, 4), palette_rgb(PAL_WHITE));
}

TEST(BitmapFont, ShortOrMissingFilesLeaveTheFontUndrawn) {
    std::string file = small_font_file();
    BitmapFont font;
    EXPECT_FALSE(font.load(BITMAP_FONT_SMALL, file.data(), file.size() - 1));
    EXPECT_FALSE(font.loaded());
    EXPECT_FALSE(font.load(BITMAP_FONT_LARGE, file.data(), file.size()));  // large needs 12804 bytes
    EXPECT_FALSE(font.load(BITMAP_FONT_SMALL, nullptr, 0));
    QImage img(40, 12, QImage::Format_Indexed8);
    img.setColorTable(palette_color_table());
    img.fill(PAL_BACKGROUND);
    font.draw(img, 0, 0, PAL_BLACK, PAL_WHITE, "AB");
    for (int x = 0; x < 40; ++x) ASSERT_EQ(img.pixelIndex(x, 0), PAL_BACKGROUND);
}

class BitmapFontFiles : public test::ScreenFixture {};

TEST_F(BitmapFontFiles, LoadsEachFontOnItsOwn) {
    // The large font is missing: the small one still loads and draws.
    put("SYSTEM/FONT_SM.TRG", small_font_file());
    std::string xlg(bitmap_font_shape(BITMAP_FONT_XLARGE).file_bytes(), '\0');
    xlg[BITMAP_FONT_HEADER + 65 * 200] = char(0x80);  // glyph 'A', row 0, leftmost pixel
    put("SYSTEM/FONT_XLG.TRG", xlg);
    EXPECT_TRUE(dev->fonts->bitmap_font(BITMAP_FONT_SMALL).loaded());
    EXPECT_FALSE(dev->fonts->bitmap_font(BITMAP_FONT_LARGE).loaded());
    EXPECT_TRUE(dev->fonts->bitmap_font(BITMAP_FONT_XLARGE).loaded());
    EXPECT_TRUE(dev->fonts->bitmap_font(BITMAP_FONT_XLARGE).pixel('A', 0, 0));
    EXPECT_FALSE(dev->fonts->bitmap_font(BITMAP_FONT_XLARGE).pixel('A', 1, 0));
    QImage img(64, 52, QImage::Format_Indexed8);
    img.setColorTable(palette_color_table());
    img.fill(PAL_BACKGROUND);
    EXPECT_EQ(dev->fonts->draw_bitmap_text(img, 2, 1, PAL_BLACK, PAL_WHITE, BITMAP_FONT_XLARGE, "AA"), 62);
    EXPECT_EQ(img.pixelIndex(2, 1), PAL_BLACK);
    EXPECT_EQ(img.pixelIndex(32, 1), PAL_BLACK);
    EXPECT_EQ(img.pixelIndex(3, 1), PAL_WHITE);
    dev->fonts->draw_bitmap_text(img, 0, 0, PAL_BLACK, PAL_WHITE, BITMAP_FONT_LARGE, "A");
    EXPECT_EQ(img.pixelIndex(0, 0), PAL_BACKGROUND);  // missing font: nothing drawn
}
