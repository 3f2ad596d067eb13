// The vocabulary database: every stored message of the device, kept in byte
// images of sorted chains and records (chain_image.h), addressed by short keys.
//
// Images and areas:
//   main image (1,000,000 bytes): area 1 Semacode, 2 Spell, 4 Tools, 5 Page,
//                                 6 Activity, back to back in that order
//   infrared image (1,000,000):   area 3 IR
//   scratch image (on demand):    area 10, for copies between user areas
//
// Keys are byte arrays with an explicit length (1..32 stored; arguments up to
// 255 are accepted by finds). Results: DB_OK 1, DB_NOTFOUND 0, DB_EXISTS -1,
// DB_NOROOM -2, DB_BADARG -10.
//
// Page keys of page 3 (the toolbox page) live in area 4; every operation given
// area 5 and a page-3 key works on area 4 instead, so a toolbox record can be
// read, added and deleted through the page area like any other page's record.
// The page number is decoded from (lo, hi, ...) or, when the first code is 64
// or more, from (tag, lo, hi); a key too short to hold the whole number is not
// redirected.
//
// Locking: every operation holds the recursive database lock for its run
// (DbAdd and DbDelete take it again around their inner find). lock() lets a
// caller hold it across several calls.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dbase/chain_image.h"

namespace lt {

class Device;

// Database area numbers.
constexpr int DB_AREA_SEMACODE = 1;
constexpr int DB_AREA_SPELL = 2;
constexpr int DB_AREA_IR = 3;
constexpr int DB_AREA_TOOLS = 4;
constexpr int DB_AREA_PAGE = 5;
constexpr int DB_AREA_ACT = 6;
constexpr int DB_AREA_SCRATCH = 10;

constexpr size_t DB_MAX_MEM = 1000000;
constexpr size_t IRDB_MAX_MEM = 1000000;
constexpr size_t DB_SCRATCH_SLACK = 16;
constexpr int TOOLBOX_PAGE = 3;
constexpr int DB_SEARCH_MAX = 51;  // longest text DbSearchText looks for
constexpr int DB_REF_NAME_BUF = 41;  // "(" name ")" and NUL of a renamed reference

// Image sizes; the device uses the defaults, tests and the fuzzer may shrink them.
struct DbLimits {
    size_t main = DB_MAX_MEM;
    size_t ir = IRDB_MAX_MEM;
};

// One entry of the next-code summary table (256 entries indexed by key code).
struct NextCodeSummary {
    uint8_t flags;        // SUMMARY_CONTINUES | SUMMARY_ENDS | SUMMARY_ICON
    uint8_t colour;       // colour of the record that ends here (read rule)
    char icon[ICON_BUF];  // NUL-terminated icon name
    char label[LABEL_BUF];  // NUL-terminated label, or the first 32 message bytes
};
static_assert(sizeof(NextCodeSummary) == 44, "summary entries are 44 bytes");
constexpr uint8_t SUMMARY_CONTINUES = 0x01;  // longer keys continue through this code
constexpr uint8_t SUMMARY_ENDS = 0x02;       // a record ends at this code
constexpr uint8_t SUMMARY_ICON = 0x04;       // that record has an icon name
constexpr int SUMMARY_COUNT = 256;

// Which saved files have unsaved changes. Add and delete set the area flags;
// the file module clears them on load and save and sets the rest.
struct DbDirtyFlags {
    bool semacode = false, spell = false, page = false, act = false, ir = false;
    bool keys = false, area_name = false, tutor = false;

