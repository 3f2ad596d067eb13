/*
 * Keeps the records of all user areas in one byte image. Each area is a run of chains with
 * strictly rising first codes, each chain a head followed by records sorted by their remaining
 * codes, and a terminator head closes the area. ChainImage owns the bytes and the area bounds,
 * moves everything behind a point with open_gap and close_gap, and counts every change in a
 * generation number. ChainArea views one area: find fills a FindResult that insert and remove must
 * receive on the unchanged image, using a per-area index while its generation is current and a
 * checked walk of the bytes otherwise. AppendRun gathers records that sort after the whole area
 * into a side buffer, and flush places them with one gap, or record by record if the image changed
 * meanwhile.
 */
#include "dbase/chain_image.h"

#include <algorithm>
#include <cstring>

#include "core/check.h"
#include "core/device.h"

namespace lt {

namespace {

// A head with END_MARKER and a zero length ends every area; reset() lays one down per area and
// clear() reduces an area to it.
const uint8_t kTerminator[MAIN_LINK_SIZE] = {END_MARKER, 0, 0, 0, 0, 0};

// Chain heads keep their lengths as little-endian 32-bit signed values at offset 2; get32 reads
// that form and put32 writes it.
int32_t get32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void put32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = u & 0xFF;
    p[1] = (u >> 8) & 0xFF;
    p[2] = (u >> 16) & 0xFF;
    p[3] = (u >> 24) & 0xFF;
}

// Parses the record at p with `avail` bytes to its chain's end. Fills `rec`'s
// header copy; false when the record does not fit or contradicts itself.
bool parse_record(const uint8_t* p, uint64_t avail, RecordCursor& rec) {
    // Every record starts with a size word, an attribute byte and a codes byte, so fewer than 4
    // bytes cannot hold one.
    if (avail < 4) return false;
    // At most kCopy header bytes are copied; near the chain's end the rest is zeroed so the
    // cursor's accessors read zeros instead of bytes left from an earlier record.
    size_t n = std::min<uint64_t>(avail, RecordCursor::kCopy);
    std::memcpy(rec.hdr, p, n);
    if (n < RecordCursor::kCopy) std::memset(rec.hdr + n, 0, RecordCursor::kCopy - n);
    // The size must cover the fixed 4 bytes and stay inside the chain, so the next record's start
    // is always in range.
    int size = rec.iTotalSize();
    if (size < 4 || static_cast<uint64_t>(size) > avail) return false;
    // The lengths byte, when present, must lie inside the record.
    if (4 + rec.iCodes() + (rec.bHasLengths() ? 1 : 0) > size) return false;
    if (!rec.well_formed()) return false;
    // Only the record that ends the chain carries the last flag.
    return rec.bLast() == (static_cast<uint64_t>(size) == avail);
}

// Walks a detached run of chains (no terminator) and checks every rule.
bool validate_chains(const uint8_t* base, uint64_t size, std::string* why) {
    // A failure names the rule and its offset from base, as in "chain order at 42".
    auto fail = [&](const char* w, uint64_t at) {
        if (why) *why = std::string(w) + " at " + std::to_string(at);
        return false;
    };
    uint64_t pos = 0;
    // Starting at -1 lets the first chain have code 0; each later one must be strictly higher, so
    // no first code has two chains.
    int prev_first = -1;
    while (pos < size) {
        if (size - pos < MAIN_LINK_SIZE) return fail("truncated chain head", pos);
        const uint8_t* h = base + pos;
        if (h[0] != CHAIN_MARKER) return fail("chain marker", pos);
        if (static_cast<int>(h[1]) <= prev_first) return fail("chain order", pos);
        prev_first = h[1];
        int32_t len = get32(h + 2);
        // A chain needs its head and at least one 4-byte record, and its length is checked against
        // the run before it is used to step.
        if (len < static_cast<int32_t>(MAIN_LINK_SIZE + 4) || static_cast<uint64_t>(len) > size - pos)
            return fail("chain length", pos);
        uint64_t chain_end = pos + static_cast<uint64_t>(len);
        uint64_t r = pos + MAIN_LINK_SIZE;
        RecordCursor prev, rec;
        bool first = true;
        // Records are walked until the one flagged last; parse_record accepts that flag only on a
        // record ending exactly at chain_end, so the chain's length must equal its head plus its
        // records.
        for (;;) {
            if (!parse_record(base + r, chain_end - r, rec)) return fail("record layout", r);
            // Each record's codes must sort strictly after the previous one's, so no key appears
            // twice in a chain.
            if (!first && compare_tail(rec.codes(), rec.iCodes(), prev.codes(), prev.iCodes()) <= 0)
                return fail("record order", r);
            first = false;
            prev = rec;
            r += static_cast<uint64_t>(rec.iTotalSize());
            if (rec.bLast()) break;
        }
        pos = chain_end;
    }
    return true;
}

}  // namespace

// ---- RecordCursor -------------------------------------------------------------

int RecordCursor::iIconPos(Device& dev) const {
    // Icon bytes follow the message; a negative message length counts as none.
    int pos = iMessagePos() + std::max(0, iMessageLen());
    LT_CHECK(dev, iIconLen());
    return pos;
}

int RecordCursor::iLabelPos(Device& dev) const {
    // Label bytes follow the message and the icon.
    int pos = iMessagePos() + std::max(0, iMessageLen()) + iIconLen();
    LT_CHECK(dev, iLabelLen());
    return pos;
}

