/*
 * Keeps the pages of the current area in the database's page area. Each page has a header record
 * holding its layout type byte and its name, an optional scene record, a record of hidden-key
 * masks and one record per key location. Page names are cached in names_, which PageLoadNames
 * rebuilds and PageCreate, PageRename and PageDelete keep in step, so lookups by name and listings
 * never read the database. Navigation (PageGo, go_home, go_back and temporary pages) goes through
 * PageSelect, which sets CrntPage, the layout type and the scene, while page_from_ remembers where
 * to go back to. The constructor installs seams through which other modules read the current
 * page's keys and state.
 */
#include "vocab/pages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "datalog/datalog.h"
#include "menus/menu.h"
#include "core/texts.h"
#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "pictures/visual_scene.h"
#include "vocab/activities.h"
#include "vocab/record_util.h"
#include "vocab/vocab_names.h"
#include "vocab/sequence.h"
#include "screen/screen.h"
#include "vocab/user_areas.h"

namespace lt {

namespace {

// Page numbers are split into the low 6 bits and the rest; PageLoadNames rebuilds them as key[1] +
// key[2]*64. For example, page 130 gives 2 and 2.
uint8_t lo_of(int n) { return static_cast<uint8_t>(n & 0x3F); }
uint8_t hi_of(int n) { return static_cast<uint8_t>(n >> 6); }

struct Key3 {
    uint8_t b[3];
};
// Header and scene keys start with a marker code and then the page. Hidden and location keys start
// with the page, so PageDelete's two-byte prefix scan reaches those records, while header and
// scene records are deleted by their own keys.
Key3 header_key(int page) { return {{PAGE_HEADER_CODE, lo_of(page), hi_of(page)}}; }
Key3 scene_key(int page) { return {{PAGE_SCENE_CODE, lo_of(page), hi_of(page)}}; }
Key3 hidden_key(int page) { return {{lo_of(page), hi_of(page), PAGE_HIDDEN_CODE}}; }
Key3 location_key(int page, int code) { return {{lo_of(page), hi_of(page), static_cast<uint8_t>(code)}}; }

bool keyboard_page(int page) { return page == KEYBOARD_PAGE_1 || page == KEYBOARD_PAGE_2; }

// Copy a name into a cache entry (at most 32 characters).
void copy_name(char* dst, const char* src) {
    // A null name gives an empty entry. The destination must hold PAGE_NAME_LEN+1 bytes for the
    // terminator.
    size_t n = src ? std::strlen(src) : 0;
    if (n > PAGE_NAME_LEN) n = PAGE_NAME_LEN;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The first two bytes are read little-endian. Callers treat the value 1 as a scene being present,
// and a null scene reads as 0.
int scene_word(const uint8_t* scene) { return scene ? (scene[0] | scene[1] << 8) : 0; }

}  // namespace

// Gives the rows and columns drawn for each layout type. For example, type 2 draws 2 rows of 4;
// type 1 and any unknown type draw 5 rows of 8.
PageLayout page_layout(int type) {
    switch (type) {
        case 2: return {2, 4};
        case 3: return {3, 5};
        case 4: return {2, 2};
        default: return {5, 8};
    }
}

Pages::Pages(Device& dev) : dev_(dev), names_(MAX_PAGES) {
    Seams& s = dev_.seams;
    // A current page out of range (a damaged settings file) has no keys.
    auto valid = [this] { return current_page() >= 0 && current_page() < MAX_PAGES; };
    s.page_key_hidden = [this](int code) { return key_hidden_now(code); };
    s.page_layout_type = [this] { return layout_type_; };
    s.page_top_row_key = [](int column) { return PageTopRowKey(column); };
    s.current_page = [this] { return current_page(); };
    s.page_message = [this, valid](int code, unsigned char** msg, int* flag) {
        // Codes from PAGE_HIDDEN_CODE up are refused, since that code keys the hidden-mask record
        // rather than a key.
        if (!valid() || code < 0 || code >= PAGE_HIDDEN_CODE) return 0;
        return PageGetKey(current_page(), code, msg, nullptr, nullptr, flag, nullptr);
    };
    s.page_clear_temporary = [this] { PageClearTemporary(); };
    s.page_end_of_selection = [this] { PageEndOfSelection(); };
}

Pages::~Pages() = default;

bool Pages::key_hidden_now(int code) {
    return current_page() >= 0 && current_page() < MAX_PAGES && PageKeyHidden(current_page(), code);
}

bool Pages::icon_mode() const { return dev_.status.SpCom == COMM_MODE; }

int Pages::current_page() const { return dev_.status.CrntPage; }

const char* Pages::page_name(int page) const {
    // The toolbox name is kept apart from names_, and PageLoadNames never puts it there, so a
    // page-number lookup for the toolbox finds it here.
    if (page == TOOLBOX_PAGE) return toolbox_name_;
    if (page < 0 || page >= MAX_PAGES) return "";
    return names_[static_cast<size_t>(page)].data();
}

void Pages::set_name(int page, const char* name) {
    if (page == TOOLBOX_PAGE) copy_name(toolbox_name_, name);
    else if (page >= 0 && page < MAX_PAGES) copy_name(names_[static_cast<size_t>(page)].data(), name);
}

int Pages::page_find(const char* name) const {
    if (!name || !*name) return -1;
    // User pages are searched first, so a user page wins over a system page with the same name.
    // Unnamed system pages are skipped, so an empty cache entry never matches.
    for (int p = FIRST_USER_PAGE; p < MAX_PAGES; ++p)
        if (names_equal(names_[static_cast<size_t>(p)].data(), name)) return p;
    for (int p = 0; p < FIRST_USER_PAGE; ++p)
        if (page_name(p)[0] && names_equal(page_name(p), name)) return p;
    return -1;
}

// ---- records -------------------------------------------------------------------------

int Pages::PageGetHeader(int page, int* layoutType, char* nameOut, uint8_t* sceneOut) {
    // All outputs are cleared first, so a missing header leaves a zero layout type, an empty name
    // and an all-zero scene.
    if (layoutType) *layoutType = 0;
    if (nameOut) nameOut[0] = 0;
    if (sceneOut) std::memset(sceneOut, 0, PAGE_SCENE_BYTES);
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return 0;
    const Key3 hk = header_key(page);
    StoredRecord hdr;
    if (!read_record(dev_, DB_AREA_PAGE, hk.b, 3, hdr)) return 0;
    // A header with no message counts as layout type 1. A scene record shorter than
    // PAGE_SCENE_BYTES leaves the remaining bytes zero.
    if (layoutType) *layoutType = hdr.message.empty() ? 1 : hdr.message[0];
    if (nameOut) std::memcpy(nameOut, hdr.label, LABEL_BUF);
    if (sceneOut) {
        const Key3 sk = scene_key(page);
        StoredRecord scene;
        if (read_record(dev_, DB_AREA_PAGE, sk.b, 3, scene))
            std::memcpy(sceneOut, scene.message.data(), std::min<size_t>(scene.message.size(), PAGE_SCENE_BYTES));
    }
    return 1;
}

int Pages::PageGetKey(int page, int code, unsigned char** contents, char* iconNameOut, char* labelOut, int* flag,
                      int* colour) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES) || !LT_CHECK(dev_, code >= 0 && code < PAGE_HIDDEN_CODE)) {
        // On bad arguments every output given is cleared; the contents are cleared only when a
        // buffer was passed in.
        if (contents && *contents) (*contents)[0] = 0;
        if (iconNameOut) iconNameOut[0] = 0;
        if (labelOut) labelOut[0] = 0;
        if (flag) *flag = 0;
        if (colour) *colour = 0;
        return 0;
    }
    const Key3 k = location_key(page, code);
    return dev_.db->DbGet(DB_AREA_PAGE, k.b, 3, contents, iconNameOut, labelOut, flag, colour);
}

