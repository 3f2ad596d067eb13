// Random sequences of database operations on small images, checked after every
// step against a reference model (a sorted map of keys to records per area):
// results, room refusals, the used byte counts, the integrity check and the
// exact records and order read straight from the area bytes.
//
// Inputs whose first byte is odd run the damage mode instead: records are
// added, then random bytes of the image are overwritten, and every operation
// must still end without reading or writing outside the image; clearing every
// area must then make the image sound again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "support/fuzz_assert.h"
#include "support/test_host.h"

using namespace lt;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the input bytes as a stream of choices (zeros when it runs out).
struct Stream {
    // Input bytes not yet consumed; byte() returns 0 once n reaches 0, so every choice still gets
    // a value after the input ends, and done() tells the loops to stop.
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    bool done() const { return n == 0; }
};

// Stored order of keys: first code, then the codes after it byte-wise, a
// shorter key before the longer one it prefixes.
struct KeyLess {
    bool operator()(const Bytes& a, const Bytes& b) const {
        // Keys must hold at least one code. Tails after the first code are compared over their
        // common length, and when they agree the shorter key comes first, so {1, 2} sorts before
        // {1, 2, 0}, and {1, 2, 9} before {1, 3}.
        if (a[0] != b[0]) return a[0] < b[0];
        size_t m = std::min(a.size(), b.size()) - 1;
        int c = m ? std::memcmp(a.data() + 1, b.data() + 1, m) : 0;
        return c != 0 ? c < 0 : a.size() < b.size();
    }
};

struct Rec {
    Bytes msg;  // as read back (trailing space restored)
    std::string icon, label;
    uint8_t attribute = 0;
    int size(size_t keylen) const {
        // Bytes the record takes in its chain: a 4-byte header, the key codes after the first, one
        // names byte when there is an icon or label, the message without a trailing space and the
        // names. For key length 3, message "hi " and icon "A": 4 + 2 + 1 + 2 + 1 = 10.
        bool strip = !msg.empty() && msg.back() == ' ';
        return 4 + static_cast<int>(keylen) - 1 + ((icon.size() || label.size()) ? 1 : 0) +
               static_cast<int>(msg.size()) - (strip ? 1 : 0) + static_cast<int>(icon.size() + label.size());
    }
};

using Area = std::map<Bytes, Rec, KeyLess>;

// The expected records of every area and the used byte counts of the main, IR and scratch images;
// the starting counts are what the empty images must report in compare_all.
struct Model {
    std::map<int, Area> areas;
    size_t main_used = 30, ir_used = 6, scratch_used = 6;
    size_t main_limit, ir_limit, scratch_limit;

    // Area 3 is charged to the IR image, area 10 to the scratch image and every other area to the
    // main image.
    size_t& used(int area) { return area == 3 ? ir_used : area == 10 ? scratch_used : main_used; }
    size_t limit(int area) const { return area == 3 ? ir_limit : area == 10 ? scratch_limit : main_limit; }
    // Each distinct first code in an area has one 6-byte chain header, so this decides whether
    // adding a key costs those 6 bytes or removing one frees them.
    bool has_chain(int area, uint8_t first) {
        for (auto& [k, r] : areas[area])
            if (k[0] == first) return true;
        return false;
    }
    // Page-3 keys given with the page area belong to the tools area.
    static int effective(int area, const Bytes& key) {
        // The page number is read from two codes in base 64, skipping a leading code of 64 or
        // more: {3, 0} and {64, 3, 0} both give page 3 and move to area 4, while {2, 0} gives page
        // 2 and stays in area 5. Keys too short for the page codes keep their area.
        if (area != 5 || key.size() < 2) return area;
        int page;
        if (key[0] >= 64) {
            if (key.size() < 3) return area;
            page = key[1] + key[2] * 64;
        } else {
            page = key[0] + key[1] * 64;
        }
        return page == 3 ? 4 : area;
    }
};

