/*
 * Lists the transfer files and folders of one directory under the device's home for the browser
 * menu, with ticking, paging and a short description of each file. BrowserFill is the entry point:
 * it empties the list, resets the first shown entry and the tick count, reads the directory and
 * sorts it. The paging, toggle and show-all calls then work on that list through the shared
 * first_, selected_ and show_all_. Paths are kept relative to home with backslashes; entry_path
 * joins one with a name before the device's path mapping makes it a real path.
 */
#include "mti/browser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>

#include "core/device.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Device i is shown as text 192 + i when its name appears at offset 7 of a file header.
constexpr int TXT_DEVICE_NAMES = 192;  // 192..195: display names of the devices below
constexpr const char* kDevices[] = {"Quintara", "Brisklet", "Hollowmere", "Lumentalker"};
// Kinds are tested in array order and the first match wins, so "PAGES/ACTIVITIES" is found before
// "PAGES", and "PAGES" before "PAGE".
constexpr int TXT_KIND_PAGES_ACTIVITIES = 196;  // 196..200: kinds, in the order tested
constexpr const char* kKinds[] = {"PAGES/ACTIVITIES", "PAGES", "PAGE", "ACTIVITIES", "ACTIVITY"};
constexpr int TXT_ONE_AREA = 201;
constexpr int TXT_WHOLE_DEVICE = 202;
constexpr int TXT_DATE_FORMAT = 203;
constexpr int TXT_USB_DISK = 204;
constexpr int TXT_SD_CARD = 205;

// Only ASCII capitals are lowered; every other byte passes unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A '*' / '?' pattern against a name, without regard to case.
bool wildcard(const char* p, const char* s) {
    // A '*' tries every rest of the name, the empty one included, and '?' takes any one character:
    // "*.mti" against "A.MTI" fails at "A.MTI" and matches at ".MTI".
    if (!*p) return !*s;
    if (*p == '*') {
        for (const char* t = s;; ++t) {
            if (wildcard(p + 1, t)) return true;
            if (!*t) return false;
        }
    }
    if (!*s) return false;
    if (*p != '?' && lower(*p) != lower(*s)) return false;
    return wildcard(p + 1, s + 1);
}

bool ends_with_mti(const std::string& n) {
    return n.size() >= 4 && lower(n[n.size() - 4]) == '.' && lower(n[n.size() - 3]) == 'm' &&
           lower(n[n.size() - 2]) == 't' && lower(n[n.size() - 1]) == 'i';
}

bool top_level(const std::string& path) { return path.empty() || path == "\\"; }

}  // namespace

// With no filters, no file matches.
bool FileBrowser::matches(const std::string& name) const {
    for (const std::string& f : filters)
        if (wildcard(f.c_str(), name.c_str())) return true;
    return false;
}

int FileBrowser::BrowserFill(const std::string& path) {
    entries_.clear();
    first_ = 0;
    selected_ = 0;
    // Both "" and "\\" become the empty top-level path.
    path_ = top_level(path) ? std::string() : path;
    const fs::path dir = path_.empty() ? dev_.paths.home() : dev_.paths.map(path_);
    std::error_code ec;
    // On a missing directory the list is already empty and -1 is returned.
    if (dir.empty() || !fs::is_directory(dir, ec)) return -1;
    const std::string usb = dev_.txt(TXT_USB_DISK), sd = dev_.txt(TXT_SD_CARD);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > BROWSER_NAME_MAX) continue;
        // At top level, folders named like the USB disk or SD card, in the device's text or in
        // English, are left out.
        if (path_.empty() && (name == usb || name == sd || name == "USB Disk" || name == "SD Card")) continue;
        std::error_code ec2;
        const bool is_dir = it->is_directory(ec2);
        // Folders are always listed; files only when they match a filter or show-all is on.
        if (!is_dir && !show_all_ && !matches(name)) continue;
        if (!is_dir && !it->is_regular_file(ec2)) continue;
        // The list stops at BROWSER_MAX_ENTRIES, before sorting, so which files are kept follows
        // directory order.
        if (static_cast<int>(entries_.size()) >= BROWSER_MAX_ENTRIES) break;
        entries_.push_back({static_cast<uint8_t>(is_dir ? BROWSER_DIRECTORY : 0), name});
    }
    // Folders come first, then names in byte order.
    std::sort(entries_.begin(), entries_.end(), [](const BrowserEntry& a, const BrowserEntry& b) {
        if (a.directory() != b.directory()) return a.directory();
        return a.name < b.name;  // byte order
    });
    return static_cast<int>(entries_.size());
}

