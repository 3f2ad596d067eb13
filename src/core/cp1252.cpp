/*
 * Converts between Windows-1252 bytes and UTF-8. Bytes below 0x80 and from 0xA0 up equal their
 * Unicode code points, so only 0x80..0x9F need the kHigh table, in both directions. UTF-8 input is
 * decoded one sequence at a time into a code point and mapped back to one byte through
 * unicode_to_cp1252. Anything it cannot decode or map becomes '?'.
 */
#include "core/cp1252.h"

namespace lt {

namespace {
// 0x80..0x9F; 0 marks the five undefined positions.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Standard UTF-8 encoding by code point range: U+20AC becomes E2 82 AC.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

char32_t cp1252_to_unicode(unsigned char c) {
    if (c >= 0x80 && c < 0xA0) {
        char16_t u = kHigh[c - 0x80];
        return u ? u : c;  // undefined bytes map to the C1 control of the same value
    }
    return c;
}

unsigned char unicode_to_cp1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] && kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
    // A C1 value at an undefined position maps to itself, so the five undefined bytes round-trip
    // through cp1252_to_unicode.
    if (c >= 0x80 && c < 0xA0) return static_cast<unsigned char>(c);
    return 0;
}

std::string cp1252_to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) put_utf8(out, cp1252_to_unicode(c));
    return out;
}

std::string utf8_to_cp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        char32_t cp;
        size_t n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
        else { out += '?'; ++i; continue; }
        // A sequence cut off by the end of the string adds one '?' and stops.
        if (i + n > s.size()) { out += '?'; break; }
        bool bad = false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) { bad = true; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        // On a bad continuation byte only the lead byte is skipped, and the next byte is read
        // again as a new start: "\xC3A" gives "?A".
        if (bad) { out += '?'; ++i; continue; }
        i += n;
        unsigned char b = unicode_to_cp1252(cp);
        // E2 82 AC decodes to U+20AC, which the table maps to byte 0x80.
        out += b ? static_cast<char>(b) : '?';
    }
    return out;
}

}  // namespace lt
