/*
 * Reads and writes TW picture records. tw_read_header checks the magic and the sides, and
 * tw_decode_pixels expands the run-length pairs into a bottom-up buffer whose rows are padded to a
 * multiple of 4. tw_decode combines the two and flips the rows into a top-down indexed image with
 * the screen palette. tw_encode does the reverse: it writes a header with a length placeholder,
 * then the rows bottom first, then patches the length once the size is known.
 */
#include "screen/tw_picture.h"

#include <cstring>
#include <vector>

#include "screen/palette.h"

namespace lt {

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Rounds the width up to a multiple of 4: width 5 gives 8, and width 8 stays 8.
int tw_stride(int width) { return (width + 3) & ~3; }

}  // namespace

bool is_tw_picture(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return size >= 2 && p[0] == 'T' && p[1] == 'W';
}

bool tw_read_header(const void* data, size_t size, TwHeader& out) {
    if (size < TW_HEADER_SIZE || !is_tw_picture(data, size)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t w = le32(p + 6), h = le32(p + 10);
    // The bytes at 2..5 and 14..17 are not read. A zero side, or one above TW_MAX_SIDE, fails
    // here, which also bounds the int casts and the buffer size.
    if (w == 0 || h == 0 || w > TW_MAX_SIDE || h > TW_MAX_SIDE) return false;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    return true;
}

bool tw_decode_pixels(const uint8_t* src, size_t src_size, uint8_t* dst, int stride, int height) {
    if (stride <= 0 || height <= 0) return false;
    const size_t total = size_t(stride) * size_t(height);
    size_t pos = 0;  // next pixel, counted from the start of the bottom row
    size_t row = 0;
    size_t i = 0;
    // Each step reads one pair. A final odd byte is never read, so data that ends on it returns
    // false.
    while (i + 1 < src_size) {
        const uint8_t n = src[i], v = src[i + 1];
        i += 2;
        if (n > 0) {
            if (pos + n > total) return false;
            std::memset(dst + pos, v, n);
            pos += n;
        } else if (v == 0) {
            ++row;
            pos = row * size_t(stride);  // may equal total: only a further write fails
        } else if (v == 1 || v == 2) {
            return true;
        } else {
            // A literal of v bytes takes an even count in the data: v = 5 copies 5 pixels but
            // skips 6 bytes.
            const size_t padded = v + (v & 1u);
            if (padded > src_size - i) return false;
            if (pos + v > total) return false;
            std::memcpy(dst + pos, src + i, v);
            pos += v;
            i += padded;
        }
        // row may reach height, so pos equals total, without failing; one more end-of-row fails
        // here.
        if (row > size_t(height)) return false;
    }
    return false;  // the data ended without the end-of-picture code
}

bool tw_decode(const void* data, size_t size, QImage& out) {
    out = QImage();
    TwHeader h;
    if (!tw_read_header(data, size, h)) return false;
    const int stride = tw_stride(h.width);
    // The buffer is pre-filled with PAL_WHITE, so pixels no run writes keep that index, and so
    // does the row padding.
    std::vector<uint8_t> buf(size_t(stride) * size_t(h.height), PAL_WHITE);
    const auto* p = static_cast<const uint8_t*>(data);
    if (!tw_decode_pixels(p + TW_HEADER_SIZE, size - TW_HEADER_SIZE, buf.data(), stride, h.height))
        return false;
    QImage img(h.width, h.height, QImage::Format_Indexed8);
    if (img.isNull()) return false;
    img.setColorTable(palette_color_table());
    // Image row y comes from buffer row height-1-y, and only width bytes are copied, so the
    // padding is dropped.
    for (int y = 0; y < h.height; ++y)
        std::memcpy(img.scanLine(y), buf.data() + size_t(h.height - 1 - y) * size_t(stride), size_t(h.width));
    out = std::move(img);
    return true;
}

std::string tw_encode(const QImage& indexed) {
    QImage img = indexed.format() == QImage::Format_Indexed8 ? indexed
                                                              : indexed.convertToFormat(QImage::Format_Indexed8);
    const int w = img.width(), h = img.height();
    std::string out = "TW";
    put32(out, 0);
    put32(out, uint32_t(w));
    put32(out, uint32_t(h));
    put32(out, 0);  // pixel data length, filled in below
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* s = img.constScanLine(y);
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 255 && s[x + run] == s[x]) ++run;
            // When fewer than 3 pixels are left they always go out as repeat pairs. A repeat
            // shorter than 3 is cut to 1, so the next pass looks at the second pixel afresh.
            if (run >= 3 || w - x < 3) {
                // A repeat, or a tail too short for a literal.
                if (run < 3) run = 1;
                out.push_back(static_cast<char>(run));
                out.push_back(static_cast<char>(s[x]));
                x += run;
                continue;
            }
            // Literal: gather bytes until a run of 3 equal bytes starts.
            int lit = 0;
            while (x + lit < w && lit < 255) {
                if (x + lit + 2 < w && s[x + lit] == s[x + lit + 1] && s[x + lit] == s[x + lit + 2]) break;
                ++lit;
            }
            // A literal of 1 or 2 would read as (0,1) or (0,2), the end-of-picture codes, so each
            // of its bytes goes out as a (1, v) pair instead. Example row 5 5 5 5 7 8 9: a repeat
            // (4, 5), then (0, 3) 7 8 9 and one pad byte.
            if (lit < 3) {
                for (int k = 0; k < lit; ++k) {
                    out.push_back(1);
                    out.push_back(static_cast<char>(s[x + k]));
                }
            } else {
                out.push_back(0);
                out.push_back(static_cast<char>(lit));
                out.append(reinterpret_cast<const char*>(s + x), size_t(lit));
                if (lit & 1) out.push_back(0);
            }
            x += lit;
        }
        // End-of-row goes only between rows; after the top row, the (0, 1) below ends the picture.
        if (y > 0) {
            out.push_back(0);
            out.push_back(0);
        }
    }
    out.push_back(0);
    out.push_back(1);
    // The length counts every byte after the 18-byte header, the end code included.
    const uint32_t len = uint32_t(out.size() - TW_HEADER_SIZE);
    for (int i = 0; i < 4; ++i) out[14 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace lt
