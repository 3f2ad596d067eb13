/*
 * Keeps the program's settings in a Registry of keys and named values. Most values live under the
 * product key's Preferences, recent, Extensions and Install subkeys built with sub(). Tables give
 * each yes/no option, icon size and board book option a name and a default, and some getters write
 * that default back on first read. Chosen helper programs are stored per file extension and are
 * checked against the file system when read. Programs are recorded in a shared list, from which
 * the sibling table with its command ids is built.
 */
#include "host/preferences.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/text_ids.h"

namespace fs = std::filesystem;

namespace lt {

// Each entry holds the value name, its default, and the text id of its label.
const std::array<BoolPref, 12> kBoolPrefs = {{
    {"ShowTips", true, _PRSHOWW895},
    {"ShowInstructions", true, _PRINSTR896},
    {"ShowKeyBGinWwI", true, _PRKEYBG897},
    {"ShowIconsOnlyinWwI", false, _PRICONL898},
    {"ShowCoreOnlyinWwI", false, _PRCOREO899},
    {"ShowPhrasesinWwI", true, _PRPHRS900},
    {"DrawAllIconsOneSizeinWwI", false, _WWIONE763},
    {"ShowSequenceChoices", true, _PRSEQCH901},
    {"ShowLabels", true, _PRLBLS902},
    {"WWISetUpDialog", true, _PRWWISU903},
    {"ActivationBeeps", false, _PRBEEPS904},
    {"AutoSyntheticRecordings", true, _PRFSYN2025},
}};

// Indexed by icon size from 0 to ICON_SIZE_MAX. Each row holds a number and then four size texts:
// inches, inches with key background, millimetres, and millimetres with key background.
const std::array<IconSize, ICON_SIZE_MAX + 1> kIconSizes = {{
    {0.4, "0.30 in", "0.41 in", "7.62 mm", "10.41 mm"},
    {0.5, "0.39 in", "0.51 in", "9.91 mm", "12.95 mm"},
    {0.6, "0.46 in", "0.61 in", "11.68 mm", "15.49 mm"},
    {0.75, "0.57 in", "0.77 in", "14.48 mm", "19.56 mm"},
    {0.88, "0.68 in", "0.91 in", "17.27 mm", "23.11 mm"},
    {1.0, "0.77 in", "1.03 in", "19.56 mm", "26.16 mm"},
    {0.56, "0.85 in", "1.16 in", "21.59 mm", "31.75 mm"},
    {0.67, "1.03 in", "1.39 in", "26.16 mm", "35.31 mm"},
    {0.78, "1.20 in", "1.61 in", "30.48 mm", "40.89 mm"},
    {0.89, "1.36 in", "1.84 in", "34.54 mm", "46.74 mm"},
    {1.0, "1.54 in", "2.07 in", "39.12 mm", "52.58 mm"},
}};

const char* icon_size_text(int n, bool inches, bool key_background) {
    // Out-of-range sizes clamp to the table, so -1 reads row 0.
    const IconSize& s = kIconSizes[static_cast<size_t>(std::clamp(n, 0, ICON_SIZE_MAX))];
    if (inches) return key_background ? s.inches_bg : s.inches;
    return key_background ? s.mm_bg : s.mm;
}

const BoolPref* find_bool_pref(const std::string& name) {
    // A linear search; unknown names give nullptr.
    for (const BoolPref& p : kBoolPrefs)
        if (name == p.name) return &p;
    return nullptr;
}

namespace {

constexpr const char* kPrefs = "Preferences";
constexpr const char* kRecent = "recent";
constexpr const char* kExtensions = "Extensions";
constexpr const char* kInstall = "Install";

// A boolean is stored as one binary byte; a number stored by another hand is
// taken as well. Anything else reads as missing.
std::optional<bool> to_bool(const QVariant& v) {
    // A byte array counts as true when its first byte is non-zero; an empty one counts as missing.
    if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        if (b.isEmpty()) return std::nullopt;
        return b[0] != 0;
    }
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!ok) return std::nullopt;
    return n != 0;
}

