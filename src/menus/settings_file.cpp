// The settings line formats and the reading of one setting from a section.
#include "menus/settings.h"

#include <cstdlib>

namespace lt {

namespace {

// Reads one line of at most `max` characters. A line ends at a carriage
// return; the CR and the byte after it (the LF) are skipped. A chunk without a
// CR is taken whole, so a longer line is read in pieces. Returns false at EOF.
bool read_line(FILE* f, char* buf, int max) {
    int n = 0;
    int c = EOF;
    while (n < max && (c = std::fgetc(f)) != EOF) {
        if (c == '\r') {
            std::fgetc(f);  // the line feed
            break;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = 0;
    return !(n == 0 && c == EOF);
}

// Finds this setting's line in the rest of the section. Returns the value text
// (inside buf) or null when the section or the file ended first.
const char* find_value(FILE* f, const char* name, char* buf, int max) {
    const size_t len = std::strlen(name);
    for (;;) {
        if (!read_line(f, buf, max)) return nullptr;
        const char* eq = std::strchr(buf, '=');
        if (eq && static_cast<size_t>(eq - buf) == len && std::strncmp(buf, name, len) == 0) return eq + 1;
        if (buf[0] == '[') return nullptr;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Decimal conversion: a leading sign and digits; anything else reads as 0.
int to_int(const char* s) {
    long v = std::strtol(s, nullptr, 10);
    if (v > 0x7FFFFFFFL) v = 0x7FFFFFFFL;
    if (v < -0x7FFFFFFFL) v = -0x7FFFFFFFL;
    return static_cast<int>(v);
}

}  // namespace

void CIntSetting::Read(FILE* f) {
    char buf[100];
    if (const char* v = find_value(f, Name(), buf, 99)) Set(to_int(v));
    else Reset();
}

void CIntSetting::Write(FILE* f) const { std::fprintf(f, "%s=%d\r\n", Name(), value); }

void CArraySetting::Read(FILE* f) {
    char buf[600];
    const char* v = find_value(f, Name(), buf, 599);
    if (!v) {
        Reset();
        return;
    }
    unsigned char bytes[kCapacity + 1] = {};
    size_t n = 0;
    while (*v && n < static_cast<size_t>(MaxLen())) {
        int hi = hex_digit(*v++);
        int lo = *v ? hex_digit(*v++) : 0;
        unsigned char b = static_cast<unsigned char>(hi << 4 | lo);
        if (!b) break;
        bytes[n++] = b;
    }
    Set(bytes, n);
}

void CArraySetting::Write(FILE* f) const {
    static const char kHex[] = "0123456789ABCDEF";
    std::fprintf(f, "%s=", Name());
    for (size_t i = 0; i < static_cast<size_t>(kCapacity) && value[i]; ++i) {
        std::fputc(kHex[value[i] >> 4], f);
        std::fputc(kHex[value[i] & 15], f);
    }
    std::fputs("\r\n", f);
}

void CGIntSetting::Read(FILE* f) {
    char buf[100];
    if (const char* v = find_value(f, Name(), buf, 99)) Set(to_int(v), 0);
    else Reset();
}

void CGIntSetting::Write(FILE* f) const { std::fprintf(f, "%s=%d\r\n", Name(), value); }

void CGStringSetting::Read(FILE* f) {
    char buf[100];
    if (const char* v = find_value(f, Name(), buf, 99)) Set(v, 0);
    else Reset();
}

void CGStringSetting::Write(FILE* f) const { std::fprintf(f, "%s=%s\r\n", Name(), value); }

}  // namespace lt
