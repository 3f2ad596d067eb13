// Database area files and the whole-user-area operations: load, save, the
// autosave, the default IR file and erasing.
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "core/check.h"
#include "menus/menu.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Writes 0xFF and then `bytes` to `path` through a temporary name beside it,
// so the file is either the old one or the whole new one.
bool write_area_file(const fs::path& path, std::span<const uint8_t> bytes) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path tmp = path;
    tmp += ".tmp~";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const uint8_t head = 0xFF;
    bool ok = std::fwrite(&head, 1, 1, f) == 1;
    for (size_t done = 0; ok && done < bytes.size(); done += VocabFiles::kPiece) {
        size_t n = std::min(VocabFiles::kPiece, bytes.size() - done);
        ok = std::fwrite(bytes.data() + done, 1, n, f) == n;
    }
    ok = (std::fflush(f) == 0) && ok;
    ok = (fsync(fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) {
        fs::rename(tmp, path, ec);
        ok = !ec;
    }
    if (!ok) fs::remove(tmp, ec);
    return ok;
}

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
    FILE* f = p.empty() ? nullptr : std::fopen(p.c_str(), "rb");
    if (!f) return 0;  // a missing file: the area stays empty

    std::error_code ec;
    const uintmax_t file_size = fs::file_size(p, ec);
    if (ec || file_size <= 1) {
        std::fclose(f);
        return 0;
    }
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
            dev_.menus->notify("The vocabulary file " + dp + " " + why + " It was not loaded.");
        }
    };
    if (used + size > limit) {
        std::fclose(f);
        refuse("does not fit into the memory left (" + std::to_string(size) + " bytes, " +
               std::to_string(limit - std::min(used, limit)) + " free).");
        return DB_NOROOM;
    }

    // Read the whole dump (after its first byte) in pieces, then let the
    // database validate it and put it into the area.
    area_buf_.resize(static_cast<size_t>(size));
    bool ok = std::fgetc(f) != EOF;
    for (size_t done = 0; ok && done < area_buf_.size(); done += kPiece) {
        size_t n = std::min(kPiece, area_buf_.size() - done);
        ok = std::fread(area_buf_.data() + done, 1, n, f) == n;
    }
    ok = ok && std::fgetc(f) == EOF;  // the file did not grow while being read
    std::fclose(f);
    if (!ok) {
        refuse("could not be read completely.");
        return DB_BADARG;
    }
    int r = db.ReplaceAreaBytes(area, std::span<const uint8_t>(area_buf_.data(), area_buf_.size()));
    if (r == DB_NOROOM) {
        refuse("does not fit into the memory left.");
        return DB_NOROOM;
    }
    if (r != DB_OK) {
        std::string why;
        Database::ValidAreaBytes(std::span<const uint8_t>(area_buf_.data(), area_buf_.size()), &why);
        refuse("is damaged" + (why.empty() ? std::string(".") : " (" + why + ")."));
        return DB_BADARG;
    }
    if (bool* d = dirty_flag(db.dirty, area)) *d = false;
    return 1;
}

bool VocabFiles::DbSaveArea(int area) {
    const char* base = area_base(area);
    if (!LT_CHECK(dev_, base != nullptr)) return false;
    const std::string dp = area_file(base, current_digit());
    std::span<const uint8_t> bytes = dev_.db->AreaBytes(area);
    bool ok = !dp.empty() && write_area_file(dev_.paths.map_for_write(dp), bytes);
    if (!ok) {
        dev_.report_error("hfile != INVALID_HANDLE_VALUE", __FILE__, __LINE__);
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
    if (settings_path.empty() || !dev_.paths.exists(settings_path)) {
        DbSelectSet("");
        return 0;
    }
    dev_.settings->load_area(d);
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

bool VocabFiles::DbSaveAll(bool all, bool show_notice) {
    Database& db = *dev_.db;
    DbDirtyFlags& dirty = db.dirty;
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
    ok = dev_.settings->save_globals(false) && ok;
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
    const bool transfer = dev_.seams.transfer_running && dev_.seams.transfer_running();
    if (!all_areas || transfer) {
        for (int area : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) db.DbClearArea(area);
        dev_.tutor->ItInit();
    } else {
        db.DbInit(0);
        if (seams.reload_toolbox) seams.reload_toolbox();
    }
    if (all_areas) {
        for (int a = NUM_USER_AREAS; a >= 1; --a) {
            dev_.globals.Area.Set(a);
            delete_tutor_index(a);
            std::snprintf(area_name, sizeof area_name, "%s", default_area_name(a).c_str());
            keys.reset();
            if (seams.reset_pages) seams.reset_pages();
            delete_area_recordings(a);
            DbSaveAll(true, false);
        }
        if (seams.reset_icon_library) seams.reset_icon_library();
        if (seams.delete_scenes) seams.delete_scenes();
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