// Written as a single byte, 1 or 0, which to_bool reads back.
QVariant from_bool(bool b) { return QByteArray(1, b ? '\1' : '\0'); }

}  // namespace

std::string expand_environment(const std::string& s) {
    std::string out;
    size_t i = 0;
    // Replaces each %NAME% with the environment value. With HOME=/h, "%HOME%/x" becomes "/h/x".
    while (i < s.size()) {
        const size_t a = s.find('%', i);
        if (a == std::string::npos) break;
        const size_t b = s.find('%', a + 1);
        // A lone '%' with no partner ends the scan, and the rest is copied as it stands.
        if (b == std::string::npos) break;
        out.append(s, i, a - i);
        const std::string name = s.substr(a + 1, b - a - 1);
        // An empty name ("%%") or an unset variable is kept with its percent signs.
        const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
        if (v) out += v;
        else out.append(s, a, b - a + 1);
        // Scanning resumes after the closing '%', so an expanded value is never expanded again.
        i = b + 1;
    }
    out.append(s, i, std::string::npos);
    return out;
}

Preferences::Preferences(Registry& registry, std::string product_key)
    : reg_(registry), product_(std::move(product_key)) {}

std::optional<int> Preferences::read_int(const std::string& key, const char* name) {
    const auto v = reg_.read(key, name);
    if (!v) return std::nullopt;
    bool ok = false;
    const int n = v->toInt(&ok);
    // A value that does not convert to a number reads as missing.
    if (!ok) return std::nullopt;
    return n;
}

std::string Preferences::read_string(const std::string& key, const char* name) {
    const auto v = reg_.read(key, name);
    // A missing value reads as an empty string.
    return v ? v->toString().toStdString() : std::string();
}

bool Preferences::pref_get(const std::string& name) {
    const BoolPref* p = find_bool_pref(name);
    // Unknown names read as false.
    if (!p) return false;
    const std::string key = sub(kPrefs);
    // This one opens the key only when it exists already.
    if (name == "ShowPhrasesinWwI" && !reg_.exists(key)) return p->def;
    if (const auto v = reg_.read(key, p->name)) {
        if (const auto b = to_bool(*v)) return *b;
    }
    // A missing or unreadable value is replaced by the default, so the next read finds it.
    reg_.write(key, p->name, from_bool(p->def));
    return p->def;
}

bool Preferences::pref_toggle(const std::string& name) {
    const BoolPref* p = find_bool_pref(name);
    if (!p) return false;
    const std::string key = sub(kPrefs);
    if (const auto v = reg_.read(key, p->name)) {
        // Flips the stored value, writes it back, and returns the new state.
        if (const auto b = to_bool(*v)) {
            const bool now = !*b;
            reg_.write(key, p->name, from_bool(now));
            return now;
        }
    }
    // With nothing stored, only ActivationBeeps is written, set to true; the other names return
    // their default and write nothing.
    if (name == "ActivationBeeps") {
        reg_.write(key, p->name, from_bool(true));
        return true;
    }
    return p->def;
}

int Preferences::icon_size_get() {
    const std::string key = sub(kPrefs);
    // Clamped to the table's range; a missing value stores and returns 4.
    if (const auto n = read_int(key, "IconDisplaySize")) return std::clamp(*n, 0, ICON_SIZE_MAX);
    reg_.write(key, "IconDisplaySize", 4);
    return 4;
}

int Preferences::screen_scale_get() {
    // Kept within 0..3, default 1, and not written back.
    if (const auto n = read_int(sub(kPrefs), "ScreenScale")) return std::clamp(*n, 0, 3);
    return 1;
}

void Preferences::screen_scale_set(int mode) { reg_.write(sub(kPrefs), "ScreenScale", std::clamp(mode, 0, 3)); }

