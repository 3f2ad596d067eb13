// The database on a full vocabulary: about 20,000 Semacode records of 1 to 5
// icons filling most of the main image, each operation side by side with the
// same work on a std::map holding the same records.
//
// Pairs: BM_Db<Op> and BM_Map<Op>; compare their times for the ratio. Find and
// add + delete also run at 1k, 5k and 20k records (the argument) to show how
// they grow as the image fills; add + delete has a second baseline, the two
// memmoves of the bytes behind the insertion point that the byte layout
// itself needs (BM_MemmoveAddDelete), and a third, those memmoves plus the
// upkeep of an ordered index of the keys (BM_MemmoveIndexAddDelete).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "dbase/database.h"
#include "support/test_host.h"

using namespace lt;

namespace {

using Key = std::string;  // key codes as bytes

// One stored record as the std::map baseline keeps it; `flag` and `colour` take the values given
// to DbAdd for the same key.
struct Rec {
    std::string msg, icon, label;
    int flag = 0, colour = 0;
};

// Icon key codes of the 5 x 8 key grid.
std::vector<uint8_t> icon_codes() {
    // Codes go row * 16 + col, so row 0 gives 0..7, row 1 gives 16..23, and row 4 gives 64..71: 40
    // codes in all.
    std::vector<uint8_t> v;
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 8; ++col) v.push_back(static_cast<uint8_t>(row * 16 + col));
    return v;
}

const char* const kWords[] = {"I",     "want",  "to",     "go",    "the",   "park",   "please", "more",
                              "drink", "eat",   "happy",  "sad",   "home",  "school", "mom",    "dad",
                              "play",  "outside", "help", "stop",  "yes",   "no",     "thank you", "friend",
                              "tired", "hungry", "music", "book",  "read",  "water",  "juice",  "cookie"};

// Holds one Device whose database and `map` are filled with the same records, plus the key lists
// the benchmarks cycle through. `insert_at` and `insert_size` line up index by index with
// `missing`.
struct Vocabulary {
    explicit Vocabulary(size_t records = 0);
    test::TestHost host;
    Device dev{host, "/nonexistent"};
    Database& db = *dev.db;
    std::map<Key, Rec> map;
    std::vector<Key> keys;        // stored keys, shuffled
    std::vector<Key> missing;     // keys not stored
    std::vector<Key> prefixes;    // one- and two-icon prefixes
    std::vector<uint8_t> icons = icon_codes();
    std::vector<uint32_t> insert_at;    // where each missing key's record goes in the image
    std::vector<uint32_t> insert_size;  // and its bytes (a new chain's head included)
};

const std::string kNewMessage = "a new message to store ";

