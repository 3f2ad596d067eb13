// Memory transfer operations: loading the toolbox page, opening a transfer
// file into the device (the whole device, one user area, or pages and
// activities), saving the vocabulary or a selection, and applying the packets
// of the transfer format (mti_format.h) to the device.
//
// Loads never leave the user without a way back: before a full load or a load
// into one user area erases anything, the files it replaces are copied into a
// backup folder under "BACKUP\" (restore_backup puts them back), and a load
// that stops midway says what it had applied.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/text_ids.h"
#include "mti/browser.h"
#include "mti/mti_format.h"

namespace lt {

class Device;

enum class MtiLoadMode {
    Full,     // replaces the whole device
    Area,     // a single-area transfer into one user area
    Pages,    // pages and activities imported under new numbers
    Toolbox,  // the toolbox page (every record lands in page 3)
};

// Device texts of the transfer.
constexpr int TXT_MTI_PROGRESS = _MTIPRG148;   // "Memory Transfer in Progress."
constexpr int TXT_MTI_NO_MEMORY = _MTINOMEM157;  // "Not enough memory to finish the transfer"
constexpr int TXT_MTI_FOREIGN = _MTINCOMP158;    // "This file is not a Compatible MTI file."
constexpr int TXT_MTI_DONE = _MTIDONE160;       // "Memory Transfer Complete."
constexpr int TXT_MTI_ERROR = _MTIERR161;      // "An error occurred during the transfer! ..."
constexpr int TXT_MTI_OLDER = _MTIOLD162;      // "This vocabulary will successfully load into ..."
constexpr int TXT_MTI_NEWER = _MTINEW166;      // "The file you are loading was created with a newer version ..."
constexpr int TXT_MTI_WHOLE = _MTIALL167;      // "This MTI file contains vocabulary from an entire device ..."
constexpr int TXT_MTI_INVALID = _MTIINV169;    // "Not a valid MTI file!"
constexpr int TXT_MTI_FILES = _MTIFILES170;      // "Memory Transfer Files"
constexpr int TXT_ALL_FILES = _ALLFILES171;      // "All Files"
constexpr int TXT_FILE_ERROR = _FILEERR172;     // "Cannot open the file %s."
constexpr int TXT_MTI_NOT_PAGES = _MTINOPG174;  // "The file being loaded is not a page file!"
constexpr int TXT_MTI_MENU = _MTIMNU149;       // "MEMORY TRANSFER MENU" and its items 150..155

constexpr int MTI_CHECK_BYTES = 1024;  // bytes of a file checked before loading

// The outcome of a load or a save.
struct MtiResult {
    int code = 0;          // END_OF_TX for a finished load, MTI_OK for a save, or a negative error
    int text_number = 0;   // the device text shown
    std::string text;      // what the user is told (the device text, then any details)
    int packets = 0;       // packets applied or written
    int skipped = 0;       // damaged or refused packets left out
    std::string backup;    // device path of the copy of the replaced vocabulary, or empty
    std::vector<std::string> notes;  // texts shown on the way (an older format's notice, what was left out)
    bool cancelled = false;  // the user cancelled the file dialog
    bool ok() const { return code == END_OF_TX || code == MTI_OK; }
};

// What a save writes.
struct MtiSaveRequest {
    bool whole_device = true;     // the vocabulary of every user area
    int area = 0;                 // else the vocabulary of this user area (1..6)
    std::vector<int> pages;       // else these pages and activities
    std::vector<int> activities;
};

class Transfer {
public:
    explicit Transfer(Device& dev);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // ---- state ----------------------------------------------------------------
    bool doing_mti = false;  // a transfer is in progress
    MtiLoadMode mode = MtiLoadMode::Full;
    bool single_area = false;  // the transfer holds area 1 only and goes into the chosen area

    // ---- operations -----------------------------------------------------------
    // Refills the Tools area from "Voc\Default\Toolbox.mti" (or "Simple.mti"
    // with SimpleMode): every record lands in page 3, whatever page it names.
    void LoadToolbox();
    // The toolbox at the end of the device start-up (added to seams.start_device):
    // LoadToolbox when the program directory holds the toolbox file.
    void load_toolbox_at_start();
    // Lets the user pick a transfer file and loads it: the whole device
    // (areaOrZero 0) or into user area areaOrZero; `pages` loads pages and
    // activities into the current area.
    MtiResult MtiOpen(int areaOrZero, bool pages = false);
    // The same for a file already chosen (the device's file browser).
    MtiResult MtiOpenPath(const std::filesystem::path& file, int areaOrZero, bool pages = false);
    // Lets the user name a transfer file and writes the vocabulary of every
    // user area (all) or of user area `area` into it.
    MtiResult MtiSave(int area, bool all);
    // The same for chosen pages and activities (one page, one activity, or
    // several: the header names the kind).
    MtiResult MtiSavePagesActivities(const std::vector<int>& pages, const std::vector<int>& activities);

    // Without dialogs (command line, tests): load a file or any transport,
    // save a file or into any transport. `area` is the user area of an Area
    // load (0 there: the current area).
    MtiResult load_file(const std::filesystem::path& file, MtiLoadMode mode, int area = 0);
    MtiResult load(MtiTransport& t, MtiLoadMode mode, int area = 0);
    MtiResult save_file(const std::filesystem::path& file, const MtiSaveRequest& what);
    MtiResult save(MtiTransport& t, const MtiSaveRequest& what);

