// Paths, area names, keys files, recorded-speech install and the progress count.
// The database area files and the whole-user-area operations are in
// vocab_area_files.cpp.
#include "dbase/vocab_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "menus/menu.h"
#include "core/texts.h"
#include "core/check.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "speech/speech.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Uses the error_code overload, so an entry whose status cannot be read counts as not a regular
// file instead of throwing, and the directory walks below just skip it.
bool is_regular(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_regular_file(ec);
}

// Reads a whole file into buf (reused); false when it cannot be read.
bool read_into(const fs::path& p, std::vector<uint8_t>& buf, size_t max_size) {
    // buf is cleared only after the open succeeds, so a failed open leaves its old contents;
    // reading is in kPiece-byte chunks.
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    buf.clear();
    uint8_t chunk[VocabFiles::kPiece];
    size_t n;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before the insert, so buf never grows past max_size; a file of exactly max_size
        // bytes is accepted, one byte more fails with the bytes read so far left in buf.
        if (buf.size() + n > max_size) {
            ok = false;
            break;
        }
        buf.insert(buf.end(), chunk, chunk + n);
    }
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

}  // namespace

// The autosave and save-all seams call back into this object; the page-key rename hook is
// installed only when a database exists.
VocabFiles::VocabFiles(Device& dev) : journal(dev), dev_(dev) {
    dev_.seams.start_autosave = [this] { DbStartAutosave(); };
    dev_.seams.save_all = [this] { DbSaveAll(false, false); };
    if (dev_.db)
        dev_.db->rename_in_page_keys = [this](std::span<const int> codes, const char* old_name,
                                              const char* new_name) { return rename_in_keys(codes, old_name, new_name); };
}

VocabFiles::~VocabFiles() {
    // autosave_timer_ stays negative until DbStartAutosave allocates it, so only an allocated
    // timer is freed.
    if (autosave_timer_ >= 0 && dev_.timers) dev_.timers->timer_free(&autosave_timer_);
}

int VocabFiles::current_digit() const {
    // Any area outside 1..NUM_USER_AREAS falls back to 1, e.g. Area 0 gives digit 1.
    int a = dev_.globals.Area;
    return a >= 1 && a <= NUM_USER_AREAS ? a : 1;
}

// ---- names and paths ---------------------------------------------------------

std::string VocabFiles::DbFilePath(std::string_view base) const {
    // With db_subdir_ "DEFAULT", base "PAGE.X" becomes "VOC\DEFAULT\PAGE.X"; with no set selected,
    // "VOC\PAGE.X". A path over kMaxPath is reported and returned empty, which every caller treats
    // as failure.
    std::string path = "VOC\\";
    if (!db_subdir_.empty()) {
        path += db_subdir_;
        path += '\\';
    }
    path += base;
    if (!LT_CHECK(dev_, path.size() <= kMaxPath && "strlen(fname) < sizeof(fname) - 1")) return {};
    return path;
}

std::string VocabFiles::with_digit(std::string path, int digit) {
    // Only the character right after the last dot is replaced, and only when it is X or x and the
    // dot is in the last path component: "VOC\PAGE.X" with 3 gives "VOC\PAGE.3", while "IR" has no
    // dot and stays as it is. '0' + digit is a digit character only for 0..9.
    size_t dot = path.find_last_of('.');
    size_t sep = path.find_last_of('\\');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep) && dot + 1 < path.size() &&
        (path[dot + 1] == 'X' || path[dot + 1] == 'x'))
        path[dot + 1] = static_cast<char>('0' + digit);
    return path;
}

std::string VocabFiles::area_file(std::string_view base, int digit) const {
    std::string p = DbFilePath(base);
    // An empty path from DbFilePath is passed on empty.
    return p.empty() ? p : with_digit(std::move(p), digit);
}

bool VocabFiles::DbSelectSet(std::string_view set_name) {
    // An empty name selects the user's own files; every refused name also clears db_subdir_, so
    // later paths never point into a previously selected set.
    if (set_name.empty()) {
        db_subdir_.clear();
        return true;
    }
    if (!LT_CHECK(dev_, set_name.size() <= kMaxSetName && "strlen(subdir) < sizeof(db_subdir)-1")) {
        db_subdir_.clear();
        return false;
    }
    if (!is_plain_file_name(set_name)) {
        dev_.menus->notify(fill_text(dev_.txt(_BADSET2477), {std::string(set_name)}));
        db_subdir_.clear();
        return false;
    }
    db_subdir_ = std::string(set_name);
    return true;
}

