#include "dbase/area_journal.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "core/texts.h"
#include "core/device.h"
#include "core/paths.h"
#include "dbase/vocab_files.h"
#include "screen/icon_library.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

bool is_area_file(const std::string& name, int digit) {
    static const char* kBases[] = {"SEMACODE", "SPELL", "PAGE", "ACT", "KEYS", "AREA", "SETTINGS", "DASEARCH", "TUTOR"};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 2 != name.size() || name[dot + 1] != '0' + digit) return false;
    std::string base = name.substr(0, dot);
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char* b : kBases)
        if (base == b) return true;
    return false;
}

bool iequal(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void regular_files(const fs::path& dir, std::vector<fs::path>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2) && !is_temporary_name(it->path().filename().string())) out.push_back(it->path());
    }
}

std::string scope_text(const std::vector<int>& areas) {
    if (areas.empty() || std::find(areas.begin(), areas.end(), 0) != areas.end()) return "all";
    std::string s;
    for (int a : areas) s += (s.empty() ? "" : " ") + std::to_string(a);
    return s;
}

std::vector<int> parse_scope(const std::string& line, bool& ok) {
    ok = true;
    if (line.rfind("all", 0) == 0) return {};
    std::vector<int> out;
    const char* p = line.c_str();
    while (*p) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p) break;
        if (v < 1 || v > VocabFiles::NUM_USER_AREAS) ok = false;
        else out.push_back(static_cast<int>(v));
        p = end;
    }
    if (out.empty()) ok = false;
    return out;
}

// Recordings are never written in place (each is replaced through a new
// temporary and a rename), so a backup can keep one as a second name for the
// same bytes: nothing is copied, and removing or replacing the live name later
// frees nothing (on a journalled file system freeing hundreds of recordings
// costs seconds). The backup is synced before it counts as complete. Anything
// else (the area files, which tools may edit in place), a link to elsewhere
// or a file system without links is copied.
bool is_recording(const fs::path& rel) {
    const auto first = rel.begin();
    return first != rel.end() && std::next(first) != rel.end() && iequal(first->string(), "RSP");
}

bool is_vocabulary_file(const fs::path& rel) {
    const auto first = rel.begin();
    return first != rel.end() && std::next(first) != rel.end() && std::next(std::next(first)) == rel.end() &&
           iequal(first->string(), "VOC");
}

