// Transfer operations: the toolbox, opening and saving transfer files, the load
// loop and its results, the user-area switch the transfer uses, backups, and
// the transfer menu.
#include "core/text_ids.h"
#include "mti/transfer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "menus/menu.h"
#include "core/check.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/texts.h"
#include "core/timers.h"
#include "dbase/area_journal.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "mti/transfer_state.h"
#include "screen/icon_library.h"
#include "screen/screen.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "speech/speech.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Device paths use backslashes and are turned into host paths by dev_.paths.map. Simple mode loads
// the second file instead of the first.
constexpr const char* kToolboxFile = "Voc\\Default\\Toolbox.mti";
constexpr const char* kSimpleToolboxFile = "Voc\\Default\\Simple.mti";
constexpr int TXT_MTI_REPLACE_ALL = _MTIREPQ156;  // "Loading a memory transfer file replaces all vocabulary ..."

// Replaces each "%s" with the one argument and copies everything else as it is. For example,
// "Can't open %s" with "a.mti" gives "Can't open a.mti".
std::string format1(const char* fmt, const std::string& arg) {
    std::string out;
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

// The seams and hooks capture `this`, so the device, its files and its functions call back into
// this object for the transfer state, backup restores, toolbox reloads and the transfer menu.
Transfer::Transfer(Device& dev) : browser(dev), dev_(dev) {
    body_.resize(MTI_MAX_BODY);
    dev_.seams.transfer_running = [this] { return doing_mti; };
    dev_.seams.restore_backup_menu = [this] { restore_backup_menu(); };
    if (dev_.files) dev_.files->seams.reload_toolbox = [this] { LoadToolbox(); };
    if (dev_.functions) dev_.functions->hooks.transfer_menu = [this] { transfer_menu(); };
    // The device start-up ends with the toolbox page.
    dev_.seams.start_device = [this, start = std::move(dev_.seams.start_device)] {
        if (start) start();
        load_toolbox_at_start();
    };
}

Transfer::~Transfer() = default;

// An area number outside 1..NUM_USER_AREAS is treated as area 1.
int Transfer::current_area() const {
    const int a = dev_.globals.Area;
    return a >= 1 && a <= VocabFiles::NUM_USER_AREAS ? a : 1;
}

// A hook takes precedence over the screen. Without either, only the notice that turns on is sent
// to the host, and turning it off does nothing.
void Transfer::notice(const char* text, bool on) {
    if (hooks.notice) hooks.notice(text, on);
    else if (dev_.screen) dev_.screen->show_notice(text, on);
    else if (on) dev_.host.on_output("notice", text);
}

void Transfer::show_result(const std::string& text) {
    if (hooks.show_result) hooks.show_result(text);
    else dev_.menus->notify(text);
}

// The 500 ms pause between the two beeps happens only when timers exist.
void Transfer::failure_beeps() {
    dev_.error_beep(true);
    if (dev_.timers) dev_.timers->delay_ms(500);
    dev_.error_beep(true);
}

// ---- the user-area switch ---------------------------------------------------------

bool Transfer::switch_area(int area) {
    // The hook lets the switch be done elsewhere; switch_area_here is the direct way.
    if (area == current_area()) return true;
    if (hooks.switch_area) return hooks.switch_area(area);
    return switch_area_here(area);
}

bool Transfer::switch_area_here(int area) {
    if (area < 1 || area > VocabFiles::NUM_USER_AREAS) return false;
    if (area == current_area()) return true;
    dev_.speech->stop_speech();
    VocabFiles& files = *dev_.files;
    // Saving has to come before Area.Set, so unsaved changes are written to the area being left
    // and not to the one being entered.
    files.DbSaveAll(false, false);
    dev_.globals.Area.Set(area);
    // Only the per-user database areas are cleared; the tools and IR areas stay loaded.
    for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) dev_.db->DbClearArea(a);
    dev_.tutor->ItInit();
    // An area the load erased starts from its empty state without reading back
    // the files the erase holds for it.
    if (!files.DbEnterErasedArea() && !files.DbLoadUserArea("", false)) {
        // An area without files starts empty and is written at the next save.
        // (The shared IR area is left as it is.)
        files.keys.reset();
        std::snprintf(files.area_name, sizeof files.area_name, "%s", files.default_area_name(area).c_str());
        files.DbMarkAllDirty();
    }
    if (dev_.activities) dev_.activities->clear_temporary(false);
    if (dev_.pages) dev_.pages->PageLoadNames();
    return true;
}