bool VocabFiles::write_whole(const std::string& device_path, const void* data, size_t size) {
    // An empty device path fails quietly; a failing write is reported through write_failed.
    if (device_path.empty()) return false;
    fs::path p = dev_.paths.map_for_write(device_path);
    if (dev_.paths.write(p, data, size) == 0) return true;
    write_failed(device_path);
    return false;
}

void VocabFiles::write_failed(const std::string& device_path) {
    // A read-only session was announced at its start; nothing more is said.
    if (dev_.paths.read_only) return;
    // Only the text after the last ": " of the error is shown, e.g. "JOURNAL: disk full" becomes
    // "disk full".
    std::string why = dev_.paths.last_error;
    const size_t colon = why.rfind(": ");
    why = colon == std::string::npos ? why : why.substr(colon + 2);
    const std::string line = device_path + " (" + why + ")";
    // During DbSaveAll the lines are gathered, without duplicates, and shown together at the end;
    // otherwise each failure gets its own message box.
    if (collecting_failures_) {
        if (std::find(failures_.begin(), failures_.end(), line) == failures_.end()) failures_.push_back(line);
        return;
    }
    dev_.host.message_box(dev_.txt(_SVTITLE2003), fill_text(dev_.txt(_WRFAIL2017), {line}), MsgButtons::Ok);
}

void VocabFiles::refuse_file(const std::string& device_path, const fs::path& host_path, const std::string& why) {
    fs::path aside;
    std::error_code ec;
    // The first free name among ".bad", ".bad1" … ".bad999" after the host path is used; an
    // exists() error counts the name as free.
    for (int i = 0; i < 1000; ++i) {
        fs::path candidate = host_path;
        candidate += i == 0 ? std::string(".bad") : ".bad" + std::to_string(i);
        if (!fs::exists(candidate, ec)) {
            aside = candidate;
            break;
        }
    }
    bool kept = false;
    // After a successful rename the refused file no longer sits at its own path; with no free name
    // or a failed rename the notice only says the file was not loaded.
    if (!aside.empty()) {
        fs::rename(host_path, aside, ec);
        kept = !ec;
    }
    dev_.menus->notify(kept ? fill_text(dev_.txt(_VFKEPT2005), {device_path, why, aside.filename().string()})
                            : fill_text(dev_.txt(_VFNOTLD2004), {device_path, why}));
}

void VocabFiles::keep_damaged_copy(const std::string& device_path, const fs::path& host_path, const std::string& why) {
    std::string text = fill_text(dev_.txt(_VFDMG2006), {device_path, why});
    // A set's file is never rewritten, so only the user's own files get a copy.
    if (db_subdir_.empty() && !dev_.paths.read_only) {
        std::error_code ec;
        // The damaged file is copied, not moved, so it stays in place; only the first free name is
        // tried, and when reading or writing fails the message simply lacks the copy note.
        for (int i = 0; i < 1000; ++i) {
            fs::path candidate = host_path;
            candidate += i == 0 ? std::string(".bad") : ".bad" + std::to_string(i);
            if (fs::exists(candidate, ec)) continue;
            std::string bytes;
            if (read_file(host_path, bytes) && write_file_atomic(candidate, bytes.data(), bytes.size()))
                text += " " + fill_text(dev_.txt(_VFCOPY2007), {candidate.filename().string()});
            break;
        }
    }
    dev_.host.message_box(dev_.txt(_VFTITLE2002), text, MsgButtons::Ok);
}

// ---- area names ---------------------------------------------------------------

std::string VocabFiles::default_area_name(int digit) const {
    const char* fmt = dev_.txt(_OVER52);  // "Area %d"
    // A format not shorter than AREA_NAME_LEN is replaced by "", giving an empty name; the cut at
    // AREA_NAME_LEN needs AREA_NAME_LEN below 64.
    if (!LT_CHECK(dev_, std::strlen(fmt) < AREA_NAME_LEN)) fmt = "";
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, digit);
    buf[AREA_NAME_LEN] = 0;
    return buf;
}