// The records of an area read straight from its bytes, in stored order.
std::vector<std::pair<Bytes, Rec>> parse(std::span<const uint8_t> a) {
    std::vector<std::pair<Bytes, Rec>> out;
    size_t pos = 0;
    while (pos < a.size()) {
        // A chain starts with 0x80, its first code and a 32-bit little-endian length that counts
        // the 6 header bytes too; every read is checked against the bounds first, so a malformed
        // area fails an assertion instead of reading past the span.
        FUZZ_ASSERT(a[pos] == 0x80 && pos + 6 <= a.size());
        const uint8_t first = a[pos + 1];
        const size_t len = static_cast<size_t>(a[pos + 2] | a[pos + 3] << 8 | a[pos + 4] << 16 | a[pos + 5] << 24);
        const size_t end = pos + len;
        FUZZ_ASSERT(end <= a.size());
        size_t r = pos + 6;
        for (;;) {
            FUZZ_ASSERT(r + 4 <= end);
            // Record header: a 15-bit size with the top bit of the second byte marking the chain's
            // last record, then the attribute byte and the layout byte, whose low 5 bits give the
            // number of key codes stored after the first.
            const size_t size = (a[r] | a[r + 1] << 8) & 0x7FFF;
            const bool last = a[r + 1] & 0x80;
            const uint8_t layout = a[r + 3];
            const size_t n = layout & 0x1F;
            Bytes key{first};
            key.insert(key.end(), a.begin() + r + 4, a.begin() + r + 4 + n);
            size_t q = r + 4 + n, il = 0, ll = 0;
            // Bit 0x40 or 0x80 adds one names byte holding icon length minus one in its low 3 bits
            // and label length minus one in the upper 5, so 0x1A means a 3-byte icon and a 4-byte
            // label.
            if (layout & 0xC0) {
                if (layout & 0x40) il = (a[q] & 7) + 1;
                if (layout & 0x80) ll = (a[q] >> 3) + 1;
                ++q;
            }
            FUZZ_ASSERT(r + size <= end && q + il + ll <= r + size);
            // Whatever the key, names byte and names leave of the record is the message; bit 0x20
            // puts back the trailing space that the stored form drops.
            const size_t ml = r + size - q - il - ll;
            Rec rec;
            rec.attribute = a[r + 2];
            rec.msg.assign(a.begin() + q, a.begin() + q + ml);
            if (layout & 0x20) rec.msg.push_back(' ');
            rec.icon.assign(a.begin() + q + ml, a.begin() + q + ml + il);
            rec.label.assign(a.begin() + q + ml + il, a.begin() + q + ml + il + ll);
            out.emplace_back(std::move(key), std::move(rec));
            r += size;
            // The last-record flag must be set on exactly the record that ends the chain.
            FUZZ_ASSERT(last == (r == end));
            if (last) break;
        }
        pos = end;
    }
    return out;
}

struct Fixture {
    test::TestHost host;
    Device dev{host, "/nonexistent"};
};

Fixture& fixture() {
    // Allocated once and never deleted, so one host and device serve every input of the run.
    static Fixture* f = new Fixture;
    return *f;
}

// A small alphabet makes keys collide and share prefixes often; codes of 64 and above change how
// effective() reads page keys.
const uint8_t kCodes[] = {0, 1, 2, 3, 0x40, 0x41, 0x80, 0xFF};
const int kAreas[] = {1, 2, 3, 4, 5, 6, 10};

Bytes make_key(Stream& s) {
    // Usually 1 to 5 codes; bytes 250 to 254 give 6 to 9 codes (250 gives 8) and 255 gives 32, all
    // of which the add case counts as unclean.
    uint8_t b = s.byte();
    size_t len = 1 + b % 5;
    if (b >= 250) len = b == 255 ? 32 : 6 + b % 4;
    Bytes k(len);
    for (auto& c : k) c = kCodes[s.byte() % 8];
    return k;
}

Bytes make_message(Stream& s) {
    uint8_t b = s.byte();
    size_t len = b % 24;
    // Bytes 252 to 255 give 8140, 8148, 8156 and 8164 bytes, on both sides of the limit; only the
    // first 24 bytes come from the input and the rest are filler letters.
    if (b >= 252) len = 8140 + (b - 252) * 8;  // around the 8150-byte limit
    Bytes m(len);
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = i < 24 ? s.byte() : static_cast<uint8_t>('a' + i % 26);
        // A low nibble of 0 becomes a space and low 3 bits of 1 a letter chosen by the high
        // nibble, so 0x20 gives a space and 0x31 gives 'd'; spaces, trailing ones included, turn
        // up often.
        m[i] = (c & 0x0F) == 0 ? ' ' : (c & 0x07) == 1 ? static_cast<uint8_t>('a' + (c >> 4)) : c;
    }
    return m;
}

