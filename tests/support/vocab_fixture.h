// A small vocabulary for tests, written as readable text and stored through the
// device's own page, activity and database interfaces:
//
//   # a comment
//   page 5 "Food" type 1            a page (type 1 when left out); "scene" adds
//     key 0 "apple" icon APPLE label "Apple" colour 3 flag
//     key 0x23 "hidden one"
//     hidden 0x23                   the key is hidden on the page
//   toolbox "Tools"                 page 3, the toolbox page (area 4)
//   activity 7 "Animals" frames 3   an activity (listed at the end of the list;
//     key 0 0 "dog"                 "unlisted" keeps it out); key FRAME INDEX ...
//     marked 0 6                    key 6 of frame 0 is marked hidden
//   link 12 34 -> 7                 icons 12 34 of a partial sequence show activity 7
//   sequence 12 34 "hello" flag     a stored icon sequence (key options as for keys)
//   icons 0 1 2 16                  keys of the key layout showing their own code as icon
//   layout 3 185                    the key at code 3 shows icon 185 (the terminator);
//   layout 20 20 "{58}" label "Clear"   with contents of its own; "hidden" hides it
//   counter page 3949               the last page / activity number handed out
//
// Messages are quoted; inside them \" \\ \{ and \xHH escape, and braces write
// function codes: {44} is 0xA4 44, {140(Food)} 0xA4 140 "(Food)", {65 1 2} is
// 0xA6 65 1 2, {8 3} is 0xA5 8 3.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "vocab/activities.h"
#include "vocab/pages.h"

namespace lt::test {

namespace vocab_detail {

// Reads one fixture line from the cursor i. Every reader skips whitespace first, and only the
// first failure's message is kept in error, so the reported error names the earliest problem on
// the line.
struct Lexer {
    std::string s;
    size_t i = 0;
    std::string error;

    void skip() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // A '#' at the start of a word ends the line, so a trailing comment also stops the option
    // loops.
    bool at_end() {
        skip();
        return i >= s.size() || s[i] == '#';
    }
    bool peek_quote() {
        skip();
        return i < s.size() && s[i] == '"';
    }
    // Returns the next run of non-space characters, and an empty string only at the end of the
    // line. Quotes are not handled here, so callers that may meet a message check peek_quote
    // first.
    std::string word() {
        skip();
        size_t b = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        return s.substr(b, i - b);
    }
    // strtol with base 0 takes decimal, 0x hex and leading-zero octal, so "0x23" gives 35 and
    // "010" gives 8. Any character left over, as in "12abc", fails the whole word.
    bool number(long& v) {
        std::string w = word();
        if (w.empty()) return fail("number expected");
        char* end = nullptr;
        v = std::strtol(w.c_str(), &end, 0);
        if (*end) return fail("bad number \"" + w + "\"");
        return true;
    }
    // Always returns false, so callers can write return fail(...) in one step.
    bool fail(const std::string& e) {
        if (error.empty()) error = e;
        return false;
    }
    // Gives the value of one hex digit in either case, or -1 for any other character.
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }
    // A quoted message with escapes and function braces.
    bool quoted(std::string& out) {
        out.clear();
        if (!peek_quote()) return fail("quoted text expected");
        ++i;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\' && i < s.size()) {
                char e = s[i++];
                // \x is taken as a byte only when two hex digits follow. Otherwise the else branch
                // writes a plain 'x' and the digits stay ordinary text.
                if (e == 'x' && i + 1 < s.size() && hex(s[i]) >= 0 && hex(s[i + 1]) >= 0) {
                    // For example, \x41 gives 4 * 16 + 1 = 65.
                    out += static_cast<char>(hex(s[i]) * 16 + hex(s[i + 1]));
                    i += 2;
                } else {
                    out += e;
                }
            } else if (c == '{') {
                // A code runs to the next '}', so its argument cannot contain one.
                size_t close = s.find('}', i);
                if (close == std::string::npos) return fail("unclosed {");
                std::string inner = s.substr(i, close - i);
                i = close + 1;
                std::string arg;
                bool has_arg = false;
                // Example {140(Food)}: paren is 3 and inner has 9 characters, so arg is substr(4,
                // 9 - 3 - 2 = 4), which is "Food", and inner becomes "140".
                size_t paren = inner.find('(');
                if (paren != std::string::npos) {
                    if (inner.back() != ')') return fail("bad function argument");
                    arg = inner.substr(paren + 1, inner.size() - paren - 2);
                    inner = inner.substr(0, paren);
                    has_arg = true;
                }
                std::istringstream in(inner);
                std::vector<long> nums;
                for (long v; in >> v;) nums.push_back(v);
                // A code needs one to three numbers. A code with an argument must have exactly one
                // number.
                if (nums.empty() || nums.size() > 3 || (has_arg && nums.size() != 1))
                    return fail("bad function code {" + inner + "}");
                // The lead byte grows with the number count: 0xA4 for one number, 0xA5 for two and
                // 0xA6 for three. So {65 1 2} gives 0xA6 65 1 2. The char casts keep only the low
                // byte of each value.
                out += static_cast<char>(0xA4 + nums.size() - 1);
                for (long v : nums) out += static_cast<char>(v);
                // The argument is written back with its parentheses, so {140(Food)} ends in the
                // bytes of "(Food)".
                if (has_arg) out += "(" + arg + ")";
            } else {
                out += c;
            }
        }
        // Reaching the end of the line without a closing quote fails. On success the cursor is
        // left just past the quote.
        if (i >= s.size()) return fail("unclosed quote");
        ++i;
        return true;
    }
    // A bare word or a quoted text.
    bool text(std::string& out) {
        // A bare word ends at whitespace, so a text containing spaces must be quoted.
        if (peek_quote()) return quoted(out);
        out = word();
        return !out.empty() || fail("text expected");
    }
};

