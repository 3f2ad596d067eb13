/*
 * Wraps the database calls on whole records and the recorded-message files kept in each user area.
 * read_record gathers a record's message bytes, icon, label, flag and stored colour into a
 * StoredRecord, and add_record writes such a record back. replace_record uses both, so that a
 * failed add puts the old record back. recording_files lists the matching files in an area's RSP
 * directory, and delete_recording_files removes that list.
 */
#include "vocab/record_util.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/buffers.h"
#include "core/device.h"
#include "core/paths.h"
#include "dbase/database.h"

namespace lt {

bool read_record(Device& dev, int area, const uint8_t* key, int len, StoredRecord& out) {
    // out is reset first, so on a miss the caller sees exists false and empty fields.
    out = StoredRecord{};
    Database& db = *dev.db;
    std::lock_guard g(db.lock());
    const int m = db.DbFind(area, key, len);
    // Only an exact match counts: a negative result, or a match without the DB_MATCH_EXACT bit,
    // returns false.
    if (m < 0 || !(m & DB_MATCH_EXACT)) return false;
    out.raw_colour = db.found().record.iRawColour();
    unsigned char* buf = nullptr;
    const int n = db.DbGetBytes(area, key, len, &buf, out.icon, out.label, &out.flag, nullptr);
    // The bytes are copied out of the scratch buffer, which goes back to dev.buffers at once,
    // whatever length came back.
    if (n >= 0 && buf) out.message.assign(buf, buf + n);
    if (buf) dev.buffers->buffer_free(&buf);
    out.exists = n >= 0;
    return out.exists;
}

int add_record(Device& dev, int area, const uint8_t* key, int len, const StoredRecord& rec) {
    return dev.db->DbAdd(area, key, len, rec.message.data(), static_cast<int>(rec.message.size()), rec.icon,
                         rec.label, rec.flag, rec.raw_colour);
}

int replace_record(Device& dev, int area, const uint8_t* key, int len, const uint8_t* message, int mlen,
                   const char* iconName, const char* label, int flag, int colour, bool add) {
    Database& db = *dev.db;
    std::lock_guard g(db.lock());
    StoredRecord old;
    const bool had = read_record(dev, area, key, len, old);
    // An existing record that cannot be deleted stops the replacement with DB_BADARG before
    // anything is added.
    if (had && db.DbDelete(area, key, len) != DB_OK) return DB_BADARG;
    if (!add) return DB_OK;
    const int r = db.DbAdd(area, key, len, message, mlen, iconName, label, flag, colour);
    if (r != DB_OK && had) add_record(dev, area, key, len, old);  // keep what was there
    // The add result is returned as it is, so the caller learns of the failure even though the old
    // record is back.
    return r;
}

namespace {

// The RSP directory of a user area, as a host path.
std::filesystem::path rsp_dir(Device& dev, int area) { return dev.paths.map("RSP\\" + std::to_string(area)); }

}  // namespace

std::vector<std::string> recording_files(Device& dev, int area, const char* kinds, int lo, int hi) {
    std::vector<std::string> names;
    // Areas outside 1..6 give an empty list without touching the disk.
    if (area < 1 || area > 6) return names;
    char digits[8];
    // lo and hi are cut to one byte each and written as four upper-case hex digits: lo 0x1A and hi
    // 3 give "1A03".
    std::snprintf(digits, sizeof digits, "%02X%02X", lo & 0xFF, hi & 0xFF);
    std::error_code ec;
    const std::filesystem::path dir = rsp_dir(dev, area);
    if (!std::filesystem::is_directory(dir, ec)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (!e.is_regular_file(ec)) continue;
        const std::string name = e.path().filename().string();
        // A name needs at least the kind letter and the four digits; whatever follows them is not
        // checked.
        if (name.size() < 5 || !is_plain_file_name(name)) continue;
        const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (!std::strchr(kinds, kind)) continue;
        bool same = true;
        // Characters 1..4 are upper-cased before the compare, so a name "m1a03..." matches kind M
        // with lo 0x1A and hi 3.
        for (int i = 0; i < 4; ++i)
            if (std::toupper(static_cast<unsigned char>(name[1 + i])) != digits[i]) same = false;
        if (same) names.push_back(name);
    }
    return names;
}

int delete_recording_files(Device& dev, int area, const char* kinds, int lo, int hi) {
    int n = 0;
    const std::filesystem::path dir = rsp_dir(dev, area);
    for (const std::string& name : recording_files(dev, area, kinds, lo, hi)) {
        std::error_code ec;
        // Each removal has its own error code, so a file that cannot be removed is skipped and not
        // counted.
        if (std::filesystem::remove(dir / name, ec)) ++n;
    }
    return n;
}

}  // namespace lt
