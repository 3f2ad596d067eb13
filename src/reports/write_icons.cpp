/*
 * Turns typed text into a document in which each ended word, or phrase, that the word-search index
 * can say is replaced by the key pictures of a stored sequence followed by the text. word_ended
 * takes the text before the caret and finds the word, either between the forced marks or by
 * scanning back from the caret. It then tries a Tab completion, then phrases built from the
 * entries already written, then the word alone, and write_material draws the chosen path. entries_
 * remembers what was written and how many positions each piece takes, so a longer phrase found
 * later can replace them. wwi_text_before, wwi_apply and wwi_backspace let an interactive view use
 * the engine, and write_with_icons_text runs the same flow over a whole text while keeping
 * `before` in step with the document.
 */
#include "reports/write_icons.h"

#include <algorithm>
#include <cstring>

#include "core/device.h"
#include "core/texts.h"
#include "reports/vocab_reports.h"
#include "screen/screen.h"

namespace lt {

namespace {

// One row per size index: the scale factor and its size texts in inches and millimetres, without
// and with the key background.
struct SizeRow {
    double factor;
    const char *in, *in_bg, *mm, *mm_bg;
};
// Indices 6 to 10 are pictures of the large size class (twice the small one).
constexpr SizeRow kSizes[WWI_SIZES] = {
    {0.4, "0.30 in", "0.41 in", "7.62 mm", "10.41 mm"},     {0.5, "0.39 in", "0.51 in", "9.91 mm", "12.95 mm"},
    {0.6, "0.46 in", "0.61 in", "11.68 mm", "15.49 mm"},    {0.75, "0.57 in", "0.77 in", "14.48 mm", "19.56 mm"},
    {0.88, "0.68 in", "0.91 in", "17.27 mm", "23.11 mm"},   {1.0, "0.77 in", "1.03 in", "19.56 mm", "26.16 mm"},
    {0.56, "0.85 in", "1.16 in", "21.59 mm", "31.75 mm"},   {0.67, "1.03 in", "1.39 in", "26.16 mm", "35.31 mm"},
    {0.78, "1.20 in", "1.61 in", "30.48 mm", "40.89 mm"},   {0.89, "1.36 in", "1.84 in", "34.54 mm", "46.74 mm"},
    {1.0, "1.54 in", "2.07 in", "39.12 mm", "52.58 mm"},
};

// Stands for a picture in the `before` text, so that every picture counts as one position, the
// same measure that positions() and drop_tail use.
constexpr char kPictureByte = '\x01';
const char kSeparators[] = ".,!?;:\"\t\r\n ";

// Any control byte except NUL also stops the backward word scan, so the picture byte 0x01 ends a
// word and a word never reaches back into pictures.
bool separator(char c) {
    return std::strchr(kSeparators, c) != nullptr || (static_cast<unsigned char>(c) < 0x20 && c != 0);
}

// Picture runs count one position each and text runs count one per byte, so an entry's span is
// exactly what drop_tail removes when a later phrase replaces it.
int positions(const Document& d) {
    int n = 0;
    for (const DocRun& r : d.runs) n += r.picture >= 0 ? 1 : int(r.text.size());
    return n;
}

}  // namespace

// Out-of-range indices are clamped, and the large-class indices are doubled: index 7 gives 0.67 *
// 2 = 1.34.
double wwi_factor(int index) {
    index = std::clamp(index, 0, WWI_SIZES - 1);
    return index >= 6 ? kSizes[index].factor * 2 : kSizes[index].factor;
}

// Out-of-range indices are clamped, as in wwi_factor.
const char* wwi_size_text(int index, bool key_background, bool us_keyboard) {
    const SizeRow& r = kSizes[std::clamp(index, 0, WWI_SIZES - 1)];
    if (us_keyboard) return key_background ? r.in_bg : r.in;
    return key_background ? r.mm_bg : r.mm;
}

void wwi_instructions(Device& dev, const WwiSettings& s, Document& doc) {
    doc.text(dev.txt(s.phrases ? _WWIPHR992 : _WWIWRD993));
    if (s.icons_only) doc.text(dev.txt(_WWIICO994));
    if (s.sequence_choices) doc.text(dev.txt(_WWISEQ995));
    for (int t : {_WWISPC996, _WWIRMB997, _WWISCR998, _WWISAV999, _WWIDBL1000}) doc.text(dev.txt(t));
}

// NUL never ends a word, and control bytes other than Tab, CR and LF do not end one either.
bool WriteWithIcons::ends_word(char c) { return c != 0 && std::strchr(kSeparators, c) != nullptr; }

// After one of these marks the phrase entries are forgotten, so no phrase reaches across it.
bool WriteWithIcons::closes_phrase(char c) { return c && std::strchr(".,!?;:", c) != nullptr; }

// Keeps the lookup's order, so index 0 passed to `choose` is the lookup's first usable path; empty
// paths are skipped, and with core_only any path containing an activity key is dropped.
std::vector<Path> WriteWithIcons::usable_paths(const std::string& word_text, bool* index_ok) {
    const LookupResult r = lookup_word(dev_, word_text);
    if (index_ok) *index_ok = r.index_ok;
    std::vector<Path> out;
    for (const Path& p : r.paths) {
        if (p.empty()) continue;
        if (s_.core_only && std::any_of(p.begin(), p.end(), [](const PathStep& st) {
                return st.kind == PathStep::ActivityKey;
            }))
            continue;
        out.push_back(p);
    }
    return out;
}

// Draws one key picture per step, at the chosen size when one_size is set and at 1.0 otherwise;
// with the key background off the face colour is set to 0. A picture that cannot be made becomes
// blanks of the size class of width 60. The text follows, unless icons_only is set, and it gets a
// leading space only when the path has steps.
void WriteWithIcons::write_material(const std::string& text, const Path& p, char typed, Document& out) {
    const double scale = s_.one_size ? wwi_factor(s_.size_index) : 1.0;
    for (const PathStep& st : p) {
        KeyFace f;
        face_of_step(dev_, st, f);
        if (!s_.key_background) f.colour = 0;
        QImage img = key_picture(dev_, f, scale);
        const std::string name = f.label.empty() ? f.icon : f.label;
        if (img.isNull()) out.text(picture_blanks(dev_, 60));
        else out.picture(std::move(img), "[" + name + "]");
    }
    if (!s_.icons_only) {
        if (!p.empty()) out.text(" ");
        out.text(text);
    }
    // The typed character closes the material: CR and LF become a line break, and other control
    // bytes such as Tab become a space.
    if (typed == '\r' || typed == '\n') out.text("\n");
    else out.text(std::string(1, static_cast<unsigned char>(typed) >= 0x20 ? typed : ' '));
}

WwiWrite WriteWithIcons::word_ended(std::string_view before, char typed) {
    WwiWrite w;
    const int caret = int(before.size());
    std::string word;
    bool forced = false;
    int word_start = 0;
    // A forced phrase is used only once both marks are set. The span between them is clamped to
    // the caret, its control bytes (pictures included) become spaces, and the marks are cleared
    // once read.
    if (forced_start_ >= 0) {
        if (forced_end_ < 0) return w;  // a forced phrase is still open
        const int a = std::clamp(forced_start_, 0, caret), b = std::clamp(forced_end_, a, caret);
        word = std::string(before.substr(size_t(a), size_t(b - a)));
        for (char& c : word)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        word_start = a;
        forced = true;
        clear_marks();
    } else {
        const int from = std::max(0, caret - WWI_LOOK_BACK);
        std::string_view tail = before.substr(size_t(from));
        size_t cut = tail.size();
        while (cut > 0 && !separator(tail[cut - 1])) --cut;
        word = std::string(tail.substr(cut));
        word_start = from + int(cut);
    }
    // A word whose key is empty writes nothing and ends the phrase.
    if (word_key(word).empty()) {
        entries_.clear();
        return w;
    }
    bool index_ok = true;
    // Without the index nothing is written, and the phrase entries are kept.
    if (!ensure_word_index(dev_)) return w;

    // Drop phrase entries that no longer end where this word starts.
    {
        // pos always comes back to word_start, so the entries are cleared only when their spans
        // add up to more than word_start. For example, spans 4 and 5 before word_start 7 give end
        // -2, and the entries are cleared.
        int end = word_start;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) end -= it->span;
        int pos = end;
        bool contiguous = true;
        for (const Entry& e : entries_) pos += e.span;
        contiguous = pos == word_start && end >= 0;
        if (!contiguous) entries_.clear();
    }

