// Database area files and the whole-user-area operations: load, save, the
// autosave, the default IR file and erasing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "core/texts.h"
#include "datalog/datalog.h"
#include "core/check.h"
#include "menus/menu.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "pictures/visual_scene.h"
#include "menus/settings_files.h"
#include "mti/transfer.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// The check of an empty target area, in the words of each area's boundaries.
const char* empty_area_expr(int area) {
    switch (area) {
        case DB_AREA_SEMACODE: return "SpellAreaStart - SemAreaStart == sizeof(MainLinkSTRUCT)";
        case DB_AREA_SPELL: return "ToolsAreaStart - SpellAreaStart == sizeof(MainLinkSTRUCT)";
        case DB_AREA_PAGE: return "ActAreaStart - PageAreaStart == sizeof(MainLinkSTRUCT)";
        case DB_AREA_ACT: return "EndOfDB - ActAreaStart == sizeof(MainLinkSTRUCT)";
        default: return "EndOfIrDB - IrAreaStart == sizeof(MainLinkSTRUCT)";
    }
}

bool* dirty_flag(DbDirtyFlags& d, int area) {
    switch (area) {
        case DB_AREA_SEMACODE: return &d.semacode;
        case DB_AREA_SPELL: return &d.spell;
        case DB_AREA_IR: return &d.ir;
        case DB_AREA_PAGE: return &d.page;
        case DB_AREA_ACT: return &d.act;
        default: return nullptr;
    }
}

}  // namespace

const char* VocabFiles::area_base(int area) {
    switch (area) {
        case DB_AREA_SEMACODE: return "SEMACODE.X";
        case DB_AREA_SPELL: return "SPELL.X";
        case DB_AREA_IR: return "IR";
        case DB_AREA_PAGE: return "PAGE.X";
        case DB_AREA_ACT: return "ACT.X";
        default: return nullptr;
    }
}

int VocabFiles::DbLoadArea(int area, int digit) {
    const char* base = area_base(area);
    if (!LT_CHECK(dev_, base != nullptr)) return DB_BADARG;
    Database& db = *dev_.db;
    if (db.DbAreaSize(area) != static_cast<int>(MAIN_LINK_SIZE)) {
        dev_.report_error(empty_area_expr(area), __FILE__, __LINE__);
        return DB_BADARG;
    }
    const std::string dp = area_file(base, digit);
    if (dp.empty()) return DB_BADARG;
    const fs::path p = dev_.paths.map(dp);
    const int fd = p.empty() ? -1 : ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;  // a missing file: the area stays empty
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 1) {
        ::close(fd);
        return 0;
    }
    const uintmax_t file_size = static_cast<uintmax_t>(st.st_size);
    const uintmax_t size = file_size - 1;
    const size_t limit = area == DB_AREA_IR ? IRDB_MAX_MEM : DB_MAX_MEM;
    const size_t used = static_cast<size_t>(area == DB_AREA_IR ? db.ir_mem_used() : db.mem_used());
    // A set's files are never overwritten by a save, so only the user's own
    // files are moved aside when refused.
    const bool own_file = db_subdir_.empty();
    auto refuse = [&](const std::string& why) {
        if (own_file) {
            refuse_file(dp, p, why);
        } else {
            dev_.menus->notify(fill_text(dev_.txt(_VFNOTLD2004), {dp, why}));
        }
    };
    if (used + size > limit) {
        ::close(fd);
        refuse(fill_text(dev_.txt(_NOFITN2008),
                         {std::to_string(size), std::to_string(limit - std::min(used, limit))}));
        return DB_NOROOM;
    }

    // The dump (after its first byte) is read straight into the area, in as
    // few reads as the system allows, and validated there.
    std::string why;
    const int r = db.LoadAreaBytes(
        area, static_cast<size_t>(size),
        [&](uint8_t* dst, size_t n) {
            size_t done = 0;
            while (done < n) {
                const ssize_t k = ::pread(fd, dst + done, n - done, static_cast<off_t>(1 + done));
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return false;
                done += static_cast<size_t>(k);
            }
            // The file did not grow while being read.
            uint8_t extra;
            ssize_t k;
            do k = ::pread(fd, &extra, 1, static_cast<off_t>(1 + n));
            while (k < 0 && errno == EINTR);
            return k == 0;
        },
        &why);
    ::close(fd);
    if (r == DB_NOTFOUND) {
        refuse(dev_.txt(_NOREAD2010));
        return DB_BADARG;
    }
    if (r == DB_NOROOM) {
        refuse(dev_.txt(_NOFIT2009));
        return DB_NOROOM;
    }
    if (r != DB_OK) {
        refuse(why.empty() ? std::string(dev_.txt(_DAMAGED2011)) : fill_text(dev_.txt(_DAMAGEDW2012), {why}));
        return DB_BADARG;
    }
    if (bool* d = dirty_flag(db.dirty, area)) *d = false;
    return 1;
}

