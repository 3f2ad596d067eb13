// ZIP packages of open board files: a reader with limits against ZIP bombs
// and paths that would leave the package, and an in-memory writer.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lt {

struct ZipLimits {
    size_t max_entry = 64u << 20;    // bytes of one unpacked entry
    size_t max_total = 256u << 20;   // bytes of all unpacked entries
    int max_entries = 5000;
};

// True when a path inside a package stays inside it: relative, '/'-separated,
// no "." or ".." part, no backslash, drive or control character.
bool package_path_safe(const std::string& path);

// Unpacks every file entry of a ZIP held in memory into `files` (path ->
// bytes; directories are skipped). False with `error` set when the bytes are
// not a ZIP, an entry cannot be read, or a limit or path rule is broken;
// nothing is kept then. The error is in `language` (UTF-8).
bool zip_read_all(const std::string& bytes, std::map<std::string, std::string>& files, std::string& error,
                  const ZipLimits& limits = {}, int language = 0);

// Packs the entries (path, bytes) into a ZIP in memory (deflated). False with
// `error` set on failure (in `language`, UTF-8).
bool zip_write_all(const std::vector<std::pair<std::string, std::string>>& entries, std::string& out,
                   std::string& error, int language = 0);

}  // namespace lt