// `records` records (0: until the image is nearly full).
Vocabulary::Vocabulary(size_t records) {
    // Fixed seed, so every Vocabulary of the same size gets the same records, keys and prefixes on
    // every run.
    std::mt19937 rng(12345);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Filling stops at whichever comes first: the byte threshold on mem_used or the requested
    // record count. With `records` 0 only the byte threshold applies.
    while (db.mem_used() < 900000 && (records == 0 || map.size() < records)) {
        const int r = pick(100);
        // Key lengths from r in 0..99: r 0 gives 1 icon (1 %), 1..7 give 2 (7 %), 8..64 give 3 (57
        // %), 65..89 give 4 (25 %), and 90..99 give 5 (10 %).
        const int len = r < 1 ? 1 : r < 8 ? 2 : r < 65 ? 3 : r < 90 ? 4 : 5;
        Key k;
        for (int i = 0; i < len; ++i) k.push_back(static_cast<char>(icons[pick(40)]));
        // A duplicate key is skipped without counting, so the loop just draws another one.
        if (map.count(k)) continue;
        Rec rec;
        const int words = 2 + pick(8);
        for (int w = 0; w < words; ++w) {
            if (w) rec.msg += ' ';
            rec.msg += kWords[pick(32)];
        }
        rec.msg += ' ';
        if (pick(2)) rec.icon = "ICON" + std::to_string(pick(1000));
        // The message ends in a space, so for messages up to 21 characters size - 1 drops that
        // space. For longer ones the label is the first 20 characters.
        if (pick(3) == 0) rec.label = rec.msg.substr(0, std::min<size_t>(rec.msg.size() - 1, 20));
        rec.flag = pick(10) == 0;
        rec.colour = pick(31);
        int res = db.DbAdd(1, reinterpret_cast<const uint8_t*>(k.data()), len,
                           reinterpret_cast<const uint8_t*>(rec.msg.data()), static_cast<int>(rec.msg.size()),
                           rec.icon.c_str(), rec.label.c_str(), rec.flag, rec.colour);
        // Any result other than DB_OK ends the fill, so the map can hold fewer records than asked
        // for. Map and database stay equal because the map is written only after a successful add.
        if (res != DB_OK) break;
        map.emplace(k, rec);
        keys.push_back(k);
    }
    // Shuffled so that lookups cycling through `keys` do not follow insertion order.
    std::shuffle(keys.begin(), keys.end(), rng);
    // All missing keys are 3 icons long and are checked against the map, so every add of one in
    // the benchmarks is new.
    while (missing.size() < 1000) {
        Key k;
        for (int i = 0; i < 3; ++i) k.push_back(static_cast<char>(icons[pick(40)]));
        if (!map.count(k)) missing.push_back(k);
    }
    // 40 one-icon prefixes plus 200 random two-icon ones give 240 prefixes.
    for (uint8_t a : icons) prefixes.push_back(Key(1, static_cast<char>(a)));
    for (int i = 0; i < 200; ++i)
        prefixes.push_back(Key{static_cast<char>(icons[pick(40)]), static_cast<char>(icons[pick(40)])});
    std::shuffle(prefixes.begin(), prefixes.end(), rng);
    for (const Key& k : missing) {
        const uint8_t* kk = reinterpret_cast<const uint8_t*>(k.data());
        db.DbFind(1, kk, static_cast<int>(k.size()));
        const FindResult& fr = db.found();
        // The offset where the record would go: the chain's insertion point when no chain exists
        // for the key, otherwise the record's slot, and otherwise the end of the existing chain.
        insert_at.push_back(!fr.chain.valid() ? fr.chain_insert
                            : fr.record_insert != INVALID ? fr.record_insert
                                                          : fr.chain.end());
        // The size is measured, not computed: mem_used before and after a real add. Deleting at
        // once puts the image back as it was for the next key and for the benchmarks.
        const int before = db.mem_used();
        db.DbAdd(1, kk, static_cast<int>(k.size()), reinterpret_cast<const uint8_t*>(kNewMessage.data()),
                 static_cast<int>(kNewMessage.size()), "NEWICON", nullptr, 0, 3);
        insert_size.push_back(static_cast<uint32_t>(db.mem_used() - before));
        db.DbDelete(1, kk, static_cast<int>(k.size()));
    }
}

// Caches one Vocabulary per record count. It is built on first use and kept for the process's
// life, so 1000, 5000 and 20000 each share one instance between the Db and Map benchmarks. The key
// 0 is the full image.
Vocabulary& vocab(size_t records = 0) {
    static std::map<size_t, Vocabulary*> v;
    auto& p = v[records];
    if (!p) p = new Vocabulary(records);
    return *p;
}

