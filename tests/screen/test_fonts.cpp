/*
 * Tests of the Fonts object reached through the screen fixture's device. They cover how each text
 * size maps to a face, height and point size, the message window's width table and seams, fit_text
 * truncation, draw_text into indexed and 32-bit images, the tool restriction files, and conversion
 * of device bytes to QString. Each drawing test paints on its own canvas filled with a palette
 * index, so changed pixels can be found by index. Calls that break a rule are counted in
 * dev->failed_checks, which several tests compare before and after the call.
 */
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <string>

#include "screen/fonts.h"
#include "screen/palette.h"
#include "screen/screen_fixture.h"

using namespace lt;

namespace {

// An Indexed8 image carrying the palette's colour table, so pixelIndex reads back palette indices
// directly and images can be compared byte for byte.
QImage canvas(int w, int h, int fill) {
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable(palette_color_table());
    img.fill(uint(fill));
    return img;
}

}  // namespace

class FontsTest : public test::ScreenFixture {
protected:
    Fonts& fonts() { return *dev->fonts; }
};

TEST_F(FontsTest, SizesFacesAndLineHeights) {
    ASSERT_TRUE(fonts().create());
    for (int size = 0; size < TEXT_SIZES; ++size) {
        SCOPED_TRACE(size);
        // The first face of the chain that exists; DejaVu Sans ends both chains.
        const QString face = fonts().face_name(size);
        // Size 1 has its own fallback chain; every other size shares the second one.
        const QStringList chain = size == 1 ? QStringList{"Muhle", "Tahoma", "DejaVu Sans"}
                                            : QStringList{"Inder", "Quintara", "Verdana", "DejaVu Sans"};
        EXPECT_TRUE(chain.contains(face)) << face.toStdString();
        EXPECT_GT(fonts().text_height(size), 0);
        // Sizes 3 and 4 report a fixed line height of 12 whatever their text height; every other
        // size uses its text height as its line height.
        if (size == 3 || size == 4)
            EXPECT_EQ(fonts().line_height(size), 12);
        else
            EXPECT_EQ(fonts().line_height(size), fonts().text_height(size));
    }
    // Cell heights as asked: never above the size's height.
    const int heights[TEXT_SIZES] = {12, 13, 15, 21, 23, 26, 39, 21};
    for (int size = 0; size < TEXT_SIZES; ++size) EXPECT_LE(fonts().text_height(size), heights[size]) << size;
    EXPECT_EQ(fonts().message_box_line_height(), fonts().text_height(4));
    const int points[TEXT_SIZES] = {6, 8, 9, 11, 11, 15, 21, 11};
    for (int size = 0; size < TEXT_SIZES; ++size) EXPECT_EQ(fonts().point_size(size), points[size]);
    // Sizes outside 0..7 are size 3.
    EXPECT_EQ(fonts().font(9), fonts().font(3));
    // An out-of-range size maps to size 3, so -1 gets size 3's fixed line height of 12.
    EXPECT_EQ(fonts().line_height(-1), 12);
    EXPECT_EQ(fonts().font(1).weight(), QFont::DemiBold);
    EXPECT_EQ(fonts().font(2).weight(), QFont::Bold);
}

TEST_F(FontsTest, WidthTableOfTheMessageWindowSize) {
    // The table is indexed by byte value and must match the advances of font 7, including 0xE9
    // measured as QChar(0xE9).
    const auto& w = fonts().width_table(SET_ED1_FONT);
    EXPECT_EQ(w['W'], QFontMetrics(fonts().font(7)).horizontalAdvance(QChar('W')));
    EXPECT_GT(w['W'], w['i']);
    EXPECT_EQ(w[0xE9], QFontMetrics(fonts().font(7)).horizontalAdvance(QChar(0xE9)));
    // The main loop measures the message window through the device's seams.
    ASSERT_TRUE(dev->seams.message_text_width);
    // The seam's width is the plain sum of per-byte table entries, so no kerning between letters
    // is applied.
    EXPECT_EQ(dev->seams.message_text_width("Wi\xE9"), w['W'] + w['i'] + w[0xE9]);
    EXPECT_EQ(dev->seams.message_line_height(), fonts().line_height(SET_ED1_FONT));
    const int before = dev->failed_checks;
    // Asking for any other size still returns the same table but counts one failed check.
    EXPECT_EQ(&fonts().width_table(3), &w);  // "Font City": another size is an error
    EXPECT_EQ(dev->failed_checks, before + 1);
}