int Pages::PageSetKey(int page, int code, const unsigned char* contents, int clen, const char* iconName,
                      const char* label, int flag, int colour) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES) || !LT_CHECK(dev_, code >= 0 && code < PAGE_HIDDEN_CODE))
        return DB_BADARG;
    // A negative length is stored as no contents, and only bit 0 of the flag is kept.
    if (clen < 0) clen = 0;
    const Key3 k = location_key(page, code);
    const int r = replace_record(dev_, DB_AREA_PAGE, k.b, 3, contents, clen, iconName, label, flag & 1, colour,
                                 clen > 0 || (flag & 1));
    if (r == DB_NOROOM) report_memory_full();
    return r;
}

int Pages::PageCreate(int page, int layoutType, const char* name, const uint8_t* scene) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return DB_BADARG;
    char label[PAGE_NAME_LEN + 1];
    if (name) (void)LT_CHECK(dev_, std::strlen(name) <= PAGE_NAME_LEN);  // longer: the first 32 characters
    copy_name(label, name);
    Database& db = *dev_.db;
    const Key3 hk = header_key(page);
    const uint8_t type = static_cast<uint8_t>(layoutType);
    // Returns 1 on success and 0 when memory is full; any other database code is passed back as it
    // is.
    int r = db.DbAdd(DB_AREA_PAGE, hk.b, 3, &type, 1, nullptr, label, 0, 0);
    if (r == DB_NOROOM) {
        report_memory_full();
        return 0;
    }
    if (r != DB_OK) return r;
    if (scene_word(scene) == 1) {
        const Key3 sk = scene_key(page);
        // The scene key may still hold a record of a page that once had this number, so it is
        // deleted before the new scene is added.
        db.DbDelete(DB_AREA_PAGE, sk.b, 3);  // a stale scene record of an earlier page
        r = db.DbAdd(DB_AREA_PAGE, sk.b, 3, scene, PAGE_SCENE_BYTES, nullptr, nullptr, 0, PAGE_SCENE_COLOUR);
        if (r != DB_OK) {
            db.DbDelete(DB_AREA_PAGE, hk.b, 3);  // all or nothing
            if (r == DB_NOROOM) report_memory_full();
            return r == DB_NOROOM ? 0 : r;
        }
    }
    // The cached name changes only after both records are stored, so a failed create leaves no
    // name for the page.
    set_name(page, label);
    return 1;
}