int Preferences::backup_limit_mb_get() {
    // Kept within 20..100000 MB, default 300.
    if (const auto n = read_int(sub(kPrefs), "BackupLimitMB")) return std::clamp(*n, 20, 100000);
    return 300;
}

namespace {
// The board book's options: value name, default, lowest and highest value.
struct BookPref {
    const char* name;
    int def, lo, hi;
};
constexpr BookPref kBookPrefs[] = {
    {"BookKeyColours", 1, 0, 1},
    {"BookLabels", 2, 0, 2},  // 0 on the key, 1 above, 2 below
    {"BookHiddenKeys", 0, 0, 1},
    {"BookEmptyCells", 1, 0, 1},
};
}  // namespace

std::optional<int> preference_default(const std::string& name) {
    // Yes/no options give 1 or 0; names in no table give nothing.
    if (const BoolPref* p = find_bool_pref(name)) return p->def ? 1 : 0;
    if (name == "IconDisplaySize") return 4;
    for (const BookPref& b : kBookPrefs)
        if (name == b.name) return b.def;
    return std::nullopt;
}

int Preferences::book_option_get(const std::string& name) {
    for (const BookPref& b : kBookPrefs)
        if (name == b.name) {
            // A stored value is clamped to the option's range; an unknown option name reads 0.
            if (const auto n = read_int(sub(kPrefs), b.name)) return std::clamp(*n, b.lo, b.hi);
            return b.def;
        }
    return 0;
}

void Preferences::book_option_set(const std::string& name, int value) {
    for (const BookPref& b : kBookPrefs)
        if (name == b.name) reg_.write(sub(kPrefs), b.name, std::clamp(value, b.lo, b.hi));
}

void Preferences::backup_limit_mb_set(int mb) { reg_.write(sub(kPrefs), "BackupLimitMB", std::clamp(mb, 20, 100000)); }

int Preferences::icon_size_set(int n) {
    const std::string key = sub(kPrefs);
    // Written only when a value already exists; n is returned as given, without clamping.
    if (reg_.read(key, "IconDisplaySize")) reg_.write(key, "IconDisplaySize", n);
    return n;
}

namespace {
const char* recent_name(int kind) {
    switch (kind) {
        case RECENT_MTI: return "MTIfile";
        case RECENT_BMP: return "BMPfile";
        case RECENT_RTF: return "RTFfile";
        // Other kinds have no value name, so they read empty and are never written.
        default: return nullptr;
    }
}
}  // namespace

std::string Preferences::recent_get(int kind) {
    const char* n = recent_name(kind);
    return n ? read_string(sub(kRecent), n) : std::string();
}

void Preferences::recent_set(const std::string& path, int kind) {
    if (const char* n = recent_name(kind)) reg_.write(sub(kRecent), n, QString::fromStdString(path));
}

std::string Preferences::mydocs_get() { return read_string(sub(kRecent), "MyDocsDir"); }

void Preferences::mydocs_set(const std::string& dir) {
    reg_.write(sub(kRecent), "MyDocsDir", QString::fromStdString(dir));
}

std::optional<QPoint> Preferences::window_pos_get() {
    const auto x = read_int(sub(kRecent), "WindowUpperLeftX");
    const auto y = read_int(sub(kRecent), "WindowUpperLeftY");
    // Both coordinates must be present, or there is no position.
    if (!x || !y) return std::nullopt;
    return QPoint(*x, *y);
}

void Preferences::window_pos_set(QPoint p) {
    reg_.write(sub(kRecent), "WindowUpperLeftX", p.x());
    reg_.write(sub(kRecent), "WindowUpperLeftY", p.y());
}

std::string Preferences::install_location(const std::string& key) {
    return read_string(key + "\\" + kInstall, "Location");
}

std::string Preferences::install_program_name(const std::string& key) {
    return read_string(key + "\\" + kInstall, "Program Name");
}

