/*
 * Turns a page-set text into checked key records and stores them through the device's page module.
 * read_page_set_tables loads the icon names and the table of function names and numbers that every
 * later check uses. read_page_set tokenizes each line, compiles each key's message into device
 * bytes with compile_message, and collects page links, which it then checks across the whole set.
 * store_page_set takes a PageSet that read_page_set accepted, gives its pages free numbers in file
 * order, stores their keys, and sets the device to start on the home page.
 */
#include "page_set.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "core/cp1252.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/settings.h"
#include "vocab/pages.h"

namespace lt {

namespace {

constexpr int kFnRandomChoice = 6;
constexpr int kFnSetPage = 140;
constexpr int kFnSetPageTemporary = 141;
constexpr int kFnGotoHome = 133;
constexpr int kFnOk = 45;
constexpr size_t kMaxIcon = 8;
constexpr size_t kMaxArea = VocabFiles::AREA_NAME_LEN;

// Functions written as {NAME(Page)}: compile_message insists on a page name for these and refuses
// one for any other.
bool takes_page_name(int fn) { return fn == kFnRandomChoice || fn == kFnSetPage || fn == kFnSetPageTemporary; }
// Functions that count as a way off a page entered for good; kFnRandomChoice takes a page name but
// is not among them.
bool leaves_page(int fn) { return fn == kFnSetPage || fn == kFnSetPageTemporary || fn == kFnGotoHome || fn == kFnOk; }

// Splits a line into words and quoted strings (quotes kept off, escapes kept in
// so that the message parser sees them).
struct Tokens {
    // words and quoted are parallel: quoted[i] tells whether words[i] came from a quoted string,
    // which lets read_page_set tell labels and messages from bare words.
    std::vector<std::string> words;
    std::vector<bool> quoted;
    std::string error;
};

Tokens tokenize(const std::string& line) {
    Tokens t;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string s;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                // A backslash and the character after it are copied together, so an escaped quote
                // does not close the string; a backslash as the last character of the line is kept
                // as an ordinary character.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    s += line[i];
                    s += line[i + 1];
                    i += 2;
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    s += line[i++];
                }
            }
            if (!closed) {
                t.error = "a quoted text is not closed";
                return t;
            }
            t.words.push_back(s);
            t.quoted.push_back(true);
        } else {
            size_t b = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '"') ++i;
            t.words.push_back(line.substr(b, i - b));
            t.quoted.push_back(false);
        }
    }
    return t;
}

// Escapes \" \\ \{ \} of a quoted text resolved, as UTF-8.
std::string unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        // Drops each backslash and keeps the character after it, so a doubled backslash gives one;
        // a lone trailing backslash is kept.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        r += s[i];
    }
    return r;
}

bool to_int(const std::string& w, int& v) {
    // Digits only, and at most six of them, so signs are refused and std::stoi cannot overflow;
    // the largest accepted value is 999999.
    if (w.empty() || w.size() > 6) return false;
    for (char c : w)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = std::stoi(w);
    return true;
}

