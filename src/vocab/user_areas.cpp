/*
 * Keeps the numbered user areas: their names, switching between them, loading vocabulary sets into
 * them as listed in Maps.def, start-up of the device and the user-area menu. AreaSwitch saves the
 * current area, clears the four database areas and loads the new one, with after_load as the
 * common end. Loading a map follows load_vocabulary_menu, MapLoadWithCompanions, MapLoadIntoArea
 * and finish_change, with the changes inside a journal so that a failed write is rolled back.
 * maps_, categories_ and start_area_ come from MapsParse. choose_area and settings->pinned_area
 * are set only for the span of one operation and restored afterwards.
 */
#include "core/text_ids.h"
#include "vocab/user_areas.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>

#include "datalog/datalog.h"
#include "core/check.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/host.h"
#include "core/paths.h"
#include "core/seams.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "menus/menu.h"
#include "mti/transfer.h"
#include "vocab/sequence.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "menus/settings_files.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "mti/transfer.h"

namespace lt {

namespace {
constexpr int kTextPleaseWait = _WAIT138;
}

UserAreas::UserAreas(Device& dev) : dev_(dev) {
    // The built-in category entry that MapsParse appends last is in place before any Maps.def is
    // read.
    categories_.push_back({dev_.txt(_MAPBLT266), 4, -1, true});
    dev_.seams.start_device = [this] { start_device(); };
    if (dev_.pages) {
        // Pages switch areas with reset false, so the current page is kept and not set to the home
        // page.
        dev_.pages->hooks.switch_user_area = [this](int area) { return AreaSwitch(area, false); };
    }
}

// ---- names -------------------------------------------------------------------

std::string UserAreas::AreaGetName(int area) const {
    // Numbers outside 1..NUM_USER_AREAS give an empty name.
    if (!LT_CHECK(dev_, area > 0 && area <= NUM_USER_AREAS)) return {};
    VocabFiles& f = *dev_.files;
    // The current area's in-memory name wins; then the saved name; an empty or missing one falls
    // back to the default name.
    if (area == int(dev_.globals.Area) && f.area_name[0]) return f.area_name;
    char buf[AREA_NAME_LEN + 1] = {};
    if (f.DbLoadAreaName(area, buf) && buf[0]) return buf;
    return f.default_area_name(area);
}

bool UserAreas::AreaSetName(int area, const char* name) {
    if (!LT_CHECK(dev_, area > 0 && area <= NUM_USER_AREAS)) return false;
    VocabFiles& f = *dev_.files;
    // A null or empty name stands for the default name; a longer name is cut to AREA_NAME_LEN
    // after the check.
    std::string text = name && *name ? std::string(name) : f.default_area_name(area);
    LT_CHECK(dev_, text.size() <= size_t(AREA_NAME_LEN) && "strlen(name) <= AREA_NAME_LEN");
    if (text.size() > size_t(AREA_NAME_LEN)) text.resize(AREA_NAME_LEN);
    if (area == int(dev_.globals.Area)) {
        std::snprintf(f.area_name, sizeof f.area_name, "%s", text.c_str());
        // The name is written by DbSaveAreaName just below, so the in-memory copy is no longer
        // marked dirty.
        dev_.db->dirty.area_name = false;
    }
    return f.DbSaveAreaName(area, text.c_str());
}

// ---- switching -----------------------------------------------------------------

void UserAreas::load_current(bool with_ir) {
    VocabFiles& f = *dev_.files;
    // An empty set name loads the current area; when that fails, the area is set up empty.
    if (!f.DbLoadUserArea("", with_ir)) {
        // A new area: empty, with the default name, written at the next save.
        if (f.seams.reset_icon_library) f.seams.reset_icon_library();
        f.keys.reset();
        if (f.seams.reset_pages) f.seams.reset_pages();
        f.DbLoadDefaultIr();
        std::snprintf(f.area_name, sizeof f.area_name, "%s", f.default_area_name(dev_.globals.Area).c_str());
        f.DbMarkAllDirty();
    }
}

void UserAreas::after_load() {
    // The temporary activity is cleared before the page names load and before the sequence reset.
    if (dev_.activities) dev_.activities->clear_temporary(false);
    if (dev_.pages) dev_.pages->PageLoadNames();
    // The new area's theme prefixes its first sequence as it does every later one.
    dev_.sequence->reset_sequence(1, 0);
    // The area may be in the other mode than the one shown.
    dev_.screen->redraw_all();
}

bool UserAreas::AreaSwitch(int area, bool reset) {
    if (!LT_CHECK(dev_, area > 0 && area <= NUM_USER_AREAS)) return false;
    VocabFiles& f = *dev_.files;
    // The wait notice is shown only when no progress display is running, so a preload's progress
    // is not covered.
    const bool notice = !f.progress.active && f.seams.show_notice;
    if (notice) f.seams.show_notice(dev_.txt(kTextPleaseWait));
    dev_.speech->stop_speech();
    // The old area's prefix is dropped here; after_load starts a new one from the new area's
    // settings.
    dev_.sequence->reset_sequence(0, 0);
    // The change is not logged while an MTI transfer is running.
    if (dev_.log && !(dev_.transfer->doing_mti))
        dev_.log->log_area_change(dev_.globals.Area, area);
    // The save has to come before Area changes, since it writes to the area named in the globals.
    f.DbSaveAll(false, false);
    dev_.globals.Area.Set(area);
    Database& db = *dev_.db;
    // Activities, pages, spelling and Semacode of the old area are cleared from memory before the
    // new area loads.
    for (int a : {DB_AREA_ACT, DB_AREA_PAGE, DB_AREA_SPELL, DB_AREA_SEMACODE}) db.DbClearArea(a);
    dev_.tutor->ItInit();
    load_current(false);
    // reset sends the new area to its home page.
    if (reset && dev_.pages) dev_.status.CrntPage.Set(int(dev_.status.HomePage));
    after_load();
    dev_.settings->save_globals(true);
    if (notice && f.seams.end_notice) f.seams.end_notice();
    // After the range check, the switch is always reported as done.
    return true;
}

int UserAreas::AreaSwitchByName(std::string_view name) {
    for (int a = 1; a <= NUM_USER_AREAS; ++a) {
        // Names must match exactly; when names repeat, the lowest area number wins, and 0 means no
        // match.
        if (AreaGetName(a) == name) {
            AreaSwitch(a, false);
            return a;
        }
    }
    return 0;
}

// ---- maps ------------------------------------------------------------------------

int UserAreas::layout_type_of(int key_count) {
    // Turns the key count of a map into a layout type: 15 keys give type 3, and any unlisted count
    // gives 0.
    switch (key_count) {
        case 4: return 4;
        case 8: return 2;
        case 15: return 3;
        case 32: return 1;
        default: return 0;
    }
}

void UserAreas::MapsParse(std::string_view text) {
    // Every parse starts from nothing, and the start area defaults to 1.
    maps_.clear();
    categories_.clear();
    start_area_ = 1;
    // Split into lines, drop the conditional ones.
    std::vector<std::string> lines;
    bool skipping = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // CR is removed before the length cap, so a Windows line ending does not take part of the
        // kMapsLineMax.
        if (line.size() > kMapsLineMax) line.resize(kMapsLineMax);
        // Lines from #IFDEVICE up to #ENDIF are dropped. The #IFPC line itself is dropped but its
        // lines are kept. Blocks do not nest: the first #ENDIF ends the skipping.
        if (line == "#IFDEVICE") {
            skipping = true;
            continue;
        }
        if (line == "#ENDIF") {
            skipping = false;
            continue;
        }
        if (skipping || line == "#IFPC") continue;
        lines.push_back(std::move(line));
    }
    int open_cat = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == ';') continue;
        // StartInArea= takes effect only with a number from 1 to NUM_USER_AREAS; any other value
        // keeps the one before.
        if (line.rfind("StartInArea=", 0) == 0) {
            int n = std::atoi(line.c_str() + 12);
            if (n >= 1 && n <= NUM_USER_AREAS) start_area_ = n;
            continue;
        }
        if (line.rfind("#CATEGORY ", 0) == 0) {
            // A category records the index of the first map listed after it, and counts its
            // buttons as they come.
            categories_.push_back({line.substr(10), 0, int(maps_.size()), false});
            open_cat = int(categories_.size()) - 1;
            continue;
        }
        if (line == "#ENDCAT") {
            open_cat = -1;
            continue;
        }
        // A map entry of four lines, taken as they come.
        std::string f[4] = {line};
        // A map takes the next three lines as the button line, key count and preload area, each
        // taken as it comes; past the end they are empty. Lines "Core", "Core words", "32", "2"
        // give set Core, button "Core words", layout type 1 and preload area 2.
        for (int k = 1; k < 4; ++k) f[k] = i + 1 < lines.size() ? lines[++i] : std::string();
        // When MAX_MAPS maps are held, the rest of the file is ignored.
        if (!LT_CHECK(dev_, int(maps_.size()) < MAX_MAPS && "iNumMaps < MAX_MAPS")) break;
        Map m;
        m.set_name = f[0];
        m.layout_type = layout_type_of(std::atoi(f[2].c_str()));
        LT_CHECK(dev_, m.layout_type != 0 && "FALSE");
        int pre = std::atoi(f[3].c_str());
        // A preload area outside 1..NUM_USER_AREAS means no preload (0).
        m.preload_area = pre >= 1 && pre <= NUM_USER_AREAS ? pre : 0;
        m.in_category = open_cat >= 0;
        maps_.push_back(m);
        Map& me = maps_.back();
        if (f[1] == "nobutton") continue;
        if (f[1].rfind("loadwith ", 0) == 0) {
            const std::string owner = f[1].substr(9);
            // companion_of is the 1-based index of the latest map so far with the owner's set
            // name, and 0 means no owner. A "loadwith" map gets no button.
            for (int j = int(maps_.size()) - 1; j >= 0; --j) {
                if (maps_[size_t(j)].set_name == owner) {
                    me.companion_of = j + 1;
                    break;
                }
            }
            continue;
        }
        me.button = f[1];
        me.has_button = true;
        if (open_cat >= 0) ++categories_[size_t(open_cat)].buttons;
    }
    // The built-in category always comes last, even after an empty or missing file.
    categories_.push_back({dev_.txt(_MAPBLT266), 4, -1, true});
}

