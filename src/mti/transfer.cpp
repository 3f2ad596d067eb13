// Transfer operations: the toolbox, opening and saving transfer files, the load
// loop and its results, the user-area switch the transfer uses, backups, and
// the transfer menu.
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
#include "core/timers.h"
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

namespace fs = std::filesystem;

namespace lt {

namespace {

constexpr const char* kToolboxFile = "Voc\\Default\\Toolbox.mti";
constexpr const char* kSimpleToolboxFile = "Voc\\Default\\Simple.mti";
constexpr const char* kBackupDir = "BACKUP";
constexpr const char* kScopeFile = "SCOPE.TXT";
constexpr int TXT_MTI_REPLACE_ALL = 156;  // "Loading a memory transfer file replaces all vocabulary ..."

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

Transfer::Transfer(Device& dev) : browser(dev), dev_(dev) {
    body_.resize(MTI_MAX_BODY);
    dev_.seams.transfer_running = [this] { return doing_mti; };
    if (dev_.files) dev_.files->seams.reload_toolbox = [this] { LoadToolbox(); };
    if (dev_.functions) dev_.functions->hooks.transfer_menu = [this] { transfer_menu(); };
    // The device start-up ends with the toolbox page.
    dev_.seams.start_device = [this, start = std::move(dev_.seams.start_device)] {
        if (start) start();
        load_toolbox_at_start();
    };
}

Transfer::~Transfer() = default;

int Transfer::current_area() const {
    const int a = dev_.globals.Area;
    return a >= 1 && a <= VocabFiles::NUM_USER_AREAS ? a : 1;
}

void Transfer::notice(const char* text, bool on) {
    if (hooks.notice) hooks.notice(text, on);
    else if (dev_.screen) dev_.screen->show_notice(text, on);
    else if (on) dev_.host.on_output("notice", text);
}

void Transfer::show_result(const std::string& text) {
    if (hooks.show_result) hooks.show_result(text);
    else dev_.menus->notify(text);
}

void Transfer::failure_beeps() {
    dev_.error_beep(true);
    if (dev_.timers) dev_.timers->delay_ms(500);
    dev_.error_beep(true);
}

// ---- the user-area switch ---------------------------------------------------------

bool Transfer::switch_area(int area) {
    if (area == current_area()) return true;
    if (hooks.switch_area) return hooks.switch_area(area);
    return switch_area_here(area);
}

bool Transfer::switch_area_here(int area) {
    if (area < 1 || area > VocabFiles::NUM_USER_AREAS) return false;
    if (area == current_area()) return true;
    if (dev_.seams.stop_speech) dev_.seams.stop_speech();
    VocabFiles& files = *dev_.files;
    files.DbSaveAll(false, false);
    dev_.globals.Area.Set(area);
    for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) dev_.db->DbClearArea(a);
    dev_.tutor->ItInit();
    if (!files.DbLoadUserArea("", false)) {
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
    if (!LT_CHECK(dev_, !doing_mti)) return;
    const char* name = dev_.globals.SimpleMode ? kSimpleToolboxFile : kToolboxFile;
    MtiFileTransport t;
    const fs::path p = dev_.paths.map(name);
    if (p.empty() || !t.open(p, MtiFileTransport::Mode::Read)) {
        dev_.report_error("\"Can't find Toolbox\" && hMtiFile != INVALID_HANDLE_VALUE", __FILE__, __LINE__);
        return;
    }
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
    if (doing_mti) {
        MtiResult r;
        finish_text(r, MTI_IO_ERROR);
        return r;
    }
    return run_load(t, load_mode, area);
}

MtiResult Transfer::run_load(MtiTransport& t, MtiLoadMode load_mode, int area) {
    MtiResult result;
    const bool toolbox = load_mode == MtiLoadMode::Toolbox;
    doing_mti = true;
    mode = load_mode;
    single_area = load_mode == MtiLoadMode::Area;
    st_ = std::make_unique<LoadState>();
    st_->former_area = current_area();
    st_->chosen_area = area >= 1 && area <= VocabFiles::NUM_USER_AREAS ? area : current_area();
    reader_ = std::make_unique<MtiReader>(t);
    skipped_ = 0;

    int code;
    for (;;) {
        int r = MtiReadPacket();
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
        if (r == MTI_BAD_PACKET || r == MTI_LINE_END) {
            ++skipped_;
            t.send_answer(MTI_NAK);
            continue;
        }
        code = r;
        break;
    }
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
    if (!toolbox) {
        if (st_->former_area != current_area()) switch_area(st_->former_area);
        if (dev_.pages) dev_.pages->PageLoadNames();
        // The screen shows the vocabulary as it is now, in its mode.
        if (dev_.seams.reset_sequence) dev_.seams.reset_sequence(0, 0);
        if (dev_.seams.redraw_screen) dev_.seams.redraw_screen();
        else if (dev_.status.SpCom == COMM_MODE && dev_.seams.draw_key_grid) dev_.seams.draw_key_grid();
    }
    result.skipped = skipped_;
    result.backup = st_->backup;
    result.notes = st_->notes;
    finish_text(result, code);
    if (code != END_OF_TX && st_->changed) result.text += "\n" + st_->applied_summary();
    if (!result.backup.empty())
        result.text += "\nThe vocabulary this load replaced was kept in " + result.backup + ".";
    reader_.reset();
    st_.reset();
    doing_mti = false;
    return result;
}

int Transfer::MtiReadPacket() { return reader_ ? reader_->MtiReadPacket() : MTI_IO_ERROR; }

void Transfer::finish_text(MtiResult& r, int code) {
    r.code = code;
    switch (code) {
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

MtiResult Transfer::MtiOpen(int areaOrZero, bool pages) {
    MtiResult r;
    const int title = pages ? 154 : areaOrZero ? 152 : 150;
    std::optional<std::string> chosen = dev_.host.file_dialog(mti_dialog(dev_, false, title));
    if (!chosen) {
        r.cancelled = true;
        return r;
    }
    const fs::path file = *chosen;
    {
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
    notice(dev_.txt(TXT_MTI_PROGRESS), true);
    r = load_file(file, pages ? MtiLoadMode::Pages : areaOrZero ? MtiLoadMode::Area : MtiLoadMode::Full, areaOrZero);
    notice(dev_.txt(TXT_MTI_PROGRESS), false);
    for (const std::string& n : r.notes) show_result(n);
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
    MtiWriter w(t);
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
    const int f = w.MtiFinish();
    if (r == MTI_OK) r = f;
    if (current_area() != former) switch_area(former);
    result.packets = static_cast<int>(w.packets());
    result.skipped = skipped_;
    result.notes = save_notes_;
    finish_text(result, r);
    for (const std::string& n : save_notes_) result.text += "\n" + n;
    doing_mti = false;
    return result;
}

// ---- backups ------------------------------------------------------------------------------------

namespace {

bool is_area_file(const std::string& name, int digit) {
    static const char* kBases[] = {"SEMACODE", "SPELL", "PAGE", "ACT", "KEYS", "AREA", "SETTINGS", "DASEARCH"};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 2 != name.size() || name[dot + 1] != '0' + digit) return false;
    std::string base = name.substr(0, dot);
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char* b : kBases)
        if (base == b) return true;
    return false;
}

void regular_files(const fs::path& dir, std::vector<fs::path>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2)) out.push_back(it->path());
    }
}

}  // namespace