// ---- the toolbox ---------------------------------------------------------------------

void Transfer::LoadToolbox() {
    // Refused while a transfer is running, because the toolbox load uses the same transfer state.
    if (!LT_CHECK(dev_, !doing_mti)) return;
    const char* name = dev_.globals.SimpleMode ? kSimpleToolboxFile : kToolboxFile;
    MtiFileTransport t;
    const fs::path p = dev_.paths.map(name);
    if (p.empty() || !t.open(p, MtiFileTransport::Mode::Read)) {
        dev_.report_error("\"Can't find Toolbox\" && hMtiFile != INVALID_HANDLE_VALUE", __FILE__, __LINE__);
        return;
    }
    // The tools area is cleared first, so the toolbox file replaces it and does not add to it.
    dev_.db->DbClearArea(DB_AREA_TOOLS);
    run_load(t, MtiLoadMode::Toolbox, 0);
    if (dev_.pages) dev_.pages->PageLoadNames();
}

void Transfer::load_toolbox_at_start() {
    // A program directory without the product data (a bare test directory)
    // has no toolbox to load; everywhere else the file is there.
    const char* name = dev_.globals.SimpleMode ? kSimpleToolboxFile : kToolboxFile;
    if (dev_.paths.exists(name)) LoadToolbox();
}

// ---- loads ------------------------------------------------------------------------------

MtiResult Transfer::load_file(const fs::path& file, MtiLoadMode load_mode, int area) {
    MtiResult r;
    source_name_ = file.filename().string();
    MtiFileTransport t;
    if (!t.open(file, MtiFileTransport::Mode::Read)) {
        r.code = MTI_IO_ERROR;
        r.text_number = TXT_FILE_ERROR;
        r.text = format1(dev_.txt(TXT_FILE_ERROR), file.filename().string());
        return r;
    }
    // The first bytes must be transfer text; anything else is refused before
    // anything changes.
    char first[MTI_CHECK_BYTES];
    const int n = t.read(first, sizeof first, 0);
    if (n < 0 || !mti_text_prefix_ok(reinterpret_cast<const uint8_t*>(first), static_cast<size_t>(n))) {
        finish_text(r, MTI_INVALID_FILE);
        return r;
    }
    t.close();
    if (!t.open(file, MtiFileTransport::Mode::Read)) {
        r.code = MTI_IO_ERROR;
        finish_text(r, MTI_IO_ERROR);
        return r;
    }
    return load(t, load_mode, area);
}

MtiResult Transfer::load(MtiTransport& t, MtiLoadMode load_mode, int area) {
    // Only one transfer can run at a time; a second one ends as an I/O error.
    if (doing_mti) {
        MtiResult r;
        finish_text(r, MTI_IO_ERROR);
        return r;
    }
    MtiResult r = run_load(t, load_mode, area);
    // The load may have written imported pictures.
    if (dev_.icons) dev_.icons->pictures_changed();
    return r;
}