std::string make_name(Stream& s, size_t max) {
    uint8_t b = s.byte();
    size_t len = b % (max + 3);  // sometimes one or two over the limit
    std::string n;
    for (size_t i = 0; i < len; ++i) n.push_back(static_cast<char>('A' + (s.byte() % 26)));
    return n;
}

void compare_all(Database& db, Model& m) {
    std::string why;
    // Beside the image counters, each area's records are parsed from the raw bytes and must match
    // the model's keys, in order, field by field.
    FUZZ_ASSERT(db.images_consistent(&why));
    FUZZ_ASSERT(static_cast<size_t>(db.mem_used()) == m.main_used);
    FUZZ_ASSERT(static_cast<size_t>(db.ir_mem_used()) == m.ir_used);
    FUZZ_ASSERT(db.DbAreaSize(10) == static_cast<int>(m.scratch_used));
    for (int area : kAreas) {
        auto recs = parse(db.AreaBytes(area));
        Area& a = m.areas[area];
        FUZZ_ASSERT(recs.size() == a.size());
        auto it = a.begin();
        for (auto& [k, r] : recs) {
            FUZZ_ASSERT(k == it->first);
            FUZZ_ASSERT(r.msg == it->second.msg && r.icon == it->second.icon && r.label == it->second.label &&
                        r.attribute == it->second.attribute);
            ++it;
        }
    }
}

