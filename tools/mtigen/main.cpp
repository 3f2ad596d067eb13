// Builds a toolbox transfer file from its readable source (data/toolbox/*.txt)
// with the device's own transfer writer:
//
//   ltmtigen SOURCE FUNCTION_NAMES ICONS_TSV OUT.mti
//
// The page's records are written as page 3 under the header of a one-page
// transfer; every function name and icon name is checked against its table.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mti/mti_format.h"
#include "mti/mti_transport.h"

namespace fs = std::filesystem;

namespace {

// One parsed key line. Row and col are range-checked later (0..4, 0..7). Function holds the number
// found for the function word. Colour stays 0 unless a "colour N" option with N in 0..30 is given.
struct Key {
    int row = 0, col = 0, function = 0, colour = 0;
    std::string icon, label;
};

// English function names by number: "N" rows followed by "  en: NAME" lines.
std::map<std::string, int> read_function_names(const fs::path& p) {
    std::map<std::string, int> names;
    std::ifstream in(p);
    int number = -1;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and lines starting with '#' or '%' are skipped. They neither change nor
        // reset the current number.
        if (line.empty() || line[0] == '#' || line[0] == '%') continue;
        // A line starting with a digit sets the number for the "  en: " lines that follow.
        // std::stoi reads only its leading digits.
        if (std::isdigit(static_cast<unsigned char>(line[0]))) {
            number = std::stoi(line);
        } else if (line.rfind("  en: ", 0) == 0 && number >= 0) {
            names.emplace(line.substr(6), number);  // the first number of a name wins
        }
    }
    return names;
}

// Collects icon names as the text before the first tab of each non-comment line. A line without a
// tab is taken whole.
std::set<std::string> read_icons(const fs::path& p) {
    std::set<std::string> icons;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        icons.insert(line.substr(0, line.find('\t')));
    }
    return icons;
}

// Skips leading whitespace and fails unless the next character is a double quote. The text then
// runs up to the following quote, so a label cannot contain one.
bool quoted(std::istringstream& in, std::string& out) {
    in >> std::ws;
    if (in.get() != '"') return false;
    return static_cast<bool>(std::getline(in, out, '"'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: ltmtigen SOURCE FUNCTION_NAMES ICONS_TSV OUT.mti\n";
        return 2;
    }
    const auto functions = read_function_names(argv[2]);
    const auto icons = read_icons(argv[3]);
    // Empty tables are treated as unreadable. This also stops a run whose function file has no "
    // en: " lines.
    if (functions.empty() || icons.empty()) {
        std::cerr << "ltmtigen: cannot read the function names or the icon table\n";
        return 1;
    }
    std::ifstream src(argv[1]);
    if (!src) {
        std::cerr << "ltmtigen: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string name = "Toolbox";
    std::vector<Key> keys;
    std::set<int> used;
    int line_no = 0, errors = 0;
    // Reports file:line and counts the error but lets parsing go on, so one run lists every bad
    // line. Nothing is written if any error was counted.
    auto fail = [&](const std::string& why) {
        std::cerr << argv[1] << ":" << line_no << ": " << why << "\n";
        ++errors;
    };
    for (std::string line; std::getline(src, line);) {
        ++line_no;
        std::istringstream in(line);
        std::string first;
        // Skips blank lines and lines whose first word starts with '#'.
        if (!(in >> first) || first[0] == '#') continue;
        // A "name" line replaces the default page label "Toolbox". A later "name" line overrides
        // an earlier one.
        if (first == "name") {
            if (!quoted(in, name) || name.size() > lt::LABELLEN) fail("name \"TEXT\" of at most 32 characters");
            continue;
        }
        Key k;
        std::string fn;
        try {
            // std::stoi throws on a non-numeric first word. It also accepts a word like "3x" as
            // row 3.
            k.row = std::stoi(first);
        } catch (...) {
            fail("a key line starts with its row");
            continue;
        }
        if (!(in >> k.col >> fn >> k.icon) || !quoted(in, k.label)) {
            fail("ROW COL FUNCTION ICON \"Label\" [colour N] expected");
            continue;
        }
        std::string word;
        // After the label, only "colour N" options are accepted. An unknown word or an
        // out-of-range N fails, and a non-numeric N ends the loop.
        while (in >> word) {
            if (word == "colour" && (in >> k.colour) && k.colour >= 0 && k.colour <= 30) continue;
            fail("unknown or bad option " + word);
        }
        if (k.row < 0 || k.row > 4 || k.col < 0 || k.col > 7) fail("no such key position");
        // Packs the position as row*16+col (row 2, col 5 gives 37). Because col is at most 7 the
        // value is unique, and it is the same byte used in the record key below.
        if (!used.insert(k.row * 16 + k.col).second) fail("two keys at one position");
        auto f = functions.find(fn);
        if (f == functions.end()) fail("unknown function " + fn);
        else k.function = f->second;
        if (!icons.count(k.icon)) fail("unknown icon " + k.icon);
        if (k.icon.size() > lt::ICONNAMELEN) fail("icon name longer than 8");
        if (k.label.size() > lt::LABELLEN) fail("label longer than 32");
        keys.push_back(k);
    }
    if (errors) return 1;

    const fs::path out = argv[4];
    std::error_code ec;
    // Errors here are ignored; a missing directory shows up when the transport fails to open.
    fs::create_directories(out.parent_path(), ec);
    lt::MtiFileTransport t;
    if (!t.open(out, lt::MtiFileTransport::Mode::Write)) {
        std::cerr << "ltmtigen: cannot write " << out << "\n";
        return 1;
    }
    lt::MtiWriter w(t);
    w.MtiSendHeader(true, lt::MtiKind::Page);
    uint8_t body[lt::MTI_MAX_BODY];
    // Packet payload: a 0 byte, the key length, the key bytes, the body length and the body, sent
    // as packet 'm'.
    auto record = [&](std::vector<uint8_t> key, const lt::MtiRecordFields& f) {
        const int n = lt::mti_encode_body(f, true, false, body);
        std::vector<uint8_t> p{0, static_cast<uint8_t>(key.size())};
        p.insert(p.end(), key.begin(), key.end());
        p.push_back(static_cast<uint8_t>(n));
        p.insert(p.end(), body, body + n);
        w.MtiSendPacket('m', p);
    };
    // The page header: layout type 1 (5 x 8), the name as its label.
    lt::MtiRecordFields header;
    header.message = {1};
    std::snprintf(header.label, sizeof header.label, "%s", name.c_str());
    // This record heads page 3; the key records below also name page 3. snprintf truncates the
    // name to the label field.
    record({lt::MTI_KEY_PAGE, 0x40, 3, 0}, header);
    for (const Key& k : keys) {
        lt::MtiRecordFields f;
        f.message = {0xA4, static_cast<uint8_t>(k.function)};
        std::snprintf(f.icon, sizeof f.icon, "%s", k.icon.c_str());
        std::snprintf(f.label, sizeof f.label, "%s", k.label.c_str());
        f.colour = k.colour;
        // Each key record is addressed by page 3 and the packed position, e.g. row 1, col 2 gives
        // 18.
        record({lt::MTI_KEY_PAGE, 3, 0, static_cast<uint8_t>(k.row * 16 + k.col)}, f);
    }
    // The file counts as written only if the writer finishes and the transport commits.
    if (w.MtiFinish() != lt::MTI_OK || !t.commit()) {
        std::cerr << "ltmtigen: writing " << out << " failed\n";
        return 1;
    }
    return 0;
}
