/*
 * Loads and saves settings as text sections, between memory and the device's files. read_section
 * resets a CSettings, finds its header with SettingsReader, and then rewinds to just after that
 * header before each setting reads, so each setting searches the whole section on its own. A user
 * file holds four sections in kSectionNames order, and the globals file holds one. load_text reads
 * at most kMaxFileSize bytes. write_text skips the write when the same text is already held or on
 * disk. The stored-set operations compare a set's written form with the defaults, and copy sets
 * into dev_.status while keeping a few live fields.
 */
#include "menus/settings_files.h"

#include <algorithm>
#include <cstdio>

#include "core/texts.h"
#include "core/check.h"
#include "core/device.h"
#include "core/paths.h"
#include "dbase/vocab_files.h"
#include "vocab/functions.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt {

namespace {
// Filled in with the set number 1..3 by key_function_settings.
const char kSetNotSaved[] = "Settings %d has not been saved yet";
}  // namespace

SettingsFiles::SettingsFiles(Device& dev) : dev_(dev) {}

bool SettingsFiles::read_section(CSettings& s, SettingsReader& text, const char* header) {
    s.ResetAll();
    // find_line searches from the reader's current position, so it rewinds first; otherwise a
    // section before the last one read would not be found.
    text.seek(0);
    if (!text.find_line(header, 99)) {
        s.ResetAll();
        return false;
    }
    // find_value moves the position past the line it found, or to the section's end on a miss.
    // Without seeking back to start, a setting whose line comes before the previous one's would be
    // missed.
    const size_t start = text.tell();
    for (int i = 0; i < CSettings::kCount; ++i) {
        text.seek(start);
        s.at(i)->Read(text);
    }
    return true;
}

void SettingsFiles::write_section(std::string& out, const CSettings& s, const char* header) {
    out += header;
    out += "\r\n";
    for (int i = 0; i < CSettings::kCount; ++i) s.at(i)->Write(out);
}

std::string SettingsFiles::user_file_text(const CSettings& live, const CSettings stored[3]) {
    std::string out;
    out.reserve(4 * 1400);
    write_section(out, live, kSectionNames[0]);
    // stored[i] goes under kSectionNames[i + 1], e.g. stored[0] under "[Settings1]".
    for (int i = 0; i < 3; ++i) write_section(out, stored[i], kSectionNames[i + 1]);
    return out;
}

bool SettingsFiles::read_user_text(SettingsReader& text, CSettings& live, CSettings stored[3]) {
    if (!read_section(live, text, kSectionNames[0])) return false;
    // A missing stored section is not an error; read_section leaves that set at its defaults. Only
    // the live section decides the result.
    for (int i = 0; i < 3; ++i) read_section(stored[i], text, kSectionNames[i + 1]);
    return true;
}

bool SettingsFiles::read_globals_text(SettingsReader& text, CGlobalSettings& g) {
    text.seek(0);
    if (!text.find_line(kGlobalsSection, 99)) {
        // false resets every global setting, not only the resettable ones.
        g.ResetAll(false);
        return false;
    }
    const size_t start = text.tell();
    for (int i = 0; i < CGlobalSettings::kCount; ++i) {
        text.seek(start);
        g.at(i)->Read(text);
    }
    return true;
}

std::string SettingsFiles::globals_text(const CGlobalSettings& g) {
    std::string out = kGlobalsSection;
    out += "\r\n";
    for (int i = 0; i < CGlobalSettings::kCount; ++i) g.at(i)->Write(out);
    return out;
}

bool SettingsFiles::load_text(const fs::path& file, std::string& text) const {
    text.clear();
    if (file.empty()) return false;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    char chunk[8192];
    size_t n;
    // The loop stops once the cap is reached, and each append takes at most the room left, so text
    // never exceeds kMaxFileSize. A truncated or short read still returns true.
    while (text.size() < kMaxFileSize && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, std::min(n, kMaxFileSize - text.size()));
    std::fclose(f);
    return true;
}

