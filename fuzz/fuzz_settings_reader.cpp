// Settings text of any shape: the reader never fails, every value stays in its
// range, and what it read writes and reads back unchanged.
#include <cstdlib>
#include <cstring>
#include <string>

#include "menus/settings_files.h"

using namespace lt;

namespace {

// Writes every setting's line in index order into one string, so two CSettings compare equal here
// exactly when each of their settings writes the same text.
std::string all_lines(const CSettings& s) {
    std::string out;
    for (int i = 0; i < CSettings::kCount; ++i) s.at(i)->Write(out);
    return out;
}

// Aborts when any integer setting holds a value outside its own Min()..Max(); settings of other
// types fail the dynamic_cast and are skipped.
void check_ranges(const CSettings& s) {
    for (int i = 0; i < CSettings::kCount; ++i)
        if (auto* is = dynamic_cast<const CIntSetting*>(s.at(i)))
            if (is->value < is->Min() || is->value > is->Max()) std::abort();
}

// The plain line-by-line search the indexed one must agree with.
const char* naive_find(SettingsReader& f, const char* name, char* buf, int max) {
    // Reads on from the reader's current position: a line matches when it begins with the name
    // followed directly by '=', and the value after the '=' is returned inside buf. It gives null
    // at the end of the text or at a line starting with '[', the next section.
    const size_t len = std::strlen(name);
    for (;;) {
        if (!f.read_line(buf, max)) return nullptr;
        if (std::strncmp(buf, name, len) == 0 && buf[len] == '=') return buf + len + 1;
        if (buf[0] == '[') return nullptr;
    }
}

// Compares the raw line in the text, not buf, which max may have cut short, against the whole
// header, with any trailing CR and LF dropped; unlike naive_find it searches on to the end of the
// text.
bool naive_find_line(SettingsReader& f, const char* header, int max) {
    char buf[600];
    for (;;) {
        const size_t start = f.tell();
        if (!f.read_line(buf, max)) return false;
        // The whole line (NULs included) without its line end.
        size_t len = f.tell() - start;
        while (len && (f.text()[start + len - 1] == '\n' || f.text()[start + len - 1] == '\r')) --len;
        if (len == std::strlen(header) && f.text().compare(start, len, header) == 0) return true;
    }
}

// Both readers search from the start and from the middle of the text, which may fall inside a
// line, for each name and limit; they must agree on found or not, on the value, and on where the
// reader stands afterwards.
void differential(const std::string& text) {
    SettingsReader naive(text), indexed(text);
    const char* names[] = {"Volume", "Udk1", "A", "[Settings]"};
    const int maxes[] = {99, 599, 7};
    char b1[600], b2[600];
    for (size_t start : {size_t{0}, text.size() / 2}) {
        for (const char* name : names)
            for (int max : maxes) {
                naive.seek(start);
                indexed.seek(start);
                const char* v1 = naive_find(naive, name, b1, max);
                const char* v2 = indexed.find_value(name, b2, max);
                if ((v1 == nullptr) != (v2 == nullptr)) std::abort();
                // v2 is non-null here, because the check above aborts when only one of the two
                // searches found the name.
                if (v1 && std::strcmp(v1, v2) != 0) std::abort();
                if (naive.tell() != indexed.tell()) std::abort();
                naive.seek(start);
                indexed.seek(start);
                if (naive_find_line(naive, name, max) != indexed.find_line(name, max)) std::abort();
                if (naive.tell() != indexed.tell()) std::abort();
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    differential(text);
    CSettings live, stored[3];
    SettingsReader r(text);
    SettingsFiles::read_user_text(r, live, stored);
    check_ranges(live);
    for (const CSettings& s : stored) check_ranges(s);

    // The written form must read back successfully and give every setting the same line, in the
    // live set and in all three stored sets.
    SettingsReader again(SettingsFiles::user_file_text(live, stored));
    CSettings live2, stored2[3];
    if (!SettingsFiles::read_user_text(again, live2, stored2)) std::abort();
    if (all_lines(live) != all_lines(live2)) std::abort();
    for (int i = 0; i < 3; ++i)
        if (all_lines(stored[i]) != all_lines(stored2[i])) std::abort();

    CGlobalSettings g;
    SettingsReader gr(text);
    SettingsFiles::read_globals_text(gr, g);
    SettingsReader gr2(SettingsFiles::globals_text(g));
    CGlobalSettings g2;
    SettingsFiles::read_globals_text(gr2, g2);
    // The first read takes arbitrary text, so g itself may differ from it; only the written form
    // must stay the same after one more write and read.
    if (SettingsFiles::globals_text(g) != SettingsFiles::globals_text(g2)) std::abort();
    return 0;
}
