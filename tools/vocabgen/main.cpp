// Builds the default icon-sequence vocabulary from its readable source:
//   ltvocabgen VOCAB.txt ICONS.tsv WORKDIR SEEDDIR
// The files are written through the device's own modules (a device runs on
// WORKDIR), so they are exactly what the device writes; then the VOC tree is
// copied into SEEDDIR: once as the stock set VOC\DEFAULT\ and once as the
// files of user area 1, so that the first start opens on it.
//
// Every mistake in the source is reported as FILE:LINE: what is wrong, and
// nothing is written then.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "host/headless_host.h"
#include "menus/settings_files.h"
#include "vocab/activities.h"
#include "vocab/sequence.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

// Given to the one key marked with "end" in place of its position code; codes() below refuses it
// as an icon of a sequence or link.
constexpr int kTerminatorCode = 185;  // the icon code that ends a sequence
// The upper limit of a sequence; split_eq rejects an empty left side, so a sequence has at least
// one icon.
constexpr int kMaxSequenceIcons = 3;
constexpr int kMaxLinkIcons = 4;      // a link names a partial sequence of 1..4 icons
// Checked only for the icons of activity keys; key pictures and activity icons are checked against
// the library but not against this length.
constexpr size_t kMaxIconName = 8;
// Compared with the size of the UTF-8 source text, before conversion to CP1252, so each non-ASCII
// character counts as more than one byte.
constexpr size_t kMaxLabel = 32;

// One line of [keys]; `line` is kept so that checks in build() can name the source line.
struct Key {
    int row, col;
    std::string icon, picture, label;  // icon: the name sequences use; picture: the library's
    bool terminator = false;
    int line;
};
struct Sequence {
    std::vector<std::string> icons;
    std::string message;
    int line;
};
struct ActKey {
    std::string icon, label, message;
    int line;
};
// Each frame holds four optional slots; a "-" line leaves its slot empty but still uses it up, so
// frame_fill can run ahead of the filled slots.
struct Activity {
    int number;
    std::string icon, name;
    std::vector<std::array<std::optional<ActKey>, 4>> frames;
    std::vector<int> frame_fill;  // keys given so far in each frame
    int line;
};
struct Link {
    std::vector<std::string> icons;
    std::string activity;
    int line;
};
// `start` stays empty when the source has no start line; build() then opens on the first activity.
struct Source {
    std::string file;
    std::vector<Key> keys;
    std::vector<Sequence> seqs;
    std::vector<Activity> acts;
    std::vector<Link> links;
    std::string start;
    int start_line = 0;
};

// Also strips CR, so files with CRLF line ends parse the same; an all-blank line becomes empty and
// is skipped by read_source.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Always returns false so that callers can write `return fail(...)`; main turns it into exit code
// 1 with the comma operator.
bool fail(const std::string& why) {
    std::cerr << "ltvocabgen: " << why << "\n";
    return false;
}

// Gives the "VOCAB.txt:12: " prefix, using the file name only.
std::string at(const Source& src, int line) { return src.file + ":" + std::to_string(line) + ": "; }

// Used so that activity names match whatever their case; the cast keeps bytes above 0x7F valid for
// toupper.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "left = right" with both sides present.
bool split_eq(const std::string& line, std::string& left, std::string& right) {
    // Only " = " with spaces splits, at its first occurrence, so "A B = x=y" gives left "A B" and
    // right "x=y".
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) return false;
    left = trim(line.substr(0, eq));
    right = trim(line.substr(eq + 3));
    return !left.empty() && !right.empty();
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream ls(s);
    for (std::string w; ls >> w;) out.push_back(w);
    return out;
}