int VocabFiles::DbLoadAreaName(int digit, char* out) {
    // out must hold AREA_NAME_LEN + 1 bytes and is emptied first, so a 0 return leaves an empty
    // name; 1 is returned whenever the file opened, even for an empty name.
    out[0] = 0;
    std::string dp = area_file("AREA.X", digit);
    if (dp.empty()) return 0;
    FILE* f = std::fopen(dev_.paths.map(dp).c_str(), "rb");
    if (!f) return 0;
    char buf[AREA_NAME_LEN + 1] = {};
    size_t n = std::fread(buf, 1, AREA_NAME_LEN, f);
    std::fclose(f);
    // The name ends at the first NUL or line end (a hand-edited file may add one).
    size_t len = 0;
    while (len < n && buf[len] && buf[len] != '\r' && buf[len] != '\n') ++len;
    std::memcpy(out, buf, len);
    out[len] = 0;
    return 1;
}

bool VocabFiles::DbSaveAreaName(int digit, const char* name) {
    // The name is written without a terminator and cut to AREA_NAME_LEN bytes; a null name writes
    // an empty file.
    size_t len = name ? std::strlen(name) : 0;
    if (len > AREA_NAME_LEN) len = AREA_NAME_LEN;
    return write_whole(area_file("AREA.X", digit), name ? name : "", len);
}

// ---- keys ----------------------------------------------------------------------

bool VocabFiles::DbLoadKeys(int digit) {
    std::string dp = area_file("KEYS.X", digit);
    std::string text;
    fs::path p = dp.empty() ? fs::path() : dev_.paths.map(dp);
    std::error_code ec;
    // A missing or non-regular file, or one that will not open, resets the keys and returns false
    // without touching the dirty flag.
    if (p.empty() || !fs::is_regular_file(p, ec)) {
        keys.reset();
        return false;
    }
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) {
        keys.reset();
        return false;
    }
    char chunk[kPiece];
    size_t n;
    while (text.size() < kMaxKeysFile && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return DbLoadKeys(digit, std::move(text));
}

bool VocabFiles::DbLoadKeys(int digit, std::string text) {
    const std::string dp = area_file("KEYS.X", digit);
    if (text.size() > kMaxKeysFile) text.resize(kMaxKeysFile);
    const bool empty = text.empty();
    SettingsReader reader(std::move(text));
    bool ok = keys.read_text(reader);
    // The keys count as saved whatever the parse result; a copy of the file is kept only when a
    // non-empty text failed to parse.
    dev_.db->dirty.keys = false;
    if (!ok && !empty && !dp.empty()) keep_damaged_copy(dp, dev_.paths.map(dp), dev_.txt(_KEYSDMG2013));
    return ok;
}

bool VocabFiles::DbSaveKeys() {
    std::string text = keys.file_text();
    bool ok = write_whole(area_file("KEYS.X", current_digit()), text.data(), text.size());
    // The dirty flag is cleared only after the write succeeded, so a failed write keeps the keys
    // to be saved.
    if (ok) dev_.db->dirty.keys = false;
    return ok;
}

int VocabFiles::rename_in_keys(std::span<const int> codes, const char* old_name, const char* new_name) {
    int changed = 0;
    std::vector<uint8_t> out;
    for (int r = 0; r < keys.rows(); ++r)
        for (int c = 0; c < keys.cols(); ++c) {
            CArraySetting& contents = keys.key(r, c).Contents;
            const int len = static_cast<int>(contents.length());
            // Contents of four bytes or fewer are skipped; a RenameInMessage result of 0 or less
            // means that key is left unchanged. out is reused for every key, and the count of
            // changed keys is returned.
            if (len <= 4) continue;
            if (Database::RenameInMessage(contents.bytes(), len, codes, old_name, new_name, out) <= 0) continue;
            // A key's contents hold at most 240 bytes; a longer result keeps the old contents.
            if (!LT_CHECK(dev_, out.size() <= static_cast<size_t>(contents.MaxLen()) && "len <= MaxLen()")) continue;
            contents.Set(out.data(), out.size());
            ++changed;
        }
    return changed;
}

// ---- progress ------------------------------------------------------------------

int VocabFiles::Progress::percent() const {
    // A total of 0 or less gives 0; the result is clamped to 0..99, e.g. counter 250 of total 200
    // gives 125, shown as 99.
    if (total <= 0) return 0;
    long p = counter * 100 / total;
    return p > 99 ? 99 : p < 0 ? 0 : static_cast<int>(p);
}

void VocabFiles::progress_begin(long total) {
    progress.active = true;
    progress.total = total;
    progress.counter = 0;
    if (seams.show_progress) seams.show_progress(0);
}

void VocabFiles::progress_add(long units) {
    // Outside a progress run, added units are ignored, so deleting or installing recordings on
    // their own counts nothing.
    if (!progress.active) return;
    progress.counter += units;
    if (seams.show_progress) seams.show_progress(progress.percent());
}

