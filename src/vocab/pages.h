// Pages: named screens of keys whose contents are stored messages, kept in the
// Page area (area 5; the toolbox page 3 in the Tools area, area 4, which every
// area-5 operation with a page-3 key reaches by itself).
//
// Records of page p (lo = p & 0x3F, hi = p >> 6):
//   [0x40, lo, hi]  header: 1-byte layout type; label = the page name
//   [0xD0, lo, hi]  visual-scene record (scene pages only): 32 bytes, colour 255
//   [lo, hi, 0xE0]  hidden keys: five 16-bit masks, one per row; bit c = column c
//   [lo, hi, code]  a key (code = row * 16 + column, below 0xE0)
//
// Pages 0..3 are system pages (1 and 2 the on-screen keyboard pages, 3 the
// toolbox); new pages are numbered 4..3949 through the counter kept in the
// Spell area (key 0x42, the last number handed out).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/text_ids.h"
#include "dbase/chain_image.h"
#include "dbase/database.h"

namespace lt {

class Device;

constexpr int MAX_PAGES = 4000;
constexpr int KEYBOARD_PAGE_1 = 1;
constexpr int KEYBOARD_PAGE_2 = 2;
constexpr int FIRST_USER_PAGE = 4;
constexpr int LAST_NEW_PAGE = 3949;
constexpr int PAGE_NAME_LEN = 32;
constexpr int PAGE_SCENE_BYTES = 32;
constexpr int PAGE_HIDDEN_BYTES = 10;   // five 16-bit masks
constexpr int PAGE_ROWS_MAX = 5;
constexpr uint8_t PAGE_HEADER_CODE = 0x40;
constexpr uint8_t PAGE_SCENE_CODE = 0xD0;
constexpr uint8_t PAGE_HIDDEN_CODE = 0xE0;
constexpr uint8_t SPELL_LAST_PAGE = 0x42;   // Spell-area key of the last page number handed out
constexpr int PAGE_SCENE_COLOUR = 255;
constexpr int PAGE_LIST_PER_SCREEN = 24;    // entries of one screen of the page list menu
constexpr int PAGE_LIST_MAX_LINES = 28;

// Device texts used here.
constexpr int TXT_NO_PAGES = _NOPAGES125;           // "No pages available!"
constexpr int TXT_PLEASE_WAIT = _WAIT138;        // "Please Wait..."
constexpr int TXT_SELECT_AREA_COPY = _CPYSEL275;   // "Select Area to Copy Pages to."
constexpr int TXT_MAX_PAGES = _MAXPG339;          // "The maximum number of pages already exist!"
constexpr int TXT_SELECT_PAGES_COPY = _SELCPY46;   // "Select page(s) to copy, then select OK"
constexpr int TXT_REPLACE_SAME_NAME = _REPPGQ562;  // "Do you want to replace pages with the same name?"

// Rows and columns of a layout type (1: 5 x 8, 2: 2 x 4, 3: 3 x 5, 4: 2 x 2,
// any other: 5 x 8).
struct PageLayout {
    int rows;
    int columns;
};
PageLayout page_layout(int type);
// Height in lines of the page list menu for `count` pages.
inline int page_list_menu_lines(int count) {
    return count + 4 < PAGE_LIST_MAX_LINES ? count + 4 : PAGE_LIST_MAX_LINES;
}

// What drawing a page hands to the screen for one key.
struct PageKeyView {
    int page = 0;
    int layout_type = 1;
    int code = 0;            // row * 16 + column, or 44..47 for the top row
    bool blank = true;       // drawn without contents (empty or hidden)
    bool hidden = false;
    bool scene_spot = false;  // within the page's visual scene: a hot spot on the picture
    int colour = 0;
    char icon[ICON_BUF] = {};
    char label[LABEL_BUF] = {};  // the label, or the first 32 message bytes
};

class Pages {
public:
    explicit Pages(Device& dev);
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    // ---- records ---------------------------------------------------------------------