bool UserAreas::MapsLoad() {
    std::string text;
    std::filesystem::path p = dev_.paths.map("Maps.def");
    // A missing file still parses an empty text, so the maps are emptied and the built-in category
    // is in place.
    if (p.empty() || !read_file(p, text)) {
        LT_CHECK(dev_, "\"No Maps.def\"" && false);
        MapsParse("");
        return false;
    }
    MapsParse(text);
    return true;
}

bool UserAreas::MapLoadIntoArea(std::string_view set_name, int layout_type, bool preload) {
    VocabFiles& f = *dev_.files;
    // The set must be there before anything of the area goes.
    if (!set_name.empty()) {
        const std::string settings = "VOC\\" + std::string(set_name) + "\\SETTINGS.1";
        // The set is checked before anything is saved or erased. A name that is not a plain file
        // name, or a set without its SETTINGS.1, stops the load with a message naming the set, the
        // path and the area.
        if (!is_plain_file_name(set_name) || !dev_.paths.exists(settings)) {
            dev_.host.message_box(dev_.txt(_MAPMNU265),
                                  fill_text(dev_.txt(_SETMISS2478), {std::string(set_name), settings,
                                                                      std::to_string(int(dev_.globals.Area))}),
                                  MsgButtons::Ok);
            return false;
        }
    }
    f.DbSaveAll(false, false);
    // What the load replaces is backed up first; the change is one unit.
    const int area = dev_.globals.Area;
    // Without a backup the load stops here, before DbEraseVocabulary.
    if (!f.journal.begin(area, "MAP", BackupInfo::what_key("set", {std::string(set_name), std::to_string(area)}))) {
        dev_.host.message_box(dev_.txt(_MAPMNU265),
                              fill_text(dev_.txt(_NOBACKUP2479), {std::to_string(area), dev_.paths.last_error}),
                              MsgButtons::Ok);
        return false;
    }
    f.DbEraseVocabulary(false);  // also deletes the area's recordings
    // The layout is set before the load so the set is read into it.
    if (layout_type > 0) dev_.status.Locations.Set(layout_type);
    bool ok = true;
    if (!set_name.empty()) {
        // The user's settings are copied before the load, because the load replaces the status
        // with the set's.
        const CSettings kept = dev_.status;
        ok = f.DbLoadUserArea(set_name, false) != 0;
        if (!preload) {
            // The set decides its current activity, the user keys' texts and
            // how labels are shown, and also its mode and its home and current
            // page: the user's old pages are gone, and a page set shown in
            // icon-sequence mode would be an empty keyboard. Everything else
            // stays the user's.
            CSettings set = dev_.status;
            dev_.status = kept;
            dev_.status.SpCom.Set(int(set.SpCom));
            dev_.status.HomePage.Set(int(set.HomePage));
            dev_.status.CrntPage.Set(int(set.CrntPage));
            dev_.status.CrntActivity.Set(int(set.CrntActivity));
            dev_.status.Udk1.Set(set.Udk1.bytes());
            dev_.status.Udk2.Set(set.Udk2.bytes());
            dev_.status.ShowLabels.Set(int(set.ShowLabels));
            dev_.status.LabelsOnTop.Set(int(set.LabelsOnTop));
        }
        // The layout the map is listed with wins over the set's own settings,
        // so that a map lays out the same whether preloaded or chosen.
        if (layout_type > 0) dev_.status.Locations.Set(layout_type);
    } else {
        // The icon library is reset only when preloading; a chosen empty map keeps it.
        if (preload && f.seams.reset_icon_library) f.seams.reset_icon_library();
        if (f.seams.reset_pages) f.seams.reset_pages();
        std::snprintf(f.area_name, sizeof f.area_name, "%s", f.default_area_name(dev_.globals.Area).c_str());
        dev_.status.ShowLabels.Set(1);
    }
    f.DbMarkAllDirty();
    // The result of finish_change is not passed on; the return value reports only the load of the
    // set.
    finish_change();
    after_load();
    return ok;
}