    bool any() const { return semacode || spell || page || act || ir || keys || area_name || tutor; }
    void mark_all() { semacode = spell = page = act = ir = keys = area_name = tutor = true; }
};

class Database {
public:
    explicit Database(Device& dev, DbLimits limits = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ---- lifecycle ---------------------------------------------------------

    // With `allocate`, (re)allocate the main and infrared images. Set every area
    // empty (main image 30 bytes, IR 6), clear the Semacode, Spell, Page,
    // Activity and IR dirty flags and initialise the tutor database.
    // The constructor already allocates, so a fresh device has an empty,
    // usable database.
    void DbInit(int allocate);
    // Release the main, infrared, scratch and tutor images. Operations on a
    // released image report an internal error and refuse.
    void DbFree();
    // The scratch image (area 10) of `capacity` usable bytes (at most
    // DB_MAX_MEM), empty. DB_OK, or DB_BADARG for a negative capacity.
    int DbOpenScratch(int capacity);
    void DbCloseScratch();
    bool scratch_open() const;

    // ---- records -----------------------------------------------------------

    // Bytes from the area's start to the next area's start (terminator
    // included). Unknown area: internal error, 0.
    int DbAreaSize(int area);
    // Match flags (DB_MATCH_PREFIX | DB_MATCH_EXACT); 0 for len 0 or a missing
    // key; DB_BADARG for len >= 256 or an unknown area. Sets the found cursors.
    int DbFind(int area, const uint8_t* key, int len);
    // Add a record (never replaces). message may hold any bytes; iconName and
    // label are NUL-terminated or null (empty = absent; longer than 8 / 32
    // characters: internal error, cut). flag: bit 0 kept; colour: low 7 bits.
    // A message over 8150 bytes is cut (internal error). A message ending in
    // one space is stored without it and read back with it.
    // DB_OK, DB_EXISTS, DB_NOROOM (image unchanged) or DB_BADARG (len 0, len
    // over 32, unknown area).
    int DbAdd(int area, const uint8_t* key, int len, const uint8_t* message, int mlen,
              const char* iconName, const char* label, int flag, int colour);
    // The same add for records that come in their stored order (a load): a
    // record whose key sorts after every key of its area joins a run that goes
    // into the image in one move, before any other operation of the database
    // looks at the area; any other record ends the run and is added by DbAdd.
    // Results, checks and the image's bytes are those of DbAdd. The used
    // counts and boundaries below leave the run out until it is flushed.
    int DbAddInOrder(int area, const uint8_t* key, int len, const uint8_t* message, int mlen,
                     const char* iconName, const char* label, int flag, int colour);
    // Puts the run of DbAddInOrder into the image (every other operation of
    // the database does so first).
    void DbFlushAdds();
    // Read a record. Returns the message length when found (1 when msgBuf is
    // null), 0 when missing, DB_BADARG on a bad length. Every output is
    // optional. The message goes into a scratch buffer obtained or enlarged
    // through *msgBuf (the caller frees it) with the trailing space restored and
    // a NUL after it. iconNameOut: ICON_BUF bytes, labelOut: LABEL_BUF bytes.
    // When missing, the given outputs are emptied.
    int DbGet(int area, const uint8_t* key, int len, unsigned char** msgBuf, char* iconNameOut,
              char* labelOut, int* flagOut, int* colourOut);
    // As DbGet without the terminating NUL, for binary messages.
    int DbGetBytes(int area, const uint8_t* key, int len, unsigned char** msgBuf, char* iconNameOut,
                   char* labelOut, int* flagOut, int* colourOut);
    // 1 deleted, 0 missing, DB_BADARG bad length or area.
    int DbDelete(int area, const uint8_t* key, int len);
    // Delete every record of an area (1..6, 10); the area keeps its terminator.
    // DB_OK, or DB_BADARG for an unknown area.
    int DbClearArea(int area);

    // ---- iteration and summaries --------------------------------------------

    // Start a prefix iteration (areas 4 and 5 both mean the page area, with the
    // page-3 redirection). With `summaries` (SUMMARY_COUNT entries, cleared
    // first) fill the next-code summaries and return the number of stored keys
    // starting with the prefix; without, return the find result. DB_BADARG for
    // len < 1 or an unknown area.
    int DbScanPrefix(const uint8_t* prefix, int len, NextCodeSummary* summaries, int area);
    // The next stored key starting with prefix, in stored order: 1 with the key
    // in keyOut (DB_MAX_KEY bytes) and its length in *lenOut; 0 when none is
    // left; DB_BADARG for len <= 0 or no iteration started. Records deleted or
    // added between calls do not upset the iteration: it goes on after the
    // key returned last.
    int DbNextMatch(const uint8_t* prefix, int len, uint8_t* keyOut, int* lenOut);
    // The record DbNextMatch returned last (INVALID when none).
    const RecordCursor& CurrentMatch() const { return iter_current_; }
    // Summaries (cleared first) of the Semacode area's first codes below 128;
    // returns the number of such chains.
    int DbFirstCodeSummary(NextCodeSummary* summaries);
    // The next record of area 1, 5 or 6 whose message contains `text` (at most
    // 51 characters), ignoring case. *pos = -1 starts at the area's beginning,
    // any other value goes on after the record found last. 1 with the key in
    // keyOut (DB_MAX_KEY bytes) and *pos = its length; 0 at the area's end;
    // DB_BADARG for another area or a longer text.
    int DbSearchText(int area, uint8_t* keyOut, int* pos, const char* text);

    // ---- references --------------------------------------------------------

    // Rewrite every message reference 0xA4, f, "(" OldName ")" with f in
    // functionCodes to NewName, in areas 1, 6 and 5 and then in the page keys
    // (through rename_in_page_keys). Names are matched ignoring case, as the
    // functions that follow them do. Returns the number of records rewritten,
    // DB_BADARG when a name is too long (37 characters at most).
    int DbRenameReference(std::initializer_list<int> functionCodes, const char* OldName,
                          const char* NewName);
    int RenameActivityReferences(const char* OldName, const char* NewName);  // {139}
    int RenamePageReferences(const char* OldName, const char* NewName);      // {140, 141, 6}
    // Rewrite the references in one message (pure; shared with the key-layout
    // step). `out` receives the new message; returns the number replaced.
    static int RenameInMessage(const uint8_t* msg, int mlen, std::span<const int> functionCodes,
                               const char* OldName, const char* NewName, std::vector<uint8_t>& out);

    // Seam for the key-layout step: rewrite the references in the contents of
    // every key of the current page layout (key properties are owned by the
    // keys file module, which sets this hook and uses RenameInMessage). It
    // returns the number of keys changed; the database then sets dirty.keys.
    // Unset, the step is skipped.
    std::function<int(std::span<const int> functionCodes, const char* OldName, const char* NewName)>
        rename_in_page_keys;

    // ---- integrity ---------------------------------------------------------

    // 1 when the main and infrared images are consistent, else 0 after showing
    // the corrupt-database notice (and, with `debugging`, an internal error).
    int DbCheck();
    // The same test without any notice (save paths, tests).
    bool images_consistent(std::string* why = nullptr);
    // Seam: show the corrupt-database text (_DBCORR143) on the device screen.
    // Set by the screen module; unset, the notice goes to the host's output
    // observation ("notice").
    std::function<void(const char* text)> show_notice;
    bool debugging = false;  // the debugging setting: corrupt images also raise an internal error

    // ---- raw area access (area files are dumps of these bytes) -----------------

    // The area's bytes without its terminator (areas 1..6, 10; empty span for
    // an unknown area or a released image). Valid until the next change.
    std::span<const uint8_t> AreaBytes(int area);
    // Replace an area's contents with `bytes` (an area file's content after its
    // first byte). The bytes are validated first (layout, order, uniqueness);
    // invalid bytes give DB_BADARG and too many DB_NOROOM, both leaving the area
    // unchanged. Does not touch the dirty flags.
    int ReplaceAreaBytes(int area, std::span<const uint8_t> bytes);
    // Fill an empty area straight from a file: `read` puts `size` bytes into
    // the image where they stay, and they are validated there, so each byte
    // is copied once. DB_OK; DB_NOROOM (nothing read); DB_BADARG for invalid
    // bytes (why names the first fault) or an area that is not empty;
    // DB_NOTFOUND when `read` failed. On any failure the area stays empty.
    int LoadAreaBytes(int area, size_t size, const std::function<bool(uint8_t* dst, size_t size)>& read,
                      std::string* why = nullptr);
    // Validation alone (why names the first fault).
    static bool ValidAreaBytes(std::span<const uint8_t> bytes, std::string* why = nullptr);

    // ---- state -------------------------------------------------------------

    DbDirtyFlags dirty;
    std::recursive_mutex& lock() { return lock_; }

    // Boundaries of the main image as offsets from SemAreaStart (0), and the
    // used counts.
    uint32_t SemAreaStart() const { return main_.bound(0); }
    uint32_t SpellAreaStart() const { return main_.bound(1); }
    uint32_t ToolsAreaStart() const { return main_.bound(2); }
    uint32_t PageAreaStart() const { return main_.bound(3); }
    uint32_t ActAreaStart() const { return main_.bound(4); }
    uint32_t EndOfDB() const { return main_.bound(5); }
    uint32_t IrAreaStart() const { return ir_.bound(0); }
    uint32_t EndOfIrDB() const { return ir_.bound(1); }
    int mem_used() const { return static_cast<int>(main_.used()); }
    int ir_mem_used() const { return static_cast<int>(ir_.used()); }

    ChainImage& main_image() {
        DbFlushAdds();
        return main_;
    }
    ChainImage& ir_image() {
        DbFlushAdds();
        return ir_;
    }
    ChainImage& scratch_image() {
        DbFlushAdds();
        return scratch_;
    }

    // The cursors the last find left (FoundMainLink, the head before a missing
    // chain, the found record and the record before it).
    const FindResult& found() const { return found_; }

    // The area an operation on `area` with this key really works on: 4 for a
    // page-3 key given with area 5, else `area`.
    static int EffectiveArea(int area, const uint8_t* key, int len);

private:
    struct AreaLoc {
        ChainImage* img = nullptr;
        int index = 0;
    };
    // The image and area index of an area number (img null when unknown).
    AreaLoc locate(int area);
    // locate() plus the checks that the area is known and its image allocated.
    bool usable(int area, AreaLoc& loc);
    void after_change(int area);
    // Whether an image passed the integrity check at its present generation
    // (changes that keep it sound by construction carry this on).
    bool checked(const ChainImage& img) const;
    void mark_checked(const ChainImage& img);
    uint64_t checked_main_ = ~uint64_t{0};
    uint64_t checked_ir_ = ~uint64_t{0};
    // DbFlushAdds with the lock held.
    void flush_run() {
        if (run_.active()) run_.flush(dev_);
    }
    // The operations on an area already resolved (no page-3 redirection).
    int find_in(int area, const uint8_t* key, int len, FindResult& fr);
    // The argument checks of an add (with their reports): 0 or DB_BADARG.
    int check_add(const uint8_t* key, int len, const uint8_t* message, int mlen);
    // The fields of a record to add, cut to their limits (with reports).
    RecordSpec make_record(const uint8_t* message, int mlen, const char* iconName, const char* label,
                         uint8_t attribute);
    int add_in(int area, const uint8_t* key, int len, const uint8_t* message, int mlen, const char* iconName,
               const char* label, uint8_t attribute);
    int delete_in(int area, const uint8_t* key, int len);
    int get_common(int area, const uint8_t* key, int len, unsigned char** msgBuf, char* iconNameOut,
                   char* labelOut, int* flagOut, int* colourOut, bool terminate);
    void fill_summary(NextCodeSummary& s, const ChainArea& ca, const RecordCursor& rec, bool with_icon);
    void show_corrupt_notice();

    Device& dev_;
    std::recursive_mutex lock_;
    ChainImage main_;
    ChainImage ir_;
    ChainImage scratch_;
    FindResult found_;
    AppendRun run_;  // records of DbAddInOrder not yet in the image

    int found_area_ = 0;

    // Prefix iteration: the area, the prefix it started with, the chain and
    // the next record to look at. When the image changed since (generation),
    // the place is found again from the key returned last.
    bool iter_started_ = false;
    bool iter_done_ = true;
    int iter_area_ = 0;
    uint64_t iter_generation_ = 0;
    ChainCursor iter_chain_;
    uint32_t iter_next_ = INVALID;
    uint8_t iter_key_[DB_MAX_KEY] = {};  // key returned last, or the start prefix
    int iter_key_len_ = 0;
    bool iter_returned_ = false;  // iter_key_ is a returned key (else the start prefix)
    RecordCursor iter_current_;

    // Text search: the area, where to go on, and the key found last (to find
    // the place again after a change).
    int search_area_ = 0;
    bool search_done_ = true;
    uint64_t search_generation_ = 0;
    ChainCursor search_chain_;
    uint32_t search_next_ = INVALID;       // next record in search_chain_; INVALID: go to search_next_head_
    uint32_t search_next_head_ = INVALID;  // the head to enter next
    uint8_t search_key_[DB_MAX_KEY] = {};
    int search_key_len_ = 0;
};

}  // namespace lt
