// The chain-and-record byte layout shared by every database image (main,
// infrared, scratch and tutor), and the one implementation of its operations.
//
// An image is one fixed block holding one or more areas back to back. An area
// is a sequence of chains followed by a 6-byte terminator; a chain is a 6-byte
// head followed by its records. The bytes are the on-disk format of the area
// files too, so every offset and bit below is a contract:
//
//   chain head (6):  0x80, first code, int32 LE length (head included)
//   terminator (6):  FF 00 00 00 00 00 (any marker other than 0x80 ends an area)
//   record:          u16 LE size word (bits 0..14 total size, bit 15 last of chain)
//                    attribute (bit 0 flag, bits 1..7 colour)
//                    layout (bits 0..4 n = key length - 1, bit 5 trailing space
//                            stripped, bit 6 icon name, bit 7 label)
//                    n key codes (codes 2..n+1; code 1 is the chain's)
//                    lengths byte when bit 6 or 7 (bits 0..2 icon len - 1,
//                                                   bits 3..7 label len - 1)
//                    message, icon name, label (no terminators)
//
// Invariants: chains sorted by first code (unsigned, unique); records of a chain
// sorted by their codes (byte-wise over the shorter length, shorter first);
// keys unique; only the chain's last record carries the last flag; a chain's
// length is 6 plus the sum of its record sizes.
//
// Every walk here is bounded by its area and moves strictly forward, so a
// damaged image can make an operation fail (with an internal-check report) but
// never loop or read or write outside the image.
#pragma once

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace lt {

class Device;

// ---- results and limits ------------------------------------------------------

constexpr int DB_OK = 1;
constexpr int DB_NOTFOUND = 0;
constexpr int DB_EXISTS = -1;
constexpr int DB_NOROOM = -2;
constexpr int DB_BADARG = -10;

constexpr int DB_MATCH_PREFIX = 1;  // a stored key is longer and starts with the key
constexpr int DB_MATCH_EXACT = 2;   // the key itself is stored

constexpr int DB_MAX_ICONS = 5;        // key codes of a Semacode key
constexpr int DB_MAX_WORD = 255;       // hard limit of a key length argument
constexpr int DB_MAX_KEY = 32;         // longest key the layout byte can hold (n is 5 bits)
constexpr int DB_MAX_MESSAGE = 8150;   // message bytes of a record
constexpr int ICONNAMELEN = 8;
constexpr int LABELLEN = 32;
constexpr int ICON_BUF = ICONNAMELEN + 1;  // size of an icon-name output buffer
constexpr int LABEL_BUF = LABELLEN + 1;    // size of a label output buffer

constexpr uint32_t MAIN_LINK_SIZE = 6;  // sizeof(MainLinkSTRUCT)
constexpr uint8_t CHAIN_MARKER = 0x80;
constexpr uint8_t END_MARKER = 0xFF;
constexpr uint32_t INVALID = 0xFFFFFFFFu;

// Largest record the layout allows: header, 31 codes, lengths byte, message,
// icon name and label.
constexpr int DB_MAX_RECORD = 4 + (DB_MAX_KEY - 1) + 1 + DB_MAX_MESSAGE + ICONNAMELEN + LABELLEN;
static_assert(DB_MAX_RECORD < 0x8000, "record size must fit in 15 bits");

// Device upper-casing for searches and name matching: a-z and the accented
// small letters 224..254 (except 247) map to their capitals.
inline uint8_t db_upper(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    if (c >= 224 && c <= 254 && c != 247) return static_cast<uint8_t>(c - 32);
    return c;
}

// ---- cursors -----------------------------------------------------------------

// A chain-head cursor: the head's address (offset in its image, INVALID when
// unset) and a copy of its 6 bytes.
class ChainCursor {
public:
    uint32_t m_lAddress = INVALID;
    uint8_t head[MAIN_LINK_SIZE] = {};

    bool valid() const { return m_lAddress != INVALID; }
    void invalidate() { m_lAddress = INVALID; }
    // True for a terminator (any marker other than 0x80).
    bool bEndOfList() const { return head[0] != CHAIN_MARKER; }
    uint8_t iFirstCode() const { return head[1]; }
    int32_t iLength() const {
        return static_cast<int32_t>(static_cast<uint32_t>(head[2]) | static_cast<uint32_t>(head[3]) << 8 |
                                    static_cast<uint32_t>(head[4]) << 16 | static_cast<uint32_t>(head[5]) << 24);
    }
    void SetLength(int32_t len) {
        uint32_t v = static_cast<uint32_t>(len);
        head[2] = v & 0xFF;
        head[3] = (v >> 8) & 0xFF;
        head[4] = (v >> 16) & 0xFF;
        head[5] = (v >> 24) & 0xFF;
    }
    // Address one past the chain (INVALID for an unset cursor).
    uint32_t end() const { return valid() ? m_lAddress + static_cast<uint32_t>(iLength()) : INVALID; }
};

// A record cursor: the record's address and a copy of its first 36 bytes (size
// word, attribute, layout, up to 31 codes, lengths byte). The accessors read the
// copy. Positions are offsets from the record's start.
class RecordCursor {
public:
    static constexpr int kCopy = 36;
    uint32_t m_lAddress = INVALID;
    uint8_t hdr[kCopy] = {};

    bool valid() const { return m_lAddress != INVALID; }
    void invalidate() { m_lAddress = INVALID; }

    int iTotalSize() const { return (hdr[0] | hdr[1] << 8) & 0x7FFF; }
    bool bLast() const { return (hdr[1] & 0x80) != 0; }
    void SetLast(bool last) { hdr[1] = static_cast<uint8_t>(last ? (hdr[1] | 0x80) : (hdr[1] & 0x7F)); }
    int iFlag() const { return hdr[2] & 1; }
    int iRawColour() const { return hdr[2] >> 1; }
    // The colour as read: stored values of 30 and more read as 30.
    int iColour() const { return iRawColour() >= 30 ? 30 : iRawColour(); }
    int iCodes() const { return hdr[3] & 0x1F; }  // key length - 1
    int iKeyLen() const { return iCodes() + 1; }
    const uint8_t* codes() const { return hdr + 4; }  // key codes 2..n+1
    bool bTrailingSpace() const { return (hdr[3] & 0x20) != 0; }
    bool bHasIcon() const { return (hdr[3] & 0x40) != 0; }
    bool bHasLabel() const { return (hdr[3] & 0x80) != 0; }
    bool bHasLengths() const { return (hdr[3] & 0xC0) != 0; }
    int iIconLen() const { return bHasIcon() ? (hdr[4 + iCodes()] & 0x07) + 1 : 0; }
    int iLabelLen() const { return bHasLabel() ? (hdr[4 + iCodes()] >> 3) + 1 : 0; }
    int iMessagePos() const { return 4 + iCodes() + (bHasLengths() ? 1 : 0); }
    // Stored message bytes (without the stripped trailing space); negative only
    // in a damaged record, which the walks refuse before anyone asks.
    int iMessageLen() const { return iTotalSize() - iMessagePos() - iIconLen() - iLabelLen(); }
    // Positions of the icon name and label. Asking for one that is absent is an
    // internal error ("iIconLen()", "iLabelLen()"); the result is then the end
    // of the message, where a zero-length read is harmless.
    int iIconPos(Device& dev) const;
    int iLabelPos(Device& dev) const;
    // True when the header copy describes a record that fits its own size.
    bool well_formed() const { return iTotalSize() >= iMessagePos() + iIconLen() + iLabelLen(); }
};

// ---- an image ----------------------------------------------------------------

// Where the chains and records of one area lie, so a find goes straight to its
// chain and searches the record offsets by halves instead of walking. Chain
// heads are found from the chain lengths and record offsets are relative to
// their chain's head, so a change moves only the entries of its own chain. The index describes the image of one generation; any
// other change of the bytes leaves it stale, and it is built again (after
// checking the whole area) on the next find. A damaged area has no index and
// is walked as before.
struct ChainIndex {
    uint64_t generation = ~uint64_t{0};  // the image generation described
    bool sound = false;                  // the area passed its check at that generation
    std::vector<uint32_t> records[256];  // record offsets of each chain, from its head, in stored order
    uint64_t present[4] = {};            // a bit for each first code with a chain
    // Chain lengths as a tree of partial sums, so a head's offset (the sum of
    // the chains before it) is read, and a chain's growth recorded, in eight
    // steps, instead of moving the offset of every chain behind a change.
    uint32_t sums[257] = {};
    // Each chain's own length (0 for a missing chain), beside the sums.
    uint32_t lengths[256] = {};

    bool has(int c) const { return (present[c >> 6] >> (c & 63)) & 1; }
    void set_present(int c) { present[c >> 6] |= uint64_t{1} << (c & 63); }
    void clear_present(int c) { present[c >> 6] &= ~(uint64_t{1} << (c & 63)); }
    // The head of chain c, from the area's start (the sum of the chains below c).
    uint32_t head(int c) const {
        uint32_t s = 0;
        for (int i = c; i > 0; i -= i & -i) s += sums[i];
        return s;
    }
    uint32_t terminator() const { return head(256); }
    // Chain c grew (or shrank: `by` wraps) by `by` bytes.
    void grow(int c, uint32_t by) {
        lengths[c] += by;
        for (int i = c + 1; i <= 256; i += i & -i) sums[i] += by;
    }
    // The nearest first code with a chain below c (-1: none) and above c (256: none).
    int below(int c) const {
        if (c > 256) c = 256;
        for (int w = (c - 1) >> 6; w >= 0; --w) {
            uint64_t bits = present[w];
            if (w == c >> 6) bits &= (uint64_t{1} << (c & 63)) - 1;
            if (bits) return w * 64 + 63 - __builtin_clzll(bits);
        }
        return -1;
    }
    int above(int c) const {
        for (int w = (c + 1) >> 6; w < 4 && c < 255; ++w) {
            uint64_t bits = present[w];
            if (w == (c + 1) >> 6) bits &= ~uint64_t{0} << ((c + 1) & 63);
            if (bits) return w * 64 + __builtin_ctzll(bits);
        }
        return 256;
    }
};

// One fixed byte block holding `areas` areas back to back. Boundaries are
// offsets into the block: bound(0) is the first area's start (always 0),
// bound(i) the start of area i, bound(areas) one past the last byte in use.
// `limit` is the most bytes the areas may use; `slack` extra bytes are
// allocated behind it.
class ChainImage {
public:
    static constexpr int kMaxAreas = 5;

    ChainImage(Device& dev, int areas, size_t limit, size_t slack = 0);

    // Allocate (or re-allocate with a new limit) and set every area empty.
    void allocate();
    void allocate(size_t limit);
    void release();
    bool allocated() const { return !mem_.empty(); }
    // Set every area empty: one terminator each.
    void reset();

    int areas() const { return areas_; }
    size_t limit() const { return limit_; }
    uint32_t bound(int i) const { return bounds_[i]; }
    uint32_t area_start(int i) const { return bounds_[i]; }
    uint32_t area_end(int i) const { return bounds_[i + 1]; }
    uint32_t used() const { return bounds_[areas_] - bounds_[0]; }
    size_t capacity() const { return mem_.size(); }
    // Writable bytes for callers outside the chain operations: the image may
    // change behind the index, so taking them counts as a change.
    uint8_t* data() {
        ++generation_;
        return mem_.data();
    }
    const uint8_t* data() const { return mem_.data(); }
    // Bumped by every change of the bytes; lets cursors kept between calls
    // notice that the image moved under them.
    uint64_t generation() const { return generation_; }

    // Insert k bytes at `at` (the tail moves up; boundaries strictly above `at`
    // and the end grow by k). The caller has checked the room; a request that
    // would not fit is refused with an internal-check report.
    bool open_gap(uint32_t at, uint32_t k);
    // Remove k bytes at `at` (mirror image of open_gap).
    bool close_gap(uint32_t at, uint32_t k);

    // Test access: set a boundary directly (damage tests of the check).
    void set_bound_for_test(int i, uint32_t v) {
        bounds_[i] = v;
        ++generation_;
    }

private:
    friend class ChainArea;
    friend class AppendRun;
    uint8_t* raw() { return mem_.data(); }
    // After a change made through a fresh index: every index that described
    // the image of generation `before` describes the current one (the changed
    // area's was brought up to date; the others' offsets are relative).
    void carry_indexes(uint64_t before) {
        for (int i = 0; i < areas_; ++i)
            if (index_[i].generation == before) index_[i].generation = generation_;
    }

    Device& dev_;
    int areas_;
    size_t limit_;
    size_t slack_;
    std::vector<uint8_t> mem_;
    uint32_t bounds_[kMaxAreas + 1] = {};
    uint64_t generation_ = 0;
    mutable ChainIndex index_[kMaxAreas];
};

// ---- the operations over one area of an image ---------------------------------

// What a find leaves behind: the found chain and the head before the place
// where a missing chain would go, the found record and the record before it,
// and where a missing record or chain would be inserted.
struct FindResult {
    ChainCursor chain;         // FoundMainLink: the chain of key[0]
    ChainCursor chain_before;  // head before the insertion point of a missing chain
    RecordCursor record;       // the exact record
    RecordCursor before;       // the record in front of the exact one (INVALID when first)
    RecordCursor last;         // the last record walked (the chain's last when nothing stopped the walk)
    uint32_t chain_insert = INVALID;   // where a new chain for key[0] goes
    uint32_t record_insert = INVALID;  // record a new key goes in front of (INVALID: after the last)
    // From an indexed find: the place of the exact record, or of the one a
    // new key goes in front of (the chain's record count: after the last),
    // among the chain's record offsets; INVALID otherwise.
    uint32_t slot = INVALID;
    int match = 0;
    bool damaged = false;  // the walk met a damaged structure and stopped

    // Field by field, not through a temporary: finds reset one at every call.
    void reset() {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        chain.m_lAddress = chain_before.m_lAddress = INVALID;
        record.m_lAddress = before.m_lAddress = last.m_lAddress = INVALID;
        chain_insert = record_insert = slot = INVALID;
    }
};
static_assert(std::is_trivially_copyable_v<FindResult>, "FindResult::reset clears it bytewise");

// The fields of a record to write. Lengths are already within their limits.
struct RecordSpec {
    const uint8_t* message = nullptr;
    int mlen = 0;
    const uint8_t* icon = nullptr;
    int icon_len = 0;  // 0..8
    const uint8_t* label = nullptr;
    int label_len = 0;  // 0..32
    uint8_t attribute = 0;
    bool strip_trailing_space = true;

    // Stored message length and whole record size for a key of `len` codes.
    int stored_mlen() const;
    int record_size(int len) const;
};

// A record's fields read out of the image.
struct RecordView {
    const uint8_t* message = nullptr;
    int mlen = 0;  // stored bytes (without the stripped space)
    bool trailing_space = false;
    const uint8_t* icon = nullptr;
    int icon_len = 0;
    const uint8_t* label = nullptr;
    int label_len = 0;
    int flag = 0;
    int colour = 0;
};

class ChainArea {
public:
    ChainArea(Device& dev, ChainImage& img, int index) : dev_(dev), img_(img), index_(index) {}

    uint32_t start() const { return img_.area_start(index_); }
    uint32_t end() const { return img_.area_end(index_); }
    // Bytes of the area without its terminator (what an area file holds).
    uint32_t content_size() const;

    // Find a key (len 1..255). Returns the match flags; fills `fr`.
    int find(const uint8_t* key, int len, FindResult& fr) const;
    // Insert a record for a key that `fr` (from find of the same key) says is
    // missing. Room rule: the image's used bytes plus the record (and a new
    // chain head) must stay within its limit. Returns DB_OK, or DB_NOROOM with
    // nothing written.
    int insert(const uint8_t* key, int len, const RecordSpec& rec, const FindResult& fr);
    // Remove the record `fr` found exactly. Returns DB_OK or DB_NOTFOUND.
    int remove(const FindResult& fr);
    // Write a cursor's header bytes back (a record's size word, attribute and
    // layout; a head's 6 bytes). An unset cursor is an internal error
    // ("m_lAddress != INVALID") and writes nothing.
    bool write_back(const RecordCursor& rec);
    bool write_back(const ChainCursor& head);
    // Read a record's fields; false when the record does not fit its chain.
    bool view(const RecordCursor& rec, RecordView& out) const;
    // Delete every record; the area keeps its terminator. Returns bytes removed.
    uint32_t clear();

    // Walking primitives. Each returns false (after an internal-check report
    // when `report` is set) at a damaged structure.
    // Load the head at `at`: true with a chain or a terminator in `out`.
    bool load_head(uint32_t at, ChainCursor& out, bool report = true) const;
    // Load the record at `at` inside `chain`.
    bool load_record(const ChainCursor& chain, uint32_t at, RecordCursor& out, bool report = true) const;
    // The record after `rec` in its chain: true with `out` INVALID at the
    // chain's end; false on damage.
    bool next_record(const ChainCursor& chain, const RecordCursor& rec, RecordCursor& out) const;
    // The full key of a record (first code from its chain) into out (32 bytes).
    int full_key(const ChainCursor& chain, const RecordCursor& rec, uint8_t* out) const;

    // Consistency of the area: structure, record layout, order and uniqueness.
    // On failure `why` names the first fault.
    bool check(std::string* why = nullptr) const;
    // The same rules for a detached block (an area file's content, without the
    // terminator).
    static bool validate(std::span<const uint8_t> bytes, std::string* why = nullptr);

    ChainImage& image() { return img_; }
    const ChainImage& image() const { return img_; }
    int slot() const { return index_; }  // the area's place in its image

    // The area's index, built when stale; null for a damaged area.
    const ChainIndex* index() const;

private:
    int find_walk(const uint8_t* key, int len, FindResult& fr) const;
    bool store(const RecordCursor& rec);
    bool store(const ChainCursor& head);
    int find_indexed(const ChainIndex& ix, const uint8_t* key, int len, FindResult& fr) const;
    // Cursors of a sound area (one its index describes), read without the
    // walk's checks: a head, and a record of the chain ending at chain_end.
    void take_head(uint32_t at, ChainCursor& out) const;
    void take_record(uint32_t chain_end, uint32_t at, RecordCursor& out) const;

    Device& dev_;
    ChainImage& img_;
    int index_;
};

// Records added in key order behind the last record of one area, gathered
// beside the image and put in with one move of the bytes behind the area
// (instead of one per record) when the run is flushed. The gathered bytes are
// exactly those adding the records one by one would have inserted at the
// area's terminator, so the image comes out byte for byte the same; the
// area's index is brought up to date instead of being built again.
class AppendRun {
public:
    bool active() const { return img_ != nullptr; }
    bool on(const ChainImage& img, int index) const { return img_ == &img && index_ == index; }
    size_t pending_bytes() const { return bytes_.size(); }
    // Starts a run on a sound area (false, and no run, for a damaged one).
    bool start(const ChainArea& area);
    // True when `key` sorts after every key of the area and of the run.
    bool in_order(const uint8_t* key, int len) const;
    // Gathers a record whose key is in order (len 1..DB_MAX_KEY). DB_OK, or
    // DB_NOROOM (nothing gathered) when the image could not hold it together
    // with the records gathered before.
    int append(const uint8_t* key, int len, const RecordSpec& rec);
    // Puts the gathered records into the image and ends the run. When the
    // image changed behind the run, each record is added the usual way.
    void flush(Device& dev);

private:
    ChainImage* img_ = nullptr;
    int index_ = 0;
    uint64_t generation_ = 0;             // the image generation the run was started on
    std::vector<uint8_t> bytes_;          // records and new chain heads, in image order
    uint8_t last_key_[DB_MAX_KEY] = {};   // the area's last key, gathered ones included
    int last_len_ = 0;                    // 0: the area holds no record
    uint8_t tail_code_ = 0;               // the stored last chain's first code
    uint32_t tail_head_ = INVALID;        // the stored last chain's head
    uint32_t tail_record_ = INVALID;      // and its last record
    uint32_t continued_ = 0;              // gathered bytes that continue the stored last chain
    size_t open_head_ = SIZE_MAX;         // the gathered chain being filled (SIZE_MAX: the stored one)
    size_t last_record_ = SIZE_MAX;       // the last gathered record
};

// Writes a record of key[0..len) for `rec` at p (rec.record_size(len) bytes).
void encode_record(uint8_t* p, const uint8_t* key, int len, const RecordSpec& rec, bool last);

// Compare a stored record's codes after the first with key[1..len-1]:
// negative when the key sorts before the record, 0 equal, positive after.
// Keys are short (mostly up to 4 codes after the first), so a plain loop beats
// a library call.
inline int compare_tail(const uint8_t* key_tail, int key_tail_len, const uint8_t* codes, int n) {
    const int m = key_tail_len < n ? key_tail_len : n;
    for (int i = 0; i < m; ++i)
        if (key_tail[i] != codes[i]) return key_tail[i] < codes[i] ? -1 : 1;
    return key_tail_len - n;
}

}  // namespace lt