int Pages::PageRename(int page, int layoutType, const char* name, const uint8_t* scene) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return 0;
    char old_name[LABEL_BUF];
    // The page must already have a header, which also gives the old name used to rename
    // references.
    if (!PageGetHeader(page, nullptr, old_name, nullptr)) return 0;
    char label[PAGE_NAME_LEN + 1];
    if (name) (void)LT_CHECK(dev_, std::strlen(name) <= PAGE_NAME_LEN);  // longer: the first 32 characters
    copy_name(label, name);
    // The header first: when it does not fit, the page keeps its old name and
    // the references to it stay as they are.
    const Key3 hk = header_key(page);
    const uint8_t type = static_cast<uint8_t>(layoutType);
    const int r = replace_record(dev_, DB_AREA_PAGE, hk.b, 3, &type, 1, nullptr, label, 0, 0, true);
    if (r != DB_OK) {
        if (r == DB_NOROOM) report_memory_full();
        return 0;
    }
    // References are renamed only when both names are non-empty and differ, so an unnamed page
    // never matches stray references.
    if (std::strcmp(old_name, label) != 0 && old_name[0] && label[0])
        dev_.db->RenamePageReferences(old_name, label);
    // A null scene leaves the scene record as it is. A scene whose word is not 1 deletes the
    // record.
    if (scene) {
        const Key3 sk = scene_key(page);
        if (scene_word(scene) == 1) {
            if (replace_record(dev_, DB_AREA_PAGE, sk.b, 3, scene, PAGE_SCENE_BYTES, nullptr, nullptr, 0,
                               PAGE_SCENE_COLOUR, true) == DB_NOROOM)
                report_memory_full();
        } else {
            dev_.db->DbDelete(DB_AREA_PAGE, sk.b, 3);
        }
    }
    set_name(page, label);
    // Updating layout_type_ for the current page lets the next draw use the new layout without
    // selecting the page again.
    if (page == current_page()) layout_type_ = layoutType;
    return 1;
}

int Pages::PageDelete(int page) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return 0;
    Database& db = *dev_.db;
    const Key3 hk = header_key(page), sk = scene_key(page);
    // Returns 1 only when a header existed. Keys, hidden masks, the cached name and the recordings
    // are removed either way.
    const int had = db.DbDelete(DB_AREA_PAGE, hk.b, 3) == DB_OK ? 1 : 0;
    db.DbDelete(DB_AREA_PAGE, sk.b, 3);
    const uint8_t prefix[2] = {lo_of(page), hi_of(page)};
    // The scan is restarted after each delete. The loop stops when a delete fails, so it cannot
    // keep finding the same key.
    while (db.DbScanPrefix(prefix, 2, nullptr, DB_AREA_PAGE) > 0) {
        uint8_t key[DB_MAX_KEY];
        int klen = 0;
        const int result = db.DbNextMatch(prefix, 2, key, &klen);
        if (!LT_CHECK(dev_, result > 0)) break;
        if (db.DbDelete(DB_AREA_PAGE, key, klen) != DB_OK) break;
    }
    set_name(page, "");
    PageDeleteRecordings(page, dev_.globals.Area);
    return had;
}

bool Pages::PageIsFree(int page) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return false;
    const Key3 hk = header_key(page);
    // A page is taken exactly when DbGet finds its header and returns 1.
    return dev_.db->DbGet(DB_AREA_PAGE, hk.b, 3, nullptr, nullptr, nullptr, nullptr, nullptr) != 1;
}

// The last reserved page is stored in the spell area as two little-endian bytes. The search first
// looks after it and then wraps from FIRST_USER_PAGE. For example, last = 40 tries 41 to
// LAST_NEW_PAGE first. Reserving stores the result, so the next call moves past it even before
// that page is created.
int Pages::PageNextFree(bool reserve) {
    const uint8_t ck[1] = {SPELL_LAST_PAGE};
    StoredRecord counter;
    int last = -1;
    if (read_record(dev_, DB_AREA_SPELL, ck, 1, counter) && counter.message.size() >= 2)
        last = counter.message[0] | counter.message[1] << 8;
    int found = -1;
    if (last >= 0)
        for (int p = std::max(last + 1, FIRST_USER_PAGE); p <= LAST_NEW_PAGE && found < 0; ++p)
            if (PageIsFree(p)) found = p;
    for (int p = FIRST_USER_PAGE; p <= LAST_NEW_PAGE && found < 0; ++p)
        if (PageIsFree(p)) found = p;
    if (found >= 0 && reserve) {
        const uint8_t v[2] = {static_cast<uint8_t>(found & 0xFF), static_cast<uint8_t>(found >> 8)};
        replace_record(dev_, DB_AREA_SPELL, ck, 1, v, 2, nullptr, nullptr, 0, 0, true);
    }
    return found;
}