    std::vector<Path> paths;
    int taken = 0;  // entries the match covers
    std::string said = word;
    // The completed text is what gets said only when it has usable paths; otherwise the word as
    // typed is still tried below.
    if (typed == '\t' && !forced && complete) {
        // Tab after the start of a word: the Choices list may complete it.
        const std::string done = complete(word);
        if (!done.empty()) {
            paths = usable_paths(done, &index_ok);
            if (!paths.empty()) said = done;
        }
    }
    if (s_.phrases && !forced && paths.empty()) {
        // Longest phrase first: k goes from min(entries, 4) down to 1, joining the last k entry
        // texts with spaces and then the word. An entry may itself be a phrase, so its word count
        // is added, and joins of more than WWI_PHRASE_WORDS words are skipped. The first phrase
        // with paths wins and records how many entries it takes.
        for (int k = std::min<int>(int(entries_.size()), WWI_PHRASE_WORDS - 1); k >= 1 && paths.empty(); --k) {
            int words = 1;
            std::string phrase;
            for (size_t i = entries_.size() - size_t(k); i < entries_.size(); ++i) {
                phrase += entries_[i].text + " ";
                words += entries_[i].words;
            }
            if (words > WWI_PHRASE_WORDS) continue;
            phrase += word;
            paths = usable_paths(phrase, &index_ok);
            if (!paths.empty()) {
                taken = k;
                said = phrase;
            }
        }
    }
    if (paths.empty()) paths = usable_paths(word, &index_ok);