    // 1 when the header exists: layout type and name (LABEL_BUF) out, and the
    // scene record (PAGE_SCENE_BYTES, zero when absent) when sceneOut is given.
    int PageGetHeader(int page, int* layoutType, char* nameOut, uint8_t* sceneOut);
    // DbGet of key [lo, hi, code].
    int PageGetKey(int page, int code, unsigned char** contents, char* iconNameOut, char* labelOut, int* flag,
                   int* colour);
    // Replace a key: the old record goes; the new one is added when contents
    // are not empty or the flag is set. 1, or the add result (the old record is
    // put back when the new one does not fit).
    int PageSetKey(int page, int code, const unsigned char* contents, int clen, const char* iconName,
                   const char* label, int flag, int colour);
    // Add a page's header (and scene record when scene is given with first
    // word 1); the name goes into the name cache. 1; 0 when the database is
    // full (memory-full seam called, nothing changed); DB_EXISTS when the page
    // exists; DB_BADARG for a bad page number.
    int PageCreate(int page, int layoutType, const char* name, const uint8_t* scene);
    // Rename (and retype) a page and rewrite the references to its old name in
    // messages. A scene given with first word 1 replaces the scene record, one
    // with another first word removes it; null keeps it. 1 when done; 0 for a
    // page without header, or when the new header does not fit (then the page
    // and the references keep the old name).
    int PageRename(int page, int layoutType, const char* name, const uint8_t* scene);
    // Delete a page: header, scene record, every key record, its name and its
    // recorded messages (kinds P, W, X). 1 when a header was deleted.
    int PageDelete(int page);
    bool PageIsFree(int page);
    // A free page number after the last handed out (up to 3949), else the
    // lowest free from 4; with `reserve` it becomes the last handed out. -1
    // when none is free.
    int PageNextFree(bool reserve);
    // Rebuild the name cache from the stored headers, then select the current
    // page again (the home page, then the toolbox, when it is gone).
    void PageLoadNames();
    // Current page 0, empty names, empty Page area.
    void PageClearAll();
    // Make a page current (layout type, CrntPage, scene). 1 when its header exists.
    int PageSelect(int page);
    // Change to a page: pages 1 and 2 show the on-screen keyboard (or the
    // toolbox without it), a missing page beeps and shows the toolbox. From
    // icon-sequence mode the device changes to page mode (SpCom 0) and the page
    // to go back to becomes 0, the icon keyboard. Unless quiet the change is
    // logged, scanning stops and the page is drawn.
    void PageGo(int page, bool quiet);
    // Numbers of all named pages (without 0..3 unless includeSystem), sorted by
    // name without regard to case.
    std::vector<int> PageList(bool includeSystem);
    // Hidden-key test on a page's hidden-keys record (no record: not hidden).
    bool PageKeyHidden(int page, int code);
    int PageSetKeyHidden(int page, int code, bool hidden);
    // Top-row map of pages whose type is not 1: column 0, 1, 6, 7 -> 44..47
    // (other columns are returned unchanged); and back (-1 for other codes).
    static int PageTopRowKey(int column);
    static int PageTopRowColumn(int code);

    // ---- temporary pages (SET-PAGE-TEMPORARY) -------------------------------------------
    void PageClearTemporary();
    // The main loop's end-of-selection hook: returns from a temporary page
    // after one selection.
    void PageEndOfSelection();
    // SET-PAGE: clear the temporary state, go to the named page. 1, or 0 with
    // an error beep when no page has that name.
    int set_page(const char* name);
    // SET-PAGE-TEMPORARY: remember where to return (the current page, or 0 =
    // home from icon-sequence mode) and go to the named page for one selection.
    int set_page_temporary(const char* name);
    // Go home: the home page, or with HomePage 0 back to the icon keyboard of
    // icon-sequence mode. (GOTO-HOME clears the temporary state first.)
    // `from_icons`: a return to the icon keyboard the user came from.
    void go_home(bool from_icons = false);
    // OK: back to the page the user came from when it differs from the current
    // page, else home.
    void go_back();

