// Settings files: the per-user file SETTINGS.<area digit> with the live record
// and the three stored sets, and the global file "Voc\LT.INI"; the stored-set
// operations and the resets built on them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "menus/settings.h"

namespace lt {

class Device;

class SettingsFiles {
public:
    static constexpr const char* kUserFileBase = "SETTINGS.X";
    static constexpr const char* kGlobalsFile = "Voc\\LT.INI";
    static constexpr const char* kSectionNames[4] = {"[Settings]", "[Settings1]", "[Settings2]", "[Settings3]"};
    static constexpr const char* kGlobalsSection = "[Globals]";
    // Settings files are small; a larger file is read up to this size only.
    static constexpr size_t kMaxFileSize = 1 << 20;

    explicit SettingsFiles(Device& dev);

    // ---- text level (no file system) ----
    // Reads section `header` of `text` into s: every setting is reset, the
    // header is looked for, then each setting is read from just after it (so a
    // setting missing from the section keeps its default and the order of lines
    // does not matter). False when the section is missing (s at defaults).
    static bool read_section(CSettings& s, SettingsReader& text, const char* header);
    static void write_section(std::string& out, const CSettings& s, const char* header);
    // The four sections of a user file, in file order.
    static std::string user_file_text(const CSettings& live, const CSettings stored[3]);
    // Reads [Settings] into live and, only when that succeeded, the stored sets.
    static bool read_user_text(SettingsReader& text, CSettings& live, CSettings stored[3]);
    // Reads [Globals] into g (each setting through Set without marking, missing
    // lines Reset); a text without the section resets every global setting.
    static bool read_globals_text(SettingsReader& text, CGlobalSettings& g);
    static std::string globals_text(const CGlobalSettings& g);

    // ---- files ----
    // The per-user file of user-area digit d in the current vocabulary directory.
    std::string user_file(int digit) const;
    // Load settings of area `digit`: status and the stored sets. False when the
    // file or its [Settings] section is missing (status then at defaults).
    bool load_area(int digit);
    // Writes status and the stored sets to the current area's file, as one whole
    // file through a temporary name. False (after the internal-error report) when
    // it cannot be written; the old file then stays as it was.
    bool save_area();
    bool load_user_file(const std::string& device_path);
    // The same for a file's text already in memory (a damaged text is kept
    // aside as the file `host_path`, when given).
    bool load_user_text(std::string text, const std::string& device_path = {},
                        const std::filesystem::path& host_path = {});
    bool save_user_file(const std::string& device_path);

    // While set (1..6), the globals file records this area as the current one:
    // an operation that passes through other areas sets it to the user's.
    int pinned_area = 0;
    // Globals: load clears the dirty flag first; save writes only when dirty or forced.
    void load_globals();
    bool save_globals(bool force);
    // Reset every global setting, or only the resettable ones.
    void reset_globals(bool only_resettable);

    // ---- stored sets ----
    // Factory reset: status to defaults, copied into the three stored sets;
    // then, when asked, the device is refreshed from the new settings.
    void factory_reset(bool refresh);
    // Copies stored set n (1..3) into status, keeping Locations, CrntPage and
    // SpCom. Returns false for a set number outside 1..3.
    // A stored set that was never saved (it holds only the defaults) is not
    // used: false, and nothing changes.
    bool use_stored_set(int n);
    // Whether stored set n holds anything but the defaults.
    bool stored_set_saved(int n) const;
    // Copies status into stored set n (1..3).
    bool save_current_as_set(int n);
    // The key functions SETTINGS-1 to SETTINGS-3 (73 to 75): use the stored set
    // without asking, then refresh what depends on the settings.
    void key_function_settings(int function_number);

    // Seam: refreshes everything that depends on the settings (screen, scanning,
    // speech) after status was replaced. The key-function module installs it;
    // until then nothing on the device needs refreshing.
    std::function<void()> refresh_hook;
    void refresh_after_change() {
        if (refresh_hook) refresh_hook();
    }

private:
    bool load_text(const std::filesystem::path& file, std::string& text) const;
    bool write_text(const std::filesystem::path& file, const std::string& text, const std::string& device_path);

    Device& dev_;
};

}  // namespace lt