// Ends one all-or-nothing change: written in full and committed, or, when it
// cannot be written, the area as it was.
bool UserAreas::finish_change() {
    VocabFiles& f = *dev_.files;
    // Without an active journal there is nothing to commit, and the change counts as done.
    if (!f.journal.active()) return true;
    if (f.DbSaveAll(false, false)) {
        f.journal.commit();
        return true;
    }
    if (dev_.paths.read_only) {
        // In a read-only session the journal is committed anyway, and false reports that nothing
        // was written.
        f.journal.commit();
        return false;
    }
    // On a failed write the backup is restored, and the transfer reloads the area from it.
    f.journal.rollback();
    if (dev_.transfer) dev_.transfer->reload_current_area();
    return false;
}

bool UserAreas::MapLoadWithCompanions(int index) {
    if (!LT_CHECK(dev_, index >= 0 && index < int(maps_.size()))) return false;
    // The map is copied, so the later switches and loads work from a fixed copy.
    const Map m = maps_[size_t(index)];
    const int home_area = dev_.globals.Area;
    // The companions join one change with the map; the globals keep naming
    // the user's area while it passes through theirs.
    const int pinned_before = dev_.settings->pinned_area;
    // An existing pin is kept; otherwise the home area is pinned until the end.
    if (!pinned_before) dev_.settings->pinned_area = home_area;
    VocabFiles& f = *dev_.files;
    const bool outer = f.journal.begin(home_area, "MAP", BackupInfo::what_key("set", {m.set_name, ""}));
    // When the outer journal cannot begin, ok is false and nothing is loaded: every companion is
    // then skipped.
    bool ok = outer && MapLoadIntoArea(m.set_name, m.layout_type, false);
    for (size_t j = 0; j < maps_.size(); ++j) {
        const Map c = maps_[j];
        // The companions are the maps whose companion_of names this map (index + 1); the map
        // itself is skipped.
        if (c.companion_of != index + 1 || int(j) == index) continue;
        int target = c.preload_area;
        // When a chooser is set, the user's answer replaces the map's preload area.
        if (choose_area) {
            char prompt[512];
            std::snprintf(prompt, sizeof prompt, dev_.txt(_MAPCMP269), m.set_name.c_str(), home_area,
                          c.set_name.c_str());
            target = choose_area(prompt);
        }
        if (target < 1 || target > NUM_USER_AREAS || !ok) continue;
        AreaSwitch(target, false);
        ok = MapLoadIntoArea(c.set_name, c.layout_type, false) && ok;
    }
    // The user ends in the home area, whatever area the last companion used.
    if (int(dev_.globals.Area) != home_area) AreaSwitch(home_area, false);
    if (outer) {
        if (ok) ok = finish_change();
        else if (f.journal.active()) {
            f.journal.rollback();
            if (dev_.transfer) dev_.transfer->reload_current_area();
            after_load();
        }
    }
    dev_.settings->pinned_area = pinned_before;
    return ok;
}

