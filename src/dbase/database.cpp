/*
 * Serves the database's numbered areas from three chain images: a main image of five areas, an
 * infrared image of one area and a scratch image of one area that exists only between
 * DbOpenScratch and DbCloseScratch. Each public call takes lock_, ends any pending in-order append
 * run, maps the area number (a toolbox-page key goes to the tools area) to an image and an area
 * slot, and hands the work to ChainArea. found_ keeps the cursors of the last find, and add and
 * delete consume them at once, before the image can change. The prefix iteration and the text
 * search keep their own cursors together with the image generation, so after a change they find
 * their place again from the last key they returned. Successful changes set dirty flags and mark
 * the tutor index stale, and checked generations let a consistency check be skipped while an image
 * has not changed.
 */
#include "dbase/database.h"

#include <algorithm>
#include <cstring>

#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/text_ids.h"
#include "dbase/tutor.h"

namespace lt {

namespace {

// Index of each main-image area by area number (-1: not in the main image).
int main_index(int area) {
    // The order fixes each area's slot in the main image. The infrared and scratch areas get -1,
    // so locate looks for them in their own one-area images.
    switch (area) {
        case DB_AREA_SEMACODE: return 0;
        case DB_AREA_SPELL: return 1;
        case DB_AREA_TOOLS: return 2;
        case DB_AREA_PAGE: return 3;
        case DB_AREA_ACT: return 4;
        default: return -1;
    }
}

// A null string counts as empty. Callers pass one more than the allowed length, so a result equal
// to max shows that the string was too long without reading past max bytes.
size_t bounded_strlen(const char* s, size_t max) { return s ? strnlen(s, max) : 0; }

// Copies at most cap-1 bytes and always terminates. With icon_len 8 and cap 9, all 8 bytes are
// copied and out[8] is 0. A zero or negative len writes only the terminator, so src is never read
// when it may be null.
void copy_name(char* out, int cap, const uint8_t* src, int len) {
    int n = std::min(len, cap - 1);
    if (n > 0) std::memcpy(out, src, static_cast<size_t>(n));
    out[std::max(n, 0)] = 0;
}

}  // namespace

// The scratch image starts with a limit of 0 and stays unallocated until DbOpenScratch gives it a
// capacity. The main and infrared images are allocated at once, so their areas are usable right
// after construction.
Database::Database(Device& dev, DbLimits limits)
    : dev_(dev),
      main_(dev, 5, limits.main),
      ir_(dev, 1, limits.ir),
      scratch_(dev, 1, 0, DB_SCRATCH_SLACK) {
    main_.allocate();
    ir_.allocate();
}

Database::~Database() = default;

// ---- lifecycle ------------------------------------------------------------------

void Database::DbInit(int allocate) {
    std::lock_guard g(lock_);
    flush_run();
    if (allocate || !main_.allocated()) main_.allocate();
    else main_.reset();
    if (allocate || !ir_.allocated()) ir_.allocate();
    else ir_.reset();
    dirty.semacode = dirty.spell = dirty.page = dirty.act = dirty.ir = false;
    found_.reset();
    iter_started_ = false;
    iter_done_ = true;
    search_done_ = true;
    if (dev_.tutor) dev_.tutor->ItInit(allocate != 0);
}

// Releases all three images. Later calls on any area are then refused by usable with the
// "allocated" or "scratch image open" report.
void Database::DbFree() {
    std::lock_guard g(lock_);
    flush_run();
    main_.release();
    ir_.release();
    scratch_.release();
    found_.reset();
    iter_started_ = false;
    search_done_ = true;
    if (dev_.tutor) dev_.tutor->ItFree();
}

// A negative capacity is refused. A capacity above DB_MAX_MEM is reported and clipped.
// allocate(cap) empties the scratch area, so reopening drops whatever it held before.
int Database::DbOpenScratch(int capacity) {
    std::lock_guard g(lock_);
    flush_run();
    if (!LT_CHECK(dev_, capacity >= 0)) return DB_BADARG;
    size_t cap = static_cast<size_t>(capacity);
    if (!LT_CHECK(dev_, cap <= DB_MAX_MEM)) cap = DB_MAX_MEM;
    scratch_.allocate(cap);
    return DB_OK;
}

void Database::DbCloseScratch() {
    std::lock_guard g(lock_);
    flush_run();
    scratch_.release();
}

bool Database::scratch_open() const { return scratch_.allocated(); }

// ---- helpers --------------------------------------------------------------------

Database::AreaLoc Database::locate(int area) {
    int mi = main_index(area);
    if (mi >= 0) return {&main_, mi};
    if (area == DB_AREA_IR) return {&ir_, 0};
    if (area == DB_AREA_SCRATCH) return {&scratch_, 0};
    return {};
}

// Fills loc before testing it, so a caller that gets true can use loc straight away. An unknown
// area and an unallocated image get different reports.
bool Database::usable(int area, AreaLoc& loc) {
    loc = locate(area);
    if (!loc.img) {
        dev_.report_error("FALSE && \"bad database area\"", __FILE__, __LINE__);
        return false;
    }
    if (!loc.img->allocated()) {
        dev_.report_error(area == DB_AREA_SCRATCH ? "scratch image open" : "database image allocated", __FILE__,
                          __LINE__);
        return false;
    }
    return true;
}

// The page number is the first two codes in base 64, read from codes 1 and 2 when the first code
// is 64 or more. For example, key {5,1} gives 5+1*64 = 69, and key {70,5,1} also gives 69. Only a
// page equal to TOOLBOX_PAGE moves to the tools area. Keys too short to carry a page number stay
// in the page area.
int Database::EffectiveArea(int area, const uint8_t* key, int len) {
    if (area != DB_AREA_PAGE || !key || len < 2) return area;
    int page;
    if (key[0] >= 64) {
        // A header-style key (tag, lo, hi): the number needs both codes.
        if (len < 3) return area;
        page = key[1] + key[2] * 64;
    } else {
        page = key[0] + key[1] * 64;
    }
    return page == TOOLBOX_PAGE ? DB_AREA_TOOLS : area;
}

// The tools and scratch areas have no dirty flag. The tutor index is marked stale only for the
// four main-image areas other than tools.
void Database::after_change(int area) {
    switch (area) {
        case DB_AREA_SEMACODE: dirty.semacode = true; break;
        case DB_AREA_SPELL: dirty.spell = true; break;
        case DB_AREA_IR: dirty.ir = true; break;
        case DB_AREA_PAGE: dirty.page = true; break;
        case DB_AREA_ACT: dirty.act = true; break;
        default: break;
    }
    if ((area == DB_AREA_SEMACODE || area == DB_AREA_SPELL || area == DB_AREA_PAGE || area == DB_AREA_ACT) &&
        dev_.tutor)
        dev_.tutor->MarkIndexStale();
}

// ---- records --------------------------------------------------------------------

int Database::DbAreaSize(int area) {
    std::lock_guard g(lock_);
    flush_run();
    AreaLoc loc = locate(area);
    if (!loc.img) {
        dev_.report_error("FALSE", __FILE__, __LINE__);
        return 0;
    }
    if (!loc.img->allocated()) return 0;
    return static_cast<int>(loc.img->area_end(loc.index) - loc.img->area_start(loc.index));
}

// On an unusable area, fr is reset so that cursors from an earlier find are never taken for this
// one. found_area_ is set before the find, whatever it finds.
int Database::find_in(int area, const uint8_t* key, int len, FindResult& fr) {
    AreaLoc loc;
    if (!usable(area, loc)) {
        fr.reset();
        return DB_BADARG;
    }
    found_area_ = area;
    return ChainArea(dev_, *loc.img, loc.index).find(key, len, fr);
}

// found_ is cleared before any check, so a refused call leaves no cursors behind. An empty key is
// simply not found, with no report. The result holds the match flags: 3 means the key is stored
// and longer keys start with it.
int Database::DbFind(int area, const uint8_t* key, int len) {
    std::lock_guard g(lock_);
    flush_run();
    found_.reset();
    if (len == 0) return 0;
    if (len < 0 || len > DB_MAX_WORD || !LT_CHECK(dev_, key != nullptr)) return DB_BADARG;
    return find_in(EffectiveArea(area, key, len), key, len, found_);
}

// Oversized fields are clipped with a report rather than refused. bounded_strlen reads one byte
// past each limit, so a name of 9 or more bytes is seen as too long and cut to 8. A null icon or
// label gives length 0.
RecordSpec Database::make_record(const uint8_t* message, int mlen, const char* iconName, const char* label,
                               uint8_t attribute) {
    if (mlen > DB_MAX_MESSAGE) {
        dev_.report_error("dlen <= DB_MAX_MESSAGE", __FILE__, __LINE__);
        mlen = DB_MAX_MESSAGE;
    }
    RecordSpec rec;
    rec.message = message;
    rec.mlen = mlen;
    rec.attribute = attribute;
    rec.strip_trailing_space = true;
    size_t il = bounded_strlen(iconName, ICONNAMELEN + 1);
    if (il > ICONNAMELEN) {
        dev_.report_error("strlen(iconName) <= ICONNAMELEN", __FILE__, __LINE__);
        il = ICONNAMELEN;
    }
    size_t ll = bounded_strlen(label, LABELLEN + 1);
    if (ll > LABELLEN) {
        dev_.report_error("strlen(label) <= LABELLEN", __FILE__, __LINE__);
        ll = LABELLEN;
    }
    rec.icon = reinterpret_cast<const uint8_t*>(iconName);
    rec.icon_len = static_cast<int>(il);
    rec.label = reinterpret_cast<const uint8_t*>(label);
    rec.label_len = static_cast<int>(ll);
    return rec;
}

// insert relies on found_'s insertion points from the find of this same key, so nothing may change
// the image between the two calls. A negative find result (an unusable area) or a damaged walk is
// refused before anything is written.
int Database::add_in(int area, const uint8_t* key, int len, const uint8_t* message, int mlen, const char* iconName,
                     const char* label, uint8_t attribute) {
    int m = find_in(area, key, len, found_);
    if (m < 0 || found_.damaged) return DB_BADARG;
    if (m & DB_MATCH_EXACT) return DB_EXISTS;
    const RecordSpec rec = make_record(message, mlen, iconName, label, attribute);
    AreaLoc loc = locate(area);
    int r = ChainArea(dev_, *loc.img, loc.index).insert(key, len, rec, found_);
    if (r == DB_OK) after_change(area);
    found_.reset();  // the cursors point at the image as it was
    return r;
}

// Returns 0 when the arguments can be stored, otherwise DB_BADARG. Keys of 6 to 32 codes are
// reported for being longer than DB_MAX_ICONS but are still accepted. Keys of 33 to 255 codes are
// refused because the layout byte cannot describe them.
int Database::check_add(const uint8_t* key, int len, const uint8_t* message, int mlen) {
    if (len == 0) {
        dev_.report_error("ilen", __FILE__, __LINE__);
        return DB_BADARG;
    }
    if (len < 0 || len > DB_MAX_WORD) {
        dev_.report_error("ilen <= DB_MAX_WORD", __FILE__, __LINE__);
        return DB_BADARG;
    }
    if (len > DB_MAX_ICONS) dev_.report_error("ilen <= DB_MAX_ICONS", __FILE__, __LINE__);
    // The layout byte holds at most 31 codes after the first.
    if (len > DB_MAX_KEY) {
        dev_.report_error("ilen <= DB_MAX_KEY", __FILE__, __LINE__);
        return DB_BADARG;
    }
    if (!LT_CHECK(dev_, key != nullptr) || !LT_CHECK(dev_, mlen >= 0) ||
        !LT_CHECK(dev_, message != nullptr || mlen == 0))
        return DB_BADARG;
    return 0;
}

int Database::DbAdd(int area, const uint8_t* key, int len, const uint8_t* message, int mlen, const char* iconName,
                    const char* label, int flag, int colour) {
    std::lock_guard g(lock_);
    flush_run();
    if (const int bad = check_add(key, len, message, mlen)) return bad;
    // A page-3 key given with the page area is stored in the tools area, where
    // every find looks for it: storing it in the page area would make it
    // unreachable and let a second copy be added.
    area = EffectiveArea(area, key, len);
    // Bit 0 holds the flag and bits 1..7 the colour. Flag 1 with colour 5 gives 1|10 = 11. A
    // colour of 200 is stored as 200&0x7F = 72 and reads back as 30, because iColour caps it.
    const uint8_t attribute = static_cast<uint8_t>((flag & 1) | ((colour & 0x7F) << 1));
    return add_in(area, key, len, message, mlen, iconName, label, attribute);
}

// Does not flush on entry: a run stays open across calls for the same area, so each record costs
// no move of the bytes behind the area until the run is flushed. An unusable area falls through to
// add_in only so that the usual report is made.
int Database::DbAddInOrder(int area, const uint8_t* key, int len, const uint8_t* message, int mlen,
                           const char* iconName, const char* label, int flag, int colour) {
    std::lock_guard g(lock_);
    if (const int bad = check_add(key, len, message, mlen)) return bad;
    area = EffectiveArea(area, key, len);
    const uint8_t attribute = static_cast<uint8_t>((flag & 1) | ((colour & 0x7F) << 1));
    AreaLoc loc = locate(area);
    if (!loc.img || !loc.img->allocated()) {
        flush_run();
        return add_in(area, key, len, message, mlen, iconName, label, attribute);  // reports the area
    }
    // A call for another area or image ends the old run before starting a new one. start gives no
    // run for a damaged area, and in_order then sends the record to add_in.
    if (!run_.on(*loc.img, loc.index)) {
        flush_run();
        run_.start(ChainArea(dev_, *loc.img, loc.index));
    }
    if (!run_.in_order(key, len)) {
        // Out of order (or a damaged area): the usual add, which finds a key
        // that is already there.
        flush_run();
        return add_in(area, key, len, message, mlen, iconName, label, attribute);
    }
    // The cursors of an earlier find go (a find sets a chain or the place of a missing one).
    if (found_.chain.valid() || found_.chain_insert != INVALID || found_.damaged) found_.reset();
    // The record only reaches the image when the run is flushed, but the dirty flag and the tutor
    // staleness are set now.
    const int r = run_.append(key, len, make_record(message, mlen, iconName, label, attribute));
    if (r == DB_OK) after_change(area);
    return r;
}

// Every other locked entry point already flushes. This call lets a caller make the gathered
// records visible without doing anything else.
void Database::DbFlushAdds() {
    std::lock_guard g(lock_);
    flush_run();
}

// Shared by DbGet (terminated message) and DbGetBytes (raw bytes). On every failure path
// empty_outputs blanks each output that was passed in. When msgBuf is given the result is the
// message length, otherwise 1.
int Database::get_common(int area, const uint8_t* key, int len, unsigned char** msgBuf, char* iconNameOut,
                         char* labelOut, int* flagOut, int* colourOut, bool terminate) {
    std::lock_guard g(lock_);
    flush_run();
    auto empty_outputs = [&] {
        if (msgBuf && *msgBuf) (*msgBuf)[0] = 0;
        if (iconNameOut) iconNameOut[0] = 0;
        if (labelOut) labelOut[0] = 0;
        if (flagOut) *flagOut = 0;
        if (colourOut) *colourOut = 0;
    };
    found_.reset();
    if (len == 0) {
        empty_outputs();
        return 0;
    }
    if (len < 0 || len > DB_MAX_WORD || !LT_CHECK(dev_, key != nullptr)) {
        empty_outputs();
        return DB_BADARG;
    }
    area = EffectiveArea(area, key, len);
    int m = find_in(area, key, len, found_);
    if (m < 0) {
        empty_outputs();
        return DB_BADARG;
    }
    RecordView v;
    AreaLoc loc = locate(area);
    if (!(m & DB_MATCH_EXACT) || !ChainArea(dev_, *loc.img, loc.index).view(found_.record, v)) {
        empty_outputs();
        return 0;
    }
    int result = 1;
    if (msgBuf) {
        // Adds back the stripped trailing space. A stored "hello" with the space bit set gives
        // total 6, and a 7-byte buffer is asked for, so that room for a terminator exists even
        // when none is written.
        const int total = v.mlen + (v.trailing_space ? 1 : 0);
        if (*msgBuf && !LT_CHECK(dev_, dev_.buffers->buffer_capacity(*msgBuf) != 0))
            *msgBuf = nullptr;  // not a pool buffer: its size is unknown, take a fresh one
        unsigned char* p = dev_.buffers->buffer_fit(msgBuf, static_cast<size_t>(total) + 1);
        if (v.mlen > 0) std::memcpy(p, v.message, static_cast<size_t>(v.mlen));
        if (v.trailing_space) p[v.mlen] = ' ';
        if (terminate) p[total] = 0;
        result = total;
    }
    // Names are clipped to the 9- and 33-byte output buffers and always terminated.
    if (iconNameOut) copy_name(iconNameOut, ICON_BUF, v.icon, v.icon_len);
    if (labelOut) copy_name(labelOut, LABEL_BUF, v.label, v.label_len);
    if (flagOut) *flagOut = v.flag;
    if (colourOut) *colourOut = v.colour;
    return result;
}

int Database::DbGet(int area, const uint8_t* key, int len, unsigned char** msgBuf, char* iconNameOut,
                    char* labelOut, int* flagOut, int* colourOut) {
    return get_common(area, key, len, msgBuf, iconNameOut, labelOut, flagOut, colourOut, true);
}

int Database::DbGetBytes(int area, const uint8_t* key, int len, unsigned char** msgBuf, char* iconNameOut,
                         char* labelOut, int* flagOut, int* colourOut) {
    return get_common(area, key, len, msgBuf, iconNameOut, labelOut, flagOut, colourOut, false);
}

// A damaged walk counts as not found, so remove only ever sees a record that an undamaged find
// reached. The dirty flag is set only after a successful remove.
int Database::delete_in(int area, const uint8_t* key, int len) {
    int m = find_in(area, key, len, found_);
    if (m < 0) return DB_BADARG;
    if (!(m & DB_MATCH_EXACT) || found_.damaged) {
        found_.reset();
        return DB_NOTFOUND;
    }
    AreaLoc loc = locate(area);
    int r = ChainArea(dev_, *loc.img, loc.index).remove(found_);
    found_.reset();
    if (r != DB_OK) return DB_NOTFOUND;
    after_change(area);
    return DB_OK;
}

int Database::DbDelete(int area, const uint8_t* key, int len) {
    std::lock_guard g(lock_);
    flush_run();
    // An empty key is an error here, while DbFind answers 0 for it.
    if (len <= 0 || len > DB_MAX_WORD || !LT_CHECK(dev_, key != nullptr)) return DB_BADARG;
    return delete_in(EffectiveArea(area, key, len), key, len);
}

// The soundness mark is read before clear, because clear changes the generation. Putting the mark
// back keeps the next consistency check from walking an image whose only change was the emptying.
// The tutor index goes stale only when bytes were actually removed from an area it indexes.
int Database::DbClearArea(int area) {
    std::lock_guard g(lock_);
    flush_run();
    AreaLoc loc;
    if (!usable(area, loc)) return DB_BADARG;
    found_.reset();
    const bool was_sound = checked(*loc.img);
    uint32_t removed = ChainArea(dev_, *loc.img, loc.index).clear();
    if (was_sound) mark_checked(*loc.img);  // an empty area is sound
    if (removed > 0 && area != DB_AREA_IR && area != DB_AREA_TOOLS && area != DB_AREA_SCRATCH && dev_.tutor)
        dev_.tutor->MarkIndexStale();
    return DB_OK;
}

// ---- iteration and summaries ----------------------------------------------------------

void Database::fill_summary(NextCodeSummary& s, const ChainArea& ca, const RecordCursor& rec, bool with_icon) {
    RecordView v;
    if (!ca.view(rec, v)) return;
    s.flags |= SUMMARY_ENDS;
    s.colour = static_cast<uint8_t>(v.colour);
    if (with_icon && v.icon_len > 0) {
        copy_name(s.icon, ICON_BUF, v.icon, v.icon_len);
        s.flags |= SUMMARY_ICON;
    }
    if (v.label_len > 0) {
        copy_name(s.label, LABEL_BUF, v.label, v.label_len);
    } else {
        int n = std::min(v.mlen, LABELLEN);
        copy_name(s.label, LABEL_BUF, v.message, n);
        if (v.trailing_space && n < LABELLEN) {
            s.label[n] = ' ';
            s.label[n + 1] = 0;
        }
    }
}

// Restarts the iteration for DbNextMatch at the exact record, or at the first longer key after the
// prefix, whether or not summaries are wanted. Without summaries the match flags are returned.
// With them, the count of records sharing the prefix is returned and summaries are filled per
// following code. The tools area is asked for as the page area, and EffectiveArea sends a
// toolbox-page prefix back to tools.
int Database::DbScanPrefix(const uint8_t* prefix, int len, NextCodeSummary* summaries, int area) {
    std::lock_guard g(lock_);
    flush_run();
    iter_started_ = false;
    iter_done_ = true;
    iter_current_.invalidate();
    if (len < 1 || len > DB_MAX_WORD || !LT_CHECK(dev_, prefix != nullptr)) return DB_BADARG;
    if (area == DB_AREA_TOOLS) area = DB_AREA_PAGE;
    area = EffectiveArea(area, prefix, len);
    AreaLoc loc;
    if (!usable(area, loc)) return DB_BADARG;
    if (summaries) std::memset(summaries, 0, sizeof(NextCodeSummary) * SUMMARY_COUNT);

    int m = find_in(area, prefix, len, found_);
    iter_started_ = true;
    iter_area_ = area;
    iter_generation_ = loc.img->generation();
    iter_returned_ = false;
    iter_key_len_ = std::min(len, DB_MAX_KEY);
    std::memcpy(iter_key_, prefix, static_cast<size_t>(iter_key_len_));
    // The iteration key is saved even on a miss, so a later call can tell the search failed. With
    // summaries given, a miss counts 0 records.
    if (m <= 0 || found_.damaged || len > DB_MAX_KEY) return summaries ? 0 : std::max(m, 0);

    iter_done_ = false;
    iter_chain_ = found_.chain;
    iter_next_ = (m & DB_MATCH_EXACT) ? found_.record.m_lAddress : found_.record_insert;
    if (!summaries) return m;

    ChainArea ca(dev_, *loc.img, loc.index);
    const bool icons = area != DB_AREA_SEMACODE || dev_.status.ShowEmbellished != 0;
    int count = 0;
    RecordCursor rec;
    if (!ca.load_record(iter_chain_, iter_next_, rec)) return 0;
    // Records are sorted, so all keys sharing the prefix follow one another. The walk stops at the
    // first record that is shorter than the prefix or differs from it.
    while (rec.valid()) {
        const int klen = rec.iKeyLen();
        if (klen < len || std::memcmp(rec.codes(), prefix + 1, static_cast<size_t>(len - 1)) != 0) break;
        ++count;
        // codes() starts at the key's second code, so codes()[len-1] is the code right after the
        // prefix. For prefix {7,2} and key {7,2,9}, codes() is {2,9} and the summary is
        // summaries[9]. The prefix's own record is counted but fills no summary.
        if (klen > len) {
            NextCodeSummary& s = summaries[rec.codes()[len - 1]];
            // A key going two or more codes further only marks CONTINUES, and outside the spell
            // area it clears the colour. In the spell area a key one code longer only marks
            // CONTINUES, so spell summaries never carry icon or label.
            if (klen > len + 1) {
                s.flags |= SUMMARY_CONTINUES;
                if (area != DB_AREA_SPELL) s.colour = 0;
            } else if (area == DB_AREA_SPELL) {
                s.flags |= SUMMARY_CONTINUES;
            } else {
                fill_summary(s, ca, rec, icons);
            }
        }
        RecordCursor next;
        if (!ca.next_record(iter_chain_, rec, next)) break;
        rec = next;
    }
    return count;
}

// Returns one key per call, in stored order, until a record no longer starts with the prefix. It
// needs DbScanPrefix first to set iter_started_. When the image changed, the place is found again
// from the last returned key.
int Database::DbNextMatch(const uint8_t* prefix, int len, uint8_t* keyOut, int* lenOut) {
    std::lock_guard g(lock_);
    flush_run();
    if (len <= 0 || !iter_started_ || !LT_CHECK(dev_, prefix != nullptr)) return DB_BADARG;
    if (iter_done_) return 0;
    AreaLoc loc = locate(iter_area_);
    if (!loc.img || !loc.img->allocated()) {
        iter_done_ = true;
        return 0;
    }
    ChainArea ca(dev_, *loc.img, loc.index);
    if (loc.img->generation() != iter_generation_) {
        // The image changed: find the place again from the key returned last
        // (or the start prefix).
        FindResult fr;
        int m = ca.find(iter_key_, iter_key_len_, fr);
        iter_generation_ = loc.img->generation();
        if (fr.damaged || !fr.chain.valid()) {
            iter_done_ = true;
            return 0;
        }
        iter_chain_ = fr.chain;
        // Steps past the last key only when one was returned and still exists. If that key was
        // deleted, the find's insertion point is already the next key, so nothing is repeated or
        // skipped.
        if ((m & DB_MATCH_EXACT) && iter_returned_) {
            RecordCursor next;
            if (!ca.next_record(fr.chain, fr.record, next)) {
                iter_done_ = true;
                return 0;
            }
            iter_next_ = next.m_lAddress;
        } else {
            iter_next_ = (m & DB_MATCH_EXACT) ? fr.record.m_lAddress : fr.record_insert;
        }
    }
    RecordCursor rec;
    if (iter_next_ == INVALID || !ca.load_record(iter_chain_, iter_next_, rec)) {
        iter_done_ = true;
        return 0;
    }
    const int klen = rec.iKeyLen();
    // The chain's first code is compared too, because a find after a change can leave iter_chain_
    // on a chain other than the prefix's.
    if (klen < len || iter_chain_.iFirstCode() != prefix[0] ||
        std::memcmp(rec.codes(), prefix + 1, static_cast<size_t>(len - 1)) != 0) {
        iter_done_ = true;
        return 0;
    }
    uint8_t key[DB_MAX_KEY];
    ca.full_key(iter_chain_, rec, key);
    if (keyOut) std::memcpy(keyOut, key, static_cast<size_t>(klen));
    if (lenOut) *lenOut = klen;
    iter_current_ = rec;
    // The full key is saved so that a later call after an image change can resume right behind it.
    std::memcpy(iter_key_, key, static_cast<size_t>(klen));
    iter_key_len_ = klen;
    iter_returned_ = true;
    RecordCursor next;
    // An INVALID next address makes the next call return 0.
    if (!ca.next_record(iter_chain_, rec, next) || !next.valid()) iter_next_ = INVALID;
    else iter_next_ = next.m_lAddress;
    return 1;
}

// Walks the semacode chains in order and stops at first code 128, since chains are sorted
// unsigned. Keys sort shorter first, so a chain's one-code key, if any, is its first record. A
// first record with more codes means the chain has only longer keys. Returns the number of chains
// below 128.
int Database::DbFirstCodeSummary(NextCodeSummary* summaries) {
    std::lock_guard g(lock_);
    flush_run();
    if (!LT_CHECK(dev_, summaries != nullptr)) return 0;
    std::memset(summaries, 0, sizeof(NextCodeSummary) * SUMMARY_COUNT);
    AreaLoc loc;
    if (!usable(DB_AREA_SEMACODE, loc)) return 0;
    ChainArea ca(dev_, *loc.img, loc.index);
    int count = 0;
    ChainCursor h;
    for (uint32_t at = ca.start(); ca.load_head(at, h) && !h.bEndOfList() && h.iFirstCode() < 128; at = h.end()) {
        RecordCursor rec;
        if (!ca.load_record(h, at + MAIN_LINK_SIZE, rec)) break;
        NextCodeSummary& s = summaries[h.iFirstCode()];
        if (rec.iCodes() > 0) {
            s.flags |= SUMMARY_CONTINUES;
            s.colour = 0;
        } else {
            fill_summary(s, ca, rec, true);
            if (!rec.bLast()) s.flags |= SUMMARY_CONTINUES;
        }
        ++count;
    }
    return count;
}

// Finds, without regard to case, records whose message contains text, one hit per call. *pos = -1
// or a new area starts from the area's first chain. A hit returns 1, writes the key and puts its
// length in *pos, which marks the call as a continuation. Text longer than DB_SEARCH_MAX is
// refused.
int Database::DbSearchText(int area, uint8_t* keyOut, int* pos, const char* text) {
    std::lock_guard g(lock_);
    flush_run();
    if (area != DB_AREA_SEMACODE && area != DB_AREA_PAGE && area != DB_AREA_ACT) {
        dev_.report_error("FALSE && \"bogus match area\"", __FILE__, __LINE__);
        return DB_BADARG;
    }
    if (!LT_CHECK(dev_, text != nullptr && pos != nullptr)) return DB_BADARG;
    const size_t tl = strnlen(text, DB_SEARCH_MAX + 1);
    if (tl > DB_SEARCH_MAX) {
        dev_.report_error("sizeof(tstr) > ilen", __FILE__, __LINE__);
        return DB_BADARG;
    }
    AreaLoc loc;
    if (!usable(area, loc)) return DB_BADARG;
    ChainArea ca(dev_, *loc.img, loc.index);
    uint8_t tstr[DB_SEARCH_MAX + 1];
    for (size_t i = 0; i < tl; ++i) tstr[i] = db_upper(static_cast<uint8_t>(text[i]));

    if (*pos == -1 || search_area_ != area) {
        search_area_ = area;
        search_done_ = false;
        search_next_ = INVALID;
        search_next_head_ = ca.start();
        search_key_len_ = 0;
    } else if (search_done_) {
        return 0;
    } else if (loc.img->generation() != search_generation_) {
        // The image changed since the last hit: go on after that key.
        FindResult fr;
        int m = ca.find(search_key_, search_key_len_, fr);
        if (fr.damaged) {
            search_done_ = true;
            return 0;
        }
        // No chain holds the last hit's first code any more, so the search goes on at the chain
        // that would follow it.
        if (!fr.chain.valid()) {
            search_next_ = INVALID;
            search_next_head_ = fr.chain_insert;
        } else {
            search_chain_ = fr.chain;
            search_next_head_ = fr.chain.end();
            if (m & DB_MATCH_EXACT) {
                RecordCursor next;
                if (!ca.next_record(fr.chain, fr.record, next)) {
                    search_done_ = true;
                    return 0;
                }
                search_next_ = next.m_lAddress;
            } else {
                search_next_ = fr.record_insert;
            }
        }
    }
    // Saved on every call, so the next call re-finds its place only if the image changes in
    // between.
    search_generation_ = loc.img->generation();
    // An empty pattern ends the search with no hit, after the state above is set.
    if (tl == 0) {
        search_done_ = true;
        return 0;
    }

    for (;;) {
        RecordCursor rec;
        if (search_next_ == INVALID) {
            ChainCursor h;
            if (!ca.load_head(search_next_head_, h) || h.bEndOfList()) {
                search_done_ = true;
                return 0;
            }
            search_chain_ = h;
            search_next_head_ = h.end();
            if (!ca.load_record(h, h.m_lAddress + MAIN_LINK_SIZE, rec)) {
                search_done_ = true;
                return 0;
            }
        } else if (!ca.load_record(search_chain_, search_next_, rec)) {
            search_done_ = true;
            return 0;
        }
        RecordCursor next;
        // The next cursor is taken before matching, so the search state moves on even for a record
        // that fails to view or does not match.
        if (!ca.next_record(search_chain_, rec, next)) {
            search_done_ = true;
            return 0;
        }
        search_next_ = next.valid() ? next.m_lAddress : INVALID;

        RecordView v;
        if (!ca.view(rec, v)) continue;
        const int total = v.mlen + (v.trailing_space ? 1 : 0);
        // Gives the stripped trailing space as one extra byte. For "ab" stored with the space bit,
        // total is 3 and "B " matches at i = 1.
        auto at = [&](int i) { return i < v.mlen ? v.message[i] : static_cast<uint8_t>(' '); };
        bool hit = false;
        for (int i = 0; i + static_cast<int>(tl) <= total && !hit; ++i) {
            if (db_upper(at(i)) != tstr[0]) continue;
            size_t j = 1;
            while (j < tl && db_upper(at(i + static_cast<int>(j))) == tstr[j]) ++j;
            hit = j == tl;
        }
        if (!hit) continue;
        search_key_len_ = ca.full_key(search_chain_, rec, search_key_);
        if (keyOut) std::memcpy(keyOut, search_key_, static_cast<size_t>(search_key_len_));
        *pos = search_key_len_;
        return 1;
    }
}

// ---- references -----------------------------------------------------------------------

int Database::RenameInMessage(const uint8_t* msg, int mlen, std::span<const int> functionCodes,
                              const char* OldName, const char* NewName, std::vector<uint8_t>& out) {
    out.clear();
    const size_t ol = std::strlen(OldName), nl = std::strlen(NewName);
    int replaced = 0;
    auto is_code = [&](uint8_t f) { return std::find(functionCodes.begin(), functionCodes.end(), f) != functionCodes.end(); };
    // The parenthesised old name at msg[i], ignoring case.
    auto reference_at = [&](int i) {
        // A reference needs ol+2 bytes from i: with OldName "ab", i+4 must not exceed mlen.
        if (i + static_cast<int>(ol) + 2 > mlen || msg[i] != '(' || msg[i + 1 + ol] != ')') return false;
        for (size_t k = 0; k < ol; ++k)
            if (db_upper(msg[i + 1 + k]) != db_upper(static_cast<uint8_t>(OldName[k]))) return false;
        return true;
    };
    int i = 0;
    while (i < mlen) {
        const uint8_t b = msg[i];
        if (b == 0xA4 && i + 1 < mlen && is_code(msg[i + 1]) && reference_at(i + 2)) {
            out.push_back(b);
            out.push_back(msg[i + 1]);
            out.push_back('(');
            out.insert(out.end(), NewName, NewName + nl);
            out.push_back(')');
            // Skips the marker and code (2 bytes), the old name and its two parentheses.
            i += 2 + static_cast<int>(ol) + 2;
            ++replaced;
        } else if (b >= 0xA4 && b <= 0xA6) {
            const int w = std::min(b - 0xA4 + 2, mlen - i);
            out.insert(out.end(), msg + i, msg + i + w);
            i += w;
        } else {
            out.push_back(b);
            ++i;
        }
    }
    return replaced;
}

// For each of the semacode, act and page areas, searches the messages for "(OldName)" and rewrites
// each record that holds a real reference. The key, icon, label and attribute stay the same. Each
// rewrite changes the generation, so DbSearchText resumes after the rewritten key. Page keys are
// renamed through the rename_in_page_keys callback, which sets dirty.keys when it changes
// something. Returns the number of records rewritten.
int Database::DbRenameReference(std::initializer_list<int> functionCodes, const char* OldName,
                                const char* NewName) {
    std::lock_guard g(lock_);
    flush_run();
    if (!LT_CHECK(dev_, OldName != nullptr && NewName != nullptr)) return DB_BADARG;
    // Each name must leave room for three more bytes in DB_REF_NAME_BUF.
    if (!LT_CHECK(dev_, DB_REF_NAME_BUF > strnlen(OldName, DB_REF_NAME_BUF) + 3)) return DB_BADARG;
    if (!LT_CHECK(dev_, DB_REF_NAME_BUF > strnlen(NewName, DB_REF_NAME_BUF) + 3)) return DB_BADARG;
    const std::string oldref = "(" + std::string(OldName) + ")";
    const std::span<const int> codes(functionCodes.begin(), functionCodes.size());
    int changed = 0;
    std::vector<uint8_t> msg, out;
    for (int area : {DB_AREA_SEMACODE, DB_AREA_ACT, DB_AREA_PAGE}) {
        AreaLoc loc;
        if (!usable(area, loc)) continue;
        uint8_t key[DB_MAX_KEY];
        int pos = -1;
        while (DbSearchText(area, key, &pos, oldref.c_str()) == 1) {
            const int klen = pos;
            FindResult fr;
            ChainArea ca(dev_, *loc.img, loc.index);
            RecordView v;
            // The search gives only the key, so the record is found again for its fields. Text
            // matching "(OldName)" without a marker and a listed code gives no replacement and is
            // skipped below.
            if (!(ca.find(key, klen, fr) & DB_MATCH_EXACT) || !ca.view(fr.record, v)) continue;
            msg.assign(v.message, v.message + v.mlen);
            if (v.trailing_space) msg.push_back(' ');
            if (RenameInMessage(msg.data(), static_cast<int>(msg.size()), codes, OldName, NewName, out) == 0)
                continue;
            // A rewritten message that no longer fits a record keeps its old
            // name rather than being cut.
            if (out.size() > static_cast<size_t>(DB_MAX_MESSAGE)) continue;
            const std::string icon(reinterpret_cast<const char*>(v.icon), static_cast<size_t>(v.icon_len));
            const std::string label(reinterpret_cast<const char*>(v.label), static_cast<size_t>(v.label_len));
            // The raw attribute byte keeps the stored colour as it is, including values above 30
            // that RecordView would report as 30.
            const uint8_t attribute = fr.record.hdr[2];
            // A longer or shorter name changes the record's size, so the record is removed and
            // inserted again instead of being edited in place.
            if (delete_in(area, key, klen) != DB_OK) continue;
            int r = add_in(area, key, klen, out.data(), static_cast<int>(out.size()), icon.c_str(), label.c_str(),
                           attribute);
            if (r != DB_OK) {
                // No room for the longer message: put the record back as it
                // was (its own bytes were just freed, so it fits).
                add_in(area, key, klen, msg.data(), static_cast<int>(msg.size()), icon.c_str(), label.c_str(),
                       attribute);
                continue;
            }
            ++changed;
        }
    }
    if (rename_in_page_keys && rename_in_page_keys(codes, OldName, NewName) > 0) dirty.keys = true;
    return changed;
}

int Database::RenameActivityReferences(const char* OldName, const char* NewName) {
    // Activity references are those led by function code 139.
    return DbRenameReference({139}, OldName, NewName);
}

int Database::RenamePageReferences(const char* OldName, const char* NewName) {
    // Page references are those led by any of the three listed function codes.
    return DbRenameReference({140, 141, 6}, OldName, NewName);
}

// ---- integrity ------------------------------------------------------------------------

bool Database::checked(const ChainImage& img) const {
    // Only the main and infrared images are tracked, and the scratch image never counts as
    // checked. A generation equal to the one saved means no byte has changed since the image
    // passed.
    if (&img == &main_) return checked_main_ == main_.generation();
    if (&img == &ir_) return checked_ir_ == ir_.generation();
    return false;
}

void Database::mark_checked(const ChainImage& img) {
    if (&img == &main_) checked_main_ = main_.generation();
    if (&img == &ir_) checked_ir_ = ir_.generation();
}

// Flushes first so gathered records are part of what is checked. The main image is checked before
// the infrared one, and the infrared image only when the main one passed. why gets the image name
// and the first fault.
bool Database::images_consistent(std::string* why) {
    DbFlushAdds();
    // Images that passed at their present generation still do.
    if (checked(main_) && checked(ir_)) return true;
    auto image_ok = [&](const ChainImage& img, const char* name) {
        auto fail = [&](const std::string& w) {
            if (why) *why = std::string(name) + ": " + w;
            return false;
        };
        if (!img.allocated()) return fail("not allocated");
        for (int i = 0; i < img.areas(); ++i)
            if (img.bound(i + 1) < img.bound(i) + MAIN_LINK_SIZE) return fail("area " + std::to_string(i) + " bounds");
        if (img.used() > img.limit() || img.bound(img.areas()) > img.capacity()) return fail("size");
        // ChainArea only takes a non-const image, while check itself only reads.
        auto& self = const_cast<ChainImage&>(img);
        for (int i = 0; i < img.areas(); ++i) {
            std::string w;
            if (!ChainArea(dev_, self, i).check(&w)) return fail("area " + std::to_string(i) + ": " + w);
        }
        return true;
    };
    const bool main_ok = checked(main_) || image_ok(main_, "main");
    if (main_ok) mark_checked(main_);
    const bool ir_ok = main_ok && (checked(ir_) || image_ok(ir_, "infrared"));
    if (ir_ok) mark_checked(ir_);
    return main_ok && ir_ok;
}

void Database::show_corrupt_notice() {
    // The notice goes to the show_notice callback when one is set, otherwise to the host's output.
    const char* text = dev_.txt(_DBCORR143);
    if (show_notice) show_notice(text);
    else dev_.host.on_output("notice", text);
}

// Returns 1 for consistent images. On failure the notice is shown, and the internal report is made
// only when debugging is set.
int Database::DbCheck() {
    std::lock_guard g(lock_);
    flush_run();
    if (images_consistent()) return 1;
    show_corrupt_notice();
    if (debugging) dev_.report_error("FALSE && \"corrupt dbase\"", __FILE__, __LINE__);
    return 0;
}

// ---- raw area access ------------------------------------------------------------------

std::span<const uint8_t> Database::AreaBytes(int area) {
    DbFlushAdds();
    AreaLoc loc = locate(area);
    if (!loc.img || !loc.img->allocated()) return {};
    ChainArea ca(dev_, *loc.img, loc.index);
    const ChainImage& img = *loc.img;
    return {img.data() + ca.start(), ca.content_size()};
}

bool Database::ValidAreaBytes(std::span<const uint8_t> bytes, std::string* why) {
    return ChainArea::validate(bytes, why);
}

// Validates the new bytes before touching the image. Room counts the area with its present content
// swapped out: used 1000, content 300, new 500 and limit 1100 give 1200 > 1100, so DB_NOROOM with
// nothing changed. The soundness mark is not carried over, so the next check walks the image.
int Database::ReplaceAreaBytes(int area, std::span<const uint8_t> bytes) {
    std::lock_guard g(lock_);
    flush_run();
    AreaLoc loc;
    if (!usable(area, loc)) return DB_BADARG;
    if (!ValidAreaBytes(bytes)) return DB_BADARG;
    ChainArea ca(dev_, *loc.img, loc.index);
    const uint64_t current = ca.content_size();
    if (static_cast<uint64_t>(loc.img->used()) - current + bytes.size() > loc.img->limit()) return DB_NOROOM;
    found_.reset();
    ca.clear();
    if (!bytes.empty()) {
        // The gap opens at the area's start, in front of the terminator that clear left, so the
        // copied bytes end right before it.
        if (!loc.img->open_gap(ca.start(), static_cast<uint32_t>(bytes.size()))) return DB_NOROOM;
        std::memcpy(loc.img->data() + ca.start(), bytes.data(), bytes.size());
    }
    if (area != DB_AREA_IR && area != DB_AREA_TOOLS && area != DB_AREA_SCRATCH && dev_.tutor)
        dev_.tutor->MarkIndexStale();
    return DB_OK;
}

// Loads an area file into an empty area by reading straight into a gap opened at the area's start.
// A size of 0 only asks read to confirm. A failed read gives DB_NOTFOUND and invalid bytes give
// DB_BADARG, each after the gap is closed again.
int Database::LoadAreaBytes(int area, size_t size, const std::function<bool(uint8_t*, size_t)>& read,
                            std::string* why) {
    std::lock_guard g(lock_);
    flush_run();
    AreaLoc loc;
    if (!usable(area, loc)) return DB_BADARG;
    ChainArea ca(dev_, *loc.img, loc.index);
    if (!LT_CHECK(dev_, ca.content_size() == 0)) return DB_BADARG;
    if (static_cast<uint64_t>(loc.img->used()) + size > loc.img->limit()) return DB_NOROOM;
    if (size == 0) return read(nullptr, 0) ? DB_OK : DB_NOTFOUND;
    found_.reset();
    // The image stays as sound as it was: the bytes let in are checked.
    const bool was_sound = checked(*loc.img);
    const uint32_t at = ca.start();
    if (!loc.img->open_gap(at, static_cast<uint32_t>(size))) return DB_NOROOM;
    uint8_t* dst = loc.img->data() + at;
    const bool read_ok = read(dst, size);
    if (read_ok && ValidAreaBytes({dst, size}, why)) {
        if (was_sound) mark_checked(*loc.img);
        if (area != DB_AREA_IR && area != DB_AREA_TOOLS && area != DB_AREA_SCRATCH && dev_.tutor)
            dev_.tutor->MarkIndexStale();
        return DB_OK;
    }
    // Closing the gap puts back the empty area as it was before, so the old soundness mark holds
    // again, but only when the close succeeded.
    if (loc.img->close_gap(at, static_cast<uint32_t>(size)) && was_sound) mark_checked(*loc.img);
    return read_ok ? DB_BADARG : DB_NOTFOUND;
}

}  // namespace lt