    // ---- writing (a header has been sent) ---------------------------------------
    // The vocabulary of every user area (area 0) or of one: each area's name,
    // settings and keys files, Spell, Semacode, Page and Activity records and
    // recorded messages; then, for all areas, the IR records, the imported
    // icons and the scene files. Returns MTI_OK or a negative error.
    int MtiWriteVocabulary(MtiWriter& w, int area);
    int MtiWritePages(MtiWriter& w, const std::vector<int>& pages);
    int MtiWriteActivities(MtiWriter& w, const std::vector<int>& activities);
    // One page (under its place `index` in the transfer, 0..255) or one
    // activity with its records, recorded messages and pictures.
    int MtiWritePage(MtiWriter& w, int page, int index = 0);
    int MtiWriteActivity(MtiWriter& w, int activity);

    // ---- reading ---------------------------------------------------------------
    // Reads the next packet of the load in progress (MtiReader::MtiReadPacket).
    int MtiReadPacket();
    // Acts on the packet just read: MTI_OK, MTI_NO_ROOM (a record did not fit),
    // or a negative error that ends the load. Packets whose content is refused
    // (a name that would leave its folder, a key too long ...) are left out and
    // counted in skipped().
    int MtiApplyPacket();
    int skipped() const { return skipped_; }

    // ---- backups -----------------------------------------------------------------
    // Copies the files a load would replace (area 0: every user area, the
    // imported icons and the scenes; else that user area) into a new folder
    // "BACKUP\MTI-<date>-<time>\"; returns its device path, empty on failure.
    std::string backup_vocabulary(int area);
    // Puts a backup back in place of the files of its scope and reloads the
    // current user area. False when the folder holds no backup.
    // `replaced` receives the device path of the backup of what it replaced.
    bool restore_backup(const std::string& device_dir, std::string* replaced = nullptr);
    // The PC command "Restore a Backup...": the complete backups with their
    // time and scope in a list; the one chosen is put back after a question.
    void restore_backup_menu();

    // ---- the on-device menus ---------------------------------------------------------
    // TRANSFER-MEMORY-MENU: the device menu of the six transfer operations
    // (texts 150 to 155); runs the one chosen.
    void transfer_menu();
    // "Save Pages/Activities": the pages and activities to save, ticked in two
    // device lists.
    bool choose_pages_activities(std::vector<int>& pages, std::vector<int>& activities);

    FileBrowser browser;

    // ---- seams to the subsystems that are not here yet ------------------------------
    struct Hooks {
        // Make another user area current (user areas): save what is dirty,
        // clear, load its files. Unset: switch_area_here does it.
        std::function<bool(int area)> switch_area;
        // A notice on the device screen; on = false removes it. Unset: the
        // screen's notice box.
        std::function<void(const char* text, bool on)> notice;
        // The result of an operation the user started (screen). Unset: the
        // host's message box.
        std::function<void(const std::string& text)> show_result;
    } hooks;

    // The device's own user-area switch used while no user-area module is
    // there: saves what is dirty, makes `area` current, clears the vocabulary
    // areas and loads the area's files (an area without files starts empty).
    bool switch_area_here(int area);

    // After a roll-back or a restore: the globals, the IR area and the current
    // user area again from the files.
    void reload_current_area();

private:
    struct OpenFile;
    struct LoadState;

    // loads
    MtiResult run_load(MtiTransport& t, MtiLoadMode mode, int area);
    MtiResult save_through_dialog(const MtiSaveRequest& what, int title);
    void finish_text(MtiResult& r, int code);
    int check_header();
    int apply_area();
    int enter_area(int area);
    int before_change();
    int apply_new_file();
    int apply_file_block();
    int apply_record(const uint8_t* key, int klen, const uint8_t* body, int blen, int force_number = -1);
    int apply_spell(const uint8_t* key, int klen, const uint8_t* body, int blen);
    int close_file();
    int load_contents(const std::string& bytes, int number, bool page, const std::string& page_name);
    int erase_for_load(int area);
    void convert_older_references();
    bool switch_area(int area);
    void skip(const char* why);
    // Starts the all-or-nothing change of `area` (0: the whole device) with its backup.
    int begin_change(int area);
    static int errno_code_of(const std::string& why);
    int pinned_before_ = 0;
    std::string source_name_;  // the file being loaded, for its backup

    // saves
    void read_imported_list();
    int write_area(MtiWriter& w, int area, bool single);
    int write_records(MtiWriter& w, int area, bool single);
    int write_record(MtiWriter& w, int area, const uint8_t* key, int klen, const MtiRecordFields& f, bool single);
    int write_file(MtiWriter& w, const std::vector<uint8_t>& head, const std::string& bytes);
    int write_icon(MtiWriter& w, const std::string& name, const std::string& description);
    int write_scene(MtiWriter& w, const std::string& file_name);
    int write_recordings(MtiWriter& w, int digit, const char* kinds, int number, int index);
    int write_contents(MtiWriter& w, int area, const std::vector<std::vector<uint8_t>>& keys, int index,
                       std::vector<uint8_t> head);

    void notice(const char* text, bool on);
    void show_result(const std::string& text);
    void failure_beeps();
    int current_area() const;

    Device& dev_;
    std::unique_ptr<MtiReader> reader_;
    std::unique_ptr<LoadState> st_;
    int skipped_ = 0;
    std::vector<uint8_t> body_;   // one record body (read or written)
    std::vector<uint8_t> packet_; // one record packet's payload (written)
    MtiRecordFields fields_;      // one record's fields (read)
    std::set<std::string> sent_icons_;  // imported icons already in this transfer
    std::set<std::string> sent_scenes_;
    std::map<std::string, std::string> imported_;  // imported icons and their descriptions
    std::vector<std::string> imported_order_;      // the same names in the list's order
    std::vector<std::string> save_notes_;
};

}  // namespace lt
