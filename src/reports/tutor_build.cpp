/*
 * Builds the word index that lookup and Write with Icons use, mapping each spoken word to the key
 * paths that say it. `Walker` first collects the Semacode, Spell, activity and page records, then
 * walks icon sequences, dynamic links, activities and user pages, following page and activity
 * links in messages up to a depth limit. Along the way it records each message's word (from
 * `spoken_text`) with its path, encoded by `encode_step`. Paths are stored as byte strings, which
 * `decode_path` and `decode_path_list` turn back into steps. `ensure_word_index` installs the
 * walker on first use and rebuilds only when needed, and `lookup_word` reads the paths back for a
 * typed word.
 */
#include "reports/tutor_build.h"

#include <algorithm>
#include <map>

#include "core/function_ids.h"
#include "core/buffers.h"
#include "core/device.h"
#include "core/message.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "reports/area_records.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt {

namespace {

constexpr int WORD_MAX_CHARS = 31;

std::string upper_name(const uint8_t* p, int n) {
    std::string s;
    // Characters are upper-cased until `n` bytes or the first zero byte, whichever comes first.
    for (int i = 0; i < n && p[i]; ++i) s += char(db_upper(p[i]));
    return s;
}

}  // namespace

bool is_word_char(uint8_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    // Windows-1252 letters: Š Œ Ž š œ ž Ÿ, and the accented range without × and ÷.
    if (c == 138 || c == 140 || c == 142 || c == 154 || c == 156 || c == 158 || c == 159) return true;
    // Above 191, every byte except 215 and 247 counts as a letter.
    return c >= 192 && c != 215 && c != 247;
}

namespace {

// Collects the word from characters one at a time. Trailing characters that
// are not letters or digits are dropped before the length is judged, so a
// closing space or mark does not cut a text of exactly 31 characters.
struct WordCollector {
    std::string w;
    void add(int ch) {
        // Control characters become blanks. Leading characters that are not letters or digits are
        // skipped, so a text like "  hi" starts collecting at "H".
        const uint8_t c = uint8_t(ch < 32 ? ' ' : ch);
        if (w.empty() && !is_word_char(c)) return;
        // At most 96 characters are kept; that is enough for `finish` to see the word is too long
        // without storing an unbounded text.
        if (w.size() <= size_t(WORD_MAX_CHARS) + 64) w += char(db_upper(c));  // enough to know it goes on
    }
    void trim() {
        while (!w.empty() && !is_word_char(uint8_t(w.back()))) w.pop_back();
    }
    std::string finish() {
        trim();
        // A word still longer than 31 characters after trimming keeps its first 31, is trimmed
        // again so it does not end on a mark, and then gets WORD_CUT_MARK. A 40-letter word thus
        // becomes 31 letters plus the mark.
        if (w.size() > size_t(WORD_MAX_CHARS)) {
            w.resize(WORD_MAX_CHARS);
            trim();
            w += char(WORD_CUT_MARK);
        }
        return w;
    }
};

}  // namespace

SpokenText spoken_text(const uint8_t* msg, int len) {
    SpokenText out;
    WordCollector wc;
    // Reading stops at a zero byte or at `len`. Advancing by at least 1 keeps a zero-length
    // element from stalling the loop.
    for (int i = 0; i < len && msg[i];) {
        const Element e = read_element(msg + i, size_t(len - i));
        i += std::max(1, e.length);
        if (e.ch >= 0) {
            wc.add(e.ch);
        } else if ((e.function == FN_SET_ACTIVITY || e.function == FN_SET_PAGE || e.function == FN_SET_PAGE_TEMPORARY) &&
                   e.has_text && out.link == SpokenText::None) {
            out.link = e.function == FN_SET_ACTIVITY ? SpokenText::Activity : SpokenText::Page;
            out.link_name = e.text;
        }
    }
    out.word = wc.finish();
    return out;
}

std::string word_key(std::string_view text) {
    WordCollector wc;
    for (char c : text) wc.add(uint8_t(c));
    return wc.finish();
}