// Runs a whole load: it sets up a fresh LoadState and reader, reads packets until one ends the
// loop, and then finishes the data. It saves and commits the journal or rolls it back, restores
// the user's area and pinned area, and builds the result text. doing_mti stays set for the whole
// call.
MtiResult Transfer::run_load(MtiTransport& t, MtiLoadMode load_mode, int area) {
    MtiResult result;
    const bool toolbox = load_mode == MtiLoadMode::Toolbox;
    doing_mti = true;
    mode = load_mode;
    single_area = load_mode == MtiLoadMode::Area;
    st_ = std::make_unique<LoadState>();
    st_->former_area = current_area();
    // The globals file keeps naming the user's area while the load passes
    // through others.
    pinned_before_ = dev_.settings->pinned_area;
    // A toolbox load leaves the pinned area untouched; any other load pins the user's area unless
    // one is already pinned.
    if (!toolbox && !pinned_before_) dev_.settings->pinned_area = st_->former_area;
    // An area outside 1..NUM_USER_AREAS, such as 0, means the current area.
    st_->chosen_area = area >= 1 && area <= VocabFiles::NUM_USER_AREAS ? area : current_area();
    reader_ = std::make_unique<MtiReader>(t);
    skipped_ = 0;

    int code;
    for (;;) {
        int r = MtiReadPacket();
        // A packet that reads and applies is acknowledged. The first packet that fails to apply
        // ends the load with that code.
        if (r == MTI_OK) {
            const int a = MtiApplyPacket();
            if (a == MTI_OK) {
                ++result.packets;
                t.send_answer(MTI_ACK);
                continue;
            }
            if (toolbox) dev_.report_error("\"Error Loading Toolbox\" && result > 0", __FILE__, __LINE__);
            code = a;
            break;
        }
        // Damaged packets and stray line ends are refused with a NAK, counted as skipped, and the
        // load goes on.
        if (r == MTI_BAD_PACKET || r == MTI_LINE_END) {
            ++skipped_;
            t.send_answer(MTI_NAK);
            continue;
        }
        code = r;
        break;
    }
    dev_.db->DbFlushAdds();
    // A transfer that ends normally but never sent a header is treated as foreign data.
    if (code == END_OF_TX && !st_->header_ok) code = MTI_FOREIGN;  // no header at all
    if (code == END_OF_TX) {
        const int c = close_file();
        if (c != MTI_OK) code = c;
    }
    if (toolbox && code != END_OF_TX)
        dev_.report_error("\"error loading toolbox\" && result == END_OF_TX", __FILE__, __LINE__);
    // What was applied stays applied (older references converted), partly
    // loaded areas stay marked dirty.
    convert_older_references();
    AreaJournal& journal = dev_.files->journal;
    bool rolled_back = false;
    std::string undo_note;
    if (!toolbox) {
        // The user's area comes back before the save, so the reload or rollback below works on
        // that area.
        if (st_->former_area != current_area()) switch_area(st_->former_area);
        if (st_->journaled) {
            // Success is reported only once everything is on disk; a load that
            // could not write puts the replaced vocabulary back.
            const bool write_failure = code == MTI_DISK_FULL || code == MTI_IO_ERROR;
            // The erase's files of areas the load did not fill go with this save.
            dev_.paths.held.regroup(current_area());
            // A save is attempted only when the load itself did not fail on writing. Success
            // commits the journal; any failure rolls it back and reloads the area.
            bool saved = !write_failure && dev_.files->DbSaveAll(false, false);
            if (saved) {
                journal.commit();
            } else {
                const std::string why = dev_.paths.last_error;
                rolled_back = journal.rollback();
                reload_current_area();
                // A load that finished but could not be saved takes its code from the error text:
                // a "no space" error becomes MTI_DISK_FULL, anything else MTI_IO_ERROR.
                if (code == END_OF_TX) code = errno_code_of(why);
                undo_note = (why.empty() ? std::string(dev_.txt(_MTINKEPT2573)) : fill_text(dev_.txt(_MTINKPTW2574), {why})) +
                            (rolled_back ? std::string(dev_.txt(_MTIASWAS2575))
                                         : fill_text(dev_.txt(_MTIREPIN2576), {st_->backup}));
            }
        }
        dev_.paths.held.clear();
        if (dev_.pages) dev_.pages->PageLoadNames();
        // The screen shows the vocabulary as it is now, in its mode.
        dev_.sequence->reset_sequence(0, 0);
        dev_.screen->redraw_all();
    }
    dev_.settings->pinned_area = pinned_before_;
    result.skipped = skipped_;
    // After a rollback the backup is not reported, because the vocabulary is back as it was.
    result.backup = rolled_back ? std::string() : st_->backup;
    result.notes = st_->notes;
    finish_text(result, code);
    // A failed load that still changed something and was not rolled back also lists what it
    // applied.
    if (code != END_OF_TX && st_->changed && !rolled_back) result.text += "\n" + st_->applied_summary();
    if (!undo_note.empty()) result.text += "\n" + undo_note;
    if (!result.backup.empty())
        result.text += "\n" + fill_text(dev_.txt(_MTIKEPT2572), {result.backup});
    reader_.reset();
    st_.reset();
    // doing_mti is cleared last, so nothing can start another transfer while the state above is
    // being reset.
    doing_mti = false;
    return result;
}