bool VocabFiles::DbSaveArea(int area) {
    const char* base = area_base(area);
    if (!LT_CHECK(dev_, base != nullptr)) return false;
    const std::string dp = area_file(base, current_digit());
    // 0xFF, then the area's bytes, straight from the image.
    static constexpr uint8_t kFirst = 0xFF;
    const std::span<const uint8_t> pieces[2] = {{&kFirst, 1}, dev_.db->AreaBytes(area)};
    if (dp.empty()) return false;
    if (dev_.paths.write(dev_.paths.map_for_write(dp), pieces) != 0) {
        write_failed(dp);
        return false;
    }
    if (bool* d = dirty_flag(dev_.db->dirty, area)) *d = false;
    return true;
}

int VocabFiles::DbLoadUserArea(std::string_view set_name, bool with_ir) {
    const bool with_set = !set_name.empty();
    if (with_set && !DbSelectSet(set_name)) return 0;
    const int d = with_set ? 1 : current_digit();
    const std::string settings_path = dev_.settings->user_file(d);
    if (settings_path.empty()) {
        DbSelectSet("");
        return 0;
    }
    if (!dev_.paths.exists(settings_path)) {
        // Without its settings file an area with vocabulary files keeps its
        // vocabulary under default settings; only an area without any file is new.
        bool any = false;
        for (const char* base : {"SEMACODE.X", "SPELL.X", "PAGE.X", "ACT.X", "KEYS.X"}) {
            const std::string f = area_file(base, d);
            any = any || (!f.empty() && dev_.paths.exists(f));
        }
        if (!any || with_set) {
            DbSelectSet("");
            return 0;
        }
        dev_.status.ResetAll();
        for (CSettings& s : dev_.stored) s.ResetAll();
        dev_.host.message_box(dev_.txt(_VFTITLE2002), fill_text(dev_.txt(_SETMISS2016), {settings_path}),
                              MsgButtons::Ok);
    } else {
        dev_.settings->load_area(d);
    }
    DbLoadArea(DB_AREA_SEMACODE, d);
    DbLoadArea(DB_AREA_SPELL, d);
    if (with_ir) DbLoadArea(DB_AREA_IR, d);
    DbLoadArea(DB_AREA_PAGE, d);
    DbLoadArea(DB_AREA_ACT, d);
    DbLoadKeys(d);
    if (!DbLoadAreaName(d, area_name)) {
        // An unnamed area is called after the user area it is loaded into.
        std::string name = default_area_name(current_digit());
        std::snprintf(area_name, sizeof area_name, "%s", name.c_str());
    }
    dev_.db->dirty.area_name = false;
    // The word-search data of the area (from the same directory).
    dev_.tutor->ItLoad(d, with_set ? "VOC\\" + db_subdir_ + "\\" : std::string("VOC\\"));
    DbSelectSet("");
    if (with_set) install_set_speech(set_name, current_digit());
    if (seams.rebuild_activity_list) seams.rebuild_activity_list();
    return 1;
}

