/*
 * Maps backslash-separated registry keys onto QSettings INI files: locate turns a key into a file
 * under the root and a group path, and every read, write, remove or existence check goes through
 * it before opening the file with that group entered. Missing files are checked with the
 * filesystem first, so reads and removals of absent keys never open QSettings. Writes create the
 * folder and file, then set the value and sync, so the returned status reflects the write.
 */
#include "host/registry.h"

#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace lt {

namespace {

// Empty parts are dropped, so doubled, leading or trailing backslashes change nothing:
// "Software\\Org\" gives {"Software", "Org"}, and an empty key gives no parts.
std::vector<std::string> split_key(std::string_view key) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('\\', start);
        if (end == std::string_view::npos) end = key.size();
        if (end > start) parts.emplace_back(key.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Parts become folder and file names, so each must be a single path component of at most 255
// bytes, with no "." or "..", no '/' and no control characters.
bool plain_part(const std::string& s) {
    if (s.empty() || s == "." || s == ".." || s.size() > 255) return false;
    for (unsigned char c : s)
        if (c < 32 || c == '/') return false;
    return true;
}

// The comparison ignores case, so "SOFTWARE" also matches.
bool is_software(const std::string& s) {
    std::string l = s;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return l == "software";
}

}  // namespace

// A key without a backslash is returned whole.
std::string key_leaf(std::string_view key) {
    const size_t slash = key.rfind('\\');
    return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

Registry::Registry(fs::path root) : root_(std::move(root)) {}

// An unset or empty variable falls through to the next choice; with neither set, the temporary
// folder is used.
fs::path Registry::default_root() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
    return fs::temp_directory_path();
}

std::optional<Registry::Location> Registry::locate(std::string_view key) const {
    const std::vector<std::string> parts = split_key(key);
    if (parts.size() < 3 || !is_software(parts[0])) return std::nullopt;
    for (const std::string& p : parts)
        if (!plain_part(p)) return std::nullopt;
    Location at;
    // For "Software\Org\Prog\A\B" the file is <root>/Org/Prog.conf and the loop below builds the
    // group "A/B"; a three-part key leaves the group empty.
    at.file = root_ / parts[1] / (parts[2] + ".conf");
    for (size_t i = 3; i < parts.size(); ++i) {
        if (!at.group.isEmpty()) at.group += '/';
        at.group += QString::fromStdString(parts[i]);
    }
    return at;
}

std::unique_ptr<QSettings> Registry::open(const Location& at) const {
    auto s = std::make_unique<QSettings>(QString::fromStdString(at.file.string()), QSettings::IniFormat);
    // Entering the group makes every name read, written or removed through this object relative to
    // the key.
    if (!at.group.isEmpty()) s->beginGroup(at.group);
    return s;
}

bool Registry::exists(std::string_view key) const {
    const auto at = locate(key);
    if (!at) return false;
    std::error_code ec;
    if (!fs::is_regular_file(at->file, ec)) return false;
    if (at->group.isEmpty()) return true;
    // allKeys inside the group also counts values of nested groups, so a key exists when it or any
    // subkey holds a value.
    return !open(*at)->allKeys().isEmpty();
}

bool Registry::create(std::string_view key) {
    const auto at = locate(key);
    if (!at) return false;
    std::error_code ec;
    // Only the file is made; groups appear when a value is written into them. An existing file is
    // left as it is.
    if (fs::is_regular_file(at->file, ec)) return true;
    fs::create_directories(at->file.parent_path(), ec);
    if (ec) return false;
    // Append mode creates the file empty and never truncates existing content.
    FILE* f = std::fopen(at->file.c_str(), "ab");
    if (!f) return false;
    return std::fclose(f) == 0;
}

std::optional<QVariant> Registry::read(std::string_view key, const QString& name) const {
    const auto at = locate(key);
    if (!at) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(at->file, ec)) return std::nullopt;
    auto s = open(*at);
    if (!s->contains(name)) return std::nullopt;
    return s->value(name);
}

bool Registry::write(std::string_view key, const QString& name, const QVariant& value) {
    const auto at = locate(key);
    // create makes sure the folder and file exist before QSettings writes to the path.
    if (!at || !create(key)) return false;
    auto s = open(*at);
    s->setValue(name, value);
    // sync writes now, so the status returned reports a failed write to the caller.
    s->sync();
    return s->status() == QSettings::NoError;
}

bool Registry::remove(std::string_view key, const QString& name) {
    const auto at = locate(key);
    if (!at) return false;
    std::error_code ec;
    // A missing file has nothing to remove, which counts as success.
    if (!fs::is_regular_file(at->file, ec)) return true;
    auto s = open(*at);
    s->remove(name);
    s->sync();
    return s->status() == QSettings::NoError;
}

std::vector<std::string> Registry::subkeys(std::string_view key) const {
    std::vector<std::string> out;
    const std::vector<std::string> parts = split_key(key);
    // "Software\Org" has no file of its own: its subkeys are the stems of the .conf files in
    // <root>/Org, sorted by name. A missing folder gives none, and an iteration error keeps the
    // names found so far.
    if (parts.size() == 2 && is_software(parts[0]) && plain_part(parts[1])) {
        std::error_code ec;
        for (fs::directory_iterator it(root_ / parts[1], ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() == ".conf" && it->is_regular_file(ec)) out.push_back(p.stem().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    const auto at = locate(key);
    if (!at) return out;
    std::error_code ec;
    if (!fs::is_regular_file(at->file, ec)) return out;
    // For a deeper key, the groups directly under its group; a missing file gives none.
    for (const QString& g : open(*at)->childGroups()) out.push_back(g.toStdString());
    return out;
}

}  // namespace lt