int UserAreas::MapsPreload() {
    VocabFiles& f = *dev_.files;
    long total = 0;
    for (const Map& m : maps_) {
        if (m.preload_area == 0) continue;
        // The progress total adds up the install and clear units of every preloaded map.
        total += f.install_units(m.set_name) + f.clear_units(m.preload_area);
    }
    // The total is at least 1, so the progress never starts with 0 units.
    f.progress_begin(total > 0 ? total : 1);
    int loaded = 0;
    // Every preloaded area changes in one unit; the globals name the start area.
    const int pinned_before = dev_.settings->pinned_area;
    if (!pinned_before) dev_.settings->pinned_area = start_area_;
    const bool outer = f.journal.begin(dev_.globals.Area, "MAP", BackupInfo::what_key("every"));
    for (const Map& m : maps_) {
        // When the journal cannot begin, no map is preloaded and 0 is returned.
        if (m.preload_area == 0 || !outer) continue;
        AreaSwitch(m.preload_area, false);
        // preload true keeps the set's own settings whole.
        if (MapLoadIntoArea(m.set_name, m.layout_type, true)) ++loaded;
        f.DbSaveAll(true, false);
    }
    f.progress_end();
    // The switch to the start area resets it to its home page.
    if (int(dev_.globals.Area) != start_area_) AreaSwitch(start_area_, true);
    dev_.settings->pinned_area = pinned_before;
    if (outer) finish_change();
    dev_.settings->save_globals(true);
    return loaded;
}