// Reads line by line, remembering the last section header; the first mistake prints FILE:LINE and
// stops the whole read.
bool read_source(const fs::path& file, Source& src) {
    std::ifstream in(file);
    if (!in) return fail("cannot read " + file.string());
    src.file = file.filename().string();
    std::string section, line;
    // n counts every physical line, blank and comment lines included, so reported numbers match
    // the file.
    for (int n = 1; std::getline(in, line); ++n) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const std::string where = at(src, n);
        if (line[0] == '[') {
            section = line;
            if (section != "[keys]" && section != "[sequences]" && section != "[activities]" && section != "[links]")
                return fail(where + "unknown section " + line);
            continue;
        }
        if (section == "[keys]") {
            std::istringstream ls(line);
            Key k;
            k.line = n;
            // A line starting with "end " marks the terminator key; the word is read off so the
            // same row col ICON parse follows.
            if (line.rfind("end ", 0) == 0) {
                k.terminator = true;
                std::string word;
                ls >> word;
            }
            // Example: "2 3 APPLE/apple1 Big apple" gives row 2, column 3, icon APPLE, picture
            // apple1 and label "Big apple".
            if (!(ls >> k.row >> k.col >> k.icon)) return fail(where + "expected: row col ICON label");
            // ICON/PICTURE: the key is named ICON in sequences and shows PICTURE.
            const size_t slash = k.icon.find('/');
            k.picture = slash == std::string::npos ? k.icon : k.icon.substr(slash + 1);
            // Without a slash, substr(0, npos) keeps the whole word, so icon and picture are the
            // same; "A/" or "/B" leaves one side empty and fails below.
            k.icon = k.icon.substr(0, slash);
            if (k.icon.empty() || k.picture.empty()) return fail(where + "expected: ICON or ICON/PICTURE");
            std::getline(ls, k.label);
            k.label = trim(k.label);
            // Row 0 is refused; the upper bounds come from KeyLayout.
            if (k.row < 1 || k.row >= KeyLayout::kMaxRows || k.col < 0 || k.col >= KeyLayout::kMaxCols)
                return fail(where + "keys go in rows 1-4 and columns 0-7 (row 0 is the activity row)");
            if (k.label.empty()) return fail(where + "the key has no label");
            src.keys.push_back(k);
        } else if (section == "[sequences]") {
            Sequence s;
            s.line = n;
            std::string left;
            if (!split_eq(line, left, s.message)) return fail(where + "expected: ICON [ICON [ICON]] = message");
            s.icons = words(left);
            // Only the upper bound is checked here; split_eq has already ensured at least one
            // icon.
            if (s.icons.size() > size_t(kMaxSequenceIcons)) return fail(where + "one to three icons and a message");
            src.seqs.push_back(s);
        } else if (section == "[activities]") {
            std::vector<std::string> w = words(line);
            // The line is non-empty after trim, so w has at least one word.
            if (w[0] == "activity") {
                Activity a;
                a.line = n;
                // Skips the eight letters of "activity"; a bare "activity" leaves nothing to parse
                // and fails below.
                std::istringstream ls(line.substr(8));
                if (!(ls >> a.number >> a.icon)) return fail(where + "expected: activity NUMBER ICON Name");
                std::getline(ls, a.name);
                a.name = trim(a.name);
                if (a.name.empty()) return fail(where + "the activity has no name");
                if (a.number < 0 || a.number >= MAX_ACTIVITIES) return fail(where + "activity numbers are 0 to 3999");
                src.acts.push_back(a);
            } else if (w[0] == "frame" && w.size() == 1) {
                if (src.acts.empty()) return fail(where + "a frame outside an activity");
                Activity& a = src.acts.back();
                if (a.frames.size() >= size_t(MAX_FRAMES)) return fail(where + "at most 16 frames");
                a.frames.emplace_back();
                a.frame_fill.push_back(0);
            } else if (w[0] == "start" && w.size() >= 2) {
                // Skips "start" and one separator; trim removes the rest. A later start line
                // replaces an earlier one.
                src.start = trim(line.substr(6));
                src.start_line = n;
            } else {
                if (src.acts.empty() || src.acts.back().frames.empty())
                    return fail(where + "an activity key outside a frame");
                Activity& a = src.acts.back();
                int& fill = a.frame_fill.back();
                if (fill >= 4) return fail(where + "a frame shows four keys");
                if (line != "-") {
                    ActKey k;
                    k.line = n;
                    std::string left;
                    if (!split_eq(line, left, k.message)) return fail(where + "expected: ICON label = message, or -");
                    // The icon is the first word up to a space and the label is the rest: "BALL
                    // Big ball" gives BALL and "Big ball".
                    size_t sp = left.find(' ');
                    if (sp == std::string::npos) return fail(where + "the key has no label");
                    k.icon = left.substr(0, sp);
                    k.label = trim(left.substr(sp + 1));
                    a.frames.back()[size_t(fill)] = k;
                }
                ++fill;
            }
        } else if (section == "[links]") {
            Link l;
            l.line = n;
            std::string left;
            if (!split_eq(line, left, l.activity)) return fail(where + "expected: ICON [ICON ...] = Activity");
            l.icons = words(left);
            if (l.icons.size() > size_t(kMaxLinkIcons)) return fail(where + "a link names one to four icons");
            src.links.push_back(l);
        } else {
            // A non-empty line before any section header.
            return fail(where + "line outside a section");
        }
    }
    return true;
}

// Keeps the first tab-separated field of each line; an unreadable file gives an empty set, which
// main reports as "no icons".
std::set<std::string> library_names(const fs::path& tsv) {
    std::set<std::string> names;
    std::ifstream in(tsv);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        names.insert(line.substr(0, line.find('\t')));
    }
    return names;
}