TEST_F(FontsTest, FitTextKeepsWhatFitsAndCutsTheRest) {
    const std::string text = "Hello world";
    const int full = fonts().measure_text(text, 3).width();
    ASSERT_GT(full, 0);
    struct Case {
        int width;
        bool whole;
    } cases[] = {{full, true}, {full + 5, true}, {full - 1, false}, {full / 2, false}, {0, false}, {-3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::string t = text;
        fonts().fit_text(3, t, c.width);
        if (c.whole) {
            EXPECT_EQ(t, text);
            continue;
        }
        EXPECT_LT(t.size(), text.size());
        EXPECT_EQ(text.compare(0, t.size(), t), 0);
        if (!t.empty()) {
            // Whatever is kept is strictly narrower than the width asked for.
            EXPECT_LT(fonts().measure_text(t, 3).width(), c.width);
        }
        // One more character would not have been narrower than the width.
        EXPECT_GE(fonts().measure_text(text.substr(0, t.size() + 1), 3).width(), c.width);
    }
    std::string long_text(300, 'x');
    const int before = dev->failed_checks;
    // Even with room to spare, a 300-byte text fails one check and is cut to 255 bytes.
    fonts().fit_text(3, long_text, 10000);
    EXPECT_EQ(dev->failed_checks, before + 1);
    EXPECT_EQ(long_text.size(), 255u);
}

TEST_F(FontsTest, DrawTextGuillemetsInSizeOneAreBrackets) {
    QImage a = canvas(120, 30, PAL_BACKGROUND), b = a;
    // In size 1 the guillemet bytes draw exactly like square brackets, pixel for pixel.
    fonts().draw_text(a, PAL_WHITE, PAL_BLACK, 1, "\xAB" "A\xBB", QRect(2, 2, 110, 20), DT_LEFT | DT_SINGLELINE);
    fonts().draw_text(b, PAL_WHITE, PAL_BLACK, 1, "[A]", QRect(2, 2, 110, 20), DT_LEFT | DT_SINGLELINE);
    EXPECT_EQ(a, b);
    // In another size they stay guillemets.
    QImage c = canvas(120, 30, PAL_BACKGROUND), d = c;
    fonts().draw_text(c, PAL_WHITE, PAL_BLACK, 3, "\xAB" "A\xBB", QRect(2, 2, 110, 20), DT_SINGLELINE);
    fonts().draw_text(d, PAL_WHITE, PAL_BLACK, 3, "[A]", QRect(2, 2, 110, 20), DT_SINGLELINE);
    EXPECT_NE(c, d);
}

TEST_F(FontsTest, DrawTextFitsTransparentAndStaysInItsRectangle) {
    const QRect r(10, 10, 60, 24);
    // Fit: the text is cut to the width and drawn left-aligned, as the fitted
    // text drawn without the flag.
    std::string fitted = "A rather long label";
    fonts().fit_text(5, fitted, r.width());
    QImage a = canvas(100, 50, PAL_BACKGROUND), b = a;
    // DT_FIT returns the rectangle and overrides DT_CENTER: the result equals the fitted text
    // drawn left-aligned.
    EXPECT_EQ(fonts().draw_text(a, PAL_WHITE, PAL_BLACK, 5, "A rather long label", r, DT_CENTER | DT_SINGLELINE | DT_FIT), r);
    fonts().draw_text(b, PAL_WHITE, PAL_BLACK, 5, fitted, r, DT_LEFT | DT_SINGLELINE);
    EXPECT_EQ(a, b);
    // Every pixel outside the rectangle untouched; inside only palette entries
    // of the two colours' blend (the background fill among them).
    int background = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            if (!r.contains(x, y)) {
                ASSERT_EQ(a.pixelIndex(x, y), PAL_BACKGROUND) << x << "," << y;
            } else if (a.pixelIndex(x, y) == PAL_WHITE) {
                ++background;
            }
        }
    // More than half the rectangle stays in the background colour, so the fill covers the
    // rectangle and the ink is the smaller part.
    EXPECT_GT(background, r.width() * r.height() / 2);
    // Transparent: the background is not painted.
    QImage t = canvas(100, 50, PAL_BACKGROUND);
    // With DT_TRANSPARENT not one pixel inside the rectangle is painted white; only black ink
    // appears.
    fonts().draw_text(t, PAL_WHITE, PAL_BLACK, 5, "Hi", r, DT_SINGLELINE | DT_TRANSPARENT);
    int white = 0, black = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            white += t.pixelIndex(x, y) == PAL_WHITE;
            black += t.pixelIndex(x, y) == PAL_BLACK;
        }
    EXPECT_EQ(white, 0);
    EXPECT_GT(black, 0);
    // A 32-bit target gets the same text.
    QImage rgb = canvas(100, 50, PAL_BACKGROUND).convertToFormat(QImage::Format_RGB32);
    fonts().draw_text(rgb, PAL_WHITE, PAL_BLACK, 5, "Hi", r, DT_SINGLELINE);
    // The rectangle's bottom-right corner lies outside the ink and shows the painted background;
    // the corner of the image outside the rectangle is untouched.
    EXPECT_EQ(rgb.pixel(r.right(), r.bottom()), palette_rgb(PAL_WHITE));
    EXPECT_EQ(rgb.pixel(0, 0), palette_rgb(PAL_BACKGROUND));
}