size_t records_arg(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

const uint8_t* U(const Key& k) { return reinterpret_cast<const uint8_t*>(k.data()); }

bool starts_with(const Key& k, const Key& p) { return k.size() >= p.size() && k.compare(0, p.size(), p) == 0; }

// ---- find: exact and prefix flags, 90 % hits ----------------------------------------

void BM_DbFind(benchmark::State& state) {
    Vocabulary& v = vocab(records_arg(state));
    size_t i = 0;
    for (auto _ : state) {
        // Every tenth look-up (i % 10 == 9) uses a missing key, so 90 % of finds hit.
        const Key& k = (i % 10 == 9) ? v.missing[i % v.missing.size()] : v.keys[i % v.keys.size()];
        benchmark::DoNotOptimize(v.db.DbFind(1, U(k), static_cast<int>(k.size())));
        ++i;
    }
    // Reports the actual count, which can be below the argument if the image filled first.
    state.counters["records"] = static_cast<double>(v.map.size());
}
BENCHMARK(BM_DbFind)->Arg(1000)->Arg(5000)->Arg(20000);

void BM_MapFind(benchmark::State& state) {
    Vocabulary& v = vocab(records_arg(state));
    size_t i = 0;
    for (auto _ : state) {
        const Key& k = (i % 10 == 9) ? v.missing[i % v.missing.size()] : v.keys[i % v.keys.size()];
        // Reproduces DbFind's flags. lower_bound lands on k itself if stored (exact). Because the
        // map is ordered, the next key has k as a proper prefix only if some stored key does.
        // Example: k "ab" with "ab" and "abc" stored sets both flags.
        auto it = v.map.lower_bound(k);
        int m = 0;
        if (it != v.map.end() && it->first == k) {
            m |= DB_MATCH_EXACT;
            ++it;
        }
        if (it != v.map.end() && it->first.size() > k.size() && starts_with(it->first, k)) m |= DB_MATCH_PREFIX;
        benchmark::DoNotOptimize(m);
        ++i;
    }
}
BENCHMARK(BM_MapFind)->Arg(1000)->Arg(5000)->Arg(20000);

// ---- get: message into a fresh buffer, names, flag and colour ------------------------

void BM_DbGet(benchmark::State& state) {
    Vocabulary& v = vocab();
    size_t i = 0;
    char icon[ICON_BUF], label[LABEL_BUF];
    int flag, colour;
    for (auto _ : state) {
        const Key& k = v.keys[i++ % v.keys.size()];
        // DbGet fills a fresh buffer, and it is freed through the device's buffers in the same
        // iteration. The allocation is therefore timed and nothing piles up across iterations.
        unsigned char* buf = nullptr;
        benchmark::DoNotOptimize(
            v.db.DbGet(1, U(k), static_cast<int>(k.size()), &buf, icon, label, &flag, &colour));
        v.dev.buffers->buffer_free(&buf);
    }
}
BENCHMARK(BM_DbGet);

void BM_MapGet(benchmark::State& state) {
    Vocabulary& v = vocab();
    size_t i = 0;
    char icon[ICON_BUF], label[LABEL_BUF];
    for (auto _ : state) {
        const Key& k = v.keys[i++ % v.keys.size()];
        auto it = v.map.find(k);
        // Copies the message, matching the fresh buffer DbGet hands back.
        std::string msg = it->second.msg;
        std::strcpy(icon, it->second.icon.c_str());
        std::strcpy(label, it->second.label.c_str());
        benchmark::DoNotOptimize(msg.data());
        benchmark::DoNotOptimize(icon[0] + label[0] + it->second.flag + it->second.colour);
    }
}
BENCHMARK(BM_MapGet);

// ---- add and delete a new record (the image keeps its size) ---------------------------

void BM_DbAddDelete(benchmark::State& state) {
    Vocabulary& v = vocab(records_arg(state));
    size_t i = 0;
    for (auto _ : state) {
        // The key is always absent, so each add inserts and the delete restores the image. The
        // byte count after the run equals the one before.
        const Key& k = v.missing[i++ % v.missing.size()];
        v.db.DbAdd(1, U(k), static_cast<int>(k.size()), U(kNewMessage), static_cast<int>(kNewMessage.size()),
                   "NEWICON", nullptr, 0, 3);
        v.db.DbDelete(1, U(k), static_cast<int>(k.size()));
    }
    state.counters["bytes"] = v.db.mem_used();
}
BENCHMARK(BM_DbAddDelete)->Arg(1000)->Arg(5000)->Arg(20000);

void BM_MapAddDelete(benchmark::State& state) {
    Vocabulary& v = vocab(records_arg(state));
    size_t i = 0;
    for (auto _ : state) {
        const Key& k = v.missing[i++ % v.missing.size()];
        v.map.emplace(k, Rec{kNewMessage, "NEWICON", "", 0, 3});
        v.map.erase(k);
    }
}
BENCHMARK(BM_MapAddDelete)->Arg(1000)->Arg(5000)->Arg(20000);

// The layout's floor: open the record's gap and close it again, one memmove
// of the bytes behind the insertion point each way.
void BM_MemmoveAddDelete(benchmark::State& state) {
    Vocabulary& v = vocab(records_arg(state));
    // Works on a copy: the image bytes up to EndOfDB go into a scratch vector of the image's full
    // capacity, so the memmoves never touch the live database.
    const uint32_t end = v.db.EndOfDB();
    std::vector<uint8_t> image(v.db.main_image().capacity());
    std::memcpy(image.data(), std::as_const(v.db.main_image()).data(), end);
    size_t i = 0;
    for (auto _ : state) {
        const size_t j = i++ % v.missing.size();
        // Here `k` is the record's byte count from the construction pass, not a key.
        const uint32_t at = v.insert_at[j], k = v.insert_size[j];
        // Opens the gap by shifting the tail up by k. For example, at 100, k 40 and end 1000 move
        // bytes 100..999 to 140..1039, and the second memmove moves them back.
        std::memmove(image.data() + at + k, image.data() + at, end - at);
        // Without ClobberMemory the compiler could drop the paired memmoves as having no visible
        // effect.
        benchmark::ClobberMemory();
        std::memmove(image.data() + at, image.data() + at + k, end - at);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemmoveAddDelete)->Arg(1000)->Arg(5000)->Arg(20000);

// The floor with an index: the same two memmoves plus what keeping any
// ordered index of the keys costs (a std::map insert and erase of the key
// with its offset), for the fixed part that dominates small images.
void BM_MemmoveIndexAddDelete(benchmark::State& state) {
    Vocabulary& v = vocab(records_arg(state));
    const uint32_t end = v.db.EndOfDB();
    std::vector<uint8_t> image(v.db.main_image().capacity());
    std::memcpy(image.data(), std::as_const(v.db.main_image()).data(), end);
    std::map<Key, uint32_t> index;
    // Prefilled with every stored key, so each insert and erase works on a tree of the
    // vocabulary's size. The offsets are not used.
    for (const Key& k : v.keys) index.emplace(k, 0);
    size_t i = 0;
    for (auto _ : state) {
        const size_t j = i++ % v.missing.size();
        const uint32_t at = v.insert_at[j], k = v.insert_size[j];
        index.emplace(v.missing[j], at);
        std::memmove(image.data() + at + k, image.data() + at, end - at);
        benchmark::ClobberMemory();
        index.erase(v.missing[j]);
        std::memmove(image.data() + at, image.data() + at + k, end - at);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemmoveIndexAddDelete)->Arg(1000)->Arg(5000)->Arg(20000);

// ---- prefix scan with next-code summaries --------------------------------------------

void BM_DbScanPrefix(benchmark::State& state) {
    Vocabulary& v = vocab();
    size_t i = 0;
    // Static, so the summary array is not rebuilt on the stack each run; DbScanPrefix writes into
    // it in area 1.
    static NextCodeSummary sum[SUMMARY_COUNT];
    for (auto _ : state) {
        const Key& p = v.prefixes[i++ % v.prefixes.size()];
        benchmark::DoNotOptimize(v.db.DbScanPrefix(U(p), static_cast<int>(p.size()), sum, 1));
    }
}
BENCHMARK(BM_DbScanPrefix);

void BM_MapScanPrefix(benchmark::State& state) {
    Vocabulary& v = vocab();
    size_t i = 0;
    static NextCodeSummary sum[SUMMARY_COUNT];
    for (auto _ : state) {
        const Key& p = v.prefixes[i++ % v.prefixes.size()];
        // Cleared on each scan because the flags below are OR-ed in.
        std::memset(sum, 0, sizeof sum);
        int count = 0;
        // Stored keys beginning with p sit together from lower_bound(p), so the walk stops at the
        // first key that does not begin with p.
        for (auto it = v.map.lower_bound(p); it != v.map.end() && starts_with(it->first, p); ++it) {
            ++count;
            // A key equal to the prefix is counted but has no next code to summarise.
            if (it->first.size() == p.size()) continue;
            // One slot per byte that follows the prefix.
            NextCodeSummary& s = sum[static_cast<uint8_t>(it->first[p.size()])];
            // A longer key marks its slot as continuing and zeroes the colour. Keys sort "ab"
            // before "abc", so with prefix "a" slot 'b' ends with both flags and colour 0.
            if (it->first.size() > p.size() + 1) {
                s.flags |= SUMMARY_CONTINUES;
                s.colour = 0;
                continue;
            }
            const Rec& r = it->second;
            s.flags |= SUMMARY_ENDS;
            // Stored colours come from pick(31), so they are 0..30 already; the min keeps the
            // summary's cap.
            s.colour = static_cast<uint8_t>(std::min(r.colour, 30));
            if (!r.icon.empty()) {
                std::strcpy(s.icon, r.icon.c_str());
                s.flags |= SUMMARY_ICON;
            }
            // Without a label, the message supplies the summary's text, cut to LABELLEN
            // characters.
            const std::string& l = r.label.empty() ? r.msg : r.label;
            const size_t n = std::min<size_t>(l.size(), LABELLEN);
            std::memcpy(s.label, l.data(), n);
            s.label[n] = 0;
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_MapScanPrefix);

// ---- text search over the whole area -------------------------------------------------

const char* const kSearches[] = {"OUTSIDE PLEASE", "cookie juice", "Thank you friend", "zebra"};

// Each search starts at pos -1, and each DbSearchText call returning 1 is one hit, so one
// iteration runs a full search over the area. The four texts rotate.
void BM_DbSearchText(benchmark::State& state) {
    Vocabulary& v = vocab();
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        const char* text = kSearches[i++ % 4];
        uint8_t key[DB_MAX_KEY];
        int pos = -1;
        while (v.db.DbSearchText(1, key, &pos, text) == 1) ++hits;
    }
    state.counters["hits/search"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DbSearchText)->Unit(benchmark::kMillisecond);

void BM_MapSearchText(benchmark::State& state) {
    Vocabulary& v = vocab();
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        const char* text = kSearches[i++ % 4];
        std::string t;
        // Upper-cases the search text once, then compares it against db_upper of each message
        // character. "OUTSIDE PLEASE" therefore matches "outside please", and "zebra", which is
        // not among kWords, never matches.
        for (const char* p = text; *p; ++p) t.push_back(static_cast<char>(db_upper(static_cast<uint8_t>(*p))));
        for (auto& [k, r] : v.map) {
            const std::string& m = r.msg;
            bool hit = false;
            // Stops at the first match, so each record counts at most once.
            for (size_t s = 0; s + t.size() <= m.size() && !hit; ++s) {
                size_t j = 0;
                while (j < t.size() && db_upper(static_cast<uint8_t>(m[s + j])) == static_cast<uint8_t>(t[j])) ++j;
                hit = j == t.size();
            }
            hits += hit;
        }
    }
    state.counters["hits/search"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MapSearchText)->Unit(benchmark::kMillisecond);

// A single iteration, only to report the full vocabulary's record and byte counts.
void BM_VocabularySize(benchmark::State& state) {
    Vocabulary& v = vocab();
    for (auto _ : state) benchmark::DoNotOptimize(v.db.mem_used());
    state.counters["records"] = static_cast<double>(v.map.size());
    state.counters["bytes"] = v.db.mem_used();
}
BENCHMARK(BM_VocabularySize)->Iterations(1);

}  // namespace


