// All-or-nothing changes of user areas, and the backups they leave.
//
// An operation that rewrites a user area (a transfer load, a stock-vocabulary
// load, a restore) first copies the files it may change into a new backup
// folder BACKUP\<KIND>-<date>-<time>\; the folder is complete once its
// SCOPE.TXT is written. Then the record JOURNAL\UNDO.TXT names the folder, and
// only then does the operation touch the live files. When it has saved
// everything, removing the record commits it. A start that finds the record
// (the process died in between) puts the backup back: every area is exactly as
// before the operation, or, once committed, exactly as after it.
//
// The backup keeps recordings and vocabulary files as further links to the
// files themselves, not as copies: the program never changes such a file in
// place, it renames a new one over it, so the old one stays as it was.
//
// A single save (several files of one area) is made whole by SaveBatch
// (core/paths.h); recover() completes such a save before it rolls back.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lt {

class Device;

struct BackupInfo {
    std::string dir;         // device path "BACKUP\MTI-20260101-120000"
    std::string name;        // the folder's name
    std::vector<int> areas;  // the user areas it holds; empty: the whole device
    std::string what;        // what replaced it, as stored (see what_key)
    std::time_t time = 0;    // when it was made
    uintmax_t bytes = 0;
    bool whole_device() const { return areas.empty(); }
    // In the device's language: "the whole device", "user area 2", "user areas 1, 3"
    std::string scope(const Device& dev) const;
    // "2026-12-13 05:30:00  user area 2  12 KB  (Load of x.mti into user area 2)"
    std::string describe(const Device& dev) const;
    // What replaced it in the device's language (empty: nothing said).
    std::string what_text(const Device& dev) const;

    // What replaced a backup is stored as a stable key and shown in the
    // language of the moment: "@mti\tSOURCE\tAREA" (a transfer load; SOURCE
    // empty: a transfer, AREA 0: the whole device), "@set\tNAME\tAREA" (a
    // stock vocabulary; NAME empty: an empty one, AREA empty: no area named),
    // "@every" (every stock vocabulary), "@restore\tNAME" (replaced by a
    // restore), "@backup". Older backups stored English text, shown as it is.
    static std::string what_key(const std::string& kind, std::initializer_list<std::string> args = {});
};

class AreaJournal {
public:
    static constexpr const char* kBackupDir = "BACKUP";
    static constexpr const char* kScopeFile = "SCOPE.TXT";
    static constexpr int kKeepAlways = 3;  // the newest backups never pruned

    explicit AreaJournal(Device& dev);

    // Starts an operation that changes user area `area` (0: the whole device),
    // or, inside one, widens it to that area. `kind` names the backup folder
    // (MTI, MAP, RESTORE); `what` is shown with it. False (and nothing was
    // changed) when the backup could not be made.
    bool begin(int area, const std::string& kind, const std::string& what);
    bool active() const { return depth_ > 0; }
    // Device path of the running operation's backup (empty: nothing to back up).
    const std::string& backup_dir() const { return backup_; }
    // Ends one level of begin; the outermost commits (the caller has saved
    // everything) and prunes the backups.
    void commit();
    // Puts the running operation's backup back (after a write failure) and
    // ends it; the caller then reloads the current area.
    bool rollback();

    // At start, with the directory lock held: completes an interrupted save,
    // rolls back an interrupted operation, removes temporaries and half-made
    // backups. Returns what it did (empty: nothing to do).
    std::string recover();

    // A backup without a record (backup_vocabulary); its device path or empty.
    std::string make_backup(int area, const std::string& kind, const std::string& what);
    // Complete backups, newest first.
    std::vector<BackupInfo> list_backups() const;
    static bool read_backup(const std::filesystem::path& folder, BackupInfo& out);
    // Removes the oldest backups while all of them together exceed the
    // size the user set (Host::backup_limit_bytes, or limit_bytes when set),
    // never one of the newest three.
    int prune();
    std::optional<uintmax_t> limit_bytes;

    // The live files of area `area` (0: every area, the shared files, the
    // scenes and imported icons).
    std::vector<std::filesystem::path> scope_files(int area) const;
    // Replaces the files of the backup's scope by the backup's. With
    // `everything` (a crash roll-back) the globals and IR files in it come
    // back too; a restore the user asked for keeps them.
    bool put_back(const BackupInfo& b, bool everything);

private:
    std::filesystem::path record_path() const;
    bool write_record() const;
    bool add_to_backup(int area);
    bool write_scope() const;
    std::string make_folder(int area, const std::string& kind, const std::string& what);
    // A backup made or completed: joins the known list.
    void remember(const std::string& dir) const;

    Device& dev_;
    int depth_ = 0;
    std::string backup_;        // device path
    std::vector<int> areas_;    // scope of the running operation; {0}: all
    std::string what_;
    std::time_t started_ = 0;
    std::vector<std::filesystem::path> copied_;  // relative paths already in the backup
    // Complete backups read before, by folder name, and their bytes; complete
    // once every folder has been listed (then kept up to date as backups come
    // and go, so a prune within the limit lists nothing).
    mutable std::map<std::string, BackupInfo> listed_;
    mutable uintmax_t listed_total_ = 0;
    mutable bool listed_complete_ = false;
    std::string last_base_;  // the last backup folder's name without its number
    int last_suffix_ = 1;
};

}  // namespace lt