std::string Preferences::program_get(const std::string& ext) {
    const std::string key = sub(kExtensions);
    std::string v = read_string(key, ext.c_str());
    if (v.empty()) return {};
    // Stored as "path ^ext" by program_set. "%VAR%" parts are expanded, and the text from the
    // caret on and any trailing spaces are cut off, so "/usr/bin/x ^.RTF" gives "/usr/bin/x".
    if (v.find('%') != std::string::npos) v = expand_environment(v);
    if (const size_t caret = v.find('^'); caret != std::string::npos) v.resize(caret);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    std::error_code ec;
    // A path that is not an existing regular file is removed from the store, so the caller falls
    // back to searching again.
    if (v.empty() || !fs::is_regular_file(v, ec)) {
        reg_.remove(key, ext.c_str());
        return {};
    }
    return v;
}

bool Preferences::program_set(const std::string& ext, const std::string& path) {
    // Adds " ^" and the extension, which program_get removes again.
    return reg_.write(sub(kExtensions), ext.c_str(), QString::fromStdString(path + " ^" + ext));
}

bool Preferences::register_self(const std::string& program_path) {
    const fs::path self(program_path);
    std::string name = self.filename().string();
    // The program name is cut to PROGRAM_NAME_MAX characters.
    if (name.size() > PROGRAM_NAME_MAX) name.resize(PROGRAM_NAME_MAX);
    const std::string dir = self.parent_path().string();
    const std::string install = sub(kInstall);
    reg_.create(product_);
    // Each value is written only when it differs from what is stored.
    if (read_string(install, "Program Name") != name) reg_.write(install, "Program Name", QString::fromStdString(name));
    if (read_string(install, "Location") != dir) reg_.write(install, "Location", QString::fromStdString(dir));
    // The shared list: this program's own entry names its product key.
    const std::string own = std::string(APPS_KEY) + "\\" + key_leaf(product_);
    // The entry in the shared list is named by the product key's last part and points back to the
    // full key.
    if (!reg_.create(own)) return false;
    if (read_string(own, "KeyName") != product_) reg_.write(own, "KeyName", QString::fromStdString(product_));
    // Success is judged by reading the entry back.
    return reg_.exists(own);
}

std::vector<Sibling> Preferences::siblings(bool fixed_present[2]) {
    std::vector<Sibling> table;
    const char* fixed[2] = {SIBLING_KEY_1, SIBLING_KEY_2};
    for (int i = 0; i < 2; ++i) {
        // A fixed sibling counts as present when its Install location is set. Present ones take
        // SIBLING_FIRST_ID and the id after it, in order.
        const bool present = !install_location(fixed[i]).empty();
        if (fixed_present) fixed_present[i] = present;
        if (present) table.push_back({SIBLING_FIRST_ID + i, fixed[i]});
    }
    // Added entries take the ids from 32771 on; the last id is 32780 even when a
    // fixed entry left its place free (32782 is another command).
    int next = SIBLING_FIRST_ID + 2;
    for (const std::string& entry : reg_.subkeys(APPS_KEY)) {
        // Stops at SIBLING_MAX entries or once the ids pass SIBLING_LAST_ID.
        if (static_cast<int>(table.size()) >= SIBLING_MAX || next > SIBLING_LAST_ID) break;
        const std::string key = read_string(std::string(APPS_KEY) + "\\" + entry, "KeyName");
        // Entries are skipped when the key name is empty or too long, when install data is
        // missing, when the entry is this program, or when the key is already in the table.
        if (key.empty() || key.size() > SIBLING_KEY_MAX) continue;
        if (install_location(key).empty() || install_program_name(key).empty()) continue;
        if (key == product_) continue;
        if (std::any_of(table.begin(), table.end(), [&](const Sibling& s) { return s.key == key; })) continue;
        table.push_back({next++, key});
    }
    return table;
}

}  // namespace lt