TEST_F(FontsTest, VerticalCentringOfWrappedText) {
    // Two wrapped lines centred in a tall rectangle: the ink starts lower than
    // when drawn from the top, by about half the spare height.
    const QRect r(0, 0, 80, 100);
    QImage top = canvas(80, 100, PAL_WHITE), mid = top;
    const char* text = "word word word word";
    fonts().draw_text(top, PAL_WHITE, PAL_BLACK, 3, text, r, DT_WORDBREAK);
    fonts().draw_text(mid, PAL_WHITE, PAL_BLACK, 3, text, r, DT_WORDBREAK | DT_VCENTER);
    auto first_ink = [](const QImage& img) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelIndex(x, y) != PAL_WHITE) return y;
        return -1;
    };
    auto last_ink = [](const QImage& img) {
        for (int y = img.height() - 1; y >= 0; --y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelIndex(x, y) != PAL_WHITE) return y;
        return -1;
    };
    const int ink_top = first_ink(top), ink_mid = first_ink(mid);
    ASSERT_GE(ink_top, 0);
    EXPECT_GT(last_ink(top) - ink_top, fonts().text_height(3));  // it wrapped
    // The spare height is the rectangle's height minus the wrapped block's height; if the block is
    // 30 high, the ink should start about 35 pixels lower, within 2.
    const int wrapped = QFontMetrics(fonts().font(3)).boundingRect(r, Qt::TextWordWrap, text).height();
    const int spare = 100 - wrapped;
    EXPECT_NEAR(ink_mid - ink_top, spare / 2, 2);
}

TEST_F(FontsTest, ToolRestrictions) {
    // With neither file present, no function is restricted and the message is empty.
    fonts().load_tool_restrictions();
    EXPECT_FALSE(fonts().function_restricted(72));
    EXPECT_TRUE(fonts().restriction_message().empty());

    // Each byte of the .def file marks one function number as restricted, as the next loop checks.
    put("Voc/Default/Tools.def", std::string("\x48\x15\xFA", 3));
    put("Voc/Default/Tools.txt", "Ask your teacher.\r\n\r\n");
    fonts().load_tool_restrictions();
    for (int f : {72, 21, 250}) EXPECT_TRUE(fonts().function_restricted(f)) << f;
    // 328 and -184 both reduce to 72 modulo 256, yet neither counts as restricted, so numbers are
    // not folded into a byte.
    for (int f : {0, 1, 73, 251, 72 + 256, -184}) EXPECT_FALSE(fonts().function_restricted(f)) << f;
    // The trailing empty lines and their CR LF pairs are stripped from the message.
    EXPECT_EQ(fonts().restriction_message(), "Ask your teacher.");

    // Only the message file: nothing restricted, the message kept.
    std::filesystem::remove(home / "Voc/Default/Tools.def");
    // Without the .def file the restrictions are cleared, but the message from the .txt file
    // stays.
    fonts().load_tool_restrictions();
    EXPECT_FALSE(fonts().function_restricted(72));
    EXPECT_EQ(fonts().restriction_message(), "Ask your teacher.");
}

TEST_F(FontsTest, FunctionNameGlyphCodesDrawAsArrows) {
    // 0x18 and 0x19 each become one arrow, while the pairs 0x8E 0x8F and 0x8F 0x90 each collapse
    // into a single left or right arrow.
    EXPECT_EQ(device_text_to_qstring("\x18\x19"), QString::fromUtf8("\u2191\u2193"));
    EXPECT_EQ(device_text_to_qstring("\x8E\x8F"), QString::fromUtf8("\u2190"));
    EXPECT_EQ(device_text_to_qstring("\x8F\x90"), QString::fromUtf8("\u2192"));
    // An 0x8E not followed by 0x8F, and an 0x80, convert as ordinary characters.
    EXPECT_EQ(device_text_to_qstring("\x8E" "A\x80"), QString::fromUtf8("\u017DA\u20AC"));
}