bool VocabFiles::DbEnterErasedArea() {
    const int d = current_digit();
    HeldFiles& held = dev_.paths.held;
    if (held.empty() || !db_subdir_.empty()) return false;
    auto held_file = [&](std::string_view base) -> const std::string* {
        const std::string dp = area_file(base, d);
        return dp.empty() ? nullptr : held.find(dev_.paths.map(dp));
    };
    const std::string* settings = held_file(SettingsFiles::kUserFileBase);
    const std::string* keys_text = held_file("KEYS.X");
    const std::string* name = held_file("AREA.X");
    const std::string* tutor = held_file("TUTOR.X");
    bool whole = settings && keys_text && name && !(tutor && tutor->size() > 1);
    for (int area : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT}) {
        const std::string* f = held_file(area_base(area));
        // An erased area's file is its first byte alone, and the area is clear.
        whole = whole && f && f->size() <= 1 && dev_.db->DbAreaSize(area) == static_cast<int>(MAIN_LINK_SIZE);
    }
    if (!whole) {
        // Files held in part are written first, so the load reads what is current.
        for (const auto& [target, bytes] : held.take(d)) dev_.paths.write(target, bytes.data(), bytes.size());
        return false;
    }
    // What loading the held files would give. The erase held the same
    // settings and keys text for every area, so each is read once.
    if (*settings != erased_settings_.text) {
        dev_.settings->load_user_text(*settings, area_file(SettingsFiles::kUserFileBase, d));
        erased_settings_.text = *settings;
        erased_settings_.status = dev_.status;
        for (int i = 0; i < 3; ++i) erased_settings_.stored[i] = dev_.stored[i];
    } else {
        dev_.status = erased_settings_.status;
        for (int i = 0; i < 3; ++i) dev_.stored[i] = erased_settings_.stored[i];
    }
    if (*keys_text != erased_keys_.text) {
        SettingsReader reader(*keys_text);
        keys.read_text(reader);
        erased_keys_.text = *keys_text;
        erased_keys_.keys = keys;
    } else {
        keys = erased_keys_.keys;
    }
    dev_.db->dirty.keys = false;
    size_t len = 0;
    while (len < name->size() && len < static_cast<size_t>(AREA_NAME_LEN) && (*name)[len] && (*name)[len] != '\r' &&
           (*name)[len] != '\n')
        ++len;
    std::memcpy(area_name, name->data(), len);
    area_name[len] = 0;
    dev_.db->dirty.area_name = false;
    // The tutor data: an erased one is empty; otherwise (the erase wrote the
    // word-search file instead) it is read as a load reads it.
    if (tutor) {
        dev_.tutor->index_built = false;
        dev_.db->dirty.tutor = false;
    } else {
        dev_.tutor->ItLoad(d, "VOC\\");
    }
    if (seams.rebuild_activity_list) seams.rebuild_activity_list();
    return true;
}

bool VocabFiles::DbSaveAll(bool all, bool show_notice) {
    // A read-only session saves nothing (the user was told at the start).
    if (dev_.paths.read_only) return false;
    Database& db = *dev_.db;
    DbDirtyFlags& dirty = db.dirty;
    const DbDirtyFlags before = dirty;
    // Every file of this save is staged and put in place together: a crash
    // leaves all of them old or all of them new.
    SaveBatch batch(dev_.paths.home());
    batch.sync = !dev_.paths.defer_sync;
    SaveBatch* const outer = dev_.paths.batch;
    dev_.paths.batch = &batch;
    collecting_failures_ = true;
    failures_.clear();
    bool ok = true;
    // A corrupt image is never written (the check shows its own notice).
    if (db.DbCheck()) {
        const bool notice = show_notice && dirty.any() && seams.show_notice;
        if (notice) seams.show_notice(dev_.txt(_SAVCHG89));
        if (all || dirty.semacode) ok = DbSaveArea(DB_AREA_SEMACODE) && ok;
        if (all || dirty.spell) ok = DbSaveArea(DB_AREA_SPELL) && ok;
        if (all || dirty.page) ok = DbSaveArea(DB_AREA_PAGE) && ok;
        if (all || dirty.act) ok = DbSaveArea(DB_AREA_ACT) && ok;
        if (all || dirty.keys) ok = DbSaveKeys() && ok;
        if (all || dirty.area_name) {
            bool saved = DbSaveAreaName(current_digit(), area_name);
            if (saved) dirty.area_name = false;
            ok = saved && ok;
        }
        if (all || dirty.ir) ok = DbSaveArea(DB_AREA_IR) && ok;
        if (all || dirty.tutor) ok = dev_.tutor->ItSave() == DB_OK && ok;
        if (notice && seams.end_notice) seams.end_notice();
    } else {
        ok = false;
    }
    ok = dev_.settings->save_area() && ok;
    const bool globals_dirty = dev_.globals.dirty;
    ok = dev_.settings->save_globals(false) && ok;
    // The erase's files of this area that nothing wrote again go with this save.
    std::vector<std::pair<fs::path, std::string>> released;
    if (!dev_.paths.held.empty() && !dev_.paths.held.holding) {
        released = dev_.paths.held.take(current_digit());
        for (const auto& [target, bytes] : released)
            if (dev_.paths.write(target, bytes.data(), bytes.size()) != 0) ok = false;
    }
    dev_.paths.batch = outer;
    collecting_failures_ = false;
    // A refused image writes no area file but still its settings; a failed
    // write lets nothing of the save reach the disk.
    const bool write_failed = batch.failed;
    bool committed = false;
    if (!write_failed) {
        const int err = batch.commit();
        committed = err == 0;
        if (err) {
            dev_.paths.last_error = "JOURNAL: " + error_text(err);
            failures_.push_back(fill_text(dev_.txt(_WAVSAVE2610), {error_text(err)}));
            ok = false;
        }
    } else {
        batch.discard();
    }
    if (!committed && !released.empty()) {
        // Held files that did not reach the disk stay held for the next save.
        const int held_group = dev_.paths.held.group;
        dev_.paths.held.group = current_digit();
        for (const auto& [target, bytes] : released) {
            if (dev_.paths.held.find(target)) continue;
            const std::span<const uint8_t> one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            dev_.paths.held.hold(target, FilePieces(&one, 1));
        }
        dev_.paths.held.group = held_group;
    }
    if (!ok && (write_failed || !failures_.empty())) {
        // Nothing of this save reached the disk: everything stays to be saved.
        dirty = before;
        if (globals_dirty) dev_.globals.dirty = true;
        if (!failures_.empty() && !dev_.paths.read_only) {
            std::string text = dev_.txt(_WRLIST2018);
            for (const std::string& f : failures_) text += "\n" + f;
            text += "\n" + std::string(dev_.txt(_WRKEPT2019));
            dev_.host.message_box(dev_.txt(_SVTITLE2003), text, MsgButtons::Ok);
        }
    }
    failures_.clear();
    return ok;
}