// The live files a load of `area` (0: the whole device) replaces.
std::vector<fs::path> Transfer::scope_files(int area) const {
    std::vector<fs::path> out;
    const fs::path voc = dev_.paths.map("VOC");
    std::vector<fs::path> voc_files;
    regular_files(voc, voc_files);
    for (const fs::path& p : voc_files) {
        const std::string name = p.filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".tmp~") == 0) continue;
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

bool Transfer::make_backup(int area, std::string& device_dir) {
    device_dir.clear();
    const std::vector<fs::path> files = scope_files(area);
    if (files.empty()) return true;  // nothing to lose
    const auto now = std::chrono::system_clock::to_time_t(dev_.host.now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "MTI-%Y%m%d-%H%M%S", &tm);
    const fs::path home = dev_.paths.home();
    std::error_code ec;
    std::string name = stamp;
    for (int i = 2; fs::exists(home / kBackupDir / name, ec); ++i) name = std::string(stamp) + "-" + std::to_string(i);
    const fs::path root = home / kBackupDir / name;
    fs::create_directories(root, ec);
    if (ec) return false;
    for (const fs::path& p : files) {
        const fs::path rel = fs::relative(p, home, ec);
        if (ec || rel.empty()) return false;
        fs::create_directories((root / rel).parent_path(), ec);
        fs::copy_file(p, root / rel, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fs::remove_all(root, ec);
            return false;
        }
    }
    const std::string scope = area == 0 ? "all\n" : std::to_string(area) + "\n";
    if (!write_file_atomic(root / kScopeFile, scope.data(), scope.size())) {
        fs::remove_all(root, ec);
        return false;
    }
    device_dir = std::string(kBackupDir) + "\\" + name;
    return true;
}

