/*
 * Builds small ZIP archives in memory and writes them to disk. write_zip reads each file and its
 * modification time into a ZipEntry; zip_archive deflates each entry, lays out the local headers
 * and data, then appends the central directory and the end record. Every size and offset is
 * checked against 32 bits before it is cast, and any failure returns nothing, so no file is
 * written unless the whole archive was built. The info vector is filled only on success.
 * safe_file_name and email_archive_path turn a file name into an archive path under EmailZIPs.
 */
#include "host/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "core/le_bytes.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

using le::put16;
using le::put32;

constexpr uint32_t kLocalSig = 0x04034B50;    // "PK" 3 4
constexpr uint32_t kCentralSig = 0x02014B50;  // "PK" 1 2
constexpr uint32_t kEndSig = 0x06054B50;      // "PK" 5 6
// Version 2.0, the lowest that supports deflate; used as both the made-by and the needed version.
constexpr uint16_t kVersion = 20;
constexpr uint16_t kFlags = 2;  // deflate at maximum compression
constexpr uint16_t kDeflate = 8;
// Largest value a 32-bit field holds; no ZIP64 records are written, so anything larger is refused.
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

}  // namespace

// Packs local time into DOS fields: hour in bits 11 to 15, minute in 5 to 10 and seconds halved in
// 0 to 4, so 14:30:45 gives (14<<11)|(30<<5)|22; the date holds years since 1980 in bits 9 to 15,
// the month 1 to 12 in 5 to 8 and the day in 0 to 4.
void dos_time_date(std::time_t t, uint16_t* time, uint16_t* date) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::optional<std::string> deflate_raw(std::string_view data) {
    // Inputs beyond 32 bits are refused, as the ZIP size fields cannot hold them, before the
    // length is cast to zlib's uLong.
    if (data.size() > kMax32) return std::nullopt;
    const uLong size = static_cast<uLong>(data.size());
    // Room for incompressible data: size + 0.1% + 12, and never below zlib's own bound.
    uLongf room = std::max<uLong>(size + size / 1000 + 1 + 12, compressBound(size));
    // room is the buffer size going in, and compress2 sets it to the number of bytes it wrote.
    std::string out(room, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &room,
                             reinterpret_cast<const Bytef*>(data.data()), size, 9);
    // Output shorter than header plus trailer cannot hold deflate data, so it is treated as
    // failure.
    if (rc != Z_OK || room < 6) return std::nullopt;
    // Drop the 2-byte zlib header and the 4-byte Adler-32 trailer.
    return out.substr(2, room - 6);
}

// Local records build up in out and central records in central side by side, so each central
// record can name its local record's offset. Example: a first entry "a.txt" with 10 packed bytes
// takes 30 + 5 + 10 = 45 bytes, so the second entry's offset is 45.
std::optional<std::string> zip_archive(const std::vector<ZipEntry>& entries, std::vector<ZipEntryInfo>* info) {
    if (entries.size() > static_cast<size_t>(ZIP_MAX_FILES)) return std::nullopt;
    std::string out, central;
    std::vector<ZipEntryInfo> infos;
    for (const ZipEntry& e : entries) {
        // An empty name, a name too long for the 16-bit length field, or data over 32 bits fails
        // the whole archive.
        if (e.name.empty() || e.name.size() > 0xFFFF || e.data.size() > kMax32) return std::nullopt;
        std::optional<std::string> packed = deflate_raw(e.data);
        // 30 is the fixed local header size; the check keeps the next offset and the central
        // directory offset within 32 bits.
        if (!packed || out.size() + 30 + e.name.size() + packed->size() > kMax32) return std::nullopt;
        ZipEntryInfo i;
        // crc32(0L, Z_NULL, 0) gives zlib's starting CRC; the CRC covers the uncompressed bytes.
        i.crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(e.data.data()),
                                            static_cast<uInt>(e.data.size())));
        i.compressed = static_cast<uint32_t>(packed->size());
        i.uncompressed = static_cast<uint32_t>(e.data.size());
        // Taken before the header is written, because the central record points at the start of
        // the local header.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint16_t name_len = static_cast<uint16_t>(e.name.size());

        put32(out, kLocalSig);
        put16(out, kVersion);
        put16(out, kFlags);
        put16(out, kDeflate);
        put16(out, e.dos_time);
        put16(out, e.dos_date);
        put32(out, i.crc);
        put32(out, i.compressed);
        put32(out, i.uncompressed);
        put16(out, name_len);
        put16(out, 0);  // extra length
        out += e.name;
        out += *packed;

        put32(central, kCentralSig);
        put16(central, kVersion);  // made by
        put16(central, kVersion);  // needed
        put16(central, kFlags);
        put16(central, kDeflate);
        put16(central, e.dos_time);
        put16(central, e.dos_date);
        put32(central, i.crc);
        put32(central, i.compressed);
        put32(central, i.uncompressed);
        put16(central, name_len);
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk number
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += e.name;
        infos.push_back(i);
    }
    // The end record's size and offset fields are 32 bits, so the whole archive must fit in them.
    if (out.size() + central.size() > kMax32) return std::nullopt;
    const uint32_t central_offset = static_cast<uint32_t>(out.size());
    const uint32_t central_size = static_cast<uint32_t>(central.size());
    out += central;
    put32(out, kEndSig);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the central directory
    // Entries on this disk and in total; ZIP_MAX_FILES keeps both far below the 16-bit limit.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, central_size);
    put32(out, central_offset);
    put16(out, 0);  // comment length
    // On any earlier failure info is left untouched.
    if (info) *info = std::move(infos);
    return out;
}