void Pages::PageLoadNames() {
    // The cache is rebuilt from scratch, so deleted pages lose their names.
    for (auto& n : names_) n[0] = 0;
    toolbox_name_[0] = 0;
    char name[LABEL_BUF];
    if (PageGetHeader(TOOLBOX_PAGE, nullptr, name, nullptr)) copy_name(toolbox_name_, name);
    Database& db = *dev_.db;
    const uint8_t prefix[1] = {PAGE_HEADER_CODE};
    if (db.DbScanPrefix(prefix, 1, nullptr, DB_AREA_PAGE) > 0) {
        uint8_t key[DB_MAX_KEY];
        int klen = 0;
        while (db.DbNextMatch(prefix, 1, key, &klen) == 1) {
            // Only three-byte keys are page headers here. Pages outside MAX_PAGES and the toolbox
            // page, whose name has its own field, are skipped.
            if (klen != 3) continue;
            const int page = key[1] + key[2] * 64;
            if (page >= MAX_PAGES || page == TOOLBOX_PAGE) continue;
            db.DbGet(DB_AREA_PAGE, key, 3, nullptr, nullptr, name, nullptr, nullptr);
            copy_name(names_[static_cast<size_t>(page)].data(), name);
        }
    }
    // A home page that does not exist becomes the area's first page (a home
    // of 0, the icon keyboard, stays where there is one).
    const int first = lowest_page();
    const int home = dev_.status.HomePage;
    // The home page is moved when a non-zero home is out of range or has no header, or when a home
    // of 0 has no icon keyboard to show. settings_corrected records the change.
    if (first >= 0 && ((home != 0 && (home < FIRST_USER_PAGE || home >= MAX_PAGES || PageIsFree(home))) ||
                       (home == 0 && !has_icon_keyboard()))) {
        dev_.status.HomePage.Set(first);
        settings_corrected = true;
    }
    // Select the current page again. When it is gone the icon-sequence mode
    // keeps its old fallback (the home page, else the toolbox); page mode,
    // which shows that page, takes the home page, then the area's first page:
    // a missing or system page left current is no screen to start on.
    const int cur = current_page();
    // An existing user page that is current stays current.
    if (cur >= FIRST_USER_PAGE && cur < MAX_PAGES && !PageIsFree(cur) && PageSelect(cur)) return;
    const int h = dev_.status.HomePage;
    const bool home_ok = h >= FIRST_USER_PAGE && h < MAX_PAGES && !PageIsFree(h);
    if (icon_mode()) {
        if (cur >= 0 && cur < MAX_PAGES && !PageIsFree(cur) && PageSelect(cur)) return;
        if (home_ok && PageSelect(h)) return;
        if (!PageIsFree(TOOLBOX_PAGE)) PageSelect(TOOLBOX_PAGE);
        return;
    }
    // In page mode, reaching this point means the stored current page was unusable, so the
    // settings are flagged as corrected whenever the area has a page to fall back on.
    if (first >= 0) settings_corrected = true;
    if (home_ok && PageSelect(h)) return;
    if (first >= 0 && PageSelect(first)) return;
    if (!PageIsFree(TOOLBOX_PAGE)) PageSelect(TOOLBOX_PAGE);
}

void Pages::PageClearAll() {
    // The current page becomes 0 and the layout type 1. The marks are zeroed, so drawn_mark
    // reports nothing until the next draw.
    dev_.status.CrntPage.Set(0);
    for (auto& n : names_) n[0] = 0;
    dev_.db->DbClearArea(DB_AREA_PAGE);
    layout_type_ = 1;
    scene_loaded_ = false;
    marks_.fill(0);
}

int Pages::PageSelect(int page) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return 0;
    int type = 0;
    uint8_t scene[PAGE_SCENE_BYTES];
    // A page without a header is not selected, and the current page stays as it was.
    if (!PageGetHeader(page, &type, nullptr, scene)) return 0;
    layout_type_ = type;
    dev_.status.CrntPage.Set(page);
    // Selecting any page leaves the on-screen keyboard. A null scene tells the scenes module that
    // the page has none.
    keyboard_page_ = 0;
    marks_.fill(0);
    scene_loaded_ = scene_word(scene) == 1;
    if (dev_.scenes) dev_.scenes->load(page, scene_loaded_ ? scene : nullptr);
    return 1;
}

void Pages::leave_icon_mode() {
    if (icon_mode()) dev_.status.SpCom.Set(0);
}

void Pages::PageGo(int page, bool quiet) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return;
    if (!quiet && dev_.log) dev_.log->log_page_change(page);
    const int cur = current_page();
    const bool from_icons = icon_mode();
    const int requested = page;
    // With QwertySpell the keyboard pages are shown by the show_keyboard hook. page_from_ is saved
    // only on the first keyboard entry, so moving between the two keyboard pages keeps the page
    // from before both. It is put back when the hook fails. Otherwise the request falls to the
    // toolbox.
    if (keyboard_page(page)) {
        if (dev_.status.QwertySpell) {
            if (quiet) {
                dev_.report_error("\"Dirty QWERTY\" && FALSE", __FILE__, __LINE__);
                return;
            }
            if (hooks.show_keyboard) {
                const int before = page_from_;
                if (!keyboard_page_) page_from_ = from_icons ? 0 : cur;
                if (hooks.show_keyboard(page)) {
                    keyboard_page_ = page;
                    return;
                }
                page_from_ = before;
            }
        }
        page = TOOLBOX_PAGE;
    }
    // A page that does not exist is refused: the device stays where it is
    // when that is a real screen (the icon keyboard or an existing page), and
    // only otherwise shows the area's first page, or the toolbox.
    if (PageIsFree(page)) {
        if (page == TOOLBOX_PAGE) {
            dev_.report_error("page != TOOLBOX_PAGE", __FILE__, __LINE__);
            return;
        }
        dev_.error_beep();
        // In icon mode, or when the current page exists, a request for a missing page only beeps
        // and leaves the screen as it is.
        if (from_icons || (cur >= 0 && cur < MAX_PAGES && !PageIsFree(cur))) return;
        const int first = lowest_page();
        page = first >= 0 ? first : TOOLBOX_PAGE;
        if (PageIsFree(page)) {
            dev_.report_error("page != TOOLBOX_PAGE", __FILE__, __LINE__);
            return;
        }
    }
    if (from_icons) {
        page_from_ = 0;  // the icon keyboard: going back means going home
    } else if (page != cur && !(keyboard_page(requested) && (keyboard_page(cur) || keyboard_page_))) {
        page_from_ = cur;
    }
    if (!PageSelect(page)) return;
    leave_icon_mode();
    if (!quiet) {
        dev_.screen->clear_page_screen();
        if (dev_.activities) dev_.activities->row_needs_drawing();
        draw_page_keys();
    }
}

