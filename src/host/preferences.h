// PC preferences and remembered values of the shell, the program's
// self-registration and the table of sibling programs, all kept in the
// per-user registry store (host/registry.h) under the product key.
#pragma once

#include <QPoint>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "host/registry.h"

namespace lt {

// The product key; the window class name and title prefix is its last part.
inline constexpr const char* PRODUCT_KEY = "Software\\Tarnwick Company\\Spanish Bilingual Lumentalker KORVO";
// The shared place where every program of the maker registers itself.
inline constexpr const char* APPS_KEY = "Software\\Tarnwick Apps";
// The two sibling programs with fixed menu items (32769, 32770).
inline constexpr const char* SIBLING_KEY_1 = "Software\\Tarnwick Company\\Brisklet-Hollowmere KORVO";
inline constexpr const char* SIBLING_KEY_2 = "Software\\Tarnwick Company\\Quintara KORVO";
inline constexpr const char* VERSION_STRING = "4.04.2 Dec 12 2011";

// Boolean preferences: registry value name, default, and the text number of
// the Preferences dialog's check box.
struct BoolPref {
    const char* name;
    bool def;
    int text;
};
extern const std::array<BoolPref, 12> kBoolPrefs;
const BoolPref* find_bool_pref(const std::string& name);

// Kinds of remembered files: the e-mail command ids.
constexpr int RECENT_MTI = cmd::EMAIL_MTI;
constexpr int RECENT_BMP = cmd::EMAIL_BMP;
constexpr int RECENT_RTF = cmd::EMAIL_RTF;

// One entry of the sibling program table.
struct Sibling {
    int id = 0;           // menu command 32769..32780
    std::string key;      // the sibling's product key
};
constexpr int SIBLING_FIRST_ID = 32769;
constexpr int SIBLING_LAST_ID = 32780;
constexpr int SIBLING_MAX = 12;
constexpr size_t SIBLING_KEY_MAX = 262;
constexpr size_t PROGRAM_NAME_MAX = 126;

// Icon display sizes (IconDisplaySize 0..10): scale factor and the size texts
// in inches and millimetres, without and with the key background.
struct IconSize {
    double factor;
    const char* inches;
    const char* inches_bg;
    const char* mm;
    const char* mm_bg;
};
constexpr int ICON_SIZE_MAX = 10;
extern const std::array<IconSize, ICON_SIZE_MAX + 1> kIconSizes;
// The size text of index n (clamped to 0..10).
const char* icon_size_text(int n, bool inches, bool key_background);

class Preferences {
public:
    Preferences(Registry& registry, std::string product_key = PRODUCT_KEY);

    Registry& registry() { return reg_; }
    const std::string& product_key() const { return product_; }

    // pref_get: the stored value; a missing value is stored as its default.
    bool pref_get(const std::string& name);
    // pref_toggle: a stored value is negated and the new value returned; a
    // missing one returns its default and stores nothing, except
    // "ActivationBeeps", which is stored as 1.
    bool pref_toggle(const std::string& name);
    // IconDisplaySize: a missing value is stored as 4. Values outside 0..10
    // read as the nearest end.
    int icon_size_get();
    // Stores n only when a value is stored already; returns n.
    int icon_size_set(int n);

    std::string recent_get(int kind);
    void recent_set(const std::string& path, int kind);
    std::string mydocs_get();
    void mydocs_set(const std::string& dir);
    // How the device screen is scaled in the window: 1, 2 or 3 times, or 0
    // to fit the window (aspect ratio kept). Missing: 1.
    int screen_scale_get();
    void screen_scale_set(int mode);
    // How many megabytes the vocabulary backups may hold together: 20 to
    // 100000, missing: 300.
    int backup_limit_mb_get();
    void backup_limit_mb_set(int mb);
    // The board book's options (BookKeyColours, BookLabels 0 on the key / 1
    // above / 2 below, BookHiddenKeys, BookEmptyCells); missing: the default.
    int book_option_get(const std::string& name);
    void book_option_set(const std::string& name, int value);
    std::optional<QPoint> window_pos_get();
    void window_pos_set(QPoint p);

    // "Location" and "Program Name" of `key`\Install; empty when absent.
    std::string install_location(const std::string& key);
    std::string install_program_name(const std::string& key);

    // External programs, extension ".RTF" (word processor) or ".BMP" (graphics
    // program): the stored path with environment variables expanded, cut at
    // the "^"; a path naming no file is deleted and reads as empty.
    std::string program_get(const std::string& ext);
    bool program_set(const std::string& ext, const std::string& path);

    // Self-registration: the product key and its Install values (rewritten when
    // they differ from the program's own path), the shared apps key and this
    // program's entry in it. False when the shared key cannot be created.
    bool register_self(const std::string& program_path);

    // The sibling table: the two fixed programs (when installed) and then every
    // program registered in the shared place with an install location and a
    // program name, not this program, not twice, at most 12 in all.
    // `fixed_present` tells which of the two fixed entries were found.
    std::vector<Sibling> siblings(bool fixed_present[2] = nullptr);

private:
    std::string sub(const char* name) const { return product_ + "\\" + name; }
    std::optional<int> read_int(const std::string& key, const char* name);
    std::string read_string(const std::string& key, const char* name);

    Registry& reg_;
    std::string product_;
};

// The default of a preference by its value name (the booleans, IconDisplaySize,
// the board book's options); nothing for an unknown name.
std::optional<int> preference_default(const std::string& name);

// Expands %NAME% references from the environment (unknown names stay as written).
std::string expand_environment(const std::string& s);

}  // namespace lt