// A message in device bytes: text (UTF-8 in the source) with key functions in
// braces, {MORE-ITEMS} or {SET-ACTIVITY(Food)}. Words are spoken and written
// with a following space, so that messages run on into sentences. `speakable`
// tells whether there is text to record.
bool encode_message(const std::string& text, std::string& out, bool& speakable, std::string& error) {
    // Text runs are converted to CP1252 and copied; each {NAME} or {NAME(arg)} becomes 0xA4, the
    // function number as one byte, then "(arg)" in CP1252.
    out.clear();
    speakable = false;
    bool ends_in_text = false;
    for (size_t i = 0; i < text.size();) {
        // A } is met here only outside braces, because each { jumps past its own }.
        if (text[i] == '}') return error = "a } without its {", false;
        if (text[i] != '{') {
            size_t j = text.find_first_of("{}", i);
            if (j == std::string::npos) j = text.size();
            const std::string part = utf8_to_cp1252(text.substr(i, j - i));
            for (unsigned char c : part)
                if (std::isalnum(c) || c >= 0xC0) speakable = true;
            for (unsigned char c : part)
                if (c == 0xA4 || c == 0xA5 || c == 0xA6) return error = "a function-code character in the text", false;
            out += part;
            ends_in_text = true;
            i = j;
            continue;
        }
        const size_t close = text.find('}', i);
        if (close == std::string::npos) return error = "a { without its }", false;
        std::string body = text.substr(i + 1, close - i - 1), arg;
        const size_t paren = body.find('(');
        if (paren != std::string::npos) {
            if (body.back() != ')') return error = "{" + body + "}: the argument ends with )", false;
            // Example: body "SET-ACTIVITY(Food)" has paren 12 and size 18, so arg is substr(13, 4)
            // = "Food" and body becomes "SET-ACTIVITY".
            arg = body.substr(paren + 1, body.size() - paren - 2);
            body = body.substr(0, paren);
        }
        const int fn = Texts::function_by_english_name(body);
        // A result outside 1..250 is refused, so the number fits in the one byte written next and
        // is never 0.
        if (fn <= 0 || fn > 250) return error = "{" + body + "} is no key function", false;
        out += static_cast<char>(0xA4);
        out += static_cast<char>(fn);
        if (paren != std::string::npos) out += "(" + utf8_to_cp1252(arg) + ")";
        ends_in_text = false;
        i = close + 1;
    }
    // Example: "Hello" becomes "Hello " and runs on into the next message; "Hello{MORE-ITEMS}"
    // gets no space because it ends in a function.
    if (speakable && ends_in_text) out += ' ';
    return true;
}