void VocabFiles::progress_end() { progress.active = false; }

long VocabFiles::install_units(std::string_view set_name) const {
    std::string dir = "VOC\\" + std::string(set_name) + "\\RSP\\";
    std::error_code ec;
    fs::path cat = dev_.paths.map(dir + "catalog.txt");
    // With a catalog, 10 units per line feed, as unpack_catalog adds 10 per entry: three lines
    // give 30. An unreadable or oversized catalog gives 0.
    if (!cat.empty() && fs::is_regular_file(cat, ec)) {
        std::vector<uint8_t> buf;
        if (!read_into(cat, buf, kMaxCatalog)) return 0;
        return 10L * static_cast<long>(std::count(buf.begin(), buf.end(), '\n'));
    }
    long files = 0;
    fs::path d = dev_.paths.map(dir);
    if (d.empty()) return 0;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec))
        if (is_regular(*it)) ++files;
    // Without a catalog, 10 units per regular file, matching install_set_speech's copy loop.
    return 10 * files;
}

long VocabFiles::clear_units(int digit) const {
    long files = 0;
    std::error_code ec;
    fs::path d = dev_.paths.map("RSP\\" + std::to_string(digit));
    if (d.empty()) return 0;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec))
        if (is_regular(*it)) ++files;
    // One unit per recording file, matching progress_add(1) in delete_area_recordings.
    return files;
}

// ---- recorded speech -------------------------------------------------------------

int VocabFiles::delete_area_recordings(int digit) {
    if (!LT_CHECK(dev_, digit >= 1 && digit <= NUM_USER_AREAS)) return 0;
    // Speech is stopped before any file is removed.
    dev_.speech->stop_speech();
    std::error_code ec;
    fs::path d = dev_.paths.map("RSP\\" + std::to_string(digit));
    if (d.empty() || !fs::is_directory(d, ec)) return 0;
    std::vector<fs::path> files;
    // All files are listed before any is removed, so removal does not disturb the directory walk;
    // every file adds one progress unit even when its removal fails.
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec))
        if (is_regular(*it)) files.push_back(it->path());
    int removed = 0;
    for (const fs::path& p : files) {
        if (fs::remove(p, ec)) ++removed;
        progress_add(1);
    }
    return removed;
}

int VocabFiles::install_set_speech(std::string_view set_name, int digit) {
    if (!LT_CHECK(dev_, digit >= 1 && digit <= NUM_USER_AREAS)) return 0;
    if (set_name.empty() || !is_plain_file_name(set_name)) return 0;
    const std::string dir = "VOC\\" + std::string(set_name) + "\\RSP\\";
    std::error_code ec;
    // A catalog takes precedence over copying the directory's files one by one.
    if (dev_.paths.exists(dir + "catalog.txt")) return unpack_catalog(dir, digit);

    fs::path src = dev_.paths.map(dir);
    if (src.empty() || !fs::is_directory(src, ec)) return 0;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec))
        if (is_regular(*it)) files.push_back(it->path());
    // Files are copied in sorted name order; only the first failing name is reported, and each
    // file adds 10 progress units.
    std::sort(files.begin(), files.end());
    const std::string target = "RSP\\" + std::to_string(digit) + "\\";
    int installed = 0;
    std::string failed;
    for (const fs::path& p : files) {
        const std::string name = p.filename().string();
        // A copy replaces the target through a new file, so a read-only target
        // does not stop it and the copy itself is writable.
        bool ok = read_into(p, copy_buf_, kMaxCatalog) && write_whole(target + name, copy_buf_.data(), copy_buf_.size());
        if (ok) ++installed;
        else if (failed.empty()) failed = name;
        progress_add(10);
    }
    if (!failed.empty())
        dev_.menus->notify(fill_text(dev_.txt(_RSPCOPY2020), {dir + failed, target}));
    return installed;
}