int Transfer::MtiReadPacket() { return reader_ ? reader_->MtiReadPacket() : MTI_IO_ERROR; }

// Callers set r.skipped before calling this, because the count of left-out items is appended from
// it.
void Transfer::finish_text(MtiResult& r, int code) {
    r.code = code;
    switch (code) {
        // A normal end of transmission and a plain OK both report success.
        case END_OF_TX: case MTI_OK: r.text_number = TXT_MTI_DONE; break;
        case MTI_NO_ROOM: r.text_number = TXT_MTI_NO_MEMORY; break;
        case MTI_MULTI_AREA: r.text_number = TXT_MTI_WHOLE; break;
        case MTI_FOREIGN: r.text_number = TXT_MTI_FOREIGN; break;
        case MTI_NOT_PAGES: r.text_number = TXT_MTI_NOT_PAGES; break;
        case MTI_NEWER: r.text_number = TXT_MTI_NEWER; break;
        case MTI_INVALID_FILE: r.text_number = TXT_MTI_INVALID; break;
        default: r.text_number = TXT_MTI_ERROR; break;
    }
    r.text = dev_.txt(r.text_number);
    if (r.skipped > 0)
        r.text += "\n" + std::to_string(r.skipped) + (r.skipped == 1 ? " damaged or refused item was" : " damaged or refused items were") +
                  " left out.";
}

// ---- the dialogs ---------------------------------------------------------------------------

namespace {

// A saved transfer file ends in ".mti".
fs::path with_mti_extension(fs::path file) {
    // Only ASCII letters are lowered. "a.MTI" is kept as it is, while "a.txt" becomes "a.txt.mti"
    // and "a" becomes "a.mti".
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (ext != ".mti") file += ".mti";
    return file;
}

FileDialogRequest mti_dialog(Device& dev, bool save, int title) {
    FileDialogRequest req;
    req.save = save;
    req.title = dev.txt(title);
    req.filter = std::string(dev.txt(TXT_MTI_FILES)) + " (*.mti);;" + dev.txt(TXT_ALL_FILES) + " (*.*)";
    req.directory = dev.paths.home().string();
    return req;
}

}  // namespace

// The title matches the menu's texts: 154 for pages, 152 for one area, and 150 for the whole
// device.
MtiResult Transfer::MtiOpen(int areaOrZero, bool pages) {
    MtiResult r;
    const int title = pages ? 154 : areaOrZero ? 152 : 150;
    std::optional<std::string> chosen = dev_.host.file_dialog(mti_dialog(dev_, false, title));
    if (!chosen) {
        r.cancelled = true;
        return r;
    }
    return MtiOpenPath(*chosen, areaOrZero, pages);
}

MtiResult Transfer::MtiOpenPath(const fs::path& file, int areaOrZero, bool pages) {
    MtiResult r;
    {
        // The file is opened once only to find out whether it can be read, so an unreadable file
        // is reported before any question is asked.
        FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) {
            r.code = MTI_IO_ERROR;
            r.text_number = TXT_FILE_ERROR;
            r.text = format1(dev_.txt(TXT_FILE_ERROR), file.filename().string());
            show_result(r.text);
            return r;
        }
        std::fclose(f);
    }
    // Only an area load asks for confirmation here; a whole-device load is confirmed in the
    // transfer menu before this is called.
    if (areaOrZero && !pages) {
        // The area is replaced: the user confirms, knowing which and by what.
        const std::string question = "Load " + file.filename().string() + " into user area " +
                                     std::to_string(areaOrZero) + " \"" + std::string(dev_.files->area_name) +
                                     "\"?\nIt replaces the vocabulary of that area (a backup is kept).";
        if (dev_.host.message_box(dev_.txt(TXT_MTI_MENU), question, MsgButtons::YesNo) != MsgResult::Yes) {
            r.cancelled = true;
            return r;
        }
    }
    notice(dev_.txt(TXT_MTI_PROGRESS), true);
    // The pages flag takes precedence over the area. For example, (3, true) loads pages, (3,
    // false) loads area 3, and (0, false) loads the whole device.
    r = load_file(file, pages ? MtiLoadMode::Pages : areaOrZero ? MtiLoadMode::Area : MtiLoadMode::Full, areaOrZero);
    notice(dev_.txt(TXT_MTI_PROGRESS), false);
    for (const std::string& n : r.notes) show_result(n);
    // Each note is shown before the final result, and the failure beeps come before the result
    // text.
    if (!r.ok()) failure_beeps();
    show_result(r.text);
    // The temporary list of icons sent is not kept (older devices left one).
    std::error_code ec;
    fs::path tmp = dev_.paths.map("ICONS\\IMPORTS.TMP");
    if (!tmp.empty()) fs::remove(tmp, ec);
    return r;
}