std::vector<int> Pages::PageList(bool includeSystem) {
    std::vector<int> list;
    // Pages come from the cache, so only named pages are listed. The stable sort keeps pages with
    // equal names in page-number order.
    for (int p = includeSystem ? 0 : FIRST_USER_PAGE; p < MAX_PAGES; ++p)
        if (page_name(p)[0]) list.push_back(p);
    std::stable_sort(list.begin(), list.end(),
                     [this](int a, int b) { return names_compare(page_name(a), page_name(b)) < 0; });
    return list;
}

bool Pages::PageKeyHidden(int page, int code) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return false;
    // The mask record holds two little-endian bytes per row, and the bit is the column. For
    // example, code 0x23 is row 2, bit 3, in bytes 4 and 5. A record too short for the row reads
    // as not hidden.
    const int row = code >> 4;
    if (code < 0 || row >= PAGE_ROWS_MAX) return false;
    const Key3 k = hidden_key(page);
    unsigned char* buf = nullptr;
    const int len = dev_.db->DbGetBytes(DB_AREA_PAGE, k.b, 3, &buf, nullptr, nullptr, nullptr, nullptr);
    bool hidden = false;
    if (buf && len >= 2 * (row + 1)) {
        const int mask = buf[2 * row] | buf[2 * row + 1] << 8;
        hidden = (mask >> (code & 0x0F)) & 1;
    }
    if (buf) dev_.buffers->buffer_free(&buf);
    return hidden;
}

int Pages::PageSetKeyHidden(int page, int code, bool hidden) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES) || !LT_CHECK(dev_, code >= 0 && (code >> 4) < PAGE_ROWS_MAX))
        return DB_BADARG;
    const Key3 k = hidden_key(page);
    unsigned char* masks = dev_.buffers->buffer_get(60, BUF64);
    // The masks start zeroed and are overlaid with the stored record, so rows missing from a short
    // old record read as no hidden keys.
    std::memset(masks, 0, BUF64);
    StoredRecord old;
    if (read_record(dev_, DB_AREA_PAGE, k.b, 3, old))
        std::memcpy(masks, old.message.data(), std::min<size_t>(old.message.size(), PAGE_HIDDEN_BYTES));
    const int row = code >> 4, bit = code & 0x0F;
    int mask = masks[2 * row] | masks[2 * row + 1] << 8;
    mask = hidden ? (mask | (1 << bit)) : (mask & ~(1 << bit));
    masks[2 * row] = static_cast<unsigned char>(mask & 0xFF);
    masks[2 * row + 1] = static_cast<unsigned char>(mask >> 8);
    // The whole PAGE_HIDDEN_BYTES block is rewritten with the one bit changed.
    const int r = replace_record(dev_, DB_AREA_PAGE, k.b, 3, masks, PAGE_HIDDEN_BYTES, nullptr, nullptr, 0, 0, true);
    dev_.buffers->buffer_free(&masks);
    if (r == DB_NOROOM) report_memory_full();
    return r;
}

int Pages::PageTopRowKey(int column) {
    // Columns 0, 1, 6 and 7 of the top row map to codes 44, 45, 46 and 47; other columns keep
    // their row-0 code. PageTopRowColumn reverses this and gives -1 for every other code.
    if (column == 0 || column == 1) return 44 + column;
    if (column == 6 || column == 7) return 40 + column;
    return column;
}

int Pages::PageTopRowColumn(int code) {
    if (code == 44 || code == 45) return code - 44;
    if (code == 46 || code == 47) return code - 40;
    return -1;
}

// ---- temporary pages -------------------------------------------------------------------

void Pages::PageClearTemporary() {
    // temp_request_ holds the page a temporary request came from (0 for the icon keyboard).
    // temp_seen_ marks a request that has outlived one selection, and temp_return_ holds the first
    // page to return to.
    temp_request_ = temp_seen_ = temp_return_ = -1;
    temp_requested_now_ = false;
}

void Pages::PageEndOfSelection() {
    if (temp_request_ == -1) {
        temp_requested_now_ = false;
        return;
    }
    // A request made during this selection waits for the next one, even when it
    // names the page seen before (a second request from the return page).
    if (temp_request_ == temp_seen_ && !temp_requested_now_) {
        const int back = temp_return_;
        PageClearTemporary();
        if (back != 0) PageGo(back, false);
        else go_home(true);  // back to the icon keyboard the request came from
        return;
    }
    temp_seen_ = temp_request_;
    if (temp_return_ == -1) temp_return_ = temp_request_;
    temp_requested_now_ = false;
}

