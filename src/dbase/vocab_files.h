// The vocabulary files of the user areas under VOC\: one raw dump per database
// area, the keys file, the area name, the settings file and the word-search
// index; loading and saving a whole user area; the autosave; erasing; and the
// installing of a stock set's recorded speech (loose files, or catalog.txt with
// the packed WAVS.MAP) into RSP\<digit>\.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/area_journal.h"
#include "dbase/keys.h"

namespace lt {

class Device;

// Steps of loading, saving and erasing that belong to parts built elsewhere.
// Each is installed by its owner; an empty one means that part is not there
// (and so has nothing to load, save or reset). Speech is stopped and a running
// transfer is recognised through the device's seams (stop_speech,
// transfer_running).
struct VocabSeams {
    // Rebuild the list of activities after a load or an erase.
    std::function<void()> rebuild_activity_list;
    // Refill the Tools area from the toolbox transfer file.
    std::function<void()> reload_toolbox;
    // Reset the pages of the current area (page state and cache).
    std::function<void()> reset_pages;
    // Reset the icon library's user part.
    std::function<void()> reset_icon_library;
    // Show device text `text` as a notice while a save runs; end it.
    std::function<void(const char* text)> show_notice;
    std::function<void()> end_notice;
    // Show the progress window's percentage.
    std::function<void(int percent)> show_progress;
};

class VocabFiles {
public:
    static constexpr size_t kMaxSetName = 18;   // strlen(subdir) < sizeof(db_subdir) - 1
    static constexpr size_t kMaxPath = 48;      // strlen(fname) < sizeof(fname) - 1
    static constexpr int AREA_NAME_LEN = 25;
    static constexpr int NUM_USER_AREAS = 6;
    static constexpr int kAutosaveUnits = 60000;  // 10 minutes of 10 ms
    static constexpr size_t kPiece = 8192;        // area files move in pieces of this size
    // A keys file is a few tens of kilobytes; anything past 1 MiB is not read.
    static constexpr size_t kMaxKeysFile = 1u << 20;
    // Largest catalog.txt, and largest single recording copied, that is read.
    static constexpr size_t kMaxCatalog = 0x2400000;

    explicit VocabFiles(Device& dev);
    ~VocabFiles();

    // ---- names and paths ----
    // "VOC\" + (selected set + "\") + base; empty after the internal-error
    // report when the path would be longer than 48 characters.
    std::string DbFilePath(std::string_view base) const;
    // The path of a per-area file: the X after the dot replaced by the digit.
    std::string area_file(std::string_view base, int digit) const;
    static std::string with_digit(std::string path, int digit);
    // Selects VOC\<set>\ for the following opens; empty clears it. False (after
    // the internal-error report for a long name) when refused.
    bool DbSelectSet(std::string_view set_name);
    const std::string& selected_set() const { return db_subdir_; }

    // ---- area files (database areas 1, 2, 3, 5, 6) ----
    // Loads one area file into the empty area. A missing file leaves the area
    // empty. A damaged file, or one too large for the room left, is not let
    // into the image: the user is told, the file is renamed aside, and the area
    // stays empty. Returns 1 loaded, 0 missing or empty, negative refused.
    int DbLoadArea(int area, int digit);
    // Writes one area file for the current user area: 0xFF, then the area's
    // bytes without its terminator, through a temporary name.
    bool DbSaveArea(int area);
    // Base name of an area's file ("SEMACODE.X", ... , "IR"); null for others.
    static const char* area_base(int area);

    // ---- a whole user area ----
    // 1 loaded, 0 when the area (digit 1 for a set, else the current area) has
    // no settings file.
    int DbLoadUserArea(std::string_view set_name, bool with_ir);
    // Saves the dirty files (every file with `all`), then always the settings
    // and the globals. A database that fails its integrity check blocks every
    // area file. False when something could not be written.
    bool DbSaveAll(bool all, bool show_notice);
    void DbMarkAllDirty();
    void DbLoadDefaultIr();
    void DbEraseVocabulary(bool all_areas);
    // Takes up the current area as an erase left it, from the erase's files
    // still held (see HeldFiles) instead of reading them back: the state is
    // what DbLoadUserArea would load from them. False when the area's files
    // are not all held (those held are then written, for a load from disk).
    bool DbEnterErasedArea();
    // Whether a transfer's erase of every area holds its files (false: they
    // are written at once and read back as each area is entered).
    bool hold_erased_files = true;