MtiResult Transfer::MtiSave(int area, bool all) {
    MtiSaveRequest what;
    what.whole_device = all;
    // A whole-device save uses area 0; otherwise an out-of-range area falls back to the current
    // one.
    what.area = all ? 0 : (area >= 1 && area <= VocabFiles::NUM_USER_AREAS ? area : current_area());
    return save_through_dialog(what, all ? 151 : 153);
}

MtiResult Transfer::MtiSavePagesActivities(const std::vector<int>& pages, const std::vector<int>& activities) {
    MtiSaveRequest what;
    what.whole_device = false;
    what.pages = pages;
    what.activities = activities;
    return save_through_dialog(what, 155);
}

// The save dialog titled with text `title`, then the save with its notice,
// beeps and result.
MtiResult Transfer::save_through_dialog(const MtiSaveRequest& what, int title) {
    MtiResult r;
    std::optional<std::string> chosen = dev_.host.file_dialog(mti_dialog(dev_, true, title));
    if (!chosen) {
        r.cancelled = true;
        return r;
    }
    const fs::path file = with_mti_extension(*chosen);
    notice(dev_.txt(TXT_MTI_PROGRESS), true);
    r = save_file(file, what);
    notice(dev_.txt(TXT_MTI_PROGRESS), false);
    if (!r.ok()) failure_beeps();
    show_result(r.text);
    return r;
}

// ---- saves ----------------------------------------------------------------------------------

MtiResult Transfer::save_file(const fs::path& file, const MtiSaveRequest& what) {
    MtiResult r;
    MtiFileTransport t;
    if (!t.open(file, MtiFileTransport::Mode::Write)) {
        finish_text(r, t.last_error() ? t.last_error() : MTI_IO_ERROR);
        return r;
    }
    // The transport's commit runs only after a successful save, and its failure overrides the
    // result.
    r = save(t, what);
    if (r.ok() && !t.commit()) finish_text(r, t.last_error() ? t.last_error() : MTI_IO_ERROR);
    return r;
}

MtiResult Transfer::save(MtiTransport& t, const MtiSaveRequest& what) {
    MtiResult result;
    if (doing_mti) {
        finish_text(result, MTI_IO_ERROR);
        return result;
    }
    doing_mti = true;
    mode = MtiLoadMode::Full;
    skipped_ = 0;
    sent_icons_.clear();
    sent_scenes_.clear();
    save_notes_.clear();
    const int former = current_area();
    const int pinned_before = dev_.settings->pinned_area;
    if (!pinned_before) dev_.settings->pinned_area = former;
    MtiWriter w(t);
    // Whole-device and area saves write vocabulary under a vocabulary header. Selection saves name
    // their content instead: one page gives Page, two pages and three activities give
    // PagesActivities, and one activity alone gives Activity.
    int r;
    if (what.whole_device || what.area) {
        single_area = !what.whole_device;
        r = w.MtiSendHeader(single_area, MtiKind::Vocabulary);
        if (r == MTI_OK) r = MtiWriteVocabulary(w, what.whole_device ? 0 : what.area);
    } else {
        single_area = true;
        const size_t np = what.pages.size(), na = what.activities.size();
        MtiKind kind = np && na ? MtiKind::PagesActivities
                       : np     ? (np == 1 ? MtiKind::Page : MtiKind::Pages)
                                : (na == 1 ? MtiKind::Activity : MtiKind::Activities);
        r = w.MtiSendHeader(true, kind);
        if (r == MTI_OK && np) r = MtiWritePages(w, what.pages);
        if (r == MTI_OK && na) r = MtiWriteActivities(w, what.activities);
    }
    // MtiFinish always runs, even after an error, but its code counts only when everything before
    // it succeeded.
    const int f = w.MtiFinish();
    if (r == MTI_OK) r = f;
    // The writers may pass through other areas, so the user's area and pinned area are restored
    // afterwards.
    if (current_area() != former) switch_area(former);
    dev_.settings->pinned_area = pinned_before;
    result.packets = static_cast<int>(w.packets());
    result.skipped = skipped_;
    result.notes = save_notes_;
    finish_text(result, r);
    for (const std::string& n : save_notes_) result.text += "\n" + n;
    doing_mti = false;
    return result;
}