int Pages::set_page(const char* name) {
    // Clearing first means a permanent jump cancels any pending return from a temporary page.
    PageClearTemporary();
    const int page = page_find(name);
    if (page < 0) {
        dev_.error_beep();
        return 0;
    }
    PageGo(page, false);
    return 1;
}

int Pages::set_page_temporary(const char* name) {
    const int page = page_find(name);
    if (page < 0) {
        dev_.error_beep();
        return 0;
    }
    // temp_requested_now_ keeps the end of this same selection from counting as the one made on
    // the temporary page.
    temp_request_ = icon_mode() ? 0 : current_page();
    temp_requested_now_ = true;
    PageGo(page, false);
    return 1;
}

bool Pages::has_icon_keyboard() const {
    // Through the key layout's accessor, which says whether a key has an icon
    // or contents of its own.
    if (const IconSequence* seq = dev_.sequence.get()) {
        int icon = 0;
        std::string contents;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 8; ++c)
                if (seq->layout_key(r * 16 + c, &icon, &contents)) return true;
        return false;
    }
    const KeyLayout& k = dev_.files->keys;
    for (int r = 0; r < KeyLayout::kMaxRows; ++r)
        for (int c = 0; c < KeyLayout::kMaxCols; ++c)
            if (k.key(r, c).Icon != KeyLayout::kNoPosition || k.key(r, c).Contents.length() > 0) return true;
    return false;
}

int Pages::lowest_page() const {
    // The lowest page is the lowest-numbered user page with a cached name, or -1 when the area has
    // none.
    for (int p = FIRST_USER_PAGE; p < MAX_PAGES; ++p)
        if (names_[static_cast<size_t>(p)][0]) return p;
    return -1;
}

void Pages::go_home(bool from_icons) {
    keyboard_page_ = 0;
    int home = dev_.status.HomePage;
    // A home of 0 means the icon keyboard. When there is none, page mode stays on its existing
    // current page, which is redrawn; otherwise it goes to the area's first page.
    if (home >= MAX_PAGES) home = TOOLBOX_PAGE;  // out of range (damaged settings): the toolbox
    if (home == 0 && !from_icons && !has_icon_keyboard()) {
        // An area of pages only has no icon keyboard to go home to.
        dev_.error_beep();
        const int cur = current_page();
        if (!icon_mode() && cur >= 0 && cur < MAX_PAGES && !PageIsFree(cur)) {
            PageGo(cur, false);
            return;
        }
        const int first = lowest_page();
        if (first >= 0) PageGo(first, false);
        return;
    }
    if (home != 0) {
        PageGo(home, false);
        return;
    }
    // Home is the icon keyboard of icon-sequence mode.
    dev_.status.SpCom.Set(COMM_MODE);
    dev_.screen->clear_page_screen();
    dev_.screen->draw_key_grid();
    if (dev_.activities) dev_.activities->redraw_activity_row();
}

void Pages::go_back() {
    // A page_from_ of 0 means the icon keyboard, so going back then takes go_home.
    const int back = page_from_;
    if (keyboard_page_) {
        // Leaving the on-screen keyboard: the page under it comes back.
        keyboard_page_ = 0;
        if (back > 0 && back < MAX_PAGES && !PageIsFree(back)) PageGo(back, false);
        else go_home();
        return;
    }
    // Going back to the current page itself would do nothing, so home is used instead.
    if (back > 0 && back < MAX_PAGES && back != current_page()) PageGo(back, false);
    else go_home();
}

// ---- drawing -----------------------------------------------------------------------------

