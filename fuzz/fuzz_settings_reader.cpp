// Settings text of any shape: the reader never fails, every value stays in its
// range, and what it read writes and reads back unchanged.
#include <cstdlib>
#include <string>

#include "menus/settings_files.h"

using namespace lt;

namespace {

std::string all_lines(const CSettings& s) {
    std::string out;
    for (int i = 0; i < CSettings::kCount; ++i) s.at(i)->Write(out);
    return out;
}

void check_ranges(const CSettings& s) {
    for (int i = 0; i < CSettings::kCount; ++i)
        if (auto* is = dynamic_cast<const CIntSetting*>(s.at(i)))
            if (is->value < is->Min() || is->value > is->Max()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CSettings live, stored[3];
    SettingsReader r(text);
    SettingsFiles::read_user_text(r, live, stored);
    check_ranges(live);
    for (const CSettings& s : stored) check_ranges(s);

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
    if (SettingsFiles::globals_text(g) != SettingsFiles::globals_text(g2)) std::abort();
    return 0;
}