bool encode_step(const PathStep& s, std::vector<uint8_t>& out) {
    switch (s.kind) {
        case PathStep::Icon:
            // Icons 0 to 126 are stored as bytes 1 to 127, so a step never yields 0 (which ends a
            // path when decoding) nor a byte of 0x80 or above.
            if (s.icon < 0 || s.icon > 126) return false;
            out.push_back(uint8_t(s.icon + 1));
            return true;
        case PathStep::PageKey:
            // Page key codes below 0x70 keep the first byte between 0x80 and 0xEF, so the decoder
            // reads it as a page key and not as an activity key.
            if (s.code < 0 || s.code >= 0x70 || s.page < 0 || s.page >= MAX_PAGES) return false;
            out.push_back(uint8_t(0x80 | s.code));
            // The page number is split into a low 6-bit digit and a high part, each plus 1. For
            // page 130: 130 & 0x3F = 2 gives byte 3, and 130 >> 6 = 2 gives byte 3; decoding gives
            // (3-1) + (3-1)*64 = 130.
            out.push_back(uint8_t((s.page & 0x3F) + 1));
            out.push_back(uint8_t((s.page >> 6) + 1));
            return true;
        case PathStep::ActivityKey:
            // 0xF0 + frame: frame 15 would be the list separator.
            if (s.frame < 0 || s.frame > 14 || s.key < 0 || s.key >= KEYS_PER_FRAME || s.activity < 0 ||
                s.activity >= MAX_ACTIVITIES)
                return false;
            out.push_back(uint8_t(0xF0 + s.frame));
            out.push_back(uint8_t((s.activity & 0x3F) + 1));
            out.push_back(uint8_t((s.activity >> 6) + 1));
            // The activity number uses the same 6-bit split as pages; the key is stored plus 1.
            out.push_back(uint8_t(s.key + 1));
            return true;
    }
    return false;
}

Path decode_path(const uint8_t* p, int n) {
    Path path;
    for (int i = 0; i < n;) {
        const uint8_t b = p[i];
        PathStep s;
        // The first byte chooses the step kind: below 0x80 is an icon (1 byte), below 0xF0 a page
        // key (3 bytes), and anything higher an activity key (4 bytes).
        if (b < 0x80) {
            if (b == 0) break;
            s.kind = PathStep::Icon;
            s.icon = b - 1;
            i += 1;
        } else if (b < 0xF0) {
            // A step cut short by the end of the data ends the path; the steps decoded so far are
            // kept.
            if (i + 3 > n) break;
            s.kind = PathStep::PageKey;
            s.code = b & 0x7F;
            s.page = (p[i + 1] - 1) + (p[i + 2] - 1) * 64;
            i += 3;
        } else {
            if (i + 4 > n) break;
            s.kind = PathStep::ActivityKey;
            s.frame = b - 0xF0;
            s.activity = (p[i + 1] - 1) + (p[i + 2] - 1) * 64;
            s.key = p[i + 3] - 1;
            i += 4;
        }
        path.push_back(s);
    }
    return path;
}

std::vector<Path> decode_path_list(const uint8_t* p, int n) {
    std::vector<Path> out;
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        // Paths are split at each separator byte, and the end of the data closes the last path.
        // Empty segments, such as two separators in a row, add no path.
        if (i == n || p[i] == IT_PATH_SEPARATOR) {
            if (i > start) out.push_back(decode_path(p + start, i - start));
            start = i + 1;
        }
    }
    return out;
}

namespace {

struct KeyRec {
    // Each record fills only the fields of its kind: frame and key for activity keys, code for
    // page keys.
    int frame = 0, key = 0;  // activity keys
    int code = 0;            // page keys
    std::vector<uint8_t> msg;
};

class Walker {
public:
    Walker(Device& dev, TutorDb& it) : dev_(dev), it_(it) {}