void Pages::draw_page_keys() {
    const int page = current_page();
    if (page < 0 || page >= MAX_PAGES) return;
    Database& db = *dev_.db;
    marks_.fill(0);

    // 1. Hidden keys; an empty record is dropped.
    uint16_t hidden[PAGE_ROWS_MAX] = {};
    {
        const Key3 k = hidden_key(page);
        StoredRecord rec;
        if (read_record(dev_, DB_AREA_PAGE, k.b, 3, rec)) {
            bool any = false;
            for (uint8_t b : rec.message) any = any || b;
            // An all-zero mask record is deleted, and the zeros that were read still apply to this
            // draw.
            if (!any) db.DbDelete(DB_AREA_PAGE, k.b, 3);
            for (int r = 0; r < PAGE_ROWS_MAX && static_cast<size_t>(2 * r + 1) < rec.message.size(); ++r)
                hidden[r] = static_cast<uint16_t>(rec.message[2 * r] | rec.message[2 * r + 1] << 8);
        }
    }
    // 2. What is stored under each code of the page.
    if (summaries_.empty()) summaries_.resize(SUMMARY_COUNT);
    const uint8_t prefix[2] = {lo_of(page), hi_of(page)};
    db.DbScanPrefix(prefix, 2, summaries_.data(), DB_AREA_PAGE);

    // 3. The keys.
    // A scene page: the picture first, the keys within it as hot spots on it.
    VisualScene* scene = nullptr;
    if (scene_loaded_ && dev_.scenes) {
        uint8_t rec[PAGE_SCENE_BYTES];
        // The scene is read again from the header, so a scene changed since PageSelect is drawn
        // under the keys.
        if (PageGetHeader(page, nullptr, nullptr, rec) && scene_word(rec) == 1) {
            dev_.scenes->load(page, rec);
            if (dev_.scenes->loaded()) {
                scene = dev_.scenes.get();
                scene->draw_under_page(layout_type_);
            }
        }
    }
    const bool edit = dev_.keys && dev_.keys->edit_mode;
    auto draw = [&](int code) {
        PageKeyView v;
        v.page = page;
        v.layout_type = layout_type_;
        v.code = code;
        const int row = code >> 4;
        v.hidden = row < PAGE_ROWS_MAX && ((hidden[row] >> (code & 0x0F)) & 1);
        const NextCodeSummary& s = summaries_[static_cast<size_t>(code)];
        // A key is blank when no record ends at its code, or when it is hidden outside edit mode.
        // drawn_mark then reports 16 for drawn keys and 0 for blank ones.
        v.blank = !(s.flags & SUMMARY_ENDS) || (v.hidden && !edit);
        v.scene_spot = scene && scene->covers(layout_type_, code);
        if (!v.blank) {
            std::memcpy(v.icon, s.icon, ICON_BUF);
            std::memcpy(v.label, s.label, LABEL_BUF);
            v.colour = s.colour;
        }
        marks_[static_cast<size_t>(code)] = v.blank ? 0 : 16;
        if (hooks.draw_page_key) hooks.draw_page_key(v);
    };
    const PageLayout l = page_layout(layout_type_);
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < l.columns; ++c) {
            // In layout type 1, columns 2 to 5 of row 0 are not drawn on any page but the toolbox.
            if (layout_type_ == 1 && page != TOOLBOX_PAGE && r == 0 && c >= 2 && c <= 5) continue;
            draw(r * 16 + c);
        }
    // Other layouts also draw codes 44 to 47, the top-row keys that PageTopRowKey gives for
    // columns 0, 1, 6 and 7.
    if (layout_type_ != 1)
        for (int code = 44; code <= 47; ++code) draw(code);
}

int Pages::drawn_mark(int code) const {
    // Codes outside 0 to 255 report 0 instead of indexing marks_.
    if (code < 0 || code > 255) return 0;
    return marks_[static_cast<size_t>(code)];
}

// ---- recordings and copies ---------------------------------------------------------------

int Pages::PageDeleteRecordings(int page, int area) {
    if (!LT_CHECK(dev_, page >= 0 && page < MAX_PAGES)) return 0;
    return delete_recording_files(dev_, area, "PWX", lo_of(page), hi_of(page));
}

int Pages::PageCopyRecordings(int fromPage, int fromArea, int toPage, int toArea) {
    // Areas must be 1 to 6. The result is -1 if any file failed, even when others were copied.
    if (!LT_CHECK(dev_, fromPage >= 0 && fromPage < MAX_PAGES) || !LT_CHECK(dev_, toPage >= 0 && toPage < MAX_PAGES) ||
        !LT_CHECK(dev_, fromArea > 0 && fromArea <= 6) || !LT_CHECK(dev_, toArea > 0 && toArea <= 6))
        return -1;
    const std::vector<std::string> files = recording_files(dev_, fromArea, "PWX", lo_of(fromPage), hi_of(fromPage));
    if (files.empty()) return 0;
    please_wait(true);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02X%02X", lo_of(toPage), hi_of(toPage));
    const std::filesystem::path from_dir = dev_.paths.map("RSP\\" + std::to_string(fromArea));
    int copied = 0;
    bool failed = false;
    for (const std::string& name : files) {
        // The new name keeps the first character and everything from index 5, with the target
        // page's digits in between. For example, page 130 becomes "0202".
        const std::string target = std::string(1, name[0]) + digits + name.substr(5);
        const std::filesystem::path to = dev_.paths.map_for_write("RSP\\" + std::to_string(toArea) + "\\" + target);
        // Each copy replaces its target whole (a kill leaves the old or the new
        // recording, and a backup holding the old bytes keeps them).
        std::string bytes;
        if (!to.empty() && read_file(from_dir / name, bytes) && dev_.paths.write(to, bytes.data(), bytes.size()) == 0)
            ++copied;
        else
            failed = true;
    }
    please_wait(false);
    return failed ? -1 : copied;
}