    // Nothing says the word. With phrase handling it is remembered as a one-word entry whose span
    // is its bytes plus the typed separator, so it can start a phrase later.
    if (paths.empty()) {
        if (s_.phrases && !forced) entries_.push_back(Entry{word, 1, int(word.size()) + 1});
        if (closes_phrase(typed)) entries_.clear();
        return w;
    }
    size_t pick = 0;
    // `choose` is asked only when there are several paths; an answer out of range keeps the first
    // path.
    if (paths.size() > 1 && s_.sequence_choices && choose) {
        const int c = choose(said, paths);
        if (c >= 0 && size_t(c) < paths.size()) pick = size_t(c);
    }
    write_material(said, paths[pick], typed, w.material);
    w.wrote = true;
    // The positions to remove are the word's own plus the span of each entry the phrase took.
    // Those entries merge into a single new entry whose span is the material's positions, so a
    // longer phrase can still replace it.
    w.replace = caret - word_start;
    int words = 1;
    for (int i = 0; i < taken; ++i) {
        w.replace += entries_.back().span;
        words += entries_.back().words;
        entries_.pop_back();
    }
    if (s_.phrases && !forced) entries_.push_back(Entry{said, words, positions(w.material)});
    if (closes_phrase(typed) || forced) entries_.clear();
    return w;
}

// The rest of the index word after the typed word's key length is appended. If any typed byte is
// lower case (a-z, or 0xDF-0xFF except 0xF7 in Windows-1252), the upper-case bytes of the rest are
// lowered by 0x20. For example, "hel" with a three-byte key and "HELLO" gives "hello".
std::string completion_text(const std::string& typed, const std::string& index_word) {
    const std::string key = word_key(typed);
    std::string rest = index_word.size() > key.size() ? index_word.substr(key.size()) : std::string();
    const bool lower = std::any_of(typed.begin(), typed.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 0xDF && u != 0xF7);
    });
    if (lower)
        for (char& c : rest) {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) c = char(u + 0x20);
        }
    return typed + rest;
}

