// Device paths ("VOC\SETTINGS.1", "Voc\Default\Toolbox.mti") resolved under the
// program directory: backslashes become '/', and each component is matched
// without regard to case against what exists on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lt {

class SaveBatch;

// The bytes of a file in pieces, written one after the other (nothing joins
// them in memory first).
using FilePieces = std::span<const std::span<const uint8_t>>;

// Files whose writing is put off. While `holding`, a write keeps the file's
// bytes here (in group `group`) instead of writing it; a later write of the
// same file drops what was held, so only the newest bytes are ever written.
// An erase that a load then refills holds its empty files this way: each
// refilled file is written once, and what the load leaves alone is written
// with the erase's bytes when its group is released.
class HeldFiles {
public:
    // `on_disk`: the file already holds these bytes (releasing it writes nothing).
    void hold(const std::filesystem::path& target, FilePieces pieces, bool on_disk = false);
    // The held bytes of a file, or null.
    const std::string* find(const std::filesystem::path& target) const;
    void drop(const std::filesystem::path& target);
    // Takes out the files of a group that are to be written.
    std::vector<std::pair<std::filesystem::path, std::string>> take(int group);
    // Puts every held file into group `group`.
    void regroup(int group);
    bool empty() const { return files_.empty(); }
    void clear() { files_.clear(); }

    bool holding = false;
    int group = 0;

private:
    struct File {
        std::string bytes;
        int group = 0;
        bool on_disk = false;
    };
    std::map<std::filesystem::path, File> files_;
};

class PathMapper {
public:
    explicit PathMapper(std::filesystem::path home) : home_(std::move(home)) {}

    const std::filesystem::path& home() const { return home_; }

    // The host path for a device path. Existing components are matched without
    // regard to case; missing ones keep the spelling given. Absolute host paths
    // (starting with '/') pass through unchanged. ".." components are refused
    // (the result is empty) so a name read from a file never leaves home.
    std::filesystem::path map(std::string_view device_path) const;

    // Like map, and creates the missing parent directories.
    std::filesystem::path map_for_write(std::string_view device_path) const;

    bool exists(std::string_view device_path) const;

    // Writes a user file: atomically (write_file_atomic), or, while a batch is
    // open, as a staged temporary that the batch's commit puts in place with
    // the others. Returns 0 or the errno of what failed; the failure is kept
    // in last_error. A read-only session writes nothing (EROFS).
    int write(const std::filesystem::path& host_path, const void* data, size_t size);
    int write(const std::filesystem::path& host_path, FilePieces pieces);

    // Files of one save that must change together (see SaveBatch); null: each
    // file is replaced on its own.
    SaveBatch* batch = nullptr;
    // The program directory cannot be written: nothing is saved this session.
    bool read_only = false;
    // The last write that failed: the file and the system's reason.
    std::string last_error;
    // Single files are not flushed one by one: an all-or-nothing change in
    // progress flushes the file system once before it commits.
    bool defer_sync = false;
    // Test seam: an errno to fail a write with (0: write normally).
    std::function<int(const std::filesystem::path&)> fail_write;
    // Writes put off (see HeldFiles).
    HeldFiles held;

private:
    std::filesystem::path home_;
};

// The files of one save staged as temporaries beside their targets; commit
// first records the list (JOURNAL/SAVE.LST), then renames each into place and
// removes the record, so a start after a crash completes the renames
// (roll_forward) and the set changes as one.
class SaveBatch {
public:
    explicit SaveBatch(std::filesystem::path home) : home_(std::move(home)) {}
    ~SaveBatch() { discard(); }
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;

    // 0 or the errno of the failure.
    int stage(const std::filesystem::path& target, FilePieces pieces);
    // 0, or the errno of the failure (nothing renamed, temporaries removed).
    int commit();
    void discard();
    bool empty() const { return staged_.empty(); }
    bool failed = false;  // a stage failed: commit only discards
    bool sync = true;     // false: flushed later, once (an all-or-nothing change in progress)

    // Completes a recorded commit that a crash interrupted. True when one was found.
    static bool roll_forward(const std::filesystem::path& home);
    static std::filesystem::path record_path(const std::filesystem::path& home);

private:
    std::filesystem::path home_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> staged_;  // temporary, target
};

// True when a file name taken from outside (a packet, a catalog line) is a plain
// name: not empty, no separator, no "." or "..", no drive or control chars.
bool is_plain_file_name(std::string_view name);

// Write a whole file atomically: to a new temporary beside it (a unique name,
// created exclusively and never through a symlink), flushed to disk, then
// renamed over it. A symlink is written through (its target is replaced) and
// an existing file keeps its permission bits.
bool write_file_atomic(const std::filesystem::path& path, const void* data, size_t size);
// The same, returning 0 or the errno of the step that failed.
// Without `sync` the data is not flushed (a later sync_file_system does it
// for many files at once).
int write_file_atomic_errno(const std::filesystem::path& path, const void* data, size_t size, bool sync = true);
int write_file_atomic_errno(const std::filesystem::path& path, FilePieces pieces, bool sync = true);
// Flushes every file of the file system that holds `dir`.
void sync_file_system(const std::filesystem::path& dir);
// Writes a new temporary beside `path` (or beside the file a symlink at `path`
// leads to) and returns 0 with its name and the final target, or an errno.
int write_temporary(const std::filesystem::path& path, const void* data, size_t size, std::filesystem::path& tmp,
                    std::filesystem::path& target, bool sync = true);
int write_temporary(const std::filesystem::path& path, FilePieces pieces, std::filesystem::path& tmp,
                    std::filesystem::path& target, bool sync = true);
// A temporary of write_file_atomic (its name ends in ".tmp~").
bool is_temporary_name(std::string_view file_name);
// Removes every temporary under `root` (left by a process that was killed);
// returns how many.
int remove_stale_temporaries(const std::filesystem::path& root);
// The same, listing only the directories that changed since the sweep that
// wrote `record` (each directory's inode and change time); the record is then
// rewritten. A missing or damaged record means a full walk.
int remove_stale_temporaries(const std::filesystem::path& root, const std::filesystem::path& record);
// Flushes a directory's entries (after a rename or a removal) to disk.
void sync_directory(const std::filesystem::path& dir);
// "No space left on device" and the like, for a message.
std::string error_text(int err);
bool read_file(const std::filesystem::path& path, std::string& out, size_t max_size = SIZE_MAX);

}  // namespace lt
