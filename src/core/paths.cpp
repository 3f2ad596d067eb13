/*
 * Maps device paths onto files under a home directory and writes files so that a reader sees
 * either the old or the new contents. Each write goes to a uniquely named '.tmp~' file beside the
 * target and is then renamed over it. PathMapper::write either holds the bytes in memory
 * (HeldFiles), stages them in a SaveBatch, or writes them at once. A SaveBatch commit writes a
 * rename record before renaming, and roll_forward replays that record. remove_stale_temporaries
 * deletes leftover temporaries and skips directories unchanged since the last sweep.
 */
#include "core/paths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <fstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lt {

namespace {

// Folds only ASCII A to Z; bytes from 128 up must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// A relative path is matched component by component under home_, each exactly first and then
// ignoring case. Once one component is missing, the rest are appended as spelt, so a file about to
// be created still gets a path. A '..' anywhere yields an empty path, which map_for_write, exists
// and write treat as failure.
fs::path PathMapper::map(std::string_view device_path) const {
    if (!device_path.empty() && device_path.front() == '/') return fs::path(std::string(device_path));
    // A path that exists as spelt is its own match: one look-up instead of
    // one per component.
    {
        std::string rel(device_path);
        bool plain = !rel.empty();
        // Runs to i == size so the last component is checked too, and turns each backslash into
        // '/': Pages\One.pg becomes Pages/One.pg. An empty, '.' or '..' component sends the path
        // to the slow walk.
        for (size_t i = 0, start = 0; plain && i <= rel.size(); ++i) {
            if (i < rel.size() && rel[i] != '\\' && rel[i] != '/') continue;
            const std::string_view comp(rel.data() + start, i - start);
            plain = !comp.empty() && comp != "." && comp != "..";
            if (i < rel.size()) rel[i] = '/';
            start = i + 1;
        }
        if (plain) {
            fs::path p = home_ / rel;
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0) return p;
        }
    }
    fs::path cur = home_;
    bool exists_so_far = true;
    size_t i = 0;
    while (i <= device_path.size()) {
        size_t j = device_path.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = device_path.size();
        std::string_view comp = device_path.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") return {};
        std::string name(comp);
        if (exists_so_far) {
            std::error_code ec;
            if (fs::exists(cur / name, ec)) {
                cur /= name;
                continue;
            }
            bool found = false;
            // The first entry matching ignoring case wins, in the directory's listing order. A
            // listing error ends the search as a miss.
            for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string& full = it->path().native();
                const size_t slash = full.rfind('/');
                const std::string_view n =
                    slash == std::string::npos ? std::string_view(full) : std::string_view(full).substr(slash + 1);
                if (iequals(n, name)) {
                    cur /= std::string(n);
                    found = true;
                    break;
                }
            }
            if (found) continue;
            exists_so_far = false;
        }
        cur /= name;
    }
    return cur;
}

fs::path PathMapper::map_for_write(std::string_view device_path) const {
    fs::path p = map(device_path);
    if (p.empty()) return p;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    return p;
}