    int run() {
        collect();
        const int layout = dev_.pages ? dev_.pages->layout_type() : 1;
        // Layout types 2 to 4 allow links to be followed one level deeper (5 instead of 4).
        max_depth_ = (layout >= 2 && layout <= 4) ? 5 : 4;
        // Semacode sequences: icon steps.
        for (const auto& [icons, msg] : sequences_) {
            if (it_.cancel) break;
            std::vector<uint8_t> path;
            bool ok = true;
            // A sequence with an icon number outside 0 to 126 cannot be encoded and is skipped
            // whole.
            for (uint8_t c : icons) ok = ok && encode_step(PathStep{PathStep::Icon, c}, path);
            if (ok) speak(msg.data(), int(msg.size()), path, 0);
        }
        // Dynamic links: a partial sequence that shows an activity.
        for (const auto& [icons, act] : links_) {
            if (it_.cancel) break;
            std::vector<uint8_t> path;
            bool ok = true;
            for (uint8_t c : icons) ok = ok && encode_step(PathStep{PathStep::Icon, c}, path);
            // A dynamic link's icons become the path prefix for every key of the linked activity.
            if (ok) visit_activity(act, path, 0);
        }
        for (const auto& [act, keys] : activities_) {
            if (it_.cancel) break;
            visit_activity(act, {}, 0);
        }
        for (const auto& [page, keys] : pages_) {
            if (it_.cancel) break;
            // Page numbers below FIRST_USER_PAGE are never walked as starting points here.
            if (page >= FIRST_USER_PAGE) visit_page(page, {}, 0);
        }
        // The count is the number of `ItAddPath` calls that returned 1.
        return merged_;
    }

private:
    void collect() {
        Database& db = *dev_.db;
        for_each_area_record(db.AreaBytes(DB_AREA_SEMACODE), [&](const AreaRecord& r) {
            if (r.klen <= DB_MAX_ICONS && r.mlen <= DB_MAX_MESSAGE)
                sequences_.emplace_back(std::vector<uint8_t>(r.key, r.key + r.klen),
                                        std::vector<uint8_t>(r.message, r.message + r.mlen));
            return true;
        });
        for_each_area_record(db.AreaBytes(DB_AREA_SPELL), [&](const AreaRecord& r) {
            if (r.klen >= 2 && r.klen <= DB_MAX_ICONS + 1 && r.key[0] == SPELL_ACTIVITY_LINK) {
                int act = -1;
                // A one-byte message is the activity number itself; a two-byte message uses the
                // 6-bit, plus-1 split, so bytes {3, 2} give (2-1)*64 + (3-1) = 66.
                if (r.mlen == 1) act = r.message[0];
                else if (r.mlen == 2) act = (r.message[1] - 1) * 64 + (r.message[0] - 1);
                // The leading link code is removed, so only the icon bytes remain as the sequence.
                if (act >= 0 && act < MAX_ACTIVITIES) links_.emplace_back(std::vector<uint8_t>(r.key + 1, r.key + r.klen), act);
            }
            return true;
        });
        for_each_area_record(db.AreaBytes(DB_AREA_ACT), [&](const AreaRecord& r) {
            // Activity key records carry the activity number in key[0] and key[1] (low digit
            // first, base 64, without the plus 1), then the frame and the key.
            if (r.klen == 4 && r.key[0] < 64 && r.key[1] < 64 && r.key[2] < MAX_FRAMES && r.key[3] < KEYS_PER_FRAME &&
                r.mlen <= DB_MAX_MESSAGE) {
                KeyRec k;
                k.frame = r.key[2];
                k.key = r.key[3];
                k.msg.assign(r.message, r.message + r.mlen);
                activities_[r.key[0] + r.key[1] * 64].push_back(std::move(k));
            } else if (r.klen == 3 && r.key[0] == ACT_HEADER_CODE) {
                // Activity names are stored upper-cased, so the links in messages can be matched
                // regardless of case.
                activity_names_[upper_name(r.label, r.label_len)] = r.key[1] + r.key[2] * 64;
            }
            return true;
        });
        for_each_area_record(db.AreaBytes(DB_AREA_PAGE), [&](const AreaRecord& r) {
            if (r.klen == 3 && r.key[0] == PAGE_HEADER_CODE) {
                const int page = r.key[1] + r.key[2] * 64;
                page_names_[upper_name(r.label, r.label_len)] = page;
                // A page header with no message gets type 1.
                page_types_[page] = r.mlen >= 1 ? r.message[0] : 1;
            } else if (r.klen == 3 && r.key[0] < 64 && r.key[2] < 144 && r.mlen <= DB_MAX_MESSAGE) {
                KeyRec k;
                k.code = r.key[2];
                k.msg.assign(r.message, r.message + r.mlen);
                pages_[r.key[0] + r.key[1] * 64].push_back(std::move(k));
            }
            return true;
        });
    }

    void visit_activity(int act, const std::vector<uint8_t>& path, int depth) {
        auto it = activities_.find(act);
        if (it == activities_.end()) return;
        // Activities are marked as -1 - number so they cannot collide with page numbers, which are
        // 0 or more (activity 0 is marked -1). While on the path, the activity cannot be entered
        // again through a link.
        on_path_.push_back(-1 - act);
        for (const KeyRec& k : it->second) {
            if (it_.cancel) break;
            std::vector<uint8_t> p = path;
            // Every key extends its own copy of the path, so the paths of sibling keys stay
            // independent.
            if (!encode_step(PathStep{PathStep::ActivityKey, 0, 0, 0, act, k.frame, k.key}, p)) continue;
            speak(k.msg.data(), int(k.msg.size()), p, depth);
        }
        on_path_.pop_back();
    }

    void visit_page(int page, const std::vector<uint8_t>& path, int depth) {
        auto it = pages_.find(page);
        if (it == pages_.end()) return;
        const int type = page_types_.count(page) ? page_types_[page] : 1;
        on_path_.push_back(page);
        for (const KeyRec& k : it->second) {
            if (it_.cancel) break;
            // On type 1 pages the keys with codes 2 to 5 are never indexed or followed.
            if (type == 1 && k.code >= 2 && k.code <= 5) continue;  // the message window
            std::vector<uint8_t> p = path;
            if (!encode_step(PathStep{PathStep::PageKey, 0, page, k.code}, p)) continue;
            speak(k.msg.data(), int(k.msg.size()), p, depth);
        }
        on_path_.pop_back();
    }