// Checks the source against the symbol library and writes it into the device.
bool build(const Source& src, const std::set<std::string>& library, Device& dev) {
    // Key codes in keyboard order (row * 8 + column + 1); a sequence is the
    // codes of its icons.
    std::map<std::string, int> code_of;
    // The picture of a sequence's last icon is stored with the sequence record.
    std::map<std::string, std::string> picture_of;
    // row * 16 + col tells positions apart while columns stay below 16.
    std::set<int> taken;
    int terminators = 0;
    for (const Key& k : src.keys) {
        const std::string where = at(src, k.line);
        if (!library.count(k.picture)) return fail(where + "icon " + k.picture + " is not in the symbol library");
        if (code_of.count(k.icon)) return fail(where + "icon " + k.icon + " is on two keys");
        if (!taken.insert(k.row * 16 + k.col).second) return fail(where + "two keys at one position");
        if (k.label.size() > kMaxLabel) return fail(where + "label longer than 32 characters");
        if (k.terminator) ++terminators;
        picture_of[k.icon] = k.picture;
        // A key at row 2, column 3 gets 2 * kMaxCols + 4; the terminator gets its fixed code
        // wherever it sits, though its position still counts in `taken`.
        code_of[k.icon] = k.terminator ? kTerminatorCode : k.row * KeyLayout::kMaxCols + k.col + 1;
    }
    // No terminator key at all is accepted.
    if (terminators > 1) return fail(src.file + ": more than one key ends sequences");

    KeyLayout& layout = dev.files->keys;
    // The layout is reset and sized to the maximum; only positions listed in [keys] are set after
    // that.
    layout.reset();
    layout.set_size(KeyLayout::kMaxRows, KeyLayout::kMaxCols);
    for (const Key& k : src.keys) {
        CKey& ck = layout.key(k.row, k.col);
        ck.Icon.Set(code_of[k.icon]);
        ck.IconName.Set(k.picture.c_str());
        ck.Label.Set(utf8_to_cp1252(k.label).c_str());
    }

    // Icons of a sequence or link: keys of the keyboard, not the terminator.
    auto codes = [&](const std::vector<std::string>& icons, int line, std::vector<uint8_t>& out) {
        out.clear();
        for (const std::string& icon : icons) {
            auto it = code_of.find(icon);
            if (it == code_of.end() || it->second == kTerminatorCode)
                return fail(at(src, line) + icon + " is not an icon key of the keyboard");
            out.push_back(static_cast<uint8_t>(it->second));
        }
        return true;
    };

    Database& db = *dev.db;
    std::vector<uint8_t> code;
    for (const Sequence& s : src.seqs) {
        const std::string where = at(src, s.line);
        if (!codes(s.icons, s.line, code)) return false;
        std::string msg, error;
        bool speakable = false;
        if (!encode_message(s.message, msg, speakable, error)) return fail(where + error);
        // The speakable flag is stored with the record, so only sequences with text to say are
        // flagged.
        const int r = db.DbAdd(DB_AREA_SEMACODE, code.data(), int(code.size()),
                               reinterpret_cast<const uint8_t*>(msg.data()), int(msg.size()),
                               picture_of[s.icons.back()].c_str(), "", speakable ? 1 : 0, 0);
        // DB_EXISTS means two source lines give the same icons.
        if (r != DB_OK)
            return fail(where + (r == DB_EXISTS ? "the sequence is stored twice" : "sequence refused (" + std::to_string(r) + ")"));
    }

    Activities& acts = *dev.activities;
    // Filled here and read by the link and start checks below, so those must run after the
    // activities.
    std::map<std::string, int> act_of;  // upper-case name -> number
    std::set<int> numbers;
    for (const Activity& a : src.acts) {
        const std::string where = at(src, a.line);
        if (!numbers.insert(a.number).second) return fail(where + "activity number " + std::to_string(a.number) + " is taken");
        if (!act_of.emplace(upper(a.name), a.number).second) return fail(where + "two activities named " + a.name);
        if (!library.count(a.icon)) return fail(where + "icon " + a.icon + " is not in the symbol library");
        if (a.name.size() > kMaxLabel) return fail(where + "name longer than 32 characters");
        if (a.frames.empty()) return fail(where + "the activity has no frame");
        const std::string name = utf8_to_cp1252(a.name);
        // The header takes the frame count before any key is stored into the frames.
        if (acts.activity_set_header(a.number, 0, int(a.frames.size()), a.icon.c_str(), name.c_str()) != DB_OK ||
            acts.activity_list_insert(a.number, -1) != DB_OK)
            return fail(where + "no room for the activity");
        for (size_t f = 0; f < a.frames.size(); ++f) {
            for (size_t slot = 0; slot < 4; ++slot) {
                // Slots given as "-" or never filled are skipped and stay empty.
                if (!a.frames[f][slot]) continue;
                const ActKey& k = *a.frames[f][slot];
                const std::string kw = at(src, k.line);
                if (!library.count(k.icon)) return fail(kw + "icon " + k.icon + " is not in the symbol library");
                if (k.icon.size() > kMaxIconName) return fail(kw + "icon name longer than 8 characters");
                if (k.label.size() > kMaxLabel) return fail(kw + "label longer than 32 characters");
                std::string msg, error;
                bool speakable = false;
                if (!encode_message(k.message, msg, speakable, error)) return fail(kw + error);
                const std::string label = utf8_to_cp1252(k.label);
                if (acts.activity_store_key(a.number, int(f), ACTIVITY_ROW_INDEX[slot],
                                            reinterpret_cast<const unsigned char*>(msg.data()), int(msg.size()),
                                            k.icon.c_str(), label.c_str(), speakable ? 1 : 0, 0) != DB_OK)
                    return fail(kw + "no room for the key");
            }
        }
    }

    // Runs after all sequences are stored, because each link must find a stored sequence with its
    // icons.
    for (const Link& l : src.links) {
        const std::string where = at(src, l.line);
        if (!codes(l.icons, l.line, code)) return false;
        auto it = act_of.find(upper(l.activity));
        if (it == act_of.end()) return fail(where + "no activity named " + l.activity);
        // A link is read only while the icons are a sequence or the start of one.
        if (db.DbFind(DB_AREA_SEMACODE, code.data(), int(code.size())) <= 0)
            return fail(where + "no stored sequence is or starts with these icons");
        // The spell-area key is the SPELL_ACTIVITY_LINK byte followed by the icon codes.
        std::vector<uint8_t> key{SPELL_ACTIVITY_LINK};
        key.insert(key.end(), code.begin(), code.end());
        // The activity number is split into its low six bits and the rest, each plus one: activity
        // 130 gives {3, 3}.
        const uint8_t value[2] = {static_cast<uint8_t>((it->second & 0x3F) + 1),
                                  static_cast<uint8_t>((it->second >> 6) + 1)};
        const int r = db.DbAdd(DB_AREA_SPELL, key.data(), int(key.size()), value, 2, nullptr, nullptr, 0, 0);
        if (r != DB_OK) return fail(where + (r == DB_EXISTS ? "the link is given twice" : "link refused"));
    }

    // Without a start line, the first activity in source order is used, or 0 when there is none.
    int start = src.acts.empty() ? 0 : src.acts.front().number;
    if (!src.start.empty()) {
        auto it = act_of.find(upper(src.start));
        if (it == act_of.end()) return fail(at(src, src.start_line) + "no activity named " + src.start);
        start = it->second;
    }
    // The live settings and the three stored sets open on the same activity.
    for (CSettings* set : {&dev.status, &dev.stored[0], &dev.stored[1], &dev.stored[2]}) {
        set->CrntActivity.Set(start);
        set->CrntActRow.Set(0);
        set->GetActivity.Set(0);
        // Dynamic activities are switched on only when the source has links.
        set->DynAct.Set(src.links.empty() ? 0 : 1);
        set->DynActTemp.Set(1);
        set->Locations.Set(1);
    }
    return true;
}

}  // namespace

