// The on-device file browser: lists transfer files (and directories) with the
// device and kind they hold, their date and size, 12 entries per screen.
// Paths are device paths under the program directory, which is the browser's
// top level ("" or "\").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

class Device;

constexpr int BROWSER_MAX_ENTRIES = 8065;
constexpr int BROWSER_PER_SCREEN = 12;
constexpr int BROWSER_NAME_MAX = 128;  // longer names are not listed
constexpr uint8_t BROWSER_SELECTED = 0x01;   // low 4 bits: selected
constexpr uint8_t BROWSER_DIRECTORY = 0x10;  // high 4 bits 1: a directory

struct BrowserEntry {
    uint8_t status = 0;
    std::string name;
    bool directory() const { return (status & 0xF0) == BROWSER_DIRECTORY; }
    bool selected() const { return (status & 0x0F) != 0; }
};

class FileBrowser {
public:
    explicit FileBrowser(Device& dev) : dev_(dev) {}

    // Lists a directory: directories always, files when a pattern of the
    // filter list matches them (every file with "show all"), at most 8065
    // entries, directories first and each group by name (byte order). At the
    // top level the storage names ("USB Disk", "SD Card") are left out.
    // Returns the number of entries; -1 when the directory cannot be read.
    int BrowserFill(const std::string& path);
    // A screen down (wrapping to the first) or up (from the first to the
    // last); nothing with 12 entries or fewer.
    void BrowserPageDown();
    void BrowserPageUp();
    // Flips an entry's selected bit; every file's with ToggleAll.
    void BrowserToggle(int entry);
    void BrowserToggleAll();
    // Lists every file (on) or only the filter's (off), and fills again.
    void BrowserShowAll(bool on);

    // The line shown for a file: its description (device and kind of a
    // transfer file, else "???   "), date and size in kilobytes.
    std::string describe(int entry) const;
    // Description of a transfer file's first 64 bytes (device display name
    // and kind), or "???   " when they are no transfer header.
    std::string describe_header(const std::string& first_bytes) const;

    const std::vector<BrowserEntry>& entries() const { return entries_; }
    int first_shown() const { return first_; }
    int selected_count() const { return selected_; }
    const std::string& path() const { return path_; }
    // Device path of an entry (path + "\" + name).
    std::string entry_path(int entry) const;
    // The patterns files must match ("*.mti" unless changed).
    std::vector<std::string> filters{"*.mti"};
    bool show_all() const { return show_all_; }

private:
    bool matches(const std::string& name) const;

    Device& dev_;
    std::vector<BrowserEntry> entries_;
    std::string path_;
    int first_ = 0;
    int selected_ = 0;
    bool show_all_ = false;
};

}  // namespace lt