// ---- start-up and key functions ---------------------------------------------------

void UserAreas::open_program_directory() {
    // A directory that cannot be written is a read-only session, said once.
    std::filesystem::path tmp, target;
    const std::filesystem::path probe = dev_.paths.home() / "VOC" / "WRITE.TST";
    std::error_code ec;
    std::filesystem::create_directories(probe.parent_path(), ec);
    // A write test on VOC\WRITE.TST decides whether the home directory can be written.
    const int err = write_temporary(probe, "", 0, tmp, target, /*sync=*/false);
    if (err == 0) {
        std::filesystem::remove(tmp, ec);
    } else if (err == EROFS || err == EACCES || err == EPERM) {
        dev_.paths.read_only = true;
        dev_.host.message_box(dev_.txt(_PRODNM849),
                              fill_text(dev_.txt(_HOMERO2480), {utf8_to_cp1252(dev_.paths.home().string()), error_text(err)}),
                              MsgButtons::Ok);
        // A read-only session skips the recovery, which would have to write.
        return;
    }
    // What a process that was killed left half done is completed or undone.
    const std::string done = dev_.files->journal.recover();
    // The recovery returns a report only when it had something to finish or undo.
    if (!done.empty()) dev_.host.message_box(dev_.txt(_PRODNM849), done, MsgButtons::Ok);
}

void UserAreas::start_device() {
    // A command-line transfer starts the device before its script runs the
    // main loop: the vocabulary is loaded once.
    if (started_) {
        if (dev_.pages) dev_.pages->PageLoadNames();
        return;
    }
    started_ = true;
    open_program_directory();
    dev_.settings->load_globals();
    int a = dev_.globals.Area;
    // A stored area outside 1..NUM_USER_AREAS is replaced by area 1.
    if (a < 1 || a > NUM_USER_AREAS) dev_.globals.Area.Set(1);
    VocabFiles& f = *dev_.files;
    // At start-up the area is loaded with IR as well.
    if (!f.DbLoadUserArea("", true)) {
        // No files yet: what is in memory becomes the area, written at the
        // next save under the default name.
        if (!f.area_name[0])
            std::snprintf(f.area_name, sizeof f.area_name, "%s", f.default_area_name(dev_.globals.Area).c_str());
        f.DbMarkAllDirty();
    }
    if (dev_.pages) {
        dev_.pages->settings_corrected = false;
        dev_.pages->PageLoadNames();
        // A home or current page that named no page was replaced: the
        // settings file says so at once, so the next start is right too.
        if (dev_.pages->settings_corrected) dev_.settings->save_area();
    }
    // A theme in the settings prefixes the first sequence as it does every later one.
    if (dev_.status.Theme > 0) dev_.sequence->reset_sequence(1, 0);
}