// Reads and checks the source, builds it on a headless device in a fresh WORKDIR, saves it twice,
// then copies the VOC tree into SEEDDIR; exit code 2 is for usage and 1 for any error.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: ltvocabgen VOCAB.txt ICONS.tsv WORKDIR SEEDDIR\n";
        return 2;
    }
    Source src;
    if (!read_source(argv[1], src)) return 1;
    const std::set<std::string> library = library_names(argv[2]);
    // An unreadable icon file also yields an empty set and ends here.
    if (library.empty()) return fail(std::string("no icons in ") + argv[2]), 1;

    const fs::path work = argv[3], seed = argv[4];
    std::error_code ec;
    // WORKDIR is emptied first so no files from an earlier run remain; errors from these calls go
    // into ec and are not checked.
    fs::remove_all(work, ec);
    fs::create_directories(work / "VOC" / "DEFAULT", ec);
    {
        std::istringstream script;
        std::ostringstream out;
        // Runs on an empty script, with the device's output collected in a string stream.
        HeadlessHost host(script, out);
        Device dev(host, work);
        host.attach(&dev);
        dev.globals.Area.Set(1);
        dev.status.SpCom.Set(COMM_MODE);
        // Keys that continue no sequence are greyed, not blanked: the layout a
        // learner relies on keeps every picture in its place.
        dev.status.IconPred.Set(1);
        if (!build(src, library, dev)) {
            // The dirty state is reset before the device goes out of scope, here and after the
            // saves at the end of the block.
            dev.db->dirty = {};
            return 1;
        }

        // snprintf truncates the name to the size of area_name.
        std::snprintf(dev.files->area_name, sizeof dev.files->area_name, "%s", "Default");
        // Once as the stock set, once as user area 1.
        for (const char* set : {"DEFAULT", ""}) {
            if (!dev.files->DbSelectSet(set)) return fail("cannot select the set"), 1;
            // Each write runs only while the ones before it succeeded; the first failure stops the
            // set.
            bool ok = dev.files->DbSaveArea(DB_AREA_SEMACODE) && dev.files->DbSaveArea(DB_AREA_SPELL) &&
                      dev.files->DbSaveArea(DB_AREA_ACT) && dev.files->DbSaveKeys() &&
                      dev.files->DbSaveAreaName(1, dev.files->area_name) &&
                      dev.settings->save_user_file(dev.settings->user_file(1));
            if (!ok) return fail(std::string("could not write the files of ") + (*set ? set : "area 1")), 1;
        }
        // Leaves the device on the user area again after both saves.
        dev.files->DbSelectSet("");
        std::cout << "ltvocabgen: " << src.keys.size() << " keys, " << src.seqs.size() << " sequences, "
                  << src.acts.size() << " activities, " << src.links.size() << " links\n";
        dev.db->dirty = {};
    }
    fs::create_directories(seed / "VOC", ec);
    // The whole VOC tree, DEFAULT included, is copied, overwriting files already in SEEDDIR.
    fs::copy(work / "VOC", seed / "VOC", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy into " + seed.string() + ": " + ec.message()), 1;
    return 0;
}