bool link_into_backup(const fs::path& live, const fs::path& copy) {
    struct stat st {};
    if (::lstat(live.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::link(live.c_str(), copy.c_str()) == 0;
}

// Puts a backup's recording back in one step: a new link beside the live name,
// renamed over it (a kill leaves the old file or the backup's).
bool link_back(const fs::path& kept, const fs::path& live) {
    const fs::path tmp = live.parent_path() / ("." + live.filename().string() + ".back.tmp~");
    ::unlink(tmp.c_str());
    if (!link_into_backup(kept, tmp)) return false;
    if (::rename(tmp.c_str(), live.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

}  // namespace

std::string BackupInfo::scope(const Device& dev) const {
    if (whole_device()) return dev.txt(_BKWHOLE2585);
    std::string list;
    for (size_t i = 0; i < areas.size(); ++i) list += (i ? ", " : "") + std::to_string(areas[i]);
    return fill_text(dev.txt(areas.size() == 1 ? _BKAREA2586 : _BKAREAS2587), {list});
}

std::string BackupInfo::describe(const Device& dev) const {
    char when[40] = "";
    std::tm tm{};
    if (time && localtime_r(&time, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::string s = std::string(when) + "  " + scope(dev) + "  " + std::to_string((bytes + 1023) / 1024) + " KB";
    if (const std::string w = what_text(dev); !w.empty()) s += "  (" + w + ")";
    return s;
}

std::string BackupInfo::what_key(const std::string& kind, std::initializer_list<std::string> args) {
    std::string key = "@" + kind;
    for (const std::string& a : args) {
        key += '\t';
        // One line of SCOPE.TXT: no line breaks or tabs inside a part.
        for (char c : a) key += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return key;
}

std::string BackupInfo::what_text(const Device& dev) const {
    if (what.empty() || what[0] != '@') return what;
    std::vector<std::string> part;
    for (size_t from = 1;;) {
        const size_t tab = what.find('\t', from);
        part.push_back(what.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    part.resize(std::max<size_t>(part.size(), 3));
    const std::string& kind = part[0];
    if (kind == "mti") {
        const std::string source = part[1].empty() ? std::string(dev.txt(_BKATRAN2590)) : part[1];
        if (part[2].empty() || part[2] == "0") return fill_text(dev.txt(_BKLOADW2589), {source});
        return fill_text(dev.txt(_BKLOAD2588), {source, part[2]});
    }
    if (kind == "set") {
        if (part[1].empty()) return fill_text(dev.txt(_BKEMPTY2593), {part[2]});
        if (part[2].empty()) return fill_text(dev.txt(_BKSETS2594), {part[1]});
        return fill_text(dev.txt(_BKSET2592), {part[1], part[2]});
    }
    if (kind == "every") return dev.txt(_BKEVERY2595);
    if (kind == "restore") return fill_text(dev.txt(_BKREPL2591), {part[1]});
    if (kind == "backup") return dev.txt(_BKBACKUP2596);
    return what;  // a key of a later version: shown as stored
}

AreaJournal::AreaJournal(Device& dev) : dev_(dev) {}

fs::path AreaJournal::record_path() const { return dev_.paths.home() / "JOURNAL" / "UNDO.TXT"; }

std::vector<fs::path> AreaJournal::scope_files(int area) const {
    std::vector<fs::path> out;
    std::vector<fs::path> voc_files;
    regular_files(dev_.paths.map("VOC"), voc_files);
    for (const fs::path& p : voc_files) {
        const std::string name = p.filename().string();
        if (area == 0 || is_area_file(name, area)) out.push_back(p);
    }
    for (int a = 1; a <= VocabFiles::NUM_USER_AREAS; ++a)
        if (area == 0 || area == a) regular_files(dev_.paths.map("RSP\\" + std::to_string(a)), out);
    if (area == 0) {
        regular_files(dev_.paths.map("SCENES"), out);
        if (dev_.icons) {
            const fs::path list = dev_.paths.map(dev_.icons->imports_list_path());
            std::error_code ec;
            if (fs::is_regular_file(list, ec)) out.push_back(list);
            for (const std::string& name : dev_.icons->imported_icons()) {
                const fs::path pic = dev_.paths.map(IconLibrary::imported_picture_path(name));
                if (!pic.empty() && fs::is_regular_file(pic, ec)) out.push_back(pic);
            }
        }
    }
    return out;
}

// Copies the files of `area` (and, always, the globals and the IR file) into
// the backup folder, each whole and on disk.
bool AreaJournal::add_to_backup(int area) {
    const fs::path home = dev_.paths.home();
    const fs::path root = dev_.paths.map(backup_);
    std::vector<fs::path> files = scope_files(area);
    for (const char* shared : {"VOC\\LT.INI", "VOC\\IR"}) {
        const fs::path p = dev_.paths.map(shared);
        std::error_code ec;
        if (!p.empty() && fs::is_regular_file(p, ec)) files.push_back(p);
    }
    std::string bytes;
    fs::path made;  // the folder made last (files come folder by folder)
    for (const fs::path& p : files) {
        std::error_code ec;
        // The files were named under home; another path is resolved on disk.
        fs::path rel = p.lexically_relative(home);
        if (rel.empty() || *rel.begin() == "..") rel = fs::relative(p, home, ec);
        if (ec || rel.empty()) return false;
        if (std::find(copied_.begin(), copied_.end(), rel) != copied_.end()) continue;
        if (fs::path folder = (root / rel).parent_path(); folder != made) {
            fs::create_directories(folder, ec);
            made = std::move(folder);
        }
        // Recordings and vocabulary files are only ever replaced whole (a new
        // file renamed over the old), never changed in place, so the backup
        // can keep the old file itself instead of a copy.
        if ((is_recording(rel) || is_vocabulary_file(rel)) && link_into_backup(p, root / rel)) {
            copied_.push_back(rel);
            continue;
        }
        if (!read_file(p, bytes)) {
            dev_.paths.last_error = p.string() + ": cannot be read";
            return false;
        }
        const int err = write_file_atomic_errno(root / rel, bytes.data(), bytes.size(), false);
        if (err) {
            dev_.paths.last_error = (root / rel).string() + ": " + error_text(err);
            return false;
        }
        copied_.push_back(rel);
    }
    return true;
}

bool AreaJournal::write_scope() const {
    // The copies are on disk before the backup counts as complete.
    sync_file_system(dev_.paths.home());
    // The folder's size is kept with it, so listing the backups reads one
    // small file each instead of walking every folder.
    uintmax_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dev_.paths.map(backup_), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2) && it->path().filename() != kScopeFile) bytes += it->file_size(ec2);
    }
    const std::string text = scope_text(areas_) + "\n" + what_ + "\n" + std::to_string(static_cast<long long>(started_)) +
                             "\n" + std::to_string(bytes) + "\n";
    const fs::path p = dev_.paths.map(backup_) / kScopeFile;
    const int err = write_file_atomic_errno(p, text.data(), text.size());
    if (err) dev_.paths.last_error = p.string() + ": " + error_text(err);
    return err == 0;
}

bool AreaJournal::write_record() const {
    const fs::path rec = record_path();
    std::error_code ec;
    fs::create_directories(rec.parent_path(), ec);
    const std::string text = backup_ + "\n";
    const int err = write_file_atomic_errno(rec, text.data(), text.size());
    if (err) dev_.paths.last_error = rec.string() + ": " + error_text(err);
    return err == 0;
}

bool AreaJournal::begin(int area, const std::string& kind, const std::string& what) {
    if (dev_.paths.read_only) {
        dev_.paths.last_error = dev_.paths.home().string() + ": " + error_text(EROFS);
        return false;
    }
    if (depth_ > 0) {
        // Widening: the new area's files join the backup before it changes.
        ++depth_;
        const bool all = std::find(areas_.begin(), areas_.end(), 0) != areas_.end();
        if (all || std::find(areas_.begin(), areas_.end(), area) != areas_.end()) return true;
        if (area == 0) areas_ = {0};
        else areas_.push_back(area);
        if (add_to_backup(area) && write_scope()) return true;
        --depth_;
        return false;
    }
    const std::string dir = make_folder(area, kind, what);
    if (dir.empty()) return false;
    backup_ = dir;
    if (!write_record()) {
        std::error_code ec;
        fs::remove_all(dev_.paths.map(backup_), ec);
        backup_.clear();
        return false;
    }
    depth_ = 1;
    dev_.paths.defer_sync = true;
    return true;
}

std::string AreaJournal::make_backup(int area, const std::string& kind, const std::string& what) {
    const std::string dir = make_folder(area, kind, what);
    if (!dir.empty()) remember(dir);
    return dir;
}

void AreaJournal::remember(const std::string& dir) const {
    if (!listed_complete_) return;
    BackupInfo b;
    const fs::path folder = dev_.paths.map(dir);
    if (folder.empty() || !read_backup(folder, b)) return;
    auto it = listed_.find(b.name);
    if (it != listed_.end()) {
        listed_total_ -= std::min(listed_total_, it->second.bytes);
        listed_.erase(it);
    }
    listed_total_ += b.bytes;
    listed_.emplace(b.name, std::move(b));
}

std::string AreaJournal::make_folder(int area, const std::string& kind, const std::string& what) {
    started_ = std::chrono::system_clock::to_time_t(dev_.host.now());
    std::tm tm{};
    localtime_r(&started_, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &tm);
    const fs::path home = dev_.paths.home();
    std::error_code ec;
    const std::string base = kind + stamp;
    // Names made in the same second take the next free number (counting on
    // from the last one given, not from 2 every time).
    int i = base == last_base_ ? last_suffix_ : 1;
    std::string name = i > 1 ? base + "-" + std::to_string(i) : base;
    while (fs::exists(home / kBackupDir / name, ec)) name = base + "-" + std::to_string(++i);
    last_base_ = base;
    last_suffix_ = i;
    fs::create_directories(home / kBackupDir / name, ec);
    if (ec) {
        dev_.paths.last_error = (home / kBackupDir / name).string() + ": " + ec.message();
        return {};
    }
    backup_ = std::string(kBackupDir) + "\\" + name;
    areas_ = {area};
    what_ = what;
    copied_.clear();
    const bool ok = add_to_backup(area) && write_scope();
    std::string dir = backup_;
    backup_.clear();
    if (!ok) {
        fs::remove_all(home / kBackupDir / name, ec);
        return {};
    }
    sync_directory(home / kBackupDir);
    return dir;
}

void AreaJournal::commit() {
    if (depth_ == 0) return;
    if (--depth_ > 0) return;
    // Everything the operation wrote is on disk before the record goes.
    dev_.paths.defer_sync = false;
    sync_file_system(dev_.paths.home());
    std::error_code ec;
    fs::remove(record_path(), ec);
    sync_directory(record_path().parent_path());
    remember(backup_);
    backup_.clear();
    areas_.clear();
    prune();
}

bool AreaJournal::put_back(const BackupInfo& b, bool everything) {
    const fs::path home = dev_.paths.home();
    const fs::path root = dev_.paths.map(b.dir);
    if (root.empty()) return false;
    std::vector<int> scope = b.areas;
    if (scope.empty()) scope = {0};
    std::error_code ec;
    // The files of the scope go, the backup's come back (each whole): run
    // again after a crash, this gives the same result.
    for (int a : scope)
        for (const fs::path& p : scope_files(a)) {
            if (!everything && p.parent_path().filename() == "VOC" &&
                (iequal(p.filename().string(), "LT.INI") || iequal(p.filename().string(), "IR")))
                continue;
            fs::remove(p, ec);
        }
    std::string bytes;
    bool ok = true;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_regular_file(ec2) || it->path().filename() == kScopeFile) continue;
        const fs::path rel = fs::relative(it->path(), root, ec2);
        if (ec2 || rel.empty()) continue;
        const bool shared = rel.parent_path() == "VOC" &&
                            (iequal(rel.filename().string(), "LT.INI") || iequal(rel.filename().string(), "IR"));
        if (shared && !everything && !b.whole_device()) continue;
        fs::create_directories((home / rel).parent_path(), ec2);
        // A recording kept as a link goes back as a link: no room is needed,
        // so a roll-back after a full disk still brings every one back.
        if (is_recording(rel) && link_back(it->path(), home / rel)) continue;
        if (!read_file(it->path(), bytes) || write_file_atomic_errno(home / rel, bytes.data(), bytes.size(), false) != 0) {
            ok = false;
            dev_.paths.last_error = (home / rel).string() + ": could not be written";
        }
    }
    sync_file_system(home);
    if (dev_.icons) dev_.icons->pictures_changed();
    return ok;
}

bool AreaJournal::rollback() {
    if (depth_ == 0) return false;
    // Nothing put off by the operation is written after it is undone.
    dev_.paths.held.clear();
    BackupInfo b;
    const bool found = read_backup(dev_.paths.map(backup_), b);
    b.dir = backup_;
    const bool ok = found && put_back(b, true);
    if (ok) {
        std::error_code ec;
        fs::remove(record_path(), ec);
        sync_directory(record_path().parent_path());
        fs::remove_all(dev_.paths.map(backup_), ec);
        listed_complete_ = false;
    }
    depth_ = 0;
    dev_.paths.defer_sync = false;
    backup_.clear();
    areas_.clear();
    return ok;
}

std::string AreaJournal::recover() {
    listed_complete_ = false;  // folders may go below
    const fs::path home = dev_.paths.home();
    std::string done;
    if (SaveBatch::roll_forward(home)) done += std::string(dev_.txt(_INTSAVE2000)) + " ";
    std::error_code ec;
    const fs::path rec = record_path();
    if (fs::exists(rec, ec)) {
        std::string text;
        read_file(rec, text, 4096);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        BackupInfo b;
        const fs::path folder = text.empty() ? fs::path() : dev_.paths.map(text);
        if (!folder.empty() && read_backup(folder, b)) {
            b.dir = text;
            if (put_back(b, true)) {
                fs::remove(rec, ec);
                sync_directory(rec.parent_path());
                fs::remove_all(folder, ec);
                const std::string what = b.what_text(dev_);
                done += fill_text(dev_.txt(_UNDONE2001), {what.empty() ? b.name : what}) + " ";
            }
        } else {
            // The record names no complete backup: nothing had changed yet.
            fs::remove(rec, ec);
        }
    }
    // The record lets a start list only the directories changed since the last one.
    int removed = remove_stale_temporaries(home, home / "JOURNAL" / "SWEEP.LST");
    // Backups without their SCOPE.TXT were never finished.
    const fs::path backups = home / kBackupDir;
    std::vector<fs::path> half;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_directory(ec2) && !fs::exists(it->path() / kScopeFile, ec2)) half.push_back(it->path());
    }
    for (const fs::path& p : half) fs::remove_all(p, ec);
    removed += static_cast<int>(half.size());
    (void)removed;
    return done;
}

bool AreaJournal::read_backup(const fs::path& folder, BackupInfo& out) {
    std::string text;
    if (!read_file(folder / kScopeFile, text, 4096)) return false;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(pos, nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        pos = nl + 1;
    }
    bool ok = false;
    out.areas = parse_scope(lines.empty() ? std::string() : lines[0], ok);
    if (!ok && !(lines.size() && lines[0].rfind("all", 0) == 0)) return false;
    out.name = folder.filename().string();
    out.dir = std::string(kBackupDir) + "\\" + out.name;
    out.what = lines.size() > 1 ? lines[1] : std::string();
    out.time = lines.size() > 2 ? static_cast<std::time_t>(std::atoll(lines[2].c_str())) : 0;
    std::error_code ec;
    if (!out.time) {
        const auto ft = fs::last_write_time(folder / kScopeFile, ec);
        if (!ec)
            out.time = std::chrono::system_clock::to_time_t(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                    ft - fs::file_time_type::clock::now() + std::chrono::system_clock::now()));
    }
    out.bytes = 0;
    const std::string& size_line = lines.size() > 3 ? lines[3] : std::string();
    if (!size_line.empty() && size_line.find_first_not_of("0123456789") == std::string::npos) {
        out.bytes = std::strtoumax(size_line.c_str(), nullptr, 10) + text.size();
        return true;
    }
    // A backup of an older version: its files are counted.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2)) out.bytes += it->file_size(ec2);
    }
    return true;
}