void UserAreas::user_area_function(int function, const char* name) {
    if (function == FN_SWITCH_USER_AREA) {
        // A missing name, or one that names no area, gives the error beep.
        if (!name || !AreaSwitchByName(name)) dev_.error_beep(false);
        return;
    }
    if (function == FN_USER_AREA_MENU) {
        user_area_menu();
        return;
    }
    // Swapping and assigning core keys belong to the menus, which install
    // their own handling over this one.
    dev_.error_beep(false);
}

// ---- the user-area menu ------------------------------------------------------------

int UserAreas::choose_user_area(const std::string& title) {
    std::vector<std::string> items;
    char line[96];
    for (int a = 1; a <= NUM_USER_AREAS; ++a) {
        // Each line reads as the area text with its number, then ": " and the area's name.
        std::snprintf(line, sizeof line, dev_.txt(_AREAN53), a);
        items.push_back(std::string(line) + ": " + AreaGetName(a));
    }
    const int i = dev_.menus->choose_item(title, items);
    // The chosen line becomes a 1-based area number; a cancelled choice gives 0.
    return i < 0 ? 0 : i + 1;
}

void UserAreas::user_area_menu() {
    if (dev_.in_random_test()) return;  // areas are not switched by random keys
    Menus& m = *dev_.menus;
    enum { SWITCH, LOAD, COPY_ALL, COPY, RENAME, ERASE };
    int chosen = -1;
    std::vector<MenuItem> items;
    const int texts[] = {_SWAREA56, _MAPMNU265, _CPYALL276, _CPYPAGES130, _RENAREA54, _ERAREA58};
    for (int i = 0; i < 6; ++i) {
        MenuItem it;
        it.label = -1;
        it.caption = dev_.txt(texts[i]);
        it.keytype = SM_XWIDE_KEY;
        // Six buttons in three rows of two: item 3 goes to row 1, column 3.
        it.pos = menu_pos(i / 2, (i % 2) * 3);
        // Each button records its index and leaves the menu; Cancel leaves chosen at -1, which the
        // switch ignores.
        it.opt_fn = [&m, &chosen, i](int, int) {
            chosen = i;
            m.leave();
        };
        items.push_back(std::move(it));
    }
    items.push_back(Menus::cancel_item([&m](int, int) { m.leave(); }, 4, 7));
    char prompt[160];
    std::snprintf(prompt, sizeof prompt, dev_.txt(_CURAREA51), AreaGetName(dev_.globals.Area).c_str());
    m.run_menu(items, std::string(dev_.txt(_UAMNU49)) + "\n" + prompt);
    switch (chosen) {
        case SWITCH: {
            dev_.menus->set_help(_UAMNU49);  // the list belongs to the user area menu
            const int area = choose_user_area(dev_.txt(_SELAREA50));
            if (area == 0) return;
            // Choosing the area already in use gives a notice and no switch.
            if (area == int(dev_.globals.Area)) {
                m.notify(dev_.txt(_SAMEAREA60));
                return;
            }
            AreaSwitch(area, false);
            return;
        }
        case LOAD: load_vocabulary_menu(); return;
        case COPY_ALL:
        case COPY:
            if (dev_.pages) {
                Pages::Hooks& h = dev_.pages->hooks;
                // The hooks are set only when Pages has none of its own, and only those set here
                // are removed afterwards.
                const bool own_area = !h.choose_area, own_pages = !h.select_pages;
                if (own_area)
                    h.choose_area = [this](const char* prompt) {
                        dev_.menus->set_help(_UAMNU49);
                        return choose_user_area(prompt);
                    };
                if (own_pages)
                    h.select_pages = [this](const std::vector<int>& pages, const char* prompt) {
                        std::vector<std::string> names;
                        for (int p : pages) names.push_back(dev_.pages->page_name(p));
                        dev_.menus->set_help(_UAMNU49);
                        std::vector<int> out;
                        for (int i : dev_.menus->choose_items(prompt, names)) out.push_back(pages[size_t(i)]);
                        return out;
                    };
                dev_.pages->PageCopyToArea(chosen == COPY_ALL);
                if (own_area) h.choose_area = nullptr;
                if (own_pages) h.select_pages = nullptr;
            }
            return;
        case RENAME: {
            const int area = choose_user_area(dev_.txt(_RENAREA54));
            if (area == 0) return;
            std::string name = AreaGetName(area);
            // A cancelled or empty entry leaves the name as it was.
            if (m.spell(dev_.txt(_SPLAREA55), name, AREA_NAME_LEN) && !name.empty()) AreaSetName(area, name.c_str());
            return;
        }
        case ERASE: {
            const int area = choose_user_area(dev_.txt(_ERAREA58));
            if (area == 0) return;
            char q[256];
            std::snprintf(q, sizeof q, dev_.txt(_ERAREAQ59), AreaGetName(area).c_str());
            if (!m.ask(q)) return;
            erase_area(area);
            return;
        }
        default: return;
    }
}