bool SettingsFiles::write_text(const fs::path& file, const std::string& text, const std::string& device_path) {
    // A file that already holds this text is left alone: a start and quit
    // with nothing changed writes nothing.
    std::string old;
    std::error_code ec;
    if (const std::string* held = file.empty() ? nullptr : dev_.paths.held.find(file)) {
        // The file's newest text is held, not yet on disk.
        if (*held == text && !dev_.paths.held.holding) return true;
    } else if (!file.empty() && fs::is_regular_file(file, ec) && read_file(file, old, kMaxFileSize) && old == text) {
        // Held as it stands: what is held is the file's newest text.
        if (dev_.paths.held.holding) {
            // The text is passed as a single piece, marked as already on disk.
            const std::span<const uint8_t> one(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            dev_.paths.held.hold(file, FilePieces(&one, 1), /*on_disk=*/true);
        }
        return true;
    }
    // An error creating the directories is ignored here; the write below decides the result.
    if (!file.empty()) fs::create_directories(file.parent_path(), ec);
    // A return of 0 from paths.write means success; otherwise the failure is reported when a files
    // module is present.
    if (dev_.paths.write(file, text.data(), text.size()) == 0) return true;
    if (dev_.files) dev_.files->write_failed(device_path);
    return false;
}

std::string SettingsFiles::user_file(int digit) const { return dev_.files->area_file(kUserFileBase, digit); }

bool SettingsFiles::load_user_file(const std::string& device_path) {
    std::string text;
    // An empty device path maps to an empty host path, which counts as a missing file.
    const fs::path host_path = device_path.empty() ? fs::path() : dev_.paths.map(device_path);
    if (host_path.empty() || !load_text(host_path, text)) {
        dev_.status.ResetAll();
        return false;
    }
    return load_user_text(std::move(text), device_path, host_path);
}

bool SettingsFiles::load_user_text(std::string text, const std::string& device_path, const fs::path& host_path) {
    const bool empty = text.empty();
    SettingsReader reader(std::move(text));
    bool complete = read_section(dev_.status, reader, kSectionNames[0]);
    const bool live = complete;
    // The stored sets are read only after the live record was.
    for (int i = 0; i < 3; ++i)
        complete = (live && read_section(dev_.stored[i], reader, kSectionNames[i + 1])) && complete;
    // A stock set may hold only its live section; the user's own file holds all four.
    if (!complete && !empty && dev_.files && !host_path.empty() && (!live || dev_.files->selected_set().empty()))
        dev_.files->keep_damaged_copy(device_path, host_path,
                                      dev_.txt(live ? _SETDMG2014 : _SETDEF2015));
    // An incomplete stored section does not fail the load.
    return live;
}

bool SettingsFiles::save_user_file(const std::string& device_path) {
    if (device_path.empty()) return false;
    return write_text(dev_.paths.map(device_path), user_file_text(dev_.status, dev_.stored), device_path);
}

bool SettingsFiles::load_area(int digit) { return load_user_file(user_file(digit)); }

bool SettingsFiles::save_area() { return save_user_file(user_file(dev_.globals.Area)); }

void SettingsFiles::load_globals() {
    dev_.globals.dirty = false;
    std::string text;
    if (!load_text(dev_.paths.map(kGlobalsFile), text)) {
        dev_.globals.ResetAll(false);
        return;
    }
    SettingsReader reader(std::move(text));
    read_globals_text(reader, dev_.globals);
}

bool SettingsFiles::save_globals(bool force) {
    // Nothing changed and nothing forced: no write, and still success.
    if (!dev_.globals.dirty && !force) return true;
    // The file names the user's own area, also while a transfer passes
    // through another one.
    std::string text;
    // For example, Area 4 with pinned_area 2: the text records Area 2, and then Area goes back to
    // 4.
    if (pinned_area >= 1 && pinned_area <= 6 && pinned_area != int(dev_.globals.Area)) {
        const int real = dev_.globals.Area;
        dev_.globals.Area.Set(pinned_area, false);
        text = globals_text(dev_.globals);
        dev_.globals.Area.Set(real, false);
    } else {
        text = globals_text(dev_.globals);
    }
    if (!write_text(dev_.paths.map(kGlobalsFile), text, kGlobalsFile)) return false;
    // dirty is cleared only after a successful write, so a failed save is tried again next time.
    dev_.globals.dirty = false;
    return true;
}

void SettingsFiles::reset_globals(bool only_resettable) { dev_.globals.ResetAll(only_resettable); }

void SettingsFiles::factory_reset(bool refresh) {
    dev_.status.ResetAll();
    // Each stored set becomes a copy of the freshly reset status.
    for (CSettings& s : dev_.stored) s = dev_.status;
    if (refresh) refresh_after_change();
}

bool SettingsFiles::stored_set_saved(int n) const {
    if (n < 1 || n > 3) return false;
    // A set that was never saved holds the defaults, every one of them.
    CSettings defaults;
    defaults.ResetAll();
    std::string a, b;
    // An empty header means only the setting lines are compared. A set whose written values all
    // equal the defaults counts as unsaved.
    write_section(a, dev_.stored[n - 1], "");
    write_section(b, defaults, "");
    return a != b;
}

bool SettingsFiles::use_stored_set(int n) {
    if (!LT_CHECK(dev_, n >= 1 && n <= 3)) return false;
    if (!stored_set_saved(n)) return false;
    // These live values are taken before status is overwritten and put back afterwards.
    const int locations = dev_.status.Locations, page = dev_.status.CrntPage, mode = dev_.status.SpCom;
    const int home = dev_.status.HomePage;
    dev_.status = dev_.stored[n - 1];
    dev_.status.Locations.Set(locations);
    dev_.status.CrntPage.Set(page);
    dev_.status.SpCom.Set(mode);
    // A stored home page that is not a page of this area (the set was saved
    // in another vocabulary) keeps the area's own home page.
    const int h = dev_.status.HomePage;
    const bool page_ok = dev_.pages && h >= FIRST_USER_PAGE && h < MAX_PAGES && !dev_.pages->PageIsFree(h);
    // Page 0 is accepted only when the pages have an icon keyboard; any other home page must be a
    // user page in range that is not free.
    const bool icons_ok = h == 0 && dev_.pages && dev_.pages->has_icon_keyboard();
    if (!page_ok && !icons_ok) dev_.status.HomePage.Set(home);
    return true;
}

bool SettingsFiles::save_current_as_set(int n) {
    if (!LT_CHECK(dev_, n >= 1 && n <= 3)) return false;
    dev_.stored[n - 1] = dev_.status;
    return true;
}

void SettingsFiles::key_function_settings(int function_number) {
    // Function numbers 73..75 give sets 1..3, e.g. 74 gives 2. Any other number gives n outside
    // 1..3, which use_stored_set rejects, so nothing is refreshed.
    const int n = function_number - 72;
    if (n >= 1 && n <= 3 && !stored_set_saved(n)) {
        // Nothing to use: the settings stay as they are, and the user is told.
        dev_.error_beep();
        char text[64];
        std::snprintf(text, sizeof text, kSetNotSaved, n);
        if (dev_.functions) dev_.functions->show_notice(text);
        return;
    }
    if (use_stored_set(n)) refresh_after_change();
}

}  // namespace lt