    // ---- state -------------------------------------------------------------------------
    int current_page() const;
    // Hidden property of a key of the current page (false when the page is out of range).
    bool key_hidden_now(int code);
    int layout_type() const { return layout_type_; }
    bool scene_page() const { return scene_loaded_; }
    // The page to go back to (0: the icon keyboard, -1: none); operations that
    // pass through other screens put it back when they end.
    int return_page() const { return page_from_; }
    void set_return_page(int page) { page_from_ = page; }
    // The cached name ("" for no page); the toolbox's for page 3.
    const char* page_name(int page) const;
    // The page whose name equals `name` without regard to case (user pages
    // first, then the system pages), or -1.
    int page_find(const char* name) const;
    // The temporary-page state T, S, R (-1 unset), for inspection.
    int temp_request() const { return temp_request_; }
    int temp_return() const { return temp_return_; }

    // ---- drawing ---------------------------------------------------------------------------
    // Draw every key of the current page through hooks.draw_page_key.
    void draw_page_keys();
    // Drawn mark of a page key left by the last drawing (16 or 0).
    int drawn_mark(int code) const;

    // ---- recordings and copies -----------------------------------------------------------
    // Copy the recorded messages (P, W, X) of a page between user areas'
    // directories, renumbered. Returns the number of files copied, -1 when one
    // could not be copied.
    int PageCopyRecordings(int fromPage, int fromArea, int toPage, int toArea);
    // Delete the recorded messages (P, W, X) of a page in a user area's directory.
    int PageDeleteRecordings(int page, int area);
    // Copy pages to another user area (all, or the ones the user selects).
    // Returns the number of pages copied, or -1 when nothing could start.
    int PageCopyToArea(bool all);

    // ---- hooks ---------------------------------------------------------------------------------
    struct Hooks {
        // Draw one page key on the device screen (screen module). Unset: nothing
        // is drawn; the drawn marks are kept all the same.
        std::function<void(const PageKeyView&)> draw_page_key;
        // Show the on-screen keyboard for page 1 or 2 (keyboard screens); false
        // when it cannot. Unset: no keyboard, the toolbox is shown instead.
        std::function<bool(int page)> show_keyboard;
        // Make another user area current (user areas): saves, clears and loads
        // the area's vocabulary, then PageLoadNames. False when it failed.
        // Unset: copies between areas are refused.
        std::function<bool(int area)> switch_user_area;
        // Ask for a user area 1..6 with the prompt; 0 when cancelled (menus).
        // Unset: cancelled.
        std::function<int(const char* prompt)> choose_area;
        // Let the user pick pages from the list; empty when cancelled (menus).
        // Unset: cancelled.
        std::function<std::vector<int>(const std::vector<int>& pages, const char* prompt)> select_pages;
        // A yes/no question. Unset: the host's message box.
        std::function<bool(const std::string& text)> ask_yes_no;
        // The database is full (menus show the memory-full message).
        // Unset: an error beep.
        std::function<void()> memory_full;
    } hooks;

    // Whether the area has an icon-sequence keyboard (a home of 0 leads there).
    bool has_icon_keyboard() const;
    // The lowest-numbered user page, or -1 when the area has none.
    int lowest_page() const;
    // Set when loading found the home or current page missing and put a real
    // page in its place: the settings file is to be written again.
    bool settings_corrected = false;

private:
    bool icon_mode() const;
    void set_name(int page, const char* name);
    void leave_icon_mode();
    void show_notice(const char* text);
    void please_wait(bool on);
    bool ask(const std::string& text);
    void report_memory_full();

    Device& dev_;
    // Name cache: 33 bytes per page, empty = no page; the toolbox's apart.
    std::vector<std::array<char, PAGE_NAME_LEN + 1>> names_;
    char toolbox_name_[PAGE_NAME_LEN + 1] = {};
    int layout_type_ = 1;
    bool scene_loaded_ = false;
    int page_from_ = -1;          // the page the user came from (0: the icon keyboard)
    int temp_request_ = -1;       // T
    int temp_seen_ = -1;          // S
    int temp_return_ = -1;        // R
    bool temp_requested_now_ = false;  // a request was made during this selection
    int keyboard_page_ = 0;            // the on-screen keyboard page shown (1, 2), else 0
    std::array<uint8_t, 256> marks_{};
    std::vector<NextCodeSummary> summaries_;
};

}  // namespace lt