// Compiles a message into device bytes; records page links and whether it has
// speakable text. "" when good.
std::string compile_message(const std::string& src, const PageSetTables& tables, PageSetKey& key) {
    // Literal characters wait here and are converted only at a function or at the end, so that
    // each multi-byte UTF-8 sequence is converted whole.
    std::string text;  // UTF-8 run of characters not yet converted
    auto flush = [&] {
        // Any non-space character in the flushed text marks the key speakable; a message made only
        // of functions and spaces leaves it false.
        for (char c : text)
            if (!std::isspace(static_cast<unsigned char>(c))) key.speakable = true;
        key.message += utf8_to_cp1252(text);
        text.clear();
    };
    for (size_t i = 0; i < src.size(); ++i) {
        // A backslash before a brace puts the brace into the text instead of opening or closing a
        // function.
        if (src[i] == '\\' && i + 1 < src.size()) {
            text += src[++i];
            continue;
        }
        if (src[i] == '}') return "a '}' without its '{' (write \\} for the character)";
        if (src[i] != '{') {
            text += src[i];
            continue;
        }
        const size_t close = src.find('}', i);
        if (close == std::string::npos) return "a function is not closed with '}'";
        // Example: {SET-PAGE(Food)} gives the body SET-PAGE(Food), then the arg Food and the name
        // SET-PAGE; {NAME 3 7} gives no arg and the parameters 3 and 7. The index jumps to the
        // '}', so the loop resumes after it.
        std::string body = src.substr(i + 1, close - i - 1);
        i = close;
        std::string arg;
        bool has_arg = false;
        const size_t open = body.find('(');
        if (open != std::string::npos) {
            if (body.back() != ')') return "a function's page name must end with ')'";
            // Takes everything between the first '(' and the final ')', so a page name may itself
            // contain parentheses.
            arg = body.substr(open + 1, body.size() - open - 2);
            body = body.substr(0, open);
            has_arg = true;
        }
        std::istringstream ws(body);
        std::string name;
        ws >> name;
        std::vector<int> params;
        for (std::string p; ws >> p;) {
            int v = 0;
            if (!to_int(p, v) || v < 0 || v > 255) return "bad parameter \"" + p + "\" of " + name;
            params.push_back(v);
        }
        auto it = tables.functions.find(name);
        if (it == tables.functions.end()) return "unknown function \"" + name + "\"";
        const int fn = it->second;
        if (fn < 1 || fn > 255) return "function " + name + " has no number a message can carry";
        if (has_arg && !takes_page_name(fn)) return name + " takes no page name";
        if (takes_page_name(fn) && (!has_arg || arg.empty())) return name + " needs a page name: {" + name + "(Page)}";
        if (params.size() > 2) return name + ": at most two parameters";
        if (has_arg && !params.empty()) return name + ": a page name or parameters, not both";
        // Pending text is converted before the code bytes, so text and functions keep their order
        // in the message.
        flush();
        static constexpr uint8_t kCode[] = {0xA4, 0xA5, 0xA6};
        // The lead byte is chosen by the parameter count: kCode[0] for none, kCode[1] for one,
        // kCode[2] for two. The function number and the parameters follow, one byte each, so {NAME
        // 3 7} with number fn becomes kCode[2], fn, 3, 7.
        key.message += static_cast<char>(kCode[params.size()]);
        key.message += static_cast<char>(fn);
        for (int p : params) key.message += static_cast<char>(p);
        if (has_arg) {
            const std::string a = utf8_to_cp1252(arg);
            if (a.size() > PAGE_NAME_LEN) return "page name \"" + arg + "\" is longer than 32 characters";
            // The page name follows in parentheses as Windows-1252 text, and the link is recorded
            // so that read_page_set can check targets and reachability.
            key.message += "(" + a + ")";
            key.links.emplace_back(fn, a);
        }
    }
    flush();
    return {};
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Both files are read line by line; a file that cannot be opened leaves its table empty, after
// which every icon or function name is refused.
PageSetTables read_page_set_tables(const std::string& icons_tsv, const std::string& function_names) {
    PageSetTables t;
    std::ifstream icons(icons_tsv);
    for (std::string line; std::getline(icons, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The icon name is the first tab-separated field; a line with no tab is taken whole.
        t.icons.insert(line.substr(0, line.find('\t')));
    }
    std::ifstream fns(function_names);
    int number = -1;
    for (std::string line; std::getline(fns, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == '%') continue;
        // A line that starts with a digit sets the number for the English names that follow; names
        // before any number line are ignored, because number starts at -1.
        if (std::isdigit(static_cast<unsigned char>(line[0])))
            number = std::stoi(line);
        else if (line.rfind("  en: ", 0) == 0 && number >= 0)
            t.functions.emplace(line.substr(6), number);  // the first number of a name wins
    }
    return t;
}

std::string read_page_set(const std::string& text, const std::string& file, const PageSetTables& tables,
                          PageSet& out) {
    out = {};
    std::istringstream in(text);
    std::string line;
    int set_line = 0;
    auto at = [&](int n) { return file + ":" + std::to_string(n) + ": "; };
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Tokens t = tokenize(line);
        if (!t.error.empty()) return at(n) + t.error;
        if (t.words.empty()) continue;
        const std::string& kind = t.words[0];
        auto quoted = [&](size_t i) { return i < t.words.size() && t.quoted[i]; };
        if (kind == "set") {
            // set "Area name" type T home "Page"
            if (set_line) return at(n) + "a second set line (the first is on line " + std::to_string(set_line) + ")";
            set_line = n;
            if (t.words.size() != 6 || !quoted(1) || t.words[2] != "type" || t.words[4] != "home" || !quoted(5) ||
                !to_int(t.words[3], out.layout_type))
                return at(n) + "expected: set \"Area name\" type T home \"Page\"";
            if (out.layout_type < 1 || out.layout_type > 4) return at(n) + "layout type must be 1 to 4";
            out.area_name = utf8_to_cp1252(unescape(t.words[1]));
            out.home = utf8_to_cp1252(unescape(t.words[5]));
            if (out.area_name.empty() || out.area_name.size() > kMaxArea)
                return at(n) + "the area name takes 1 to 25 characters";
            continue;
        }
        if (!set_line) return at(n) + "the set line must come first";
        if (kind == "page") {
            if (t.words.size() != 2 || !quoted(1)) return at(n) + "expected: page \"Name\"";
            PageSetPage p;
            p.line = n;
            p.name = utf8_to_cp1252(unescape(t.words[1]));
            if (p.name.empty() || p.name.size() > PAGE_NAME_LEN) return at(n) + "a page name takes 1 to 32 characters";
            // Names are compared case-insensitively, matching the way links and the home page are
            // looked up later.
            for (const PageSetPage& q : out.pages)
                if (lower(q.name) == lower(p.name))
                    return at(n) + "page \"" + t.words[1] + "\" is already on line " + std::to_string(q.line);
            out.pages.push_back(std::move(p));
            continue;
        }
        if (kind != "key" && kind != "top") return at(n) + "unknown line \"" + kind + "\" (set, page, key or top)";
        if (out.pages.empty()) return at(n) + "a key before the first page";
        PageSetPage& page = out.pages.back();
        PageSetKey k;
        k.line = n;
        const PageLayout layout = page_layout(out.layout_type);
        size_t i = 1;
        int row = 0, col = 0;
        if (kind == "key") {
            if (t.words.size() < 6 || !to_int(t.words[1], row) || !to_int(t.words[2], col) || quoted(3) ||
                !quoted(4) || !quoted(5))
                return at(n) + "expected: key ROW COL ICON \"Label\" \"message\" [colour N]";
            if (row >= layout.rows || col >= layout.columns)
                return at(n) + "key " + std::to_string(row) + " " + std::to_string(col) + " is outside the " +
                       std::to_string(layout.rows) + " x " + std::to_string(layout.columns) + " layout";
            if (out.layout_type == 1 && row == 0 && col >= 2 && col <= 5)
                return at(n) + "row 0, columns 2 to 5 of a type-1 page hold the message window";
            // Example: row 2, column 3 gives code 2 * 16 + 3 = 35. i points at the icon word, 3
            // here and 2 for a top line, so the label and message follow at i + 1 and i + 2.
            k.code = row * 16 + col;
            i = 3;
        } else {
            if (t.words.size() < 5 || !to_int(t.words[1], col) || quoted(2) || !quoted(3) || !quoted(4))
                return at(n) + "expected: top COL ICON \"Label\" \"message\" [colour N]";
            if (out.layout_type == 1) return at(n) + "type-1 pages have no top-row keys";
            if (col != 0 && col != 1 && col != 6 && col != 7) return at(n) + "top-row keys are columns 0, 1, 6 and 7";
            k.code = Pages::PageTopRowKey(col);
            i = 2;
        }
        k.icon = t.words[i];
        if (k.icon.size() > kMaxIcon || !tables.icons.count(k.icon))
            return at(n) + "icon " + k.icon + " is not in the symbol library";
        k.label = utf8_to_cp1252(unescape(t.words[i + 1]));
        if (k.label.size() > PAGE_NAME_LEN) return at(n) + "a label takes at most 32 characters";
        if (std::string e = compile_message(t.words[i + 2], tables, k); !e.empty()) return at(n) + e;
        if (k.message.empty()) return at(n) + "the key has an empty message";
        if (k.message.size() > static_cast<size_t>(DB_MAX_MESSAGE)) return at(n) + "the message is too long";
        i += 3;
        // Words after the message must be exactly colour and a number from 0 to 30; anything else,
        // or one word too many, is refused.
        if (i < t.words.size()) {
            if (t.words.size() != i + 2 || t.words[i] != "colour" || !to_int(t.words[i + 1], k.colour) ||
                k.colour > 30)
                return at(n) + "expected at the end: colour N (0 to 30)";
        }
        for (const PageSetKey& q : page.keys)
            if (q.code == k.code) return at(n) + "a second key at this place (the first is on line " +
                                         std::to_string(q.line) + ")";
        page.keys.push_back(std::move(k));
    }
    if (!set_line) return file + ": no set line";
    if (out.pages.empty()) return file + ": no pages";
    if (out.pages.size() > static_cast<size_t>(LAST_NEW_PAGE - FIRST_USER_PAGE + 1)) return file + ": too many pages";

    // Links: every named page exists; every page is reached from home; a page
    // entered for good has a way to leave.
    std::map<std::string, size_t> index;
    for (size_t p = 0; p < out.pages.size(); ++p) index[lower(out.pages[p].name)] = p;
    auto home = index.find(lower(out.home));
    if (home == index.end()) return at(set_line) + "the home page \"" + cp1252_to_utf8(out.home) + "\" is not in the set";
    std::vector<bool> entered(out.pages.size()), reached(out.pages.size());
    for (const PageSetPage& p : out.pages)
        for (const PageSetKey& k : p.keys)
            for (const auto& [fn, name] : k.links) {
                auto it = index.find(lower(name));
                if (it == index.end()) return at(k.line) + "no page is named \"" + cp1252_to_utf8(name) + "\"";
                // Only kFnSetPage marks its target as entered; the other link functions are
                // checked only for an existing target and for reachability.
                if (fn == kFnSetPage) entered[it->second] = true;
            }
    // Depth-first walk from home along every link of every key, whatever its function; every
    // target was found above, so the index lookups below always hit.
    std::vector<size_t> todo{home->second};
    reached[home->second] = true;
    while (!todo.empty()) {
        const size_t p = todo.back();
        todo.pop_back();
        for (const PageSetKey& k : out.pages[p].keys)
            for (const auto& link : k.links) {
                const size_t q = index[lower(link.second)];
                if (!reached[q]) reached[q] = true, todo.push_back(q);
            }
    }
    for (size_t p = 0; p < out.pages.size(); ++p) {
        const PageSetPage& page = out.pages[p];
        if (!reached[p]) return at(page.line) + "page \"" + cp1252_to_utf8(page.name) + "\" cannot be reached from home";
        // The home page, and any page never entered by kFnSetPage, needs no key that leaves it.
        if (!entered[p] || p == home->second) continue;
        bool way_out = false;
        for (const PageSetKey& k : page.keys)
            for (size_t b = 0; b + 1 < k.message.size(); ++b)
                if (static_cast<uint8_t>(k.message[b]) == 0xA4 && leaves_page(static_cast<uint8_t>(k.message[b + 1])))
                    way_out = true;
        if (!way_out) return at(page.line) + "page \"" + cp1252_to_utf8(page.name) + "\" has no key that leaves it";
    }
    return {};
}

// Pages are numbered by PageNextFree in file order, and each is created with the set's layout type
// before its keys are stored; any failure returns at once.
std::string store_page_set(Device& dev, const PageSet& set) {
    Pages& pages = *dev.pages;
    std::map<std::string, int> number;
    for (const PageSetPage& p : set.pages) {
        const int n = pages.PageNextFree(true);
        if (n < 0) return "no page number left for \"" + cp1252_to_utf8(p.name) + "\"";
        if (pages.PageCreate(n, set.layout_type, p.name.c_str(), nullptr) != 1)
            return "page \"" + cp1252_to_utf8(p.name) + "\" could not be stored";
        number[lower(p.name)] = n;
        for (const PageSetKey& k : p.keys) {
            const int r = pages.PageSetKey(n, k.code, reinterpret_cast<const unsigned char*>(k.message.data()),
                                           static_cast<int>(k.message.size()), k.icon.c_str(), k.label.c_str(),
                                           k.speakable ? 1 : 0, k.colour);
            if (r != 1) return "line " + std::to_string(k.line) + ": the key could not be stored (" + std::to_string(r) + ")";
        }
    }
    const int home = number[lower(set.home)];
    // Status is set only after every page is stored: the layout type goes to Locations, the home
    // number to both HomePage and CrntPage, and then the home page is selected.
    dev.status.SpCom.Set(0);
    dev.status.IconPred.Set(1);  // as the icon vocabulary: greyed, never blanked
    dev.status.Locations.Set(set.layout_type);
    dev.status.HomePage.Set(home);
    dev.status.CrntPage.Set(home);
    pages.PageSelect(home);
    return {};
}

}  // namespace lt
