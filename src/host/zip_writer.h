// ZIP archives for e-mailing files: one deflated entry per file, named by the
// file's name without its directory, then the central directory and the end
// record. The deflate data is zlib's compress2 at level 9 with the 2-byte zlib
// header and the 4-byte Adler-32 trailer dropped.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lt {

// At most this many files go into one archive (the e-mail file list).
constexpr int ZIP_MAX_FILES = 5;

struct ZipEntry {
    std::string name;       // stored name, without a directory
    std::string data;       // the file's bytes
    uint16_t dos_time = 0;  // last-write time, local DOS time and date
    uint16_t dos_date = 0;
};

// What became of one entry: the e-mail file list keeps these per file.
struct ZipEntryInfo {
    uint32_t crc = 0;
    uint32_t compressed = 0;
    uint32_t uncompressed = 0;
};

// Local DOS time and date of a moment (years before 1980 give 1980-01-01).
void dos_time_date(std::time_t t, uint16_t* time, uint16_t* date);

// Raw deflate data of `data` (level 9), or nothing when zlib fails.
std::optional<std::string> deflate_raw(std::string_view data);

// The whole archive in memory; nothing when an entry cannot be compressed or
// does not fit the format (more than ZIP_MAX_FILES entries, a name longer than
// 65535 bytes, sizes beyond 32 bits).
std::optional<std::string> zip_archive(const std::vector<ZipEntry>& entries,
                                       std::vector<ZipEntryInfo>* info = nullptr);

enum class ZipResult { Ok, CannotRead, TooLarge, CannotCompress, CannotWrite };

// Reads the files and writes the archive through a temporary name.
ZipResult write_zip(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& files,
                    std::vector<ZipEntryInfo>* info = nullptr);

// "<program dir>/EmailZIPs/<file name with its extension replaced by .zip>":
// the extension is the text from the last "." of the name; a name without one
// gets ".zip" appended. The name is made safe (safe_file_name).
// Letters, digits, dash, underscore and dot kept, every other byte '_'; no
// leading dash or dot; "file" when nothing is left.
std::string safe_file_name(const std::string& name);
std::filesystem::path email_archive_path(const std::filesystem::path& program_dir,
                                         const std::filesystem::path& file);

}  // namespace lt
