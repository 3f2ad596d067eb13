// Builds the default icon-sequence vocabulary from its readable source:
//   ltvocabgen VOCAB.txt ICONS.tsv WORKDIR SEEDDIR
// The files are written through the device's own modules (a device runs on
// WORKDIR), so they are exactly what the device writes; then the VOC tree is
// copied into SEEDDIR: once as the stock set VOC\DEFAULT\ and once as the
// files of user area 1, so that the first start opens on it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/cp1252.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "host/headless_host.h"
#include "menus/settings_files.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

struct Key {
    int row, col;
    std::string icon, label;
    bool terminator = false;
};
constexpr int kTerminatorCode = 185;  // the icon code that ends a sequence
struct Sequence {
    std::vector<std::string> icons;
    std::string message;
    int line;
};

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool fail(const std::string& why) {
    std::cerr << "ltvocabgen: " << why << "\n";
    return false;
}

bool read_source(const fs::path& file, std::vector<Key>& keys, std::vector<Sequence>& seqs) {
    std::ifstream in(file);
    if (!in) return fail("cannot read " + file.string());
    std::string section, line;
    for (int n = 1; std::getline(in, line); ++n) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const std::string where = file.filename().string() + ":" + std::to_string(n) + ": ";
        if (section == "[keys]") {
            std::istringstream ls(line);
            Key k;
            if (line.rfind("end ", 0) == 0) {
                k.terminator = true;
                std::string word;
                ls >> word;
            }
            if (!(ls >> k.row >> k.col >> k.icon)) return fail(where + "expected: row col ICON label");
            std::getline(ls, k.label);
            k.label = trim(k.label);
            if (k.row < 0 || k.row >= KeyLayout::kMaxRows || k.col < 0 || k.col >= KeyLayout::kMaxCols)
                return fail(where + "key position outside 5 x 8");
            keys.push_back(k);
        } else if (section == "[sequences]") {
            size_t eq = line.find(" = ");
            if (eq == std::string::npos) return fail(where + "expected: ICON [ICON [ICON]] = message");
            Sequence s;
            s.line = n;
            std::istringstream ls(line.substr(0, eq));
            for (std::string w; ls >> w;) s.icons.push_back(w);
            s.message = trim(line.substr(eq + 3));
            if (s.icons.empty() || s.icons.size() > 3 || s.message.empty())
                return fail(where + "one to three icons and a message");
            seqs.push_back(s);
        } else {
            return fail(where + "line outside a section");
        }
    }
    return true;
}

std::set<std::string> library_names(const fs::path& tsv) {
    std::set<std::string> names;
    std::ifstream in(tsv);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        names.insert(line.substr(0, line.find('\t')));
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: ltvocabgen VOCAB.txt ICONS.tsv WORKDIR SEEDDIR\n";
        return 2;
    }
    std::vector<Key> keys;
    std::vector<Sequence> seqs;
    if (!read_source(argv[1], keys, seqs)) return 1;
    const std::set<std::string> library = library_names(argv[2]);
    if (library.empty()) return fail(std::string("no icons in ") + argv[2]), 1;

    // Key codes 1..40 in keyboard order; a sequence is the codes of its icons.
    std::map<std::string, int> code_of;
    std::set<int> taken;
    for (const Key& k : keys) {
        if (!library.count(k.icon)) return fail("key icon " + k.icon + " is not in the symbol library"), 1;
        if (code_of.count(k.icon)) return fail("icon " + k.icon + " is on two keys"), 1;
        if (!taken.insert(k.row * 16 + k.col).second) return fail("two keys at one position"), 1;
        code_of[k.icon] = k.terminator ? kTerminatorCode : k.row * KeyLayout::kMaxCols + k.col + 1;
    }

    const fs::path work = argv[3], seed = argv[4];
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work / "VOC" / "DEFAULT", ec);
    int status = 0;
    {
        std::istringstream script;
        std::ostringstream out;
        HeadlessHost host(script, out);
        Device dev(host, work);
        host.attach(&dev);
        dev.globals.Area.Set(1);
        dev.status.SpCom.Set(COMM_MODE);

        KeyLayout& layout = dev.files->keys;
        layout.reset();
        layout.set_size(KeyLayout::kMaxRows, KeyLayout::kMaxCols);
        for (const Key& k : keys) {
            CKey& ck = layout.key(k.row, k.col);
            ck.Icon.Set(code_of[k.icon]);
            ck.IconName.Set(k.icon.c_str());
            ck.Label.Set(utf8_to_cp1252(k.label).c_str());
        }

        Database& db = *dev.db;
        for (const Sequence& s : seqs) {
            uint8_t code[3];
            for (size_t i = 0; i < s.icons.size(); ++i) {
                auto it = code_of.find(s.icons[i]);
                if (it == code_of.end() || it->second == kTerminatorCode) {
                    fail("line " + std::to_string(s.line) + ": " + s.icons[i] + " is not a key of the keyboard");
                    return 1;
                }
                code[i] = static_cast<uint8_t>(it->second);
            }
            // Words are spoken and written with a following space, so that
            // messages run on into sentences.
            const std::string msg = utf8_to_cp1252(s.message) + " ";
            const std::string& last = s.icons.back();
            int r = db.DbAdd(DB_AREA_SEMACODE, code, int(s.icons.size()),
                             reinterpret_cast<const uint8_t*>(msg.data()), int(msg.size()), last.c_str(), "", 0, 0);
            if (r != DB_OK) {
                fail("line " + std::to_string(s.line) + ": sequence refused (" + std::to_string(r) +
                     (r == DB_EXISTS ? ", stored twice)" : ")"));
                return 1;
            }
        }

        std::snprintf(dev.files->area_name, sizeof dev.files->area_name, "%s", "Default");
        // Once as the stock set, once as user area 1.
        for (const char* set : {"DEFAULT", ""}) {
            if (!dev.files->DbSelectSet(set)) return fail("cannot select the set"), 1;
            bool ok = dev.files->DbSaveArea(DB_AREA_SEMACODE) && dev.files->DbSaveKeys() &&
                      dev.files->DbSaveAreaName(1, dev.files->area_name) &&
                      dev.settings->save_user_file(dev.settings->user_file(1));
            if (!ok) return fail(std::string("could not write the files of ") + (*set ? set : "area 1")), 1;
        }
        dev.files->DbSelectSet("");
        std::cout << "ltvocabgen: " << keys.size() << " keys, " << seqs.size() << " sequences\n";
        dev.db->dirty = {};
    }
    fs::create_directories(seed / "VOC", ec);
    fs::copy(work / "VOC", seed / "VOC", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy into " + seed.string() + ": " + ec.message()), 1;
    return status;
}