    void speak(const uint8_t* msg, int len, const std::vector<uint8_t>& path, int depth) {
        const SpokenText t = spoken_text(msg, len);
        if (!t.word.empty()) {
            if (it_.ItAddPath(reinterpret_cast<const uint8_t*>(t.word.data()), int(t.word.size()), path.data(),
                              int(path.size())) == 1)
                ++merged_;
        }
        // A link is followed only while depth + 1 stays below `max_depth_`. With a limit of 4,
        // visits happen at depths 0 to 3.
        if (t.link == SpokenText::None || depth + 1 >= max_depth_) return;
        // A path that already has the maximum number of steps is not extended.
        if (TutorDb::PathSteps(path.data(), int(path.size())) >= IT_MAX_PATH_STEPS) return;
        const std::string name = word_upper(t.link_name);
        if (t.link == SpokenText::Activity) {
            auto a = activity_names_.find(name);
            // Link names are matched upper-cased, and a page or activity already on the current
            // path is skipped, so loops of links end.
            if (a != activity_names_.end() && !on(-1 - a->second)) visit_activity(a->second, path, depth + 1);
        } else {
            auto p = page_names_.find(name);
            if (p != page_names_.end() && !on(p->second)) visit_page(p->second, path, depth + 1);
        }
    }

    static std::string word_upper(const std::string& s) {
        return upper_name(reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
    }
    bool on(int id) const { return std::find(on_path_.begin(), on_path_.end(), id) != on_path_.end(); }

    Device& dev_;
    TutorDb& it_;
    int max_depth_ = 4;
    int merged_ = 0;
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> sequences_;
    std::vector<std::pair<std::vector<uint8_t>, int>> links_;
    std::map<int, std::vector<KeyRec>> activities_, pages_;
    std::map<std::string, int> activity_names_, page_names_;
    std::map<int, int> page_types_;
    std::vector<int> on_path_;  // pages (>= 0) and activities (-1 - number) being walked
};

}  // namespace

int tutor_build_walk(Device& dev, TutorDb& it, bool for_index) {
    // The path limit used for building the index applies only during this walk and is set back to
    // IT_MAX_PATHS afterwards.
    it.max_paths = for_index ? IT_INDEX_MAX_PATHS : IT_MAX_PATHS;
    const int n = Walker(dev, it).run();
    it.max_paths = IT_MAX_PATHS;
    return n;
}

void install_tutor_builder(Device& dev) {
    // The callback holds the device by reference, so the device must outlive the tutor's
    // `build_walk`.
    dev.tutor->build_walk = [&dev](TutorDb& it, bool for_index) { return tutor_build_walk(dev, it, for_index); };
}

bool ensure_word_index(Device& dev) {
    TutorDb& it = *dev.tutor;
    // An index that is built and not stale is reused without rebuilding it.
    if (it.index_built && !it.index_stale) return true;
    // The walker is installed on first use only, keeping a `build_walk` that was already set.
    if (!it.build_walk) install_tutor_builder(dev);
    it.Build(true);
    // The result is whether the build produced an index, not whether it found any words.
    return it.index_built;
}

LookupResult lookup_word(Device& dev, std::string_view text) {
    LookupResult r;
    r.word = word_key(text);
    // The key is normalised as in indexing, then cut to IT_MAX_WORD characters.
    if (r.word.size() > size_t(IT_MAX_WORD)) r.word.resize(IT_MAX_WORD);
    if (!ensure_word_index(dev)) {
        // `index_ok` false tells the caller that no index could be built, as opposed to the word
        // having no paths.
        r.index_ok = false;
        return r;
    }
    // A text with no letters or digits gives an empty key; it returns no paths without querying
    // the index.
    if (r.word.empty()) return r;
    unsigned char* buf = nullptr;
    const int n = dev.tutor->ItGet(reinterpret_cast<const uint8_t*>(r.word.data()), int(r.word.size()), &buf);
    if (n > 0) r.paths = decode_path_list(buf, n);
    if (buf) dev.buffers->buffer_free(&buf);
    // At most LOOKUP_MAX_LOCATIONS paths are returned, in stored order, and `more` signals that
    // some were dropped.
    if (int(r.paths.size()) > LOOKUP_MAX_LOCATIONS) {
        r.more = true;
        r.paths.resize(LOOKUP_MAX_LOCATIONS);
    }
    return r;
}

}  // namespace lt
