// The settings line formats and the reading of one setting from a section.
#include <cstdlib>

#include "menus/settings.h"

namespace lt {

bool SettingsReader::read_line(char* buf, int max) {
    if (pos_ >= text_.size()) {
        buf[0] = 0;
        return false;
    }
    int n = 0;
    while (n < max && pos_ < text_.size()) {
        char c = text_[pos_++];
        if (c == '\r') {
            if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
            break;
        }
        if (c == '\n') break;
        buf[n++] = c;
    }
    buf[n] = 0;
    return true;
}

bool SettingsReader::find_line(const char* header, int max) {
    char buf[600];
    if (max > static_cast<int>(sizeof buf) - 1) max = static_cast<int>(sizeof buf) - 1;
    const size_t hlen = std::strlen(header);
    for (;;) {
        size_t start = pos_;
        if (!read_line(buf, max)) return false;
        // Compare the whole line, embedded NULs included: the header must stand alone.
        size_t len = pos_ - start;
        while (len && (text_[start + len - 1] == '\n' || text_[start + len - 1] == '\r')) --len;
        if (len == hlen && std::memcmp(text_.data() + start, header, hlen) == 0) return true;
    }
}

const char* settings_find_value(SettingsReader& f, const char* name, char* buf, int max) {
    const size_t len = std::strlen(name);
    for (;;) {
        if (!f.read_line(buf, max)) return nullptr;
        // The name, then "=" exactly at the name's length (the line's first "=").
        if (std::strncmp(buf, name, len) == 0 && buf[len] == '=') return buf + len + 1;
        if (buf[0] == '[') return nullptr;
    }
}

namespace {

// Value of an upper-case hexadecimal digit, -1 for any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal conversion: a leading sign and digits; anything else reads as 0.
// Values beyond the 32-bit range stop at its ends (Set clamps them anyway).
int to_int(const char* s) {
    long long v = std::strtoll(s, nullptr, 10);
    if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
    if (v < -0x7FFFFFFFLL) v = -0x7FFFFFFFLL;
    return static_cast<int>(v);
}

void append_int_line(std::string& out, const char* name, int value) {
    char buf[60];
    std::snprintf(buf, sizeof buf, "%s=%d\r\n", name, value);
    out += buf;
}

void append_text_line(std::string& out, const char* name, const char* text) {
    out += name;
    out += '=';
    out += text;
    out += "\r\n";
}

}  // namespace

void CIntSetting::Read(SettingsReader& f) {
    char buf[100];
    if (const char* v = settings_find_value(f, Name(), buf, 99)) Set(to_int(v));
    else Reset();
}

void CIntSetting::Write(std::string& out) const { append_int_line(out, Name(), value); }

void CStringSetting::Read(SettingsReader& f) {
    char buf[100];
    if (const char* v = settings_find_value(f, Name(), buf, 99)) Set(v);
    else Reset();
}

void CStringSetting::Write(std::string& out) const { append_text_line(out, Name(), value); }

void CArraySetting::Read(SettingsReader& f) {
    char buf[600];
    const char* v = settings_find_value(f, Name(), buf, 599);
    if (!v) {
        Reset();
        return;
    }
    unsigned char bytes[kCapacity + 1] = {};
    size_t n = 0;
    const size_t max = static_cast<size_t>(MaxLen()) < kCapacity ? static_cast<size_t>(MaxLen()) : kCapacity;
    // Pairs of upper-case hex digits, high nibble first. A missing low digit
    // counts as 0; a pair holding any other character (a lower-case letter too)
    // decodes as 0, which ends the value like a zero byte does.
    while (*v && n < max) {
        int hi = hex_digit(*v++);
        int lo = *v ? hex_digit(*v++) : 0;
        if (hi < 0 || lo < 0) break;
        unsigned char b = static_cast<unsigned char>(hi << 4 | lo);
        if (!b) break;
        bytes[n++] = b;
    }
    Set(bytes, n);
}

void CArraySetting::Write(std::string& out) const {
    static const char kHex[] = "0123456789ABCDEF";
    out += Name();
    out += '=';
    for (size_t i = 0; i < static_cast<size_t>(MaxLen()) && i < kCapacity && value[i]; ++i) {
        out += kHex[value[i] >> 4];
        out += kHex[value[i] & 15];
    }
    out += "\r\n";
}

void CGIntSetting::Read(SettingsReader& f) {
    char buf[100];
    if (const char* v = settings_find_value(f, Name(), buf, 99)) Set(to_int(v), 0);
    else Reset();
}

void CGIntSetting::Write(std::string& out) const { append_int_line(out, Name(), value); }

void CGStringSetting::Read(SettingsReader& f) {
    char buf[100];
    if (const char* v = settings_find_value(f, Name(), buf, 99)) Set(v, 0);
    else Reset();
}

void CGStringSetting::Write(std::string& out) const { append_text_line(out, Name(), value); }

}  // namespace lt
