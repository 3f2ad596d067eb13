/*
 * Tests the TW picture codec: whole records through tw_decode, bare pixel data through
 * tw_decode_pixels, header rejection, and an encode-then-decode round trip. header builds the
 * fixed header, each DecodeCase pairs a pixel byte stream with the rows it must give, and rows_of
 * flattens a decoded image for comparison. As the cases use it, the stream is byte pairs: a
 * nonzero count followed by a colour is a run, (0,0) ends a row, (0,1) or (0,2) ends the picture,
 * and (0,n) with n of 3 or more starts a literal of n bytes padded to an even count.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "screen/palette.h"
#include "screen/tw_picture.h"

using namespace lt;

namespace {

// Builds the 18-byte header: "TW" and then four little-endian 32-bit fields, 0, width, height and
// 0; a width of 3, for example, is written as 03 00 00 00.
std::string header(uint32_t w, uint32_t h) {
    std::string s = "TW";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    put(0);
    put(w);
    put(h);
    put(0);
    return s;
}

// Rows of a decoded picture, top row first, as strings of byte values.
std::vector<std::vector<int>> rows_of(const QImage& img) {
    // Reads one byte per pixel for the first width bytes of each scanline, so it only fits
    // Format_Indexed8 images, and any row padding is left out.
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < img.height(); ++y) {
        std::vector<int> r;
        for (int x = 0; x < img.width(); ++x) r.push_back(img.constScanLine(y)[x]);
        rows.push_back(r);
    }
    return rows;
}

struct DecodeCase {
    const char* what;
    uint32_t w, h;
    std::string pixels;
    bool ok;
    std::vector<std::vector<int>> rows;  // expected, top row first (when ok)
};

}  // namespace

TEST(TwPicture, DecodesRunsLiteralsAndEndCodes) {
    using std::string;
    // In the first case the bottom row comes first: 02 07 and 01 08 give 7 7 8, 00 00 ends that
    // row, and 03 09 fills the row above with 9 9 9, so the rows read top first are
    // {9,9,9},{7,7,8}.
    const DecodeCase cases[] = {
        {"runs, end of row, end of picture: the first row is the bottom one", 3, 2,
         string("\x02\x07\x01\x08\x00\x00\x03\x09\x00\x01", 10), true, {{9, 9, 9}, {7, 7, 8}}},
        {"a literal of odd length is padded to an even count", 3, 1,
         string("\x00\x03\x0A\x0B\x0C\x00\x00\x01", 8), true, {{10, 11, 12}}},
        {"(0, 2) also ends the picture; unwritten pixels are the background key", 2, 2,
         string("\x01\x05\x00\x02", 4), true, {{255, 255}, {5, 255}}},
        {"a run may fill the row padding (width 3, rows of 4)", 3, 2,
         string("\x04\x01\x03\x02\x00\x01", 6), true, {{2, 2, 2}, {1, 1, 1}}},
        {"a row ended early leaves the rest of it unwritten", 2, 2,
         string("\x01\x03\x00\x00\x02\x04\x00\x01", 8), true, {{4, 4}, {3, 255}}},
        {"a run past the last row fails", 2, 2, string("\x09\x01\x00\x01", 4), false, {}},
        {"a literal past the last row fails", 2, 1, string("\x00\x05\x01\x02\x03\x04\x05\x00\x00\x01", 10), false,
         {}},
        {"a write after ending the last row fails", 2, 1, string("\x02\x01\x00\x00\x01\x01\x00\x01", 8), false, {}},
        {"a literal reaching past the data fails", 4, 1, string("\x00\x04\x01\x02", 4), false, {}},
        {"data that ends without the end code fails", 2, 1, string("\x02\x01", 2), false, {}},
        {"many row ends beyond the picture fail", 1, 1, string("\x00\x00\x00\x00\x00\x00\x01\x01", 8), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rec = header(c.w, c.h) + c.pixels;
        QImage img;
        // ASSERT stops only this traced case, because a wrong result makes the image checks below
        // meaningless.
        ASSERT_EQ(tw_decode(rec.data(), rec.size(), img), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(img.isNull());
            continue;
        }
        ASSERT_EQ(img.format(), QImage::Format_Indexed8);
        EXPECT_EQ(img.colorTable().size(), PALETTE_SIZE);
        EXPECT_EQ(rows_of(img), c.rows);
    }
}

// Picture rows are 4 bytes and there are 2 of them, so 8 bytes are picture and the 16 after them
// are a 0xEE guard; the 255-pixel run, and the 7-pixel run followed by a 3-byte literal (10 bytes
// in all), both need more than those 8.
TEST(TwPicture, OverrunNeverWritesPastTheBuffer) {
    // A buffer with a guard area after the picture: a failing decode stops
    // before the guard, whatever the run.
    const int stride = 4, height = 2;
    std::vector<uint8_t> buf(stride * height + 16, 0xEE);
    const uint8_t runs[] = {0xFF, 0x01, 0x00, 0x01};
    EXPECT_FALSE(tw_decode_pixels(runs, sizeof runs, buf.data(), stride, height));
    for (size_t i = stride * height; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
    const uint8_t lit[] = {0x07, 0x01, 0x00, 0x03, 0x09, 0x09, 0x09, 0x00, 0x00, 0x01};
    EXPECT_FALSE(tw_decode_pixels(lit, sizeof lit, buf.data(), stride, height));
    for (size_t i = stride * height; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
}

// Every bad record ends with the end code, so only its header can be the reason it is rejected.
TEST(TwPicture, RejectsBadHeaders) {
    const std::string end("\x00\x01", 2);
    const std::string cases[] = {
        "",
        "TW",
        "TX" + header(2, 2).substr(2) + end,
        header(0, 5) + end,
        header(5, 0) + end,
        header(TW_MAX_SIDE + 1, 1) + end,
        header(1, 0xFFFFFFFF) + end,
    };
    for (const auto& rec : cases) {
        QImage img;
        EXPECT_FALSE(tw_decode(rec.data(), rec.size(), img)) << rec.size();
    }
}

// The fixed seed makes every run draw the same pixels; widths such as 1, 3, 5 and 74 are not
// multiples of four, so row padding is exercised.
TEST(TwPicture, EncodeDecodeRoundTrip) {
    std::mt19937 rng(7);
    const QSize sizes[] = {{1, 1}, {2, 3}, {3, 1}, {5, 4}, {74, 62}, {148, 124}, {300, 2}};
    for (QSize sz : sizes)
        for (int kind = 0; kind < 3; ++kind) {
            QImage img(sz, QImage::Format_Indexed8);
            img.setColorTable(palette_color_table());
            for (int y = 0; y < sz.height(); ++y)
                for (int x = 0; x < sz.width(); ++x) {
                    // Kind 0 gives random bytes that an encoder can only write as literals, kind 1
                    // repeats each value over five columns (row 0 is 0 for x 0 to 4, then 1 for x
                    // 5 to 9), and kind 2 is mostly 17 with a random byte about one time in four.
                    int v = kind == 0 ? int(rng() % 256)                     // no runs at all
                            : kind == 1 ? int((x / 5 + y) % 3)                // short runs
                                        : int(rng() % 4 == 0 ? rng() % 256 : 17);  // mixed
                    img.scanLine(y)[x] = uchar(v);
                }
            const std::string rec = tw_encode(img);
            QImage back;
            ASSERT_TRUE(tw_decode(rec.data(), rec.size(), back)) << sz.width() << "x" << sz.height() << " " << kind;
            EXPECT_EQ(rows_of(back), rows_of(img));
        }
}