void VocabFiles::DbMarkAllDirty() { dev_.db->dirty.mark_all(); }

void VocabFiles::DbLoadDefaultIr() {
    dev_.db->DbClearArea(DB_AREA_IR);
    if (DbSelectSet("DEFAULT")) DbLoadArea(DB_AREA_IR, 1);
    DbSelectSet("");
    dev_.db->dirty.ir = true;
}

void VocabFiles::DbStartAutosave() {
    save_due_.store(false);
    if (!dev_.timers) return;
    if (autosave_timer_ < 0) {
        // Allocated once and kept; its expiry (on the tick thread) only sets the flag.
        autosave_timer_ = dev_.timers->timer_alloc();
        if (autosave_timer_ < 0) return;
        dev_.timers->timer_set(autosave_timer_, kAutosaveUnits, [this](int) { autosave_expired(); });
    }
    dev_.timers->timer_start(autosave_timer_);
}

void VocabFiles::DbSaveIfDue() {
    if (!save_due_.exchange(false)) return;
    DbSaveAll(false, true);
    if (dev_.log) dev_.log->log_flush();  // the usage log is never older than the last autosave
    DbStartAutosave();
}

void VocabFiles::delete_tutor_index(int digit) {
    const std::string dp = area_file("DASEARCH.X", digit);
    if (dp.empty()) return;
    std::error_code ec;
    fs::path p = dev_.paths.map(dp);
    if (!p.empty()) fs::remove(p, ec);
}

void VocabFiles::DbEraseVocabulary(bool all_areas) {
    Database& db = *dev_.db;
    const bool transfer = dev_.transfer->doing_mti;
    if (!all_areas || transfer) {
        for (int area : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) db.DbClearArea(area);
        dev_.tutor->ItInit();
    } else {
        db.DbInit(0);
        if (seams.reload_toolbox) seams.reload_toolbox();
    }
    if (all_areas) {
        // A transfer refills the areas it erases: their empty files are held
        // and written when the transfer leaves each area, once (a file the
        // transfer writes again is not written empty first).
        const bool hold = transfer && hold_erased_files && !dev_.paths.read_only;
        for (int a = NUM_USER_AREAS; a >= 1; --a) {
            dev_.globals.Area.Set(a);
            delete_tutor_index(a);
            std::snprintf(area_name, sizeof area_name, "%s", default_area_name(a).c_str());
            keys.reset();
            if (seams.reset_pages) seams.reset_pages();
            delete_area_recordings(a);
            dev_.paths.held.holding = hold;
            dev_.paths.held.group = a;
            DbSaveAll(true, false);
            dev_.paths.held.holding = false;
        }
        if (seams.reset_icon_library) seams.reset_icon_library();
        if (dev_.scenes) dev_.scenes->scene_delete("*");
    } else {
        delete_tutor_index(current_digit());
        keys.reset();
        if (seams.reset_pages) seams.reset_pages();
        delete_area_recordings(current_digit());
        DbMarkAllDirty();
    }
    if (seams.rebuild_activity_list) seams.rebuild_activity_list();
}

}  // namespace lt