int RecordSpec::stored_mlen() const {
    // One trailing space is dropped from the stored bytes; encode_record marks this with bit 0x20
    // of the codes byte so readers can give the space back.
    if (strip_trailing_space && mlen > 0 && message[mlen - 1] == ' ') return mlen - 1;
    return mlen;
}

int RecordSpec::record_size(int len) const {
    // The key's first code lives in the chain head, not the record. Example: 3 codes, a 5-byte
    // message, a 2-byte icon, no label: 4 + 2 + 1 (lengths byte, present for the icon) + 5 + 2 =
    // 14.
    return 4 + (len - 1) + ((icon_len || label_len) ? 1 : 0) + stored_mlen() + icon_len + label_len;
}

// ---- ChainImage ---------------------------------------------------------------

ChainImage::ChainImage(Device& dev, int areas, size_t limit, size_t slack)
    : dev_(dev), areas_(std::clamp(areas, 1, kMaxAreas)), limit_(limit), slack_(slack) {}

void ChainImage::allocate() {
    // Even with a limit of 0 the buffer holds one terminator per area, which reset() then lays
    // out.
    size_t bytes = std::max(limit_ + slack_, static_cast<size_t>(areas_) * MAIN_LINK_SIZE);
    mem_.assign(bytes, 0);
    reset();
}

void ChainImage::allocate(size_t limit) {
    // Changing the limit this way empties every area.
    limit_ = limit;
    allocate();
}

void ChainImage::release() {
    mem_.clear();
    mem_.shrink_to_fit();
    std::fill(std::begin(bounds_), std::end(bounds_), 0u);
    // The generation moves so that any index built on the freed bytes is seen as stale, since
    // indexes are used only while their generation equals the image's.
    ++generation_;
}

void ChainImage::reset() {
    // The generation moves even without memory, so every earlier index goes stale.
    ++generation_;
    if (mem_.empty()) return;
    // Area i starts i heads in; with 3 areas and L = MAIN_LINK_SIZE, bounds_ becomes {0, L, 2L,
    // 3L}, the last entry marking the end of the used bytes.
    for (int i = 0; i <= areas_; ++i) bounds_[i] = static_cast<uint32_t>(i * MAIN_LINK_SIZE);
    for (int i = 0; i < areas_; ++i) std::memcpy(&mem_[i * MAIN_LINK_SIZE], kTerminator, MAIN_LINK_SIZE);
    // Bytes beyond the used ones are kept zero; close_gap keeps this too.
    std::fill(mem_.begin() + areas_ * MAIN_LINK_SIZE, mem_.end(), 0);
}

bool ChainImage::open_gap(uint32_t at, uint32_t k) {
    // Fails without change when k is 0, `at` lies outside the used bytes or the buffer cannot take
    // k more.
    if (!LT_CHECK(dev_, k > 0)) return false;
    uint32_t end = bounds_[areas_];
    if (!LT_CHECK(dev_, at >= bounds_[0] && at <= end && static_cast<uint64_t>(end) + k <= mem_.size()))
        return false;
    // The callers fill the gap whole, so it is not cleared first.
    std::memmove(&mem_[at + k], &mem_[at], end - at);
    // Area starts above `at` move up; an area starting exactly at `at` keeps its start, so the gap
    // joins that area at its front, which clear() relies on. bounds_[0] never moves.
    for (int i = 1; i < areas_; ++i)
        if (bounds_[i] > at) bounds_[i] += k;
    // The end of the used bytes always grows, even when `at` is that end.
    bounds_[areas_] += k;
    ++generation_;
    return true;
}

bool ChainImage::close_gap(uint32_t at, uint32_t k) {
    if (!LT_CHECK(dev_, k > 0)) return false;
    uint32_t end = bounds_[areas_];
    if (!LT_CHECK(dev_, at >= bounds_[0] && static_cast<uint64_t>(at) + k <= end && end <= mem_.size()))
        return false;
    // The freed tail is zeroed after the move so bytes past the end stay zero.
    std::memmove(&mem_[at], &mem_[at + k], end - (at + k));
    std::memset(&mem_[end - k], 0, k);
    for (int i = 1; i < areas_; ++i) {
        // An area start inside the removed range drops to `at`. Example: starts 0, 20, 40, with at
        // 10 and k 15: 20 becomes 10 and 40 becomes 25.
        if (bounds_[i] > at + k) bounds_[i] -= k;
        else if (bounds_[i] > at) bounds_[i] = at;
    }
    bounds_[areas_] -= k;
    ++generation_;
    return true;
}

// ---- ChainArea ----------------------------------------------------------------

uint32_t ChainArea::content_size() const {
    // Counts the chains' bytes without the terminator; 0 when the area lies outside the buffer or
    // is too small for a terminator.
    uint32_t s = start(), e = end();
    if (e > img_.capacity()) return 0;
    return e >= s + MAIN_LINK_SIZE ? e - s - MAIN_LINK_SIZE : 0;
}

bool ChainArea::load_head(uint32_t at, ChainCursor& out, bool report) const {
    out.invalidate();
    uint64_t e = end();
    // The head must lie wholly inside the area and the area inside the buffer; `report` only
    // decides whether a failure is also reported to the device.
    if (at < start() || static_cast<uint64_t>(at) + MAIN_LINK_SIZE > e || e > img_.capacity()) {
        if (report) dev_.report_error("chain head inside its area", __FILE__, __LINE__);
        return false;
    }
    std::memcpy(out.head, img_.raw() + at, MAIN_LINK_SIZE);
    out.m_lAddress = at;
    // A terminator carries no length to check.
    if (out.bEndOfList()) return true;
    int32_t len = out.iLength();
    // Room for at least one record, and for the terminator behind the chain.
    if (len < static_cast<int32_t>(MAIN_LINK_SIZE + 4) ||
        static_cast<uint64_t>(at) + static_cast<uint64_t>(len) + MAIN_LINK_SIZE > e) {
        if (report) dev_.report_error("chain length inside its area", __FILE__, __LINE__);
        out.invalidate();
        return false;
    }
    return true;
}