// ---- backups ------------------------------------------------------------------------------------

int Transfer::errno_code_of(const std::string& why) {
    // Looks for the system's "no space" message inside the error text, because only the text of
    // the last error is kept.
    return why.find(std::strerror(ENOSPC)) != std::string::npos ? MTI_DISK_FULL : MTI_IO_ERROR;
}

// Starts a journal for the area before the load changes it. The first area that succeeds records
// the backup directory for the result. A failure adds a note and returns a disk-full or I/O code.
int Transfer::begin_change(int area) {
    AreaJournal& journal = dev_.files->journal;
    const std::string what = BackupInfo::what_key("mti", {source_name_, std::to_string(area)});
    if (!journal.begin(area, "MTI", what)) {
        st_->notes.push_back(fill_text(dev_.txt(_MTINOBK2577), {dev_.paths.last_error}));
        return errno_code_of(dev_.paths.last_error);
    }
    if (!st_->journaled) st_->backup = journal.backup_dir();
    st_->journaled = true;
    return MTI_OK;
}

std::string Transfer::backup_vocabulary(int area) { return dev_.files->journal.make_backup(area, "MTI", BackupInfo::what_key("backup")); }

// Reads everything again from disk: the globals, the IR area and the current user area. When the
// area has no files, it starts empty and is marked dirty; when it loads, its dirty flags are
// cleared because memory now matches the disk.
void Transfer::reload_current_area() {
    dev_.settings->load_globals();
    dev_.db->DbClearArea(DB_AREA_IR);
    dev_.files->DbLoadArea(DB_AREA_IR, 0);
    for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) dev_.db->DbClearArea(a);
    dev_.tutor->ItInit();
    if (!dev_.files->DbLoadUserArea("", false)) {
        dev_.files->keys.reset();
        dev_.files->DbMarkAllDirty();
    } else {
        dev_.db->dirty = DbDirtyFlags{};
    }
    if (dev_.activities) dev_.activities->clear_temporary(false);
    if (dev_.pages) dev_.pages->PageLoadNames();
}

bool Transfer::restore_backup(const std::string& device_dir, std::string* replaced) {
    AreaJournal& journal = dev_.files->journal;
    BackupInfo b;
    const fs::path root = dev_.paths.map(device_dir);
    // Refused while a journal is already active, or when the backup cannot be found or read.
    if (root.empty() || journal.active() || !AreaJournal::read_backup(root, b)) return false;
    b.dir = device_dir;
    // What is not saved yet goes into the backup of what the restore replaces.
    if (!dev_.files->DbSaveAll(false, false) && !dev_.paths.read_only) return false;
    const int scope = b.whole_device() ? 0 : b.areas.front();
    // The first journal covers the whole device (0) or the backup's first area, and each further
    // area gets its own journal. If any of them fails, everything begun so far is rolled back.
    if (!journal.begin(scope, "RESTORE", BackupInfo::what_key("restore", {b.name}))) return false;
    for (size_t i = 1; i < b.areas.size(); ++i)
        if (!journal.begin(b.areas[i], "RESTORE", "")) {
            journal.rollback();
            return false;
        }
    if (!journal.put_back(b, false)) {
        journal.rollback();
        reload_current_area();
        return false;
    }
    // Take up the restored files: the globals, the IR area and the current user area.
    reload_current_area();
    if (replaced) *replaced = journal.backup_dir();
    while (journal.active()) journal.commit();
    return true;
}