bool UserAreas::erase_area(int area) {
    if (!LT_CHECK(dev_, area > 0 && area <= NUM_USER_AREAS)) return false;
    // What is there now is kept first; without a backup nothing is erased.
    dev_.files->DbSaveAll(false, false);
    // The backup path is empty when there is no transfer or no backup was made.
    const std::string backup = dev_.transfer ? dev_.transfer->backup_vocabulary(area) : std::string();
    const bool ok = erase_area_quietly(area);
    // The notice names the backup only when one was made.
    if (!backup.empty()) dev_.menus->notify(fill_text(dev_.txt(_ERAKEPT2473), {backup}));
    return ok;
}

bool UserAreas::erase_area_quietly(int area) {
    if (!LT_CHECK(dev_, area > 0 && area <= NUM_USER_AREAS)) return false;
    const int back_to = dev_.globals.Area;
    // A failed switch to the area stops the erase before anything is loaded.
    if (area != back_to && !AreaSwitch(area, false)) return false;
    // Loading the empty map clears the area with the user's settings kept.
    const bool ok = MapLoadIntoArea("", 0, false);
    dev_.files->DbSaveAll(false, false);
    if (area != back_to) AreaSwitch(back_to, false);
    return ok;
}

void UserAreas::load_vocabulary_menu() {
    if (maps_.empty()) MapsLoad();
    // The maps with a button, then preloading them all, then the empty map.
    std::vector<std::string> items;
    std::vector<int> index;
    for (size_t i = 0; i < maps_.size(); ++i) {
        if (!maps_[i].has_button) continue;
        items.push_back(maps_[i].button);
        index.push_back(int(i));
    }
    // The items are the map buttons, then Preload and then Empty: with three buttons, choice 3 is
    // Preload and 4 is Empty.
    const int preload = int(items.size());
    items.push_back(dev_.txt(_MAPPRE271));
    items.push_back(dev_.txt(_MAPEMP267));
    const int choice = dev_.menus->choose_item(dev_.txt(_MAPMNU265), items);
    if (choice < 0) return;
    const std::string title = dev_.txt(_MAPMNU265);
    if (choice == preload) {
        if (dev_.menus->ask(dev_.txt(_MAPPREQ272))) MapsPreload();
        return;
    }
    const std::string area = AreaGetName(dev_.globals.Area);
    char question[512];
    std::snprintf(question, sizeof question, dev_.txt(_MAPLDQ268), items[size_t(choice)].c_str(), area.c_str());
    if (!dev_.menus->ask(question)) return;
    // Only the Empty entry lies beyond Preload, and it loads an empty vocabulary into the current
    // area.
    if (choice > preload) {
        MapLoadIntoArea("", 0, false);
        return;
    }
    const bool own = !choose_area;
    // Companion areas are chosen from the user-area list while this load runs, unless a chooser is
    // already set.
    if (own) choose_area = [this](const std::string& prompt) { return choose_user_area(prompt); };
    if (!MapLoadWithCompanions(index[size_t(choice)])) dev_.error_beep(true);
    if (own) choose_area = nullptr;
}

}  // namespace lt