namespace {

// Remove `n` positions from the end of the document.
void drop_tail(Document& d, int n) {
    // Picture runs go whole as one position, text runs are shortened byte by byte, and emptied
    // runs are removed. The loop stops early if the document runs out.
    while (n > 0 && !d.runs.empty()) {
        DocRun& r = d.runs.back();
        if (r.picture >= 0) {
            d.runs.pop_back();
            --n;
        } else {
            const int k = std::min<int>(n, int(r.text.size()));
            r.text.resize(r.text.size() - size_t(k));
            n -= k;
            if (r.text.empty()) d.runs.pop_back();
        }
    }
}

// Each picture adds kPictureByte to `before` and each text run adds its bytes, so `before` matches
// the document's positions for the next word_ended.
void append(Document& d, const Document& m, std::string& before) {
    for (const DocRun& r : m.runs) {
        if (r.picture >= 0) {
            const DocPicture& p = m.pictures[size_t(r.picture)];
            d.picture(p.image, p.alt, p.detail);
            before += kPictureByte;
        } else {
            d.text(r.text);
            before += r.text;
        }
    }
}

}  // namespace

std::string wwi_text_before(const Document& doc) {
    std::string out;
    // Positions are counted only from the writing start; the instructions are never part of a
    // word.
    for (size_t i = std::min(doc.body_start, doc.runs.size()); i < doc.runs.size(); ++i) {
        const DocRun& r = doc.runs[i];
        if (r.picture >= 0) {
            out += kPictureByte;
            continue;
        }
        // A line break is one position, as in the view.
        for (size_t k = 0; k < r.text.size(); ++k)
            if (!(r.text[k] == '\r' && k + 1 < r.text.size() && r.text[k + 1] == '\n')) out += r.text[k];
    }
    return out;
}

namespace {
// Text added to the body never joins the instructions' last run.
void body_text(Document& doc, const std::string& t) {
    // doc.text would otherwise append to the last run, which still belongs to the instructions
    // when the body is empty.
    if (doc.runs.size() <= doc.body_start) doc.runs.push_back(DocRun{t, -1});
    else doc.text(t);
}
}  // namespace

void wwi_apply(Document& doc, const WwiWrite& w, char typed) {
    if (!w.wrote) {
        body_text(doc, std::string(1, typed));
        return;
    }
    // The removal is limited to the body's positions, so a large replace never reaches the
    // instructions.
    const int body = int(wwi_text_before(doc).size());
    drop_tail(doc, std::min(w.replace, body));
    for (const DocRun& r : w.material.runs) {
        if (r.picture < 0) {
            body_text(doc, r.text);
            continue;
        }
        const DocPicture& p = w.material.pictures[size_t(r.picture)];
        doc.picture(p.image, p.alt, p.detail);
    }
}

void wwi_backspace(Document& doc) {
    // Does nothing when the body is empty.
    if (doc.runs.size() > doc.body_start && !wwi_text_before(doc).empty()) drop_tail(doc, 1);
}

// CR LF pairs collapse to one '\n' and a lone CR becomes '\n', matching the single position a line
// break takes in the view. A character that does not end a word, or ends one that nothing says, is
// appended to both the document and `before`. When material is written it already ends with the
// typed character, so `continue` skips the plain append.
Document write_with_icons_text(Device& dev, const WwiSettings& s, std::string_view text) {
    Document doc;
    doc.title = dev.txt(_WWIPAGE1017);
    if (s.instructions) wwi_instructions(dev, s, doc);
    doc.body_start = doc.runs.size();
    WriteWithIcons w(dev, s);
    std::string before;  // positions since the writing start
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            c = '\n';
        }
        if (WriteWithIcons::ends_word(c)) {
            WwiWrite out = w.word_ended(before, c);
            if (out.wrote) {
                drop_tail(doc, out.replace);
                // `before` loses the same number of positions as the document, clamped at its own
                // length.
                before.resize(before.size() - size_t(std::min<int>(out.replace, int(before.size()))));
                append(doc, out.material, before);
                continue;
            }
        }
        doc.text(std::string(1, c));
        before += c;
    }
    return doc;
}

}  // namespace lt