void Transfer::restore_backup_menu() {
    // Refused with a beep while a transfer is running or during a random test.
    if (doing_mti || dev_.in_random_test()) {
        dev_.error_beep();
        return;
    }
    const std::string title = dev_.txt(_RSTTITLE2578);
    const std::vector<BackupInfo> backups = dev_.files->journal.list_backups();
    if (backups.empty()) {
        show_result(dev_.txt(_RSTNONE2579));
        return;
    }
    std::vector<std::string> items;
    for (const BackupInfo& b : backups) items.push_back(b.describe(dev_));
    const int i = dev_.host.choose_item(title, items);
    // A cancelled choice or an index out of range does nothing.
    if (i < 0 || i >= static_cast<int>(backups.size())) return;
    const BackupInfo& b = backups[size_t(i)];
    const std::string question = fill_text(dev_.txt(_RSTASK2580), {b.name, b.scope(dev_)});
    if (dev_.host.message_box(title, question, MsgButtons::YesNo) != MsgResult::Yes) return;
    std::string replaced;
    const bool ok = restore_backup(b.dir, &replaced);
    // The screen is reset whether or not the restore succeeded, because a failed restore has
    // reloaded the area.
    dev_.sequence->reset_sequence(0, 0);
    dev_.screen->redraw_all();
    if (ok) {
        show_result(fill_text(dev_.txt(_RSTDONE2581), {b.name}) +
                    (replaced.empty() ? std::string() : fill_text(dev_.txt(_RSTKEPT2582), {replaced})));
    } else {
        failure_beeps();
        show_result(dev_.paths.last_error.empty()
                        ? fill_text(dev_.txt(_RSTFAILN2584), {b.name})
                        : fill_text(dev_.txt(_RSTFAIL2583), {b.name, dev_.paths.last_error}));
    }
}

// ---- the transfer menu ---------------------------------------------------------------------------

// The user pages and then the listed activities, each from a list where
// several can be ticked. False when both lists came back empty.
bool Transfer::choose_pages_activities(std::vector<int>& pages, std::vector<int>& activities) {
    pages.clear();
    activities.clear();
    const std::string title = dev_.txt(_MTISVPG155);  // "Save Pages/Activities"
    if (dev_.pages) {
        const std::vector<int> all = dev_.pages->PageList(false);
        std::vector<std::string> names;
        for (int p : all) names.push_back(dev_.pages->page_name(p));
        if (!names.empty())
            for (int i : dev_.menus->choose_items(title + ": " + dev_.txt(_REVPG243), names)) pages.push_back(all[size_t(i)]);
    }
    if (dev_.activities) {
        Activities& a = *dev_.activities;
        std::vector<int> all;
        std::vector<std::string> names;
        // Positions where no activity is found, or whose header cannot be read, are skipped, so
        // `all` and `names` stay aligned with the indices that choose_items returns.
        for (int pos = 0, n = a.activity_count(); pos < n; ++pos) {
            const int act = a.activity_at(pos);
            char name[LABEL_BUF] = {};
            if (act < 0 || !a.activity_header(act, nullptr, nullptr, nullptr, name)) continue;
            all.push_back(act);
            names.push_back(name);
        }
        if (!names.empty())
            for (int i : dev_.menus->choose_items(title + ": " + dev_.txt(_REVACT241), names))
                activities.push_back(all[size_t(i)]);
    }
    return !pages.empty() || !activities.empty();
}

void Transfer::transfer_menu() {
    if (doing_mti) {
        dev_.error_beep();
        return;
    }
    std::vector<std::string> items;
    // Item i is text 150 + i, and the cases below follow that order: loads and saves of the whole
    // device, then of the current area, then of pages and activities.
    for (int t = 150; t <= 155; ++t) items.push_back(dev_.txt(t));
    items.push_back(dev_.txt(_BRWMNU181));  // the device's file browser
    switch (dev_.menus->choose_item(dev_.txt(TXT_MTI_MENU), items)) {
        case 0:  // Load from File: replaces the whole device
            // Loading the whole device needs this confirmation first; the area load asks its own
            // question in MtiOpenPath.
            if (dev_.menus->ask(dev_.txt(TXT_MTI_REPLACE_ALL)))
                MtiOpen(0);
            break;
        case 1: MtiSave(0, true); break;
        case 2: MtiOpen(current_area()); break;
        case 3: MtiSave(current_area(), false); break;
        case 4: MtiOpen(0, true); break;
        case 5: {
            std::vector<int> pages, activities;
            if (choose_pages_activities(pages, activities))
                MtiSavePagesActivities(pages, activities);
            break;
        }
        case 6: dev_.menus->file_browser(); break;
        default: break;
    }
}

}  // namespace lt