bool PathMapper::exists(std::string_view device_path) const {
    fs::path p = map(device_path);
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        // Control characters, both separators and ':' are refused, so the name stays a single
        // component on device and host alike.
        if (c < 32 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

namespace {

// The file a path finally names: symlinks followed (relative links against
// their own directory), at most 40 deep.
fs::path final_target(const fs::path& path) {
    fs::path p = path;
    std::error_code ec;
    // At most 40 links are followed, so a loop ends; a link that cannot be read stops the walk
    // there. Example: a/x -> y resolves to a/y.
    for (int i = 0; i < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
        fs::path link = fs::read_symlink(p, ec);
        if (ec) break;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p;
}

std::string random_tag() {
    unsigned char bytes[6] = {};
    // A failed or short getrandom falls back to bytes of the steady-clock count; the tag is 12 hex
    // digits either way.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(bytes, &t, sizeof bytes);
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// Writes the pieces in order, as few calls as the system allows.
int write_all(int fd, FilePieces pieces) {
    constexpr size_t kMaxPieces = 8;
    iovec v[kMaxPieces];
    size_t n = 0;
    for (const auto& p : pieces) {
        if (p.empty()) continue;
        if (n == kMaxPieces) return EINVAL;
        v[n++] = iovec{const_cast<uint8_t*>(p.data()), p.size()};
    }
    size_t first = 0;
    while (first < n) {
        const ssize_t k = ::writev(fd, v + first, static_cast<int>(n - first));
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Skips the pieces writev finished and moves into a partly written one. Example: pieces of
        // 10 and 5 bytes with k = 12 leave the second piece at offset 2 with 3 bytes to go.
        size_t done = static_cast<size_t>(k);
        while (first < n && done >= v[first].iov_len) done -= v[first++].iov_len;
        if (first < n) {
            v[first].iov_base = static_cast<uint8_t*>(v[first].iov_base) + done;
            v[first].iov_len -= done;
        }
    }
    return 0;
}

}  // namespace

void sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string error_text(int err) { return std::strerror(err); }

bool is_temporary_name(std::string_view name) {
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".tmp~") == 0;
}

int write_temporary(const fs::path& path, const void* data, size_t size, fs::path& tmp, fs::path& target, bool sync) {
    const std::span<const uint8_t> one(static_cast<const uint8_t*>(data), size);
    return write_temporary(path, FilePieces(&one, 1), tmp, target, sync);
}

int write_temporary(const fs::path& path, FilePieces pieces, fs::path& tmp, fs::path& target, bool sync) {
    // Symlinks are resolved first, so the rename replaces the file the link points at, leaving the
    // link in place.
    target = final_target(path);
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        tmp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                      random_tag() + ".tmp~");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int err = 0;
    // An existing target's permission bits are copied, so replacing a file keeps its mode; a new
    // file gets 0666 less the umask.
    if (existed && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
    if (!err) err = write_all(fd, pieces);
    if (!err && sync && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    // On any failure the temporary is removed and tmp cleared; on success the caller owns tmp and
    // must rename or remove it.
    if (err) {
        ::unlink(tmp.c_str());
        tmp.clear();
    }
    return err;
}

int write_file_atomic_errno(const fs::path& path, const void* data, size_t size, bool sync) {
    const std::span<const uint8_t> one(static_cast<const uint8_t*>(data), size);
    return write_file_atomic_errno(path, FilePieces(&one, 1), sync);
}

int write_file_atomic_errno(const fs::path& path, FilePieces pieces, bool sync) {
    fs::path tmp, target;
    int err = write_temporary(path, pieces, tmp, target, sync);
    if (err) return err;
    // rename replaces the target in one step; if it fails, the temporary is removed and the target
    // keeps its old contents.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return err;
    }
    if (sync) sync_directory(target.parent_path());
    return 0;
}

void sync_file_system(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

bool write_file_atomic(const fs::path& path, const void* data, size_t size) {
    return write_file_atomic_errno(path, data, size) == 0;
}

int remove_stale_temporaries(const fs::path& root) { return remove_stale_temporaries(root, fs::path()); }

namespace {

constexpr char kSweepHeader[] = "LT-SWEEP 1";

// One directory as the last sweep left it: its inode and change time (inode
// 0: not known to be clean, listed again).
struct SweptDir {
    uint64_t ino = 0;
    int64_t sec = 0;
    int64_t nsec = 0;
    bool operator==(const SweptDir&) const = default;
};

// Parses the sweep record; a damaged one yields nothing (a full walk).
std::map<std::string, SweptDir> read_sweep_record(const fs::path& record) {
    std::map<std::string, SweptDir> dirs;
    std::string text;
    if (record.empty() || !read_file(record, text, size_t(4) << 20)) return dirs;
    // The record is the header line, then one line per directory: inode, change seconds,
    // nanoseconds, a space and the path relative to the root.
    size_t pos = text.find('\n');
    if (pos == std::string::npos || text.compare(0, pos, kSweepHeader) != 0) return dirs;
    ++pos;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return {};  // cut short
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        SweptDir d;
        unsigned long long ino = 0;
        long long sec = 0, nsec = 0;
        int used = 0;
        // %n gives the offset of the path after the three numbers and their spaces, and must leave
        // at least one character. Example: "7 40 3 a/b" gives used = 7 and the key "a/b".
        if (std::sscanf(line.c_str(), "%llu %lld %lld %n", &ino, &sec, &nsec, &used) != 3 || used <= 0 ||
            size_t(used) >= line.size())
            return {};
        d.ino = ino;
        d.sec = sec;
        d.nsec = nsec;
        dirs[line.substr(size_t(used))] = d;
    }
    return dirs;
}

std::string parent_of(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string(".") : rel.substr(0, slash);
}

}  // namespace

int remove_stale_temporaries(const fs::path& root, const fs::path& record) {
    if (root.empty()) return 0;
    const std::map<std::string, SweptDir> before = read_sweep_record(record);
    // Subdirectories from the last record are kept per parent, so a directory skipped as unchanged
    // still queues its known children without being listed.
    std::map<std::string, std::vector<std::string>> children;
    for (const auto& [rel, d] : before)
        if (rel != ".") children[parent_of(rel)].push_back(rel);
    // A directory is recorded clean only when its last change is old enough
    // that a later change cannot share its change time (coarse file-system
    // clocks); a younger one is listed again next time.
    const int64_t settled = static_cast<int64_t>(std::time(nullptr)) - 1;
    std::map<std::string, SweptDir> after;
    int removed = 0;
    std::vector<std::string> todo{"."};
    while (!todo.empty()) {
        const std::string rel = std::move(todo.back());
        todo.pop_back();
        const fs::path dir = rel == "." ? root : root / rel;
        struct stat st {};
        // lstat keeps a symlinked directory from being followed; a path that vanished or stopped
        // being a directory is dropped from the new record.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        auto known = before.find(rel);
        if (known != before.end() && known->second.ino != 0 && known->second.ino == uint64_t(st.st_ino) &&
            known->second.sec == st.st_ctim.tv_sec && known->second.nsec == st.st_ctim.tv_nsec) {
            // Nothing was added, removed or renamed in it since it was found clean.
            after[rel] = known->second;
            if (auto c = children.find(rel); c != children.end())
                for (const std::string& sub : c->second) todo.push_back(sub);
            continue;
        }
        std::error_code ec;
        std::vector<fs::path> found;
        bool listed = true;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) listed = false;
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            const std::string name = it->path().filename().string();
            // Temporaries are removed only when they are not directories. Directories are queued
            // unless they are symlinks, since is_directory follows links.
            if (is_temporary_name(name) && !it->is_directory(ec2)) {
                found.push_back(it->path());
            } else if (it->is_directory(ec2) && !it->is_symlink(ec2)) {
                todo.push_back(rel == "." ? name : rel + "/" + name);
            }
        }
        if (ec) listed = false;
        for (const fs::path& p : found)
            if (fs::remove(p, ec)) ++removed;
        SweptDir d;
        // Removing files changes the directory's change time, so it is read again; otherwise the
        // stored time would never match and the directory would be listed every sweep.
        if (listed && !found.empty()) ::lstat(dir.c_str(), &st);
        if (listed && st.st_ctim.tv_sec < settled) d = SweptDir{uint64_t(st.st_ino), st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        // Names that would break the record's lines are listed every time.
        if (rel.find_first_of("\r\n") == std::string::npos) after[rel] = d;
    }
    if (!record.empty() && after != before) {
        std::string text = std::string(kSweepHeader) + "\n";
        char head[80];
        for (const auto& [rel, d] : after) {
            std::snprintf(head, sizeof head, "%llu %lld %lld ", static_cast<unsigned long long>(d.ino),
                          static_cast<long long>(d.sec), static_cast<long long>(d.nsec));
            text += head + rel + "\n";
        }
        std::error_code ec;
        fs::create_directories(record.parent_path(), ec);
        // Only a hint: a lost or damaged record means one full walk.
        write_file_atomic_errno(record, text.data(), text.size(), /*sync=*/false);
    }
    return removed;
}

int PathMapper::write(const fs::path& host_path, const void* data, size_t size) {
    const std::span<const uint8_t> one(static_cast<const uint8_t*>(data), size);
    return write(host_path, FilePieces(&one, 1));
}

// Checks run in order: empty path (ENOENT), read_only (EROFS), then the fail_write hook. Without
// an error, holding keeps the bytes in memory and reports success. Otherwise they are staged in
// batch or written at once, synced unless defer_sync. An error goes to last_error, marks the batch
// failed and is left in errno.
int PathMapper::write(const fs::path& host_path, FilePieces pieces) {
    int err = 0;
    if (host_path.empty()) err = ENOENT;
    else if (read_only) err = EROFS;
    else if (fail_write) err = fail_write(host_path);
    if (!err && held.holding) {
        held.hold(host_path, pieces);
        return 0;
    }
    if (!err) err = batch ? batch->stage(host_path, pieces) : write_file_atomic_errno(host_path, pieces, !defer_sync);
    // What this write replaces is never written.
    if (!err && !held.empty()) held.drop(host_path);
    if (err) {
        last_error = host_path.string() + ": " + error_text(err);
        if (batch) batch->failed = true;
        errno = err;
    }
    return err;
}

// ---- held files ------------------------------------------------------------------

void HeldFiles::hold(const fs::path& target, FilePieces pieces, bool on_disk) {
    // A later hold of the same target replaces its bytes; the pieces are joined and tagged with
    // the current group. on_disk marks bytes already on disk, which take never hands back.
    File& f = files_[target];
    f.bytes.clear();
    for (const auto& p : pieces) f.bytes.append(reinterpret_cast<const char*>(p.data()), p.size());
    f.group = group;
    f.on_disk = on_disk;
}

const std::string* HeldFiles::find(const fs::path& target) const {
    auto it = files_.find(target);
    return it == files_.end() ? nullptr : &it->second.bytes;
}

void HeldFiles::drop(const fs::path& target) { files_.erase(target); }

std::vector<std::pair<fs::path, std::string>> HeldFiles::take(int g) {
    std::vector<std::pair<fs::path, std::string>> out;
    for (auto it = files_.begin(); it != files_.end();) {
        if (it->second.group != g) {
            ++it;
            continue;
        }
        if (!it->second.on_disk) out.emplace_back(it->first, std::move(it->second.bytes));
        it = files_.erase(it);
    }
    return out;
}

void HeldFiles::regroup(int g) {
    for (auto& [target, f] : files_) f.group = g;
}

// ---- save batches ----------------------------------------------------------------

fs::path SaveBatch::record_path(const fs::path& home) { return home / "JOURNAL" / "SAVE.LST"; }

// The temporary is written beside the final target now; only commit renames it, so until then the
// target keeps its old contents.
int SaveBatch::stage(const fs::path& target, FilePieces pieces) {
    fs::path tmp, final_path;
    const int err = write_temporary(target, pieces, tmp, final_path, sync);
    if (err) return err;
    // A second write of the same file in one batch replaces the first.
    for (auto& [t, f] : staged_) {
        // Compared by resolved target, so two paths reaching one file through a symlink count as
        // one. The older temporary is removed, and the entry keeps its place in the order.
        if (f == final_path) {
            std::error_code ec;
            fs::remove(t, ec);
            t = tmp;
            return 0;
        }
    }
    staged_.emplace_back(tmp, final_path);
    return 0;
}

void SaveBatch::discard() {
    std::error_code ec;
    for (auto& [t, f] : staged_) fs::remove(t, ec);
    staged_.clear();
}

int SaveBatch::commit() {
    // A batch with any failed write discards every staged file and reports EIO, so none of it
    // replaces anything.
    if (failed) {
        discard();
        return EIO;
    }
    if (staged_.empty()) return 0;
    // A single file needs no record: its one rename is already atomic.
    if (staged_.size() > 1) {
        // The record lists every rename; it is in place before the first one.
        std::string list;
        for (auto& [t, f] : staged_) list += t.string() + "\t" + f.string() + "\n";
        list += "END\n";
        std::error_code ec;
        fs::create_directories(record_path(home_).parent_path(), ec);
        if (!sync) sync_file_system(home_);  // the staged files are on disk before the record
        const int err = write_file_atomic_errno(record_path(home_), list.data(), list.size());
        if (err) {
            discard();
            return err;
        }
    }
    int err = 0;
    for (auto& [t, f] : staged_) {
        // Every rename is tried and the first error is kept. On error the record stays, so
        // roll_forward can finish the renames whose temporaries remain.
        if (::rename(t.c_str(), f.c_str()) != 0 && !err) err = errno;
        if (sync) sync_directory(f.parent_path());
    }
    staged_.clear();
    if (err) return err;
    std::error_code ec;
    fs::remove(record_path(home_), ec);
    sync_directory(record_path(home_).parent_path());
    return 0;
}

bool SaveBatch::roll_forward(const fs::path& home) {
    std::string list;
    const fs::path rec = record_path(home);
    std::error_code ec;
    if (!fs::exists(rec, ec)) return false;
    // Renames are replayed only when the record ends with END. Each temporary still present is
    // renamed; one already renamed is gone and skipped, and the END line has no tab. The record is
    // removed either way.
    if (read_file(rec, list, 16 << 20) && list.size() >= 4 && list.compare(list.size() - 4, 4, "END\n") == 0) {
        size_t pos = 0;
        while (pos < list.size()) {
            size_t nl = list.find('\n', pos);
            if (nl == std::string::npos) break;
            const std::string line = list.substr(pos, nl - pos);
            pos = nl + 1;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const fs::path t = line.substr(0, tab), f = line.substr(tab + 1);
            if (fs::exists(t, ec) && ::rename(t.c_str(), f.c_str()) == 0) sync_directory(f.parent_path());
        }
    }
    fs::remove(rec, ec);
    sync_directory(rec.parent_path());
    return true;
}

bool read_file(const fs::path& path, std::string& out, size_t max_size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::error_code ec;
    auto sz = fs::file_size(path, ec);
    // A file larger than max_size, or whose size cannot be read, fails before anything is read,
    // and out is left as it was.
    if (ec || sz > max_size) return false;
    out.resize(static_cast<size_t>(sz));
    if (sz) in.read(out.data(), static_cast<std::streamsize>(sz));
    return static_cast<bool>(in) || in.eof();
}

}  // namespace lt