void run_model(Stream& s, Fixture& fx) {
    Model m;
    // The limits come from the input: main 60 to 2100 bytes, IR 20 to 275 and scratch 6 to 261, so
    // refusals for lack of room are common.
    m.main_limit = 60 + s.byte() * 8;
    m.ir_limit = 20 + s.byte();
    m.scratch_limit = 6 + s.byte();
    Database db(fx.dev, DbLimits{m.main_limit, m.ir_limit});
    db.DbOpenScratch(static_cast<int>(m.scratch_limit));
    test::TestHost& host = fx.host;
    host.checks.clear();
    unsigned char* buf = nullptr;

    for (int step = 0; step < 400 && !s.done(); ++step) {
        const uint8_t op = s.byte() % 10;
        const int area = kAreas[s.byte() % 7];
        Bytes key = make_key(s);
        // The database is always called with the chosen area; only the model moves page-3 keys to
        // the tools area.
        const int eff = Model::effective(area, key);
        Area& a = m.areas[eff];
        // Only an add with a key over 5 codes or an overlong message, icon or label is unclean;
        // every other operation must add no host check.
        const bool clean_key = key.size() <= 5;
        const size_t checks_before = host.checks.size();
        bool clean = true;
        switch (op) {
            case 0:
            case 1:
            case 2: {  // add
                Bytes msg = make_message(s);
                std::string icon = make_name(s, 8), label = make_name(s, 32);
                const int flag = s.byte(), colour = s.byte();
                int r = db.DbAdd(area, key.data(), static_cast<int>(key.size()), msg.data(),
                                 static_cast<int>(msg.size()), icon.c_str(), label.c_str(), flag, colour);
                clean = clean_key && msg.size() <= 8150 && icon.size() <= 8 && label.size() <= 32;
                Rec rec;
                rec.msg = msg;
                // The expected stored record cuts the message to 8150 bytes, the icon to 8 and the
                // label to 32 characters, and keeps the flag in bit 0 with colour's low 7 bits
                // above it: flag 3 and colour 200 give 1 | 72 << 1 = 145.
                if (rec.msg.size() > 8150) rec.msg.resize(8150);
                rec.icon = icon.substr(0, 8);
                rec.label = label.substr(0, 32);
                rec.attribute = static_cast<uint8_t>((flag & 1) | (colour & 0x7F) << 1);
                int expected;
                if (a.count(key)) {
                    expected = DB_EXISTS;
                } else {
                    // A duplicate key must give DB_EXISTS and a record that does not fit
                    // DB_NOROOM, both leaving the model unchanged; otherwise the model is charged
                    // the record plus 6 bytes for a new first code.
                    size_t needed = static_cast<size_t>(rec.size(key.size())) + (m.has_chain(eff, key[0]) ? 0 : 6);
                    expected = m.used(eff) + needed > m.limit(eff) ? DB_NOROOM : DB_OK;
                    if (expected == DB_OK) {
                        a[key] = rec;
                        m.used(eff) += needed;
                    }
                }
                FUZZ_ASSERT(r == expected);
                break;
            }
            case 3: {  // delete
                int r = db.DbDelete(area, key.data(), static_cast<int>(key.size()));
                auto it = a.find(key);
                FUZZ_ASSERT(r == (it != a.end() ? 1 : 0));
                if (it != a.end()) {
                    size_t freed = static_cast<size_t>(it->second.size(key.size()));
                    a.erase(it);
                    // has_chain runs after the erase, so the 6 header bytes are freed only when
                    // the last key with that first code goes.
                    m.used(eff) -= freed + (m.has_chain(eff, key[0]) ? 0 : 6);
                }
                break;
            }
            case 4:
            case 5: {  // find and get
                int r = db.DbFind(area, key.data(), static_cast<int>(key.size()));
                // An exact match when the key is present, and a prefix match when the next key in
                // stored order is longer and starts with the key.
                auto it = a.lower_bound(key);
                int expected = 0;
                if (it != a.end() && it->first == key) {
                    expected |= DB_MATCH_EXACT;
                    ++it;
                }
                if (it != a.end() && it->first.size() > key.size() &&
                    std::equal(key.begin(), key.end(), it->first.begin()))
                    expected |= DB_MATCH_PREFIX;
                FUZZ_ASSERT(r == expected);
                char icon[ICON_BUF], label[LABEL_BUF];
                int flag = -1, colour = -1;
                int n = db.DbGet(area, key.data(), static_cast<int>(key.size()), &buf, icon, label, &flag, &colour);
                auto f = a.find(key);
                if (f == a.end()) {
                    // For a missing key DbGet must return 0 and clear every output, with buf
                    // either never allocated or holding an empty string.
                    FUZZ_ASSERT(n == 0 && (!buf || buf[0] == 0) && icon[0] == 0 && label[0] == 0 && flag == 0 && colour == 0);
                } else {
                    const Rec& rec = f->second;
                    FUZZ_ASSERT(n == static_cast<int>(rec.msg.size()));
                    FUZZ_ASSERT(std::equal(rec.msg.begin(), rec.msg.end(), buf) && buf[n] == 0);
                    FUZZ_ASSERT(rec.icon == icon && rec.label == label);
                    // The colour comes back capped at 30: an attribute of 145 holds colour 72 and
                    // reports 30.
                    FUZZ_ASSERT(flag == (rec.attribute & 1) && colour == std::min(rec.attribute >> 1, 30));
                }
                break;
            }
            case 6:
            case 7: {  // prefix scan with summaries, then the iteration
                NextCodeSummary sum[SUMMARY_COUNT];
                const int plen = 1 + s.byte() % std::min<size_t>(key.size(), 3);
                Bytes prefix(key.begin(), key.begin() + plen);
                // A scan asked for area 4 goes through area 5, where effective() sends page-3 keys
                // to the tools area.
                const int scan_area = area == 4 ? 5 : area;
                const int seff = Model::effective(scan_area, prefix);
                Area& sa = m.areas[seff];
                std::vector<Bytes> expected;
                for (auto& [k, r] : sa)
                    if (k.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), k.begin()))
                        expected.push_back(k);
                int count = db.DbScanPrefix(prefix.data(), plen, sum, scan_area);
                FUZZ_ASSERT(count == static_cast<int>(expected.size()));
                for (const Bytes& k : expected) {
                    if (k.size() <= prefix.size()) continue;
                    const NextCodeSummary& e = sum[k[prefix.size()]];
                    // For each expected key, the summary entry of the code after the prefix must
                    // say the key continues when more codes follow or in area 2, and that it ends
                    // otherwise.
                    if (k.size() > prefix.size() + 1 || seff == 2) {
                        FUZZ_ASSERT(e.flags & SUMMARY_CONTINUES);
                    } else {
                        FUZZ_ASSERT(e.flags & SUMMARY_ENDS);
                    }
                }
                // No code may be flagged unless some expected key has it right after the prefix.
                for (int c = 0; c < 256; ++c) {
                    if (!sum[c].flags) continue;
                    bool any = false;
                    for (const Bytes& k : expected) any |= k.size() > prefix.size() && k[prefix.size()] == c;
                    FUZZ_ASSERT(any);
                }
                std::vector<Bytes> got;
                uint8_t out[DB_MAX_KEY];
                int olen = 0;
                // Half the time each match is deleted as soon as it is returned, so the iteration
                // must still yield every expected key in order while records disappear under it.
                const bool delete_as_we_go = s.byte() & 1;
                while (db.DbNextMatch(prefix.data(), plen, out, &olen) == 1) {
                    got.emplace_back(out, out + olen);
                    FUZZ_ASSERT(got.size() <= expected.size());
                    if (delete_as_we_go) {
                        Bytes k(out, out + olen);
                        FUZZ_ASSERT(db.DbDelete(seff, k.data(), olen) == 1);
                        size_t freed = static_cast<size_t>(sa[k].size(k.size()));
                        sa.erase(k);
                        m.used(seff) -= freed + (m.has_chain(seff, k[0]) ? 0 : 6);
                    }
                }
                FUZZ_ASSERT(got == expected);
                break;
            }
            case 8: {  // text search
                // The search runs only in areas 1, 5 and 6, any other area going to 6; the one- or
                // two-character text and the messages both pass through db_upper before comparing.
                const int sarea = (area == 1 || area == 5 || area == 6) ? area : 6;
                char text[3] = {static_cast<char>('a' + s.byte() % 4), static_cast<char>('A' + s.byte() % 4), 0};
                if (s.byte() & 1) text[1] = 0;
                std::vector<Bytes> expected;
                for (auto& [k, r] : m.areas[sarea]) {
                    std::string up;
                    for (uint8_t c : r.msg) up.push_back(static_cast<char>(db_upper(c)));
                    std::string t;
                    for (const char* p = text; *p; ++p) t.push_back(static_cast<char>(db_upper(static_cast<uint8_t>(*p))));
                    if (up.find(t) != std::string::npos) expected.push_back(k);
                }
                std::vector<Bytes> got;
                uint8_t out[DB_MAX_KEY];
                // pos starts at -1, and after each hit it holds the length of the key written to
                // out.
                int pos = -1;
                while (db.DbSearchText(sarea, out, &pos, text) == 1) {
                    got.emplace_back(out, out + pos);
                    FUZZ_ASSERT(got.size() <= expected.size());
                }
                FUZZ_ASSERT(got == expected);
                break;
            }
            case 9: {  // first-code summary or clearing an area
                // One time in eight the area is cleared and the model gives back every record's
                // bytes plus 6 per distinct first code; otherwise the first-code summary must
                // count the distinct first codes below 128 in area 1 and flag each.
                if (s.byte() % 8 == 0) {
                    FUZZ_ASSERT(db.DbClearArea(area) == DB_OK);
                    size_t bytes = 0;
                    std::map<uint8_t, bool> chains;
                    for (auto& [k, r] : m.areas[area]) {
                        bytes += static_cast<size_t>(r.size(k.size()));
                        chains[k[0]] = true;
                    }
                    m.used(area) -= bytes + 6 * chains.size();
                    m.areas[area].clear();
                } else {
                    NextCodeSummary sum[SUMMARY_COUNT];
                    int n = db.DbFirstCodeSummary(sum);
                    std::map<uint8_t, bool> chains;
                    for (auto& [k, r] : m.areas[1])
                        if (k[0] < 128) chains[k[0]] = true;
                    FUZZ_ASSERT(n == static_cast<int>(chains.size()));
                    for (auto& [c, unused] : chains) FUZZ_ASSERT(sum[c].flags != 0);
                }
                break;
            }
        }
        if (clean) FUZZ_ASSERT(host.checks.size() == checks_before);
        compare_all(db, m);
    }
    // DbGet allocates buf once and reuses it on later calls; freeing it here must leave no buffer
    // in use.
    if (buf) fx.dev.buffers->buffer_free(&buf);
    FUZZ_ASSERT(fx.dev.buffers->in_use() == 0);
}