    // ---- autosave ----
    // Starts (restarts) the 10-minute software timer that marks a save as due.
    void DbStartAutosave();
    // The timer's expiry (tick thread): only sets a flag.
    void autosave_expired() { save_due_.store(true); }
    bool autosave_due() const { return save_due_.load(); }
    // At a safe point: when due, clear the flag, save what is dirty and restart.
    void DbSaveIfDue();

    // ---- area names ----
    // Reads AREA.<digit> (at most 25 bytes) into out (26 bytes). 1, or 0 when
    // the file is missing (out then empty).
    int DbLoadAreaName(int digit, char* out);
    bool DbSaveAreaName(int digit, const char* name);
    // The language's default name "Area %d" for a digit.
    std::string default_area_name(int digit) const;
    // The current area's name (up to 25 characters); saved when the database's
    // area-name dirty flag is set.
    char area_name[AREA_NAME_LEN + 1] = {};

    // ---- keys ----
    // The key layout of the current area; saved when the database's keys dirty
    // flag is set.
    KeyLayout keys;
    bool DbLoadKeys(int digit);
    // The same from the keys file's text in memory (as far as a load reads it).
    bool DbLoadKeys(int digit, std::string text);
    bool DbSaveKeys();

    // ---- recorded speech of a stock set ----
    // Installs VOC\<set>\RSP\ into RSP\<digit>\: the catalog when there is one,
    // else a copy of every file. Returns the number of files installed.
    int install_set_speech(std::string_view set_name, int digit);
    // Unpacks catalog.txt + WAVS.MAP from a set's RSP directory (device path,
    // ending in "\") into RSP\<digit>\. Refused lines are reported in one
    // message. Returns the number of files written.
    int unpack_catalog(const std::string& set_rsp_dir, int digit);
    // Deletes every recorded message of user area `digit`; returns the count.
    int delete_area_recordings(int digit);

    // Progress of a long load (maps): each installed file adds 10 units, each
    // cleared recording 1; percent = counter * 100 / total, at most 99.
    struct Progress {
        bool active = false;
        long total = 0;
        long counter = 0;
        int percent() const;
    } progress;
    void progress_begin(long total);
    void progress_add(long units);
    void progress_end();
    // Units a set's speech install will add: 10 per catalog line, or per file.
    long install_units(std::string_view set_name) const;
    // Units clearing user area digit's recordings will add: 1 per file.
    long clear_units(int digit) const;

    VocabSeams seams;

    // All-or-nothing operations on user areas, and their backups.
    AreaJournal journal;

    // A user file that could not be written: the user is told which and why
    // (inside DbSaveAll one message names every file of that save).
    void write_failed(const std::string& device_path);
    // A damaged file that was read in part: a copy is kept under a free
    // ".bad" name beside it and the user is told.
    void keep_damaged_copy(const std::string& device_path, const std::filesystem::path& host_path,
                           const std::string& why);

private:
    bool collecting_failures_ = false;
    std::vector<std::string> failures_;
    // Reports a file that was refused: message box naming it, the file moved
    // aside under a free ".bad" name.
    void refuse_file(const std::string& device_path, const std::filesystem::path& host_path,
                     const std::string& why);
    bool write_whole(const std::string& device_path, const void* data, size_t size);
    int current_digit() const;
    void delete_tutor_index(int digit);
    // Rewrites references to a renamed page or activity in the keys' contents.
    int rename_in_keys(std::span<const int> function_codes, const char* old_name, const char* new_name);

    Device& dev_;
    std::string db_subdir_;
    std::atomic<bool> save_due_{false};
    int autosave_timer_ = -1;
    std::vector<uint8_t> copy_buf_;  // reused by the speech install
    // The settings and keys texts an erase held, as read once.
    struct {
        std::string text;
        CSettings status, stored[3];
    } erased_settings_;
    struct {
        std::string text;
        KeyLayout keys;
    } erased_keys_;
};

}  // namespace lt