// Each catalog line is "name<TAB>byte count", and WAVS.MAP holds the files' bytes back to back in
// catalog order; data_pos is the running offset. Lines "A.WAV\t100" then "B.WAV\t50" take bytes
// 0..99 and 100..149.
int VocabFiles::unpack_catalog(const std::string& set_rsp_dir, int digit) {
    if (!LT_CHECK(dev_, digit >= 1 && digit <= NUM_USER_AREAS)) return 0;
    const std::string cat_name = set_rsp_dir + "catalog.txt";
    const std::string map_name = set_rsp_dir + "WAVS.MAP";
    std::vector<uint8_t> catalog;
    fs::path cat_path = dev_.paths.map(cat_name);
    if (!LT_CHECK(dev_, !cat_path.empty() && read_into(cat_path, catalog, kMaxCatalog) &&
                            "hCat != INVALID_HANDLE_VALUE"))
        return 0;
    fs::path map_path = dev_.paths.map(map_name);
    FILE* big = map_path.empty() ? nullptr : std::fopen(map_path.c_str(), "rb");
    if (!big) {
        dev_.menus->notify(fill_text(dev_.txt(_RSPINST2021), {set_rsp_dir, map_name}));
        return 0;
    }
    std::error_code ec;
    const uint64_t data_size = fs::file_size(map_path, ec);
    uint64_t data_pos = 0;

    const std::string target = "RSP\\" + std::to_string(digit) + "\\";
    std::vector<std::string> problems;
    int refused = 0, installed = 0, line_no = 0;
    bool stopped = false;
    // Every refusal is counted, but only the first five reasons are kept for the notice.
    auto refuse = [&](const std::string& why) {
        ++refused;
        if (problems.size() < 5) problems.push_back(fill_text(dev_.txt(_WAVLINE2603), {std::to_string(line_no), why}));
    };

    size_t pos = 0;
    const size_t n = catalog.size();
    while (pos < n && !stopped) {
        const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(catalog.data() + pos, '\n', n - pos));
        if (!lf) break;  // text after the last line feed is not an entry
        const size_t end = static_cast<size_t>(lf - catalog.data());
        ++line_no;
        std::string_view line(reinterpret_cast<const char*>(catalog.data() + pos), end - pos);
        pos = end + 1;
        // CRLF line ends are accepted; blank lines read no data but still count in line_no.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        const size_t tab = line.find('\t');
        // A bad line stops the whole unpack, because the offsets of all later entries depend on
        // this line's count.
        if (tab == std::string_view::npos) {
            refuse(dev_.txt(_WAVNOTAB2604));
            stopped = true;
            break;
        }
        std::string_view name = line.substr(0, tab);
        std::string_view digits = line.substr(tab + 1);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
        uint64_t count = 0;
        // At most 18 digits, so count * 10 + digit stays below 10^18 and cannot overflow 64 bits.
        bool number = !digits.empty() && digits.size() <= 18;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                number = false;
                break;
            }
            count = count * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!number) {
            refuse(dev_.txt(_WAVNONUM2605));
            stopped = true;
            break;
        }
        // Compared as data_size - data_pos so no sum can overflow; each accepted count keeps
        // data_pos within data_size.
        if (count > data_size - data_pos) {
            refuse(dev_.txt(_WAVPAST2606));
            stopped = true;
            break;
        }
        const bool plain = is_plain_file_name(name) && name.size() <= 200 && name.find("..") == std::string_view::npos;
        if (!plain) {
            refuse(fill_text(dev_.txt(_WAVNAME2607), {std::string(name.substr(0, 60))}));
            // A refused name's bytes are skipped by seeking past them, keeping later entries
            // aligned; a failed seek stops the unpack.
            if (std::fseek(big, static_cast<long>(data_pos + count), SEEK_SET) != 0) stopped = true;
        } else {
            // copy_buf_ is reused between entries; a count of 0 writes an empty file without
            // reading.
            copy_buf_.resize(static_cast<size_t>(count));
            bool ok = count == 0 || std::fread(copy_buf_.data(), 1, copy_buf_.size(), big) == copy_buf_.size();
            if (!ok) {
                refuse(dev_.txt(_WAVREAD2608));
                stopped = true;
            } else if (write_whole(target + std::string(name), copy_buf_.data(), copy_buf_.size())) {
                ++installed;
            } else {
                refuse(fill_text(dev_.txt(_WAVWRITE2609), {"RSP\\" + std::to_string(digit) + "\\" + std::string(name)}));
                stopped = true;
            }
        }
        // The offset advances for skipped names too, and each entry adds 10 progress units as
        // install_units counts them.
        data_pos += count;
        progress_add(10);
    }
    std::fclose(big);
    // One notice gives the number of refused lines and up to five of their reasons.
    if (refused) {
        std::string text = fill_text(dev_.txt(_WAVSREF2599), {std::to_string(refused), cat_name});
        for (const std::string& p : problems) text += "\n" + p;
        dev_.menus->notify(text);
    }
    return installed;
}

}  // namespace lt