void run_damage(Stream& s, Fixture& fx) {
    // Fills a small database with up to 40 records of at most 40 message bytes, then overwrites 1
    // to 4 bytes of one image.
    Database db(fx.dev, DbLimits{static_cast<size_t>(400 + s.byte() * 4), 100});
    for (int i = 0; i < 40 && !s.done(); ++i) {
        Bytes key = make_key(s), msg = make_message(s);
        if (msg.size() > 40) msg.resize(40);
        std::string icon = make_name(s, 8), label = make_name(s, 32);
        db.DbAdd(kAreas[s.byte() % 6], key.data(), static_cast<int>(key.size()), msg.data(),
                 static_cast<int>(msg.size()), icon.c_str(), label.c_str(), 0, 0);
    }
    ChainImage& img = s.byte() & 1 ? db.ir_image() : db.main_image();
    const uint32_t used = img.bound(img.areas());
    // Positions are taken modulo used, so every overwritten byte lies within the first used bytes
    // of the image.
    for (int i = 0, n = 1 + s.byte() % 4; i < n; ++i) img.data()[s.byte() * 7 % used] = s.byte();

    // From here on results are ignored; each operation only has to finish without touching memory
    // outside the image.
    db.DbCheck();
    unsigned char* buf = nullptr;
    NextCodeSummary sum[SUMMARY_COUNT];
    for (int step = 0; step < 100 && !s.done(); ++step) {
        Bytes key = make_key(s);
        const int area = kAreas[s.byte() % 6];
        switch (s.byte() % 7) {
            case 0: db.DbFind(area, key.data(), static_cast<int>(key.size())); break;
            case 1: {
                Bytes msg = make_message(s);
                db.DbAdd(area, key.data(), static_cast<int>(key.size()), msg.data(), static_cast<int>(msg.size()),
                         "ICON", "label", 1, 5);
                break;
            }
            case 2: db.DbDelete(area, key.data(), static_cast<int>(key.size())); break;
            case 3: {
                char icon[ICON_BUF], label[LABEL_BUF];
                int flag, colour;
                db.DbGet(area, key.data(), static_cast<int>(key.size()), &buf, icon, label, &flag, &colour);
                break;
            }
            case 4: {
                db.DbScanPrefix(key.data(), static_cast<int>(key.size()), sum, area);
                uint8_t out[DB_MAX_KEY];
                int olen;
                // Iterations are capped at 300, so a damaged chain cannot keep the loop running
                // indefinitely.
                for (int i = 0; i < 300 && db.DbNextMatch(key.data(), static_cast<int>(key.size()), out, &olen) == 1; ++i) {
                }
                break;
            }
            case 5: {
                uint8_t out[DB_MAX_KEY];
                int pos = -1;
                for (int i = 0; i < 300 && db.DbSearchText(area == 5 ? 5 : 1, out, &pos, "a") == 1; ++i) {
                }
                db.DbFirstCodeSummary(sum);
                break;
            }
            case 6: db.RenamePageReferences("A", "BB"); break;
        }
    }
    db.DbCheck();
    if (buf) fx.dev.buffers->buffer_free(&buf);
    // Clearing areas 1 to 6 must leave consistent images, whatever the damage was.
    for (int area : {1, 2, 3, 4, 5, 6}) db.DbClearArea(area);
    FUZZ_ASSERT(db.images_consistent());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs under 4 bytes are skipped; the first byte's low bit chooses the damage mode, and the
    // host's checks and outputs are cleared so the next input starts with none.
    if (size < 4) return 0;
    Fixture& fx = fixture();
    Stream s{data, size};
    if (s.byte() & 1) run_damage(s, fx);
    else run_model(s, fx);
    fx.host.checks.clear();
    fx.host.outputs.clear();
    return 0;
}