// The optional parts of a key line: icon, label, colour, flag.
struct KeyOptions {
    // An icon or label that is not given stays empty, and colour and flag stay 0. These defaults
    // go to the store unchanged.
    std::string icon, label;
    long colour = 0;
    int flag = 0;
};

// Reads options in any order up to the end of the line. A repeated option overwrites the earlier
// one, and an unknown word fails.
inline bool key_options(Lexer& lx, KeyOptions& o) {
    while (!lx.at_end()) {
        std::string w = lx.word();
        if (w == "icon") {
            if (!lx.text(o.icon)) return false;
        } else if (w == "label") {
            if (!lx.text(o.label)) return false;
        } else if (w == "colour") {
            if (!lx.number(o.colour)) return false;
        } else if (w == "flag") {
            o.flag = 1;
        } else {
            return lx.fail("unknown key option \"" + w + "\"");
        }
    }
    return true;
}

}  // namespace vocab_detail

// Stores the vocabulary described by `text`; returns "" or the first error
// ("line N: ...").
inline std::string load_vocab(Device& dev, const std::string& text) {
    using namespace vocab_detail;
    // Each line is lexed on its own. page and activity name the section that later key, hidden and
    // marked lines belong to, with -1 meaning none. Opening one kind of section closes the other.
    std::istringstream in(text);
    int line_no = 0;
    int page = -1, activity = -1;
    Pages& pages = *dev.pages;
    Activities& acts = *dev.activities;
    for (std::string line; std::getline(in, line);) {
        ++line_no;
        Lexer lx;
        lx.s = line;
        // Messages carry the 1-based line number. Blank and comment-only lines still count,
        // because line_no is raised before they are skipped.
        auto err = [&](const std::string& e) { return "line " + std::to_string(line_no) + ": " + e; };
        if (lx.at_end()) continue;
        const std::string cmd = lx.word();
        if (cmd == "page" || cmd == "toolbox") {
            // A toolbox line takes no number and uses TOOLBOX_PAGE. type is 1 unless given.
            long number = TOOLBOX_PAGE, type = 1;
            std::string name;
            if (cmd == "page" && !lx.number(number)) return err(lx.error);
            if (!lx.quoted(name)) return err(lx.error);
            bool scene = false;
            while (!lx.at_end()) {
                std::string w = lx.word();
                if (w == "type") {
                    if (!lx.number(type)) return err(lx.error);
                } else if (w == "scene") {
                    scene = true;
                } else {
                    return err("unknown page option \"" + w + "\"");
                }
            }
            // The scene record's first byte is 1 and the rest are zero. It is handed over only
            // when "scene" is given; otherwise nullptr is passed.
            uint8_t scene_rec[PAGE_SCENE_BYTES] = {1, 0};
            const int r = pages.PageCreate(static_cast<int>(number), static_cast<int>(type), name.c_str(),
                                           scene ? scene_rec : nullptr);
            // PageCreate reports success as 1 rather than DB_OK, and any other result is quoted in
            // the error.
            if (r != 1) return err("PageCreate gave " + std::to_string(r));
            page = static_cast<int>(number);
            activity = -1;
        } else if (cmd == "activity") {
            // An activity has one frame unless "frames" says otherwise.
            long number, frames = 1;
            std::string name, icon;
            bool listed = true;
            if (!lx.number(number) || !lx.quoted(name)) return err(lx.error);
            while (!lx.at_end()) {
                std::string w = lx.word();
                if (w == "frames") {
                    if (!lx.number(frames)) return err(lx.error);
                } else if (w == "icon") {
                    if (!lx.text(icon)) return err(lx.error);
                } else if (w == "unlisted") {
                    listed = false;
                } else {
                    return err("unknown activity option \"" + w + "\"");
                }
            }
            const int a = static_cast<int>(number);
            // The header is stored before the list insert, and an empty icon text is passed when
            // no icon option is given.
            if (acts.activity_set_header(a, 0, static_cast<int>(frames), icon.c_str(), name.c_str()) != DB_OK)
                return err("activity header not stored");
            // Position -1 appends at the end of the list. "unlisted" skips this step, but the
            // header is still stored.
            if (listed && acts.activity_list_insert(a, -1) != DB_OK) return err("activity not listed");
            activity = a;
            page = -1;
        } else if (cmd == "key") {
            long code, frame = 0;
            std::string msg;
            // Inside an activity a key line carries FRAME before CODE. On a page, frame stays 0
            // and is not used.
            if (activity >= 0) {
                if (!lx.number(frame)) return err(lx.error);
            } else if (page < 0) {
                return err("key outside a page or an activity");
            }
            if (!lx.number(code) || !lx.quoted(msg)) return err(lx.error);
            KeyOptions o;
            if (!key_options(lx, o)) return err(lx.error);
            // The message goes out as unsigned bytes with its explicit length, so bytes written by
            // \x00 or function codes are kept whole.
            const auto* m = reinterpret_cast<const unsigned char*>(msg.data());
            int r;
            if (activity >= 0)
                r = acts.activity_store_key(activity, static_cast<int>(frame), static_cast<int>(code), m,
                                            static_cast<int>(msg.size()), o.icon.c_str(), o.label.c_str(), o.flag,
                                            static_cast<int>(o.colour));
            else
                r = pages.PageSetKey(page, static_cast<int>(code), m, static_cast<int>(msg.size()), o.icon.c_str(),
                                     o.label.c_str(), o.flag, static_cast<int>(o.colour));
            if (r != DB_OK) return err("key not stored (" + std::to_string(r) + ")");
        } else if (cmd == "hidden") {
            long code;
            if (page < 0) return err("hidden outside a page");
            if (!lx.number(code)) return err(lx.error);
            if (pages.PageSetKeyHidden(page, static_cast<int>(code), true) != DB_OK) return err("hidden not stored");
        } else if (cmd == "marked") {
            long frame, key;
            if (activity < 0) return err("marked outside an activity");
            if (!lx.number(frame) || !lx.number(key)) return err(lx.error);
            if (acts.activity_set_key_marked(activity, static_cast<int>(frame), static_cast<int>(key), true) != DB_OK)
                return err("marked not stored");
        } else if (cmd == "link") {
            // The record key is the fixed first byte 48, then one byte per icon word up to "->".
            std::vector<uint8_t> key{48};
            long target = -1;
            for (;;) {
                std::string w = lx.word();
                if (w == "->") break;
                if (w.empty()) return err("link needs -> ACTIVITY");
                // Unlike number(), these words are converted without a check and cut to one byte.
                key.push_back(static_cast<uint8_t>(std::strtol(w.c_str(), nullptr, 0)));
            }
            if (!lx.number(target)) return err(lx.error);
            // Two bytes (b0, b1) hold (b1 - 1) * 64 + (b0 - 1).
            const uint8_t v[2] = {static_cast<uint8_t>((target & 0x3F) + 1), static_cast<uint8_t>((target >> 6) + 1)};
            if (dev.db->DbAdd(DB_AREA_SPELL, key.data(), static_cast<int>(key.size()), v, 2, nullptr, nullptr, 0, 0) !=
                DB_OK)
                return err("link not stored");
        } else if (cmd == "sequence") {
            std::vector<uint8_t> icons;
            // Icon numbers are read until the opening quote. Running out of line first, or meeting
            // a word that is not a number, fails.
            while (!lx.peek_quote()) {
                long v;
                if (lx.at_end() || !lx.number(v)) return err("sequence ICON... \"message\" expected");
                icons.push_back(static_cast<uint8_t>(v));
            }
            std::string msg;
            if (!lx.quoted(msg)) return err(lx.error);
            KeyOptions o;
            if (!key_options(lx, o)) return err(lx.error);
            // A sequence is stored in the semacode area, keyed by its raw icon bytes, with the
            // same key options as a key line.
            const int r = dev.db->DbAdd(DB_AREA_SEMACODE, icons.data(), static_cast<int>(icons.size()),
                                        reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size()),
                                        o.icon.c_str(), o.label.c_str(), o.flag, static_cast<int>(o.colour));
            if (r != DB_OK) return err("sequence not stored (" + std::to_string(r) + ")");
        } else if (cmd == "icons" || cmd == "layout") {
            // Both commands change the device's key layout in place.
            KeyLayout& keys = dev.files->keys;
            auto set_key = [&](long pos, long icon, const std::string& contents) -> CKey* {
                // A position holds the row in its high bits and the column in its low four bits.
                // For example, 0x23 is row 2, column 3, and 20 is row 1, column 4. A negative
                // position or one outside the layout gives nullptr.
                if (pos < 0 || (pos >> 4) >= keys.rows() || (pos & 15) >= keys.cols()) return nullptr;
                CKey& k = keys.key(static_cast<int>(pos >> 4), static_cast<int>(pos & 15));
                k.Icon.Set(static_cast<int>(icon));
                k.Contents.Set(reinterpret_cast<const unsigned char*>(contents.data()), contents.size());
                return &k;
            };
            // With "icons", each key shows its own position as its icon, and its contents are
            // cleared.
            if (cmd == "icons") {
                while (!lx.at_end()) {
                    long pos;
                    if (!lx.number(pos)) return err(lx.error);
                    if (!set_key(pos, pos, "")) return err("no such key position");
                }
            } else {
                long pos, icon;
                std::string contents;
                if (!lx.number(pos) || !lx.number(icon)) return err(lx.error);
                // The contents are optional. Without a quote, the key's contents are set empty.
                if (lx.peek_quote() && !lx.quoted(contents)) return err(lx.error);
                CKey* k = set_key(pos, icon, contents);
                if (!k) return err("no such key position");
                while (!lx.at_end()) {
                    std::string w = lx.word(), v;
                    // A label or icon option whose text cannot be read also falls through to the
                    // "unknown layout option" error.
                    if (w == "hidden") k->Hidden.Set(1);
                    else if (w == "label" && lx.text(v)) k->Label.Set(v.c_str());
                    else if (w == "icon" && lx.text(v)) k->IconName.Set(v.c_str());
                    else return err("unknown layout option \"" + w + "\"");
                }
            }
            // The layout's map from icon code to position is rebuilt as a load does.
            SettingsReader again(keys.file_text());
            // This happens after every icons or layout line, so later lines and tests see an
            // up-to-date map.
            keys.read_text(again);
        } else if (cmd == "counter") {
            std::string what = lx.word();
            long v;
            if (!lx.number(v)) return err(lx.error);
            uint8_t k;
            if (what == "page") k = SPELL_LAST_PAGE;
            else if (what == "activity") k = SPELL_LAST_ACTIVITY;
            else return err("counter page or counter activity");
            // The value is stored low byte first: 3949 is 0x0F6D, giving bytes {0x6D, 0x0F}. Only
            // the low 16 bits are kept.
            const uint8_t bytes[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
            // Deleting first lets a later counter line replace an earlier value. The result is
            // ignored because there may be no record yet.
            dev.db->DbDelete(DB_AREA_SPELL, &k, 1);
            if (dev.db->DbAdd(DB_AREA_SPELL, &k, 1, bytes, 2, nullptr, nullptr, 0, 0) != DB_OK)
                return err("counter not stored");
        } else {
            return err("unknown line \"" + cmd + "\"");
        }
    }
    // An empty string means every line was stored.
    return "";
}

}  // namespace lt::test
