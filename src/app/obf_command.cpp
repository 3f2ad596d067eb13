/*
 * Turns the open-board command-line options into an ObfCommand and runs it against a device.
 * parse_obf_option consumes one option and its value from argv by advancing the caller's index.
 * run_obf_command loads the vocabulary, or calls the start_device seam when one is set. It then
 * switches user area if asked, imports, saves, exports and switches back. An export runs only when
 * any import before it succeeded and was saved, and the exit code is 0 only when every step
 * succeeded.
 */
#include "app/obf_command.h"

#include <sstream>

#include "core/cp1252.h"
#include "core/device.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "mti/obf_exchange.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace lt {

// The option errors stay English: no device, so no language, exists yet.
bool parse_obf_option(const std::string& arg, int argc, char** argv, int& i, ObfCommand& cmd, std::string& error) {
    // Returning false leaves i untouched, so the caller can offer the same argument to other
    // option parsers.
    if (arg != "--import-obf" && arg != "--export-obf" && arg != "--pages") return false;
    if (i + 1 >= argc) {
        error = arg + " needs a value";
        return true;
    }
    const std::string value = argv[++i];
    if (arg == "--import-obf") cmd.import_file = value;
    else if (arg == "--export-obf") cmd.export_file = value;
    else {
        std::istringstream in(value);
        // Empty pieces are dropped: "A,,B," gives pages A and B, while "," alone gives no page and
        // sets the error.
        for (std::string name; std::getline(in, name, ',');)
            if (!name.empty()) cmd.pages.push_back(name);
        if (cmd.pages.empty()) error = "--pages takes page names separated by commas";
    }
    return true;
}

int run_obf_command(Device& dev, const ObfCommand& cmd, int area, std::ostream& out) {
    if (dev.seams.start_device) {
        dev.seams.start_device();
    } else {
        dev.settings->load_globals();
        dev.files->DbLoadUserArea("", true);
        dev.pages->PageLoadNames();
    }
    const int start_area = dev.globals.Area;
    // Area 0, or the area already open, means no switch here and no switch back at the end.
    const bool switched = area && area != start_area;
    if (switched && !dev.areas->AreaSwitch(area, false)) {
        out << "error: user area " << area << " cannot be opened\n";
        return 1;
    }
    int rc = 0;
    if (!cmd.import_file.empty()) {
        const BoardResult r = dev.boards->import_file(cmd.import_file);
        for (const std::string& l : r.summary(dev, true)) out << l << "\n";
        // A failed import skips the save, and rc 1 then also skips the export below.
        if (!r.ok) rc = 1;
        else if (!dev.files->DbSaveAll(false, false)) {
            out << "error: the vocabulary files cannot be written\n";
            rc = 1;
        }
    }
    if (rc == 0 && !cmd.export_file.empty()) {
        std::vector<std::string> names;
        // Page names arrive as UTF-8 but device text is Windows-1252; characters with no
        // Windows-1252 form become '?'.
        for (const std::string& n : cmd.pages) names.push_back(utf8_to_cp1252(n));
        const BoardResult r = dev.boards->export_file(cmd.export_file, names);
        for (const std::string& l : r.summary(dev, false)) out << l << "\n";
        if (!r.ok) rc = 1;
    }
    // Back to the area the device was in; the switch saves what changed.
    if (switched && !dev.areas->AreaSwitch(start_area, false)) rc = 1;
    // This save runs in every case, even after an error, and a failed save turns success into exit
    // code 1.
    if (!dev.files->DbSaveAll(false, false)) rc = 1;
    return rc;
}

}  // namespace lt
