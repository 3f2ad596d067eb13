// Builds a stock page set from its readable source (see page_set.h):
//   ltpagegen PAGES.txt ICONS.tsv FUNCTION_NAMES.txt SET WORKDIR SEEDDIR
// The pages are stored by a device running on WORKDIR through its own page
// module and saved as the files of the set VOC\<SET>\ (named as for user area
// 1); that folder is then copied into SEEDDIR\VOC\<SET>\.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "host/headless_host.h"
#include "menus/settings_files.h"
#include "page_set.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {
// Prints the prefixed reason and returns exit code 1, so main can write "return fail(...)".
int fail(const std::string& why) {
    std::cerr << "ltpagegen: " << why << "\n";
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: ltpagegen PAGES.txt ICONS.tsv FUNCTION_NAMES.txt SET WORKDIR SEEDDIR\n";
        return 2;
    }
    const fs::path source = argv[1];
    const std::string set_name = argv[4];
    const fs::path work = argv[5], seed = argv[6];

    // Read in binary and whole, so read_page_set gets the file's exact bytes.
    std::ifstream in(source, std::ios::binary);
    if (!in) return fail("cannot read " + source.string());
    std::stringstream text;
    text << in.rdbuf();
    const PageSetTables tables = read_page_set_tables(argv[2], argv[3]);
    if (tables.icons.empty()) return fail(std::string("no icons in ") + argv[2]);
    if (tables.functions.empty()) return fail(std::string("no function names in ") + argv[3]);
    PageSet set;
    // An empty string means the set was read without error; otherwise the string is the message.
    if (std::string e = read_page_set(text.str(), source.filename().string(), tables, set); !e.empty())
        return fail(e);

    std::error_code ec;
    // The work directory is wiped so no files from an earlier run end up in the copied set.
    fs::remove_all(work, ec);
    fs::create_directories(work / "VOC" / set_name, ec);
    size_t keys = 0;
    {
        std::istringstream script;
        std::ostringstream out;
        // The host gets an empty script and its output is collected but never printed.
        HeadlessHost host(script, out);
        Device dev(host, work);
        host.attach(&dev);
        dev.globals.Area.Set(1);
        // Pages are stored under user area 1 with an emptied key table.
        dev.files->keys.reset();
        if (std::string e = store_page_set(dev, set); !e.empty()) return fail(source.filename().string() + ": " + e);
        for (const PageSetPage& p : set.pages) keys += p.keys.size();
        // The area name is copied into a fixed buffer and truncated to fit.
        std::snprintf(dev.files->area_name, sizeof dev.files->area_name, "%s", set.area_name.c_str());
        if (!dev.files->DbSelectSet(set_name)) return fail("cannot select the set " + set_name);
        // The && chain stops at the first failed save. The set is still deselected below before
        // failing.
        const bool ok = dev.files->DbSaveArea(DB_AREA_PAGE) && dev.files->DbSaveArea(DB_AREA_SPELL) &&
                        dev.files->DbSaveKeys() && dev.files->DbSaveAreaName(1, dev.files->area_name) &&
                        dev.settings->save_user_file(dev.settings->user_file(1));
        dev.files->DbSelectSet("");
        dev.db->dirty = {};
        if (!ok) return fail("could not write the files of " + set_name);
    }
    const fs::path to = seed / "VOC" / set_name;
    // The target is cleared first so files absent from the new set do not remain. Only the copy's
    // error code is checked.
    fs::remove_all(to, ec);
    fs::create_directories(to, ec);
    fs::copy(work / "VOC" / set_name, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy into " + to.string() + ": " + ec.message());
    std::cout << "ltpagegen: " << set_name << ": " << set.pages.size() << " pages, " << keys << " keys\n";
    return 0;
}