std::string Transfer::backup_vocabulary(int area) {
    std::string dir;
    return make_backup(area, dir) ? dir : std::string();
}

bool Transfer::restore_backup(const std::string& device_dir) {
    const fs::path root = dev_.paths.map(device_dir);
    std::string scope;
    if (root.empty() || !read_file(root / kScopeFile, scope, 64)) return false;
    const int area = scope.rfind("all", 0) == 0 ? 0 : std::atoi(scope.c_str());
    if (area < 0 || area > VocabFiles::NUM_USER_AREAS) return false;
    // What is not saved yet of an area outside the backup stays.
    const bool current_in_scope = area == 0 || area == current_area();
    if (!current_in_scope) dev_.files->DbSaveAll(false, false);
    std::error_code ec;
    for (const fs::path& p : scope_files(area)) fs::remove(p, ec);
    const fs::path home = dev_.paths.home();
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_regular_file(ec2) || it->path().filename() == kScopeFile) continue;
        const fs::path rel = fs::relative(it->path(), root, ec2);
        fs::create_directories((home / rel).parent_path(), ec2);
        fs::copy_file(it->path(), home / rel, fs::copy_options::overwrite_existing, ec2);
        if (ec2) return false;
    }
    if (!current_in_scope) return true;
    // Take up the restored files: the globals, the IR area and the current user area.
    if (area == 0) {
        dev_.settings->load_globals();
        dev_.db->DbClearArea(DB_AREA_IR);
        dev_.files->DbLoadArea(DB_AREA_IR, 0);
    }
    for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) dev_.db->DbClearArea(a);
    dev_.tutor->ItInit();
    if (!dev_.files->DbLoadUserArea("", false)) {
        dev_.files->keys.reset();
        dev_.files->DbMarkAllDirty();
    }
    if (dev_.pages) dev_.pages->PageLoadNames();
    return true;
}

// ---- the transfer menu ---------------------------------------------------------------------------

// The user pages and then the listed activities, each from a list where
// several can be ticked. False when both lists came back empty.
bool Transfer::choose_pages_activities(std::vector<int>& pages, std::vector<int>& activities) {
    pages.clear();
    activities.clear();
    const std::string title = dev_.txt(155);  // "Save Pages/Activities"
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
    for (int t = 150; t <= 155; ++t) items.push_back(dev_.txt(t));
    switch (dev_.menus->choose_item(dev_.txt(TXT_MTI_MENU), items)) {
        case 0:  // Load from File: replaces the whole device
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
        default: break;
    }
}

}  // namespace lt