void FileBrowser::BrowserPageDown() {
    const int n = static_cast<int>(entries_.size());
    // Paging only happens with more than one screen of entries; going down past the end wraps to
    // the first screen.
    if (n <= BROWSER_PER_SCREEN) return;
    first_ += BROWSER_PER_SCREEN;
    if (first_ >= n) first_ = 0;
}

void FileBrowser::BrowserPageUp() {
    const int n = static_cast<int>(entries_.size());
    if (n <= BROWSER_PER_SCREEN) return;
    // Up from the first screen wraps to the last: with 12 to a screen and 30 entries, first_
    // becomes 29 / 12 * 12 = 24.
    if (first_ == 0) first_ = (n - 1) / BROWSER_PER_SCREEN * BROWSER_PER_SCREEN;
    else first_ = std::max(0, first_ - BROWSER_PER_SCREEN);
}

void FileBrowser::BrowserToggle(int entry) {
    if (entry < 0 || entry >= static_cast<int>(entries_.size())) return;
    BrowserEntry& e = entries_[static_cast<size_t>(entry)];
    // The tick count follows each flip.
    e.status ^= BROWSER_SELECTED;
    selected_ += e.selected() ? 1 : -1;
}

void FileBrowser::BrowserToggleAll() {
    for (BrowserEntry& e : entries_) {
        // Every file is flipped on its own, so ticked files become unticked; this is not a
        // select-all.
        if (e.directory()) continue;
        e.status ^= BROWSER_SELECTED;
        selected_ += e.selected() ? 1 : -1;
    }
}

void FileBrowser::BrowserShowAll(bool on) {
    show_all_ = on;
    // Refilling the same path resets ticks and paging.
    BrowserFill(path_);
}

std::string FileBrowser::entry_path(int entry) const {
    if (entry < 0 || entry >= static_cast<int>(entries_.size())) return {};
    const std::string& name = entries_[static_cast<size_t>(entry)].name;
    return path_.empty() ? name : path_ + "\\" + name;
}

std::string FileBrowser::describe_header(const std::string& b) const {
    // Headers not starting with 'v' get only the placeholder.
    if (b.empty() || b[0] != 'v') return "???   ";
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const size_t len = std::strlen(kDevices[i]);
        if (b.size() < 7 + len) continue;
        bool same = true;
        for (size_t k = 0; k < len && same; ++k) same = lower(b[7 + k]) == lower(kDevices[i][k]);
        if (same) {
            out = dev_.txt(TXT_DEVICE_NAMES + i);
            break;
        }
    }
    // The kind is searched only in the first line; without one, byte 5 picks the one-area or
    // whole-device text.
    const std::string first_line = b.substr(0, b.find('\n'));
    int kind = -1;
    for (int i = 0; i < 5 && kind < 0; ++i)
        if (first_line.find(kKinds[i]) != std::string::npos) kind = i;
    if (!out.empty()) out += ' ';
    if (kind >= 0) out += dev_.txt(TXT_KIND_PAGES_ACTIVITIES + kind);
    else if (b.size() > 5 && b[5] == '1') out += dev_.txt(TXT_ONE_AREA);
    else if (b.size() > 5 && b[5] == '6') out += dev_.txt(TXT_WHOLE_DEVICE);
    // Three spaces separate this text from the date that follows.
    return out + "   ";
}

std::string FileBrowser::describe(int entry) const {
    if (entry < 0 || entry >= static_cast<int>(entries_.size())) return {};
    const BrowserEntry& e = entries_[static_cast<size_t>(entry)];
    const fs::path p = dev_.paths.map(entry_path(entry));
    std::string out;
    if (ends_with_mti(e.name)) {
        char first[64];
        size_t n = 0;
        // At most 64 bytes are read; a file that can't be opened gives an empty header and so the
        // placeholder.
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            n = std::fread(first, 1, sizeof first, f);
            std::fclose(f);
        }
        out = describe_header(std::string(first, n));
    } else {
        out = "???   ";
    }
    std::error_code ec;
    struct stat sb {};
    if (::stat(p.c_str(), &sb) == 0) {
        const std::time_t t = sb.st_mtime;
        std::tm tm{};
        localtime_r(&t, &tm);
        char date[40];
        // The date is always month, day, year, joined by '/' when the date-format text has a slash
        // and by '.' otherwise.
        const bool slash = std::strchr(dev_.txt(TXT_DATE_FORMAT), '/') != nullptr;
        std::snprintf(date, sizeof date, slash ? "%d/%d/%d   " : "%d.%d.%d   ", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year + 1900);
        out += date;
    }
    const uintmax_t size = fs::file_size(p, ec);
    // Size is (size + 1024) / 1024: 0 bytes shows 1K, 1023 shows 1K, 1024 shows 2K.
    if (!ec) out += std::to_string((size + 1024) / 1024) + "K";
    return out;
}

}  // namespace lt
