// The settings line formats and the reading of one setting from a section.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "menus/settings.h"

namespace lt {

bool SettingsReader::next_line(int max, Line& line) const {
    if (pos_ >= text_.size()) return false;
    const size_t limit = std::min(text_.size(), pos_ + static_cast<size_t>(max));
    size_t i = pos_;
    while (i < limit && text_[i] != '\r' && text_[i] != '\n') ++i;
    line.start = pos_;
    line.len = i - pos_;
    line.next = i;
    if (i < limit) {
        // Ended by a line end: skip it (a CR takes a following LF with it).
        line.next = i + 1;
        if (text_[i] == '\r' && line.next < text_.size() && text_[line.next] == '\n') ++line.next;
    }
    return true;
}

bool SettingsReader::read_line(char* buf, int max) {
    Line line;
    if (!next_line(max, line)) {
        buf[0] = 0;
        return false;
    }
    std::memcpy(buf, text_.data() + line.start, line.len);
    buf[line.len] = 0;
    pos_ = line.next;
    return true;
}

SettingsReader::Index& SettingsReader::index(size_t from, int max, bool headers) {
    for (size_t i = 0; i < indexes_.size(); ++i) {
        Index& ix = indexes_[i];
        if (ix.from != from || ix.max != max || ix.headers != headers) continue;
        // The most recently used stays last, the least recently used goes first.
        std::rotate(indexes_.begin() + static_cast<ptrdiff_t>(i), indexes_.begin() + static_cast<ptrdiff_t>(i) + 1,
                    indexes_.end());
        return indexes_.back();
    }
    if (indexes_.size() >= kIndexesKept) indexes_.erase(indexes_.begin());
    Index& ix = indexes_.emplace_back();
    ix.from = from;
    ix.max = max;
    ix.headers = headers;
    const size_t saved = pos_;
    pos_ = from;
    Line line;
    while (next_line(max, line)) {
        pos_ = line.next;
        std::string_view text(text_.data() + line.start, line.len);
        if (headers) {
            ix.lines.push_back(Entry{text, line});
            continue;
        }
        // A line is found by the name before its first "=" (names hold neither
        // "=" nor NUL); a line beginning with "[" ends the section.
        const size_t eq = text.find('=');
        if (eq != std::string_view::npos && eq > 0 && text.substr(0, eq).find('\0') == std::string_view::npos)
            ix.lines.push_back(Entry{text.substr(0, eq), line});
        if (!text.empty() && text[0] == '[') break;
    }
    ix.end = pos_;
    pos_ = saved;
    // A key that occurs again is marked at its later lines: the first one wins.
    size_t size = 16;
    while (size < 2 * ix.lines.size()) size *= 2;
    slots_.assign(size, 0);  // 0: empty, else 1 + the entry's index
    for (size_t k = 0; k < ix.lines.size(); ++k) {
        Entry& e = ix.lines[k];
        uint32_t h = 2166136261u;
        for (char c : e.key) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
        for (size_t i = h & (size - 1);; i = (i + 1) & (size - 1)) {
            if (slots_[i] == 0) {
                slots_[i] = static_cast<uint32_t>(k + 1);
                break;
            }
            if (ix.lines[slots_[i] - 1].key == e.key) {
                e.repeat = true;
                break;
            }
        }
    }
    return ix;
}

const SettingsReader::Line* SettingsReader::find_in(Index& ix, std::string_view key) {
    const size_t n = ix.lines.size();
    // Start after the last line found and wrap around; a line whose key came
    // before sends the search to the first one.
    for (size_t i = 0, k = ix.hint < n ? ix.hint : 0; i < n; ++i, k = k + 1 < n ? k + 1 : 0) {
        if (ix.lines[k].key != key) continue;
        if (ix.lines[k].repeat) {
            for (k = 0; ix.lines[k].key != key; ++k) {
            }
        }
        ix.hint = k + 1;
        return &ix.lines[k].line;
    }
    return nullptr;
}

bool SettingsReader::find_line(const char* header, int max) {
    Index& ix = index(pos_, max, true);
    const Line* line = find_in(ix, std::string_view(header));
    if (!line) {
        pos_ = ix.end;
        return false;
    }
    pos_ = line->next;
    return true;
}

const char* SettingsReader::find_value(const char* name, char* buf, int max) {
    Index& ix = index(pos_, max, false);
    const Line* found = find_in(ix, std::string_view(name));
    if (!found) {
        pos_ = ix.end;
        return nullptr;
    }
    const Line& line = *found;
    std::memcpy(buf, text_.data() + line.start, line.len);
    buf[line.len] = 0;
    pos_ = line.next;
    return buf + std::strlen(name) + 1;
}

const char* settings_find_value(SettingsReader& f, const char* name, char* buf, int max) {
    return f.find_value(name, buf, max);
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