bool ChainArea::load_record(const ChainCursor& chain, uint32_t at, RecordCursor& out, bool report) const {
    out.invalidate();
    // The chain's end is computed in 64 bits so a huge stored length cannot wrap.
    uint64_t ce = static_cast<uint64_t>(chain.m_lAddress) + static_cast<uint64_t>(chain.iLength());
    // The record must start after the head and before the chain's end, and its own fields are
    // checked against the bytes up to that end.
    if (!chain.valid() || at < chain.m_lAddress + MAIN_LINK_SIZE || at >= ce || ce > img_.capacity() ||
        !parse_record(img_.raw() + at, ce - at, out)) {
        if (report) dev_.report_error("record inside its chain", __FILE__, __LINE__);
        return false;
    }
    out.m_lAddress = at;
    return true;
}

bool ChainArea::next_record(const ChainCursor& chain, const RecordCursor& rec, RecordCursor& out) const {
    // After the chain's last record, out is invalidated and true returned: the walk has ended.
    // False means the next record is damaged.
    if (rec.bLast()) {
        out.invalidate();
        return true;
    }
    return load_record(chain, rec.m_lAddress + static_cast<uint32_t>(rec.iTotalSize()), out);
}

int ChainArea::full_key(const ChainCursor& chain, const RecordCursor& rec, uint8_t* out) const {
    // The full key is the chain's first code followed by the record's codes; out needs room for
    // the length returned.
    out[0] = chain.iFirstCode();
    std::memcpy(out + 1, rec.codes(), static_cast<size_t>(rec.iCodes()));
    return rec.iKeyLen();
}

// Returns this area's cached index, rebuilding it when the image's generation has moved. The
// generation is stamped before the check, so a damaged area returns null on later calls without
// being checked again until the image changes.
const ChainIndex* ChainArea::index() const {
    ChainIndex& ix = img_.index_[index_];
    if (ix.generation == img_.generation()) return ix.sound ? &ix : nullptr;
    ix.generation = img_.generation();
    ix.sound = false;
    // check() has validated every chain, so the walk below follows lengths and size words without
    // bounds checks.
    if (!check()) return nullptr;
    const uint32_t s = start(), e = end();
    const uint8_t* base = img_.raw();
    std::fill(std::begin(ix.present), std::end(ix.present), 0);
    std::fill(std::begin(ix.sums), std::end(ix.sums), 0);
    std::fill(std::begin(ix.lengths), std::end(ix.lengths), 0);
    for (auto& r : ix.records) r.clear();
    uint32_t at = s;
    while (base[at] == CHAIN_MARKER) {
        const uint32_t ce = at + static_cast<uint32_t>(get32(base + at + 2));
        std::vector<uint32_t>& recs = ix.records[base[at + 1]];
        ix.set_present(base[at + 1]);
        // sums is a Fenwick tree indexed by code + 1: each leaf starts as its chain's length and
        // the loop below builds the partial sums, so the bytes of the chains below a code are read
        // in logarithmic steps.
        ix.sums[base[at + 1] + 1] = ce - at;
        ix.lengths[base[at + 1]] = ce - at;
        // Record offsets are kept relative to their chain head, and chains relative to the area
        // start, so a gap in another area leaves this index right. The 0x7FFF mask drops the last
        // flag from the size word.
        for (uint32_t r = at + MAIN_LINK_SIZE; r < ce; r += (base[r] | base[r + 1] << 8) & 0x7FFF)
            recs.push_back(r - at);
        at = ce;
    }
    // The partial sums from the lengths: each entry adds itself to its parent.
    for (int i = 1; i <= 256; ++i)
        if (const int j = i + (i & -i); j <= 256) ix.sums[j] += ix.sums[i];
    // The index is used only when the chains end exactly where the area's terminator lies.
    ix.sound = at + MAIN_LINK_SIZE == e;
    return ix.sound ? &ix : nullptr;
}

int ChainArea::find(const uint8_t* key, int len, FindResult& fr) const {
    fr.reset();
    // An empty key or an image without memory leaves fr reset: no match and no positions.
    if (len <= 0 || !img_.allocated()) return 0;
    if (const ChainIndex* ix = index()) return find_indexed(*ix, key, len, fr);
    return find_walk(key, len, fr);
}

// take_head and take_record copy without checks; they serve only addresses taken from a sound
// index.
void ChainArea::take_head(uint32_t at, ChainCursor& out) const {
    std::memcpy(out.head, img_.raw() + at, MAIN_LINK_SIZE);
    out.m_lAddress = at;
}

void ChainArea::take_record(uint32_t chain_end, uint32_t at, RecordCursor& out) const {
    const size_t n = std::min<size_t>(chain_end - at, RecordCursor::kCopy);
    std::memcpy(out.hdr, img_.raw() + at, n);
    if (n < RecordCursor::kCopy) std::memset(out.hdr + n, 0, RecordCursor::kCopy - n);
    out.m_lAddress = at;
}