std::vector<BackupInfo> AreaJournal::list_backups() const {
    std::vector<BackupInfo> out;
    std::error_code ec;
    const fs::path backups = dev_.paths.home() / kBackupDir;
    // A complete backup never changes: what was read of it once is kept
    // (for as long as its folder is there).
    std::map<std::string, BackupInfo> seen;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_directory(ec2)) continue;
        // The backup of the operation running is not offered.
        if (!backup_.empty() && dev_.paths.map(backup_) == it->path()) continue;
        const std::string name = it->path().filename().string();
        auto known = listed_.find(name);
        if (known != listed_.end()) {
            out.push_back(known->second);
            seen.insert(listed_.extract(known));
            continue;
        }
        BackupInfo b;
        if (read_backup(it->path(), b)) {
            out.push_back(b);
            seen.emplace(name, std::move(b));
        }
    }
    listed_ = std::move(seen);
    listed_total_ = 0;
    for (const auto& [name, b] : listed_) listed_total_ += b.bytes;
    // The backup running is on disk too (and counts toward the room they take).
    listed_complete_ = backup_.empty();
    std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
        return a.time != b.time ? a.time > b.time : a.name > b.name;
    });
    return out;
}

int AreaJournal::prune() {
    const uintmax_t limit_now = limit_bytes ? *limit_bytes : dev_.host.backup_limit_bytes();
    // Known to be within the limit: nothing to look at.
    if (listed_complete_ && listed_total_ <= limit_now) return 0;
    std::vector<BackupInfo> all = list_backups();
    uintmax_t total = 0;
    for (const BackupInfo& b : all) total += b.bytes;
    const uintmax_t limit = limit_bytes ? *limit_bytes : dev_.host.backup_limit_bytes();
    int removed = 0;
    std::error_code ec;
    for (size_t i = all.size(); i > static_cast<size_t>(kKeepAlways) && total > limit; --i) {
        const BackupInfo& b = all[i - 1];
        fs::remove_all(dev_.paths.map(b.dir), ec);
        if (listed_.erase(b.name)) listed_total_ -= std::min(listed_total_, b.bytes);
        total -= std::min(total, b.bytes);
        ++removed;
    }
    return removed;
}

}  // namespace lt
