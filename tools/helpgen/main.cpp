// Writes the device's help files from their readable sources:
//   lthelpgen SOURCE LANG FUNCTIONS NAMES OUT
// SOURCE is UTF-8 text (data/help/manual.txt ...). Its lines are word-wrapped
// at 40 characters, converted to Windows-1252 and ended with CR LF. A line
// "@functions" is replaced by the function reference: for every entry of
// FUNCTIONS (data/help/functions.txt) in language LANG ("en" or "es"), a
// "{T%03d}" marker line, the function's name from NAMES
// (data/texts/function_names.txt) with its number, and the entry's text.
// Fails (exit 1) on a function entry without a name, a named function
// without an entry, or a line the device cannot hold.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/cp1252.h"

namespace {

constexpr size_t kWidth = 40;
constexpr size_t kLineMax = 127;

// number -> language -> text of a file of numbered rows with "xx: text" lines.
std::map<int, std::map<std::string, std::string>> read_rows(const std::string& path) {
    std::map<int, std::map<std::string, std::string>> rows;
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(1);
    }
    static const std::regex num(R"(^(\d+)\s*$)"), lang(R"(^\s+([a-z]{2}): (.*)$)");
    int cur = -1;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        std::smatch m;
        if (std::regex_match(l, m, num)) cur = std::stoi(m[1]);
        else if (cur >= 0 && std::regex_match(l, m, lang)) rows[cur][m[1]] = m[2];
    }
    return rows;
}

std::vector<std::string> wrap(const std::string& line) {
    std::vector<std::string> out;
    std::string rest = line;
    while (rest.size() > kWidth) {
        size_t cut = rest.rfind(' ', kWidth);
        if (cut == std::string::npos || cut == 0) cut = kWidth;
        std::string head = rest.substr(0, cut);
        while (!head.empty() && head.back() == ' ') head.pop_back();
        out.push_back(head);
        size_t next = cut;
        while (next < rest.size() && rest[next] == ' ') ++next;
        rest = rest.substr(next);
    }
    out.push_back(rest);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: lthelpgen SOURCE LANG FUNCTIONS NAMES OUT\n";
        return 2;
    }
    const std::string lang = argv[2];
    const auto entries = read_rows(argv[3]);
    const auto names = read_rows(argv[4]);
    bool ok = true;
    for (const auto& [n, by_lang] : names)
        if (by_lang.count("en") && !entries.count(n)) {
            std::cerr << "function " << n << " (" << by_lang.at("en") << ") has no help entry\n";
            ok = false;
        }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::string> lines;  // UTF-8, before wrapping
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l != "@functions") {
            lines.push_back(l);
            continue;
        }
        for (const auto& [n, by_lang] : entries) {
            auto name = names.find(n);
            if (name == names.end() || !name->second.count("en")) {
                std::cerr << "help entry " << n << " names no function\n";
                ok = false;
                continue;
            }
            const auto& nm = name->second.count(lang) ? name->second.at(lang) : name->second.at("en");
            auto text = by_lang.count(lang) ? by_lang.at(lang) : by_lang.count("en") ? by_lang.at("en") : "";
            char marker[16];
            std::snprintf(marker, sizeof marker, "{T%03d}", n);
            lines.push_back(marker);
            // Names with glyph codes (the cursor keys) are shown by number alone.
            lines.push_back((nm.find('\\') != std::string::npos ? std::string() : nm + " ") + "(" + std::to_string(n) + ")");
            std::string::size_type p;
            while ((p = text.find("\\n")) != std::string::npos) text.replace(p, 2, "\n");
            std::istringstream t(text);
            for (std::string tl; std::getline(t, tl);) lines.push_back(tl);
            lines.push_back("");
        }
    }
    std::string out;
    for (const std::string& l : lines) {
        const std::string cp = lt::utf8_to_cp1252(l);
        const bool marker = l.find('{') != std::string::npos && l.find('}') != std::string::npos;
        for (const std::string& w : marker ? std::vector<std::string>{cp} : wrap(cp)) {
            if (w.size() > kLineMax) {
                std::cerr << "line too long: " << l << "\n";
                ok = false;
            }
            out += w + "\r\n";
        }
    }
    if (!ok) return 1;
    std::ofstream o(argv[5], std::ios::binary);
    o << out;
    return o ? 0 : 1;
}