// Files are checked and read in the given order, which becomes the entry order; the first
// unreadable or oversized file ends the call with nothing written.
ZipResult write_zip(const fs::path& archive, const std::vector<fs::path>& files, std::vector<ZipEntryInfo>* info) {
    if (files.size() > static_cast<size_t>(ZIP_MAX_FILES)) return ZipResult::TooLarge;
    std::vector<ZipEntry> entries;
    for (const fs::path& f : files) {
        std::error_code ec;
        // A directory or a missing path is reported as unreadable, not skipped.
        if (!fs::is_regular_file(f, ec)) return ZipResult::CannotRead;
        const auto size = fs::file_size(f, ec);
        if (ec) return ZipResult::CannotRead;
        // Checked before reading, so an oversized file is never loaded into memory.
        if (size > kMax32) return ZipResult::TooLarge;
        ZipEntry e;
        // Only the last path component is stored, so two files with the same name from different
        // directories give two entries with one name.
        e.name = f.filename().string();
        if (!read_file(f, e.data)) return ZipResult::CannotRead;
        const auto written = fs::last_write_time(f, ec);
        std::time_t t = 0;
        // When the modification time cannot be read, t stays 0, which dos_time_date maps to its
        // earliest date.
        if (!ec) {
            // file_clock and system_clock may count from different epochs; to_sys converts between
            // them.
            const auto sys = std::chrono::file_clock::to_sys(written);
            t = std::chrono::system_clock::to_time_t(sys);
        }
        dos_time_date(t, &e.dos_time, &e.dos_date);
        entries.push_back(std::move(e));
    }
    std::optional<std::string> bytes = zip_archive(entries, info);
    if (!bytes) return ZipResult::CannotCompress;
    std::error_code ec;
    // Errors here are ignored; a directory that cannot be made shows up as a failed write below.
    fs::create_directories(archive.parent_path(), ec);
    if (!write_file_atomic(archive, bytes->data(), bytes->size())) return ZipResult::CannotWrite;
    return ZipResult::Ok;
}

std::string safe_file_name(const std::string& name) {
    std::string out;
    // Works byte by byte, so each byte of a multi-byte UTF-8 character becomes its own '_':
    // "résumé.txt" gives "r__sum__.txt".
    for (unsigned char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        out += keep ? static_cast<char>(c) : '_';
    }
    // Never an option ("-x") or a hidden or relative name (".", "..").
    while (!out.empty() && (out.front() == '-' || out.front() == '.')) out.erase(out.begin());
    // Applied after the leading characters are stripped, so the result is at most 100 bytes.
    if (out.size() > 100) out.resize(100);
    return out.empty() ? std::string("file") : out;
}

// Only the last extension is removed ("a.tar.gz" gives "a.tar.zip"); a dot at the very start is
// not taken as one, so ".profile" is kept whole and then safe_file_name strips the dot, giving
// "profile.zip".
fs::path email_archive_path(const fs::path& program_dir, const fs::path& file) {
    std::string name = file.filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    // The archive's name reaches the mail program: only letters, digits,
    // dash, underscore and dot.
    return program_dir / "EmailZIPs" / (safe_file_name(name) + ".zip");
}

}  // namespace lt