int ChainArea::find_indexed(const ChainIndex& ix, const uint8_t* key, int len, FindResult& fr) const {
    const uint8_t c = key[0];
    const uint32_t s = start();
    const uint8_t* base = img_.raw();
    // For an absent code this is where its chain would start, just past the chains below it.
    const uint32_t head = s + ix.head(c);
    // The chains between the one below and this one are empty, so it ends
    // where this one begins.
    const int below = ix.below(c);
    if (below >= 0) take_head(head - ix.lengths[below], fr.chain_before);
    if (!ix.has(c)) {
        // A missing chain goes where the chains above it begin.
        fr.chain_insert = head;
        return 0;
    }
    take_head(head, fr.chain);
    const uint32_t chain_end = head + ix.lengths[c];

    // Records sort by their codes: the first one not before the key is the
    // exact record or the one the key goes in front of.
    const uint8_t* tail = key + 1;
    const int tl = len - 1;
    const std::vector<uint32_t>& recs = ix.records[c];
    const uint8_t* chain_base = base + head;
    // A lower-bound search over the record offsets: lo ends at the first record whose codes (count
    // in the low 5 bits of byte 3, codes from byte 4) are not below the key's tail. Tails {a, c,
    // d} with key tail c give lo 1 and an exact match; key tail b gives lo 1 and record_insert at
    // c.
    size_t lo = 0, n = recs.size();
    while (n > 0) {
        const size_t half = n / 2;
        const uint8_t* p = chain_base + recs[lo + half];
        if (compare_tail(tail, tl, p + 4, p[3] & 0x1F) > 0) {
            lo += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    // The slot lets insert and remove update the record list without searching it again.
    fr.slot = static_cast<uint32_t>(lo);
    size_t after = lo;  // the first record sorting after the key
    if (lo < recs.size()) {
        const uint8_t* p = chain_base + recs[lo];
        if (compare_tail(tail, tl, p + 4, p[3] & 0x1F) == 0) {
            fr.match |= DB_MATCH_EXACT;
            take_record(chain_end, head + recs[lo], fr.record);
            if (lo > 0) take_record(chain_end, head + recs[lo - 1], fr.before);
            ++after;
        }
    }
    // A prefix match means the key's tail is shorter than the next record's codes and equals their
    // start, as key tail "ab" before record "abc"; an empty tail is a prefix of any longer record.
    if (after < recs.size()) {
        const uint8_t* p = chain_base + recs[after];
        const int n_codes = p[3] & 0x1F;
        if (tl < n_codes && (tl == 0 || std::memcmp(tail, p + 4, static_cast<size_t>(tl)) == 0))
            fr.match |= DB_MATCH_PREFIX;
        if (!(fr.match & DB_MATCH_EXACT)) fr.record_insert = head + recs[after];
    } else if (!(fr.match & DB_MATCH_EXACT)) {
        take_record(chain_end, head + recs.back(), fr.last);
    }
    return fr.match;
}

// Walks the chain heads from the area start, each checked by load_head, up to the terminator or
// the first chain with a higher code, where a new chain would go. fr.slot is not set on this path.
int ChainArea::find_walk(const uint8_t* key, int len, FindResult& fr) const {
    const uint8_t c = key[0];
    uint32_t at = start();
    int prev_first = -1;
    ChainCursor h;
    for (;;) {
        if (!load_head(at, h)) {
            fr.damaged = true;
            return 0;
        }
        if (h.bEndOfList() || c < h.iFirstCode()) {
            fr.chain_insert = at;
            return 0;
        }
        // A chain code not above the previous one marks the area damaged.
        if (!LT_CHECK(dev_, static_cast<int>(h.iFirstCode()) > prev_first)) {
            fr.damaged = true;
            return 0;
        }
        prev_first = h.iFirstCode();
        if (c == h.iFirstCode()) break;
        // chain_before ends as the last chain with a lower first code.
        fr.chain_before = h;
        at = h.end();
    }
    fr.chain = h;

    // The record walk reads the bytes in place and keeps only addresses; the
    // cursors are filled at the end for the records that matter.
    const uint8_t* tail = key + 1;
    const int tl = len - 1;
    const uint8_t* base = img_.raw();
    const uint64_t ce = h.end();
    at = h.m_lAddress + MAIN_LINK_SIZE;
    uint32_t exact_at = INVALID, before_at = INVALID, last_at = INVALID;
    for (;;) {
        const uint8_t* p = base + at;
        // Each record is checked as parse_record would, but straight from the bytes, without
        // filling a cursor.
        if (at + 4 > ce) {
            fr.damaged = true;
            break;
        }
        const int size = (p[0] | p[1] << 8) & 0x7FFF;
        const bool last = (p[1] & 0x80) != 0;
        const int n = p[3] & 0x1F;
        if (size < 4 + n || at + static_cast<uint64_t>(size) > ce || last != (at + static_cast<uint64_t>(size) == ce)) {
            fr.damaged = true;
            break;
        }
        const int cmp = compare_tail(tail, tl, p + 4, n);
        // After an exact match the walk goes on to one more record to learn whether a longer key
        // starts with this one.
        if (cmp == 0) {
            fr.match |= DB_MATCH_EXACT;
            exact_at = at;
        } else if (cmp < 0) {
            // The record sorts after the key: the key goes in front of it, and
            // no later record can equal or extend the key unless this one does.
            if (tl < n && (tl == 0 || std::memcmp(tail, p + 4, static_cast<size_t>(tl)) == 0))
                fr.match |= DB_MATCH_PREFIX;
            if (exact_at == INVALID) fr.record_insert = at;
            break;
        }
        // before_at ends as the record just in front of the exact match or of the insertion point.
        if (exact_at == INVALID) before_at = at;
        last_at = at;
        if (last) break;
        at += static_cast<uint32_t>(size);
    }
    // Only the records the result needs are loaded into cursors, and each load checks its record
    // once more.
    if (!fr.damaged && exact_at != INVALID) {
        fr.damaged = !load_record(h, exact_at, fr.record) ||
                     (before_at != INVALID && !load_record(h, before_at, fr.before));
    } else if (!fr.damaged && fr.record_insert == INVALID) {
        fr.damaged = !load_record(h, last_at, fr.last);
    }
    if (fr.damaged) {
        dev_.report_error("record inside its chain", __FILE__, __LINE__);
        fr.chain.invalidate();
        fr.record.invalidate();
        fr.before.invalidate();
        fr.match = 0;
        return 0;
    }
    return fr.match;
}

int ChainArea::insert(const uint8_t* key, int len, const RecordSpec& rec, const FindResult& fr) {
    // A result from find on the image as it stands is required; an exact match is refused, so no
    // key is stored twice.
    if (fr.damaged || fr.match & DB_MATCH_EXACT || len < 1 || len > DB_MAX_KEY) return DB_BADARG;
    const int size = rec.record_size(len);
    const bool new_chain = !fr.chain.valid();
    const uint32_t needed = static_cast<uint32_t>(size) + (new_chain ? MAIN_LINK_SIZE : 0);
    // The limit counts the record plus a head when a new chain is needed; the buffer's slack
    // beyond it is not used here.
    if (static_cast<uint64_t>(img_.used()) + needed > img_.limit()) return DB_NOROOM;

    // Three cases: a new chain at chain_insert holding only this record; in front of the first
    // record sorting after the key; or behind the chain's last record, which then loses its last
    // flag.
    uint32_t at;
    bool last;
    if (new_chain) {
        at = fr.chain_insert;
        if (!LT_CHECK(dev_, at >= start() && at < end())) return DB_BADARG;
        last = true;
    } else if (fr.record_insert != INVALID) {
        at = fr.record_insert;
        last = false;
    } else {
        if (!LT_CHECK(dev_, fr.last.valid())) return DB_BADARG;
        at = fr.chain.end();
        last = true;
    }
    // The index is taken before open_gap moves the generation; when it was current and sound it is
    // patched below and carried forward, otherwise it stays stale and is rebuilt on the next use.
    const uint64_t before = img_.generation();
    ChainIndex* ix = img_.index_[index_].generation == before && img_.index_[index_].sound ? &img_.index_[index_]
                                                                                          : nullptr;
    if (!img_.open_gap(at, needed)) return DB_BADARG;

    uint8_t* p = img_.raw() + at;
    if (new_chain) {
        p[0] = CHAIN_MARKER;
        p[1] = key[0];
        // A new chain's length is its head plus its single record.
        put32(p + 2, static_cast<int32_t>(needed));
        p += MAIN_LINK_SIZE;
    } else {
        // Both lie in front of the gap, so their addresses still hold.
        ChainCursor head = fr.chain;
        head.SetLength(head.iLength() + size);
        store(head);
        if (last) {
            RecordCursor former = fr.last;
            former.SetLast(false);
            store(former);
        }
    }
    if (ix) {
        if (new_chain) {
            ix->set_present(key[0]);
            ix->grow(key[0], needed);
            ix->records[key[0]].assign(1, MAIN_LINK_SIZE);
        } else {
            ix->grow(key[0], needed);
            std::vector<uint32_t>& recs = ix->records[key[0]];
            // The index keeps records by their offset from the chain head.
            const uint32_t in_chain = at - fr.chain.m_lAddress;
            // The find said where; a result from elsewhere is placed by search.
            size_t pos = fr.slot;
            // The slot is trusted only when it is in range, the record now there is the one pushed
            // along (or the slot is the end) and the one before lies lower; otherwise lower_bound
            // places it. Example: offsets {6, 14, 25} and a 9-byte record at 14 give {6, 14, 23,
            // 34}.
            if (pos > recs.size() || (pos < recs.size() && recs[pos] != in_chain) || (pos > 0 && recs[pos - 1] >= in_chain))
                pos = static_cast<size_t>(std::lower_bound(recs.begin(), recs.end(), in_chain) - recs.begin());
            auto it = recs.insert(recs.begin() + static_cast<std::ptrdiff_t>(pos), in_chain);
            for (++it; it != recs.end(); ++it) *it += needed;
        }
        // Other areas' indexes need no patching, as their offsets are relative to their own area
        // and chain heads.
        img_.carry_indexes(before);
    }
    // The gap was not cleared, so the record is written here in full after the index work.
    encode_record(p, key, len, rec, last);
    return DB_OK;
}

// Layout: a little-endian size word with bit 15 as the last flag, the attribute, the codes byte
// (codes after the first in bits 0-4, 0x20 stripped space, 0x40 icon, 0x80 label), the codes, a
// lengths byte when there is an icon or label, then message, icon and label.
void encode_record(uint8_t* p, const uint8_t* key, int len, const RecordSpec& rec, bool last) {
    const int size = rec.record_size(len);
    const int stored = rec.stored_mlen();
    const uint16_t word = static_cast<uint16_t>(size | (last ? 0x8000 : 0));
    p[0] = word & 0xFF;
    p[1] = word >> 8;
    p[2] = rec.attribute;
    p[3] = static_cast<uint8_t>((len - 1) | (stored != rec.mlen ? 0x20 : 0) | (rec.icon_len ? 0x40 : 0) |
                                (rec.label_len ? 0x80 : 0));
    uint8_t* q = p + 4;
    if (len > 1) std::memcpy(q, key + 1, static_cast<size_t>(len - 1));
    q += len - 1;
    if (rec.icon_len || rec.label_len)
        *q++ = static_cast<uint8_t>(((rec.icon_len ? rec.icon_len - 1 : 0) & 0x07) |
                                    ((rec.label_len ? rec.label_len - 1 : 0) & 0x1F) << 3);
    if (stored > 0) std::memcpy(q, rec.message, static_cast<size_t>(stored));
    q += stored;
    if (rec.icon_len) std::memcpy(q, rec.icon, static_cast<size_t>(rec.icon_len));
    q += rec.icon_len;
    if (rec.label_len) std::memcpy(q, rec.label, static_cast<size_t>(rec.label_len));
}

int ChainArea::remove(const FindResult& fr) {
    // Only an exact, undamaged match can be removed; anything else returns DB_NOTFOUND without
    // change.
    if (fr.damaged || !(fr.match & DB_MATCH_EXACT) || !fr.record.valid()) return DB_NOTFOUND;
    if (!LT_CHECK(dev_, fr.chain.valid())) return DB_NOTFOUND;  // FoundMainLink != INVALID
    const uint32_t size = static_cast<uint32_t>(fr.record.iTotalSize());
    const uint64_t generation = img_.generation();
    ChainIndex* ix = img_.index_[index_].generation == generation && img_.index_[index_].sound
                         ? &img_.index_[index_]
                         : nullptr;
    const uint8_t c = fr.chain.iFirstCode();
    if (!fr.before.valid() && fr.record.bLast()) {
        // The chain's only record: the head goes with it.
        if (!img_.close_gap(fr.chain.m_lAddress, size + MAIN_LINK_SIZE)) return DB_NOTFOUND;
        if (ix) {
            ix->clear_present(c);
            ix->records[c].clear();
            // grow takes an unsigned amount, so a shrink is passed as its two's complement.
            ix->grow(c, 0u - (size + MAIN_LINK_SIZE));
            img_.carry_indexes(generation);
        }
        return DB_OK;
    }
    // Removing a chain's last record makes the one before it the last.
    if (fr.record.bLast()) {
        RecordCursor before = fr.before;
        before.SetLast(true);
        store(before);
    }
    // The head and the record before lie in front of the removed bytes, so they are written before
    // the gap closes and keep their addresses.
    ChainCursor head = fr.chain;
    head.SetLength(head.iLength() - static_cast<int32_t>(size));
    store(head);
    if (!img_.close_gap(fr.record.m_lAddress, size)) return DB_NOTFOUND;
    if (ix) {
        std::vector<uint32_t>& recs = ix->records[c];
        const uint32_t in_chain = fr.record.m_lAddress - fr.chain.m_lAddress;
        // The slot is used only when it names this record; results from find_walk fall back to
        // lower_bound.
        auto it = fr.slot < recs.size() && recs[fr.slot] == in_chain
                      ? recs.begin() + static_cast<std::ptrdiff_t>(fr.slot)
                      : std::lower_bound(recs.begin(), recs.end(), in_chain);
        if (it != recs.end()) {
            it = recs.erase(it);
            for (; it != recs.end(); ++it) *it -= size;
            ix->grow(c, 0u - size);
            img_.carry_indexes(generation);
        }
    }
    return DB_OK;
}

bool ChainArea::write_back(const RecordCursor& rec) {
    if (!store(rec)) return false;
    img_.data();  // a size or last flag written from outside may move records
    return true;
}

bool ChainArea::write_back(const ChainCursor& head) {
    if (!store(head)) return false;
    img_.data();
    return true;
}

// Writes only the cursor's 4 header bytes (size word, attribute, codes byte) through raw(); insert
// and remove use it between their own index updates, while write_back follows it with data().
bool ChainArea::store(const RecordCursor& rec) {
    if (!LT_CHECK(dev_, rec.m_lAddress != INVALID)) return false;
    if (!LT_CHECK(dev_, static_cast<uint64_t>(rec.m_lAddress) + 4 <= img_.bound(img_.areas()))) return false;
    std::memcpy(img_.raw() + rec.m_lAddress, rec.hdr, 4);
    return true;
}

bool ChainArea::store(const ChainCursor& head) {
    if (!LT_CHECK(dev_, head.m_lAddress != INVALID)) return false;
    if (!LT_CHECK(dev_, static_cast<uint64_t>(head.m_lAddress) + MAIN_LINK_SIZE <= img_.bound(img_.areas())))
        return false;
    std::memcpy(img_.raw() + head.m_lAddress, head.head, MAIN_LINK_SIZE);
    return true;
}

// The pointers lead into the image's bytes, so any later gap moves what they point at. mlen is the
// stored length; trailing_space says a space was dropped.
bool ChainArea::view(const RecordCursor& rec, RecordView& out) const {
    out = RecordView{};
    if (!rec.valid() || !rec.well_formed() ||
        static_cast<uint64_t>(rec.m_lAddress) + static_cast<uint64_t>(rec.iTotalSize()) > img_.capacity())
        return false;
    const uint8_t* base = img_.raw() + rec.m_lAddress;
    const int mp = rec.iMessagePos();
    out.message = base + mp;
    out.mlen = rec.iMessageLen();
    out.trailing_space = rec.bTrailingSpace();
    out.icon_len = rec.iIconLen();
    out.icon = base + mp + out.mlen;
    out.label_len = rec.iLabelLen();
    out.label = out.icon + out.icon_len;
    out.flag = rec.iFlag();
    out.colour = rec.iColour();
    return true;
}

uint32_t ChainArea::clear() {
    const uint32_t s = start(), e = end();
    // The area's bounds are checked against the buffer before any gap moves bytes.
    if (!LT_CHECK(dev_, e <= img_.capacity() && s + MAIN_LINK_SIZE <= img_.capacity())) return 0;
    // The area becomes one terminator whatever it held, so even a damaged
    // area comes out sound.
    if (e < s + MAIN_LINK_SIZE) {
        // An area too small for a terminator grows to exactly one; the gap opens at its own start,
        // which open_gap keeps inside this area.
        if (!img_.open_gap(s, s + MAIN_LINK_SIZE - e)) return 0;
    } else if (e > s + MAIN_LINK_SIZE) {
        if (!img_.close_gap(s, e - s - MAIN_LINK_SIZE)) return 0;
    }
    // The terminator is written through data() only when it differs.
    if (std::memcmp(img_.raw() + s, kTerminator, MAIN_LINK_SIZE) != 0)
        std::memcpy(img_.data() + s, kTerminator, MAIN_LINK_SIZE);
    // Returns the chain bytes removed, from the bounds read before the gaps; an area holding 40
    // bytes of chains returns 40.
    return e > s + MAIN_LINK_SIZE ? e - s - MAIN_LINK_SIZE : 0;
}

bool ChainArea::check(std::string* why) const {
    const uint32_t s = start(), e = end();
    if (!img_.allocated() || e < s + MAIN_LINK_SIZE || e > img_.capacity()) {
        if (why) *why = "area bounds";
        return false;
    }
    // The chains must fill the area up to its last head, and that head must not start another
    // chain.
    if (!validate_chains(img_.raw() + s, e - s - MAIN_LINK_SIZE, why)) return false;
    if (img_.raw()[e - MAIN_LINK_SIZE] == CHAIN_MARKER) {
        if (why) *why = "terminator";
        return false;
    }
    return true;
}

bool ChainArea::validate(std::span<const uint8_t> bytes, std::string* why) {
    // Checks a run the caller holds, with no terminator, by the same rules as check().
    return validate_chains(bytes.data(), bytes.size(), why);
}

// ---- AppendRun ----------------------------------------------------------------

bool AppendRun::start(const ChainArea& area) {
    // The gathering buffer keeps its room from run to run.
    std::vector<uint8_t> room = std::move(bytes_);
    room.clear();
    *this = AppendRun{};
    bytes_ = std::move(room);
    const ChainIndex* ix = area.index();
    // Without a sound index the run holds no image: append refuses every key and flush writes
    // nothing.
    if (!ix) return false;
    img_ = const_cast<ChainImage*>(&area.image());
    index_ = area.slot();
    generation_ = img_->generation();
    // below(256) gives the highest code with a chain; its last record's key is the one every
    // append must pass, so appended records sort after the whole area.
    const int c = ix->below(256);
    if (c >= 0 && !ix->records[c].empty()) {
        tail_code_ = static_cast<uint8_t>(c);
        tail_head_ = area.start() + ix->head(c);
        tail_record_ = tail_head_ + ix->records[c].back();
        const uint8_t* p = img_->raw() + tail_record_;
        last_key_[0] = static_cast<uint8_t>(c);
        // The key is one code longer than the record's codes, its first being the chain's.
        last_len_ = (p[3] & 0x1F) + 1;
        std::memcpy(last_key_ + 1, p + 4, static_cast<size_t>(last_len_ - 1));
    }
    return true;
}

bool AppendRun::in_order(const uint8_t* key, int len) const {
    if (!img_ || len < 1 || len > DB_MAX_KEY) return false;
    // In an empty area any first key is in order.
    if (last_len_ == 0 || key[0] > last_key_[0]) return true;
    return key[0] == last_key_[0] && compare_tail(key + 1, len - 1, last_key_ + 1, last_len_ - 1) > 0;
}

int AppendRun::append(const uint8_t* key, int len, const RecordSpec& rec) {
    if (!in_order(key, len)) return DB_BADARG;
    // same_chain is also true for the area's stored last chain while nothing of it is buffered
    // yet.
    const bool same_chain = last_len_ > 0 && key[0] == last_key_[0];
    const int size = rec.record_size(len);
    const size_t needed = static_cast<size_t>(size) + (same_chain ? 0 : MAIN_LINK_SIZE);
    if (static_cast<uint64_t>(img_->used()) + bytes_.size() + needed > img_->limit()) return DB_NOROOM;
    if (same_chain) {
        // The record before stops being its chain's last.
        if (open_head_ != SIZE_MAX || continued_ > 0) bytes_[last_record_ + 1] &= 0x7F;
        // continued_ counts buffered records that extend the stored last chain; they lie at the
        // front of bytes_ without a head, and flush adds continued_ to that head's length.
        // Example: stored chain a ends with "ab"; appending "ac" then "ba" gives bytes_ =
        // [ac][head b][ba].
        if (open_head_ != SIZE_MAX) {
            uint8_t* h = bytes_.data() + open_head_;
            put32(h + 2, get32(h + 2) + size);
        } else {
            continued_ += static_cast<uint32_t>(size);
        }
    } else {
        // The new head's length starts at head plus record and grows as records follow in the same
        // chain.
        open_head_ = bytes_.size();
        const uint8_t head[MAIN_LINK_SIZE] = {CHAIN_MARKER, key[0], 0, 0, 0, 0};
        bytes_.insert(bytes_.end(), head, head + MAIN_LINK_SIZE);
        put32(bytes_.data() + open_head_ + 2, static_cast<int32_t>(needed));
    }
    last_record_ = bytes_.size();
    bytes_.resize(bytes_.size() + static_cast<size_t>(size));
    // Each record is written as its chain's last; the flag is cleared when another follows.
    encode_record(bytes_.data() + last_record_, key, len, rec, true);
    std::memcpy(last_key_, key, static_cast<size_t>(len));
    last_len_ = len;
    return DB_OK;
}

void AppendRun::flush(Device& dev) {
    ChainImage* img = img_;
    // With nothing to write or no image the run is dropped whole.
    if (!img || bytes_.empty() || !img->allocated()) {
        *this = AppendRun{};
        return;
    }
    ChainArea area(dev, *img, index_);
    if (img->generation() != generation_) {
        // The image changed behind the run (only a caller holding the raw
        // image can do that): the records go in one by one, wherever they sort.
        LT_CHECK(dev, img->generation() == generation_);
        const std::vector<uint8_t> bytes = std::move(bytes_);
        const uint32_t continued = continued_;
        const uint8_t tail_code = tail_code_;
        *this = AppendRun{};
        std::vector<uint8_t> message;
        // Each buffered record is turned back into a RecordSpec, the dropped space restored so
        // insert can strip it again.
        auto add = [&](uint8_t first, const uint8_t* p) {
            RecordCursor rc;
            const size_t size = static_cast<size_t>((p[0] | p[1] << 8) & 0x7FFF);
            std::memcpy(rc.hdr, p, std::min<size_t>(RecordCursor::kCopy, size));
            uint8_t key[DB_MAX_KEY];
            const int len = rc.iKeyLen();
            key[0] = first;
            std::memcpy(key + 1, p + 4, static_cast<size_t>(len - 1));
            message.assign(p + rc.iMessagePos(), p + rc.iMessagePos() + rc.iMessageLen());
            if (rc.bTrailingSpace()) message.push_back(' ');
            RecordSpec rec;
            rec.message = message.data();
            rec.mlen = static_cast<int>(message.size());
            rec.icon_len = rc.iIconLen();
            rec.icon = p + rc.iMessagePos() + rc.iMessageLen();
            rec.label_len = rc.iLabelLen();
            rec.label = rec.icon + rec.icon_len;
            rec.attribute = p[2];
            FindResult fr;
            area.find(key, len, fr);
            LT_CHECK(dev, area.insert(key, len, rec, fr) == DB_OK);
        };
        auto record_size = [&](size_t at) { return static_cast<size_t>((bytes[at] | bytes[at + 1] << 8) & 0x7FFF); };
        size_t pos = 0;
        // The first continued_ bytes belong to the stored last chain, whose code start() kept; the
        // rest are whole chains with heads.
        for (; pos < continued; pos += record_size(pos)) add(tail_code, bytes.data() + pos);
        while (pos < bytes.size()) {
            const uint8_t first = bytes[pos + 1];
            const size_t chain_end = pos + static_cast<size_t>(get32(bytes.data() + pos + 2));
            for (pos += MAIN_LINK_SIZE; pos < chain_end; pos += record_size(pos)) add(first, bytes.data() + pos);
        }
        return;
    }
    const uint64_t before = img->generation();
    ChainIndex& ix = img->index_[index_];
    const bool carry = ix.generation == before && ix.sound;
    // The gap opens at the terminator, so the buffered chains follow the last chain and the
    // terminator moves up behind them.
    const uint32_t at = area.end() - MAIN_LINK_SIZE;
    const uint32_t k = static_cast<uint32_t>(bytes_.size());
    if (!img->open_gap(at, k)) {
        *this = AppendRun{};
        return;
    }
    // The stored last chain and its last record lie in front of the gap.
    uint8_t* raw = img->raw();
    if (continued_ > 0) {
        // The stored last record loses its last flag and the stored last head grows by the
        // continued bytes.
        raw[tail_record_ + 1] &= 0x7F;
        put32(raw + tail_head_ + 2, get32(raw + tail_head_ + 2) + static_cast<int32_t>(continued_));
    }
    std::memcpy(raw + at, bytes_.data(), k);
    // The index is patched only when it was current and sound before the gap.
    if (carry) {
        const uint8_t* b = bytes_.data();
        uint32_t pos = 0;
        if (continued_ > 0) {
            const uint8_t c = raw[tail_head_ + 1];
            std::vector<uint32_t>& recs = ix.records[c];
            for (; pos < continued_; pos += (b[pos] | b[pos + 1] << 8) & 0x7FFF)
                recs.push_back(at + pos - tail_head_);
            ix.grow(c, continued_);
        }
        while (pos < k) {
            const uint8_t c = b[pos + 1];
            const uint32_t head = pos;
            const uint32_t chain_end = pos + static_cast<uint32_t>(get32(b + pos + 2));
            ix.set_present(c);
            ix.grow(c, chain_end - head);
            std::vector<uint32_t>& recs = ix.records[c];
            recs.clear();
            for (pos += MAIN_LINK_SIZE; pos < chain_end; pos += (b[pos] | b[pos + 1] << 8) & 0x7FFF)
                recs.push_back(pos - head);
        }
        img->carry_indexes(before);
    }
    // The run ends like start() begins: blank state, buffer room kept.
    std::vector<uint8_t> room = std::move(bytes_);
    room.clear();
    *this = AppendRun{};
    bytes_ = std::move(room);
}

}  // namespace lt