int Pages::PageCopyToArea(bool all) {
    Database& db = *dev_.db;
    const int source = dev_.globals.Area;
    if (!hooks.switch_user_area) {  // no user areas to copy to
        dev_.error_beep();
        return -1;
    }
    // Without a choose_area hook the target is 0, which is refused as not in 1 to 6.
    const int target = hooks.choose_area ? hooks.choose_area(dev_.txt(TXT_SELECT_AREA_COPY)) : 0;
    if (target < 1 || target > 6) return -1;
    if (target == source) {
        dev_.error_beep();
        return -1;
    }
    const std::vector<int> list = PageList(false);
    if (list.empty()) {
        show_notice(dev_.txt(TXT_NO_PAGES));
        return -1;
    }
    std::vector<int> chosen;
    bool replace_all = false;
    if (all) {
        chosen = list;
        replace_all = ask(dev_.txt(TXT_REPLACE_SAME_NAME));
    } else if (hooks.select_pages) {
        chosen = hooks.select_pages(list, dev_.txt(TXT_SELECT_PAGES_COPY));
    }
    if (chosen.empty()) return -1;
    auto name_of_area = [&](int area) {
        return dev_.areas->AreaGetName(area);
    };
    if (!ask(fill_text(dev_.txt(_CPYPGQ2475), {name_of_area(source), name_of_area(target)}))) return -1;
    please_wait(true);

    // Every chosen page, as it is, into the scratch image.
    if (db.DbOpenScratch(db.DbAreaSize(DB_AREA_PAGE)) != DB_OK) {
        please_wait(false);
        report_memory_full();
        return -1;
    }
    // A missing source record counts as success, so a page without a scene still copies.
    auto copy_record = [&](int from_area, const uint8_t* key, int len, int to_area, const uint8_t* to_key) {
        StoredRecord rec;
        if (!read_record(dev_, from_area, key, len, rec)) return DB_OK;
        return add_record(dev_, to_area, to_key, len, rec);
    };
    for (int p : chosen) {
        const Key3 hk = header_key(p), sk = scene_key(p);
        copy_record(DB_AREA_PAGE, hk.b, 3, DB_AREA_SCRATCH, hk.b);
        copy_record(DB_AREA_PAGE, sk.b, 3, DB_AREA_SCRATCH, sk.b);
        const uint8_t prefix[2] = {lo_of(p), hi_of(p)};
        if (db.DbScanPrefix(prefix, 2, nullptr, DB_AREA_PAGE) > 0) {
            uint8_t key[DB_MAX_KEY];
            int klen = 0;
            while (db.DbNextMatch(prefix, 2, key, &klen) == 1) copy_record(DB_AREA_PAGE, key, klen, DB_AREA_SCRATCH, key);
        }
    }

    if (!hooks.switch_user_area(target)) {
        db.DbCloseScratch();
        please_wait(false);
        dev_.error_beep();
        return -1;
    }
    int copied = 0;
    for (int p : chosen) {
        // A page number is reserved for every page copied, so later pages in the loop never get
        // the same free number.
        const int reserved = PageNextFree(true);
        if (reserved < 0) {
            show_notice(dev_.txt(TXT_MAX_PAGES));
            break;
        }
        const Key3 hk = header_key(p), sk = scene_key(p);
        StoredRecord hdr, scene;
        if (!read_record(dev_, DB_AREA_SCRATCH, hk.b, 3, hdr)) continue;
        const bool has_scene = read_record(dev_, DB_AREA_SCRATCH, sk.b, 3, scene) &&
                               scene.message.size() >= PAGE_SCENE_BYTES && scene_word(scene.message.data()) == 1;
        int dest;
        // A page with the same name in the target is replaced after confirmation (or without it
        // under replace_all) and keeps its number. Otherwise the source number is used when it is
        // free, and the reserved one when it is not.
        const int same = page_find(hdr.label);
        if (same >= FIRST_USER_PAGE) {
            if (!replace_all && !ask(fill_text(dev_.txt(_REPPGQ2476), {hdr.label}))) continue;
            PageDelete(same);
            dest = same;
        } else {
            dest = PageIsFree(p) ? p : reserved;
        }
        const int type = hdr.message.empty() ? 1 : hdr.message[0];
        if (PageCreate(dest, type, hdr.label, has_scene ? scene.message.data() : nullptr) != 1) break;
        bool full = false;
        const uint8_t prefix[2] = {lo_of(p), hi_of(p)};
        if (db.DbScanPrefix(prefix, 2, nullptr, DB_AREA_SCRATCH) > 0) {
            uint8_t key[DB_MAX_KEY];
            int klen = 0;
            while (!full && db.DbNextMatch(prefix, 2, key, &klen) == 1) {
                // Only three-byte location keys are moved, each re-keyed to the destination page.
                if (klen != 3) continue;
                const Key3 to = location_key(dest, key[2]);
                if (copy_record(DB_AREA_SCRATCH, key, 3, DB_AREA_PAGE, to.b) == DB_NOROOM) full = true;
            }
        }
        // The copy stops at the first full page area. The pages already copied stay, and the count
        // returns them.
        if (full) {
            report_memory_full();
            break;
        }
        PageCopyRecordings(p, source, dest, target);
        ++copied;
    }
    // Every path after a successful switch ends here, so the source area is restored and the
    // scratch image closed, even after a break.
    hooks.switch_user_area(source);
    db.DbCloseScratch();
    please_wait(false);
    return copied;
}

// ---- notices -------------------------------------------------------------------------------

void Pages::show_notice(const char* text) {
    dev_.screen->show_notice(text, true);
}

void Pages::please_wait(bool on) {
    dev_.screen->show_notice(dev_.txt(TXT_PLEASE_WAIT), on);
}

bool Pages::ask(const std::string& text) {
    // The ask_yes_no hook, when set, replaces the menu question.
    if (hooks.ask_yes_no) return hooks.ask_yes_no(text);
    return dev_.menus->ask(text);
}

void Pages::report_memory_full() {
    // Without a memory_full hook, a full memory only beeps.
    if (hooks.memory_full) hooks.memory_full();
    else dev_.error_beep();
}

}  // namespace lt
