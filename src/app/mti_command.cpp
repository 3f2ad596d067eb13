#include "app/mti_command.h"

#include "core/cp1252.h"
#include "core/device.h"
#include "core/main_loop.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "mti/transfer.h"
#include "vocab/pages.h"

namespace lt {

// The option errors stay English: no device, so no language, exists yet.
bool parse_mti_option(const std::string& arg, int argc, char** argv, int& i, MtiCommand& cmd, std::string& error) {
    std::string* target = arg == "--load-mti" ? &cmd.load : arg == "--save-mti" ? &cmd.save : nullptr;
    if (!target && arg != "--area") return false;
    if (i + 1 >= argc) {
        error = arg + " needs a value";
        return true;
    }
    const std::string value = argv[++i];
    if (target) {
        *target = value;
    } else {
        cmd.area = value.size() == 1 && value[0] >= '1' && value[0] <= '6' ? value[0] - '0' : -1;
        if (cmd.area < 0) error = "--area takes a user area from 1 to 6";
    }
    return true;
}

namespace {

void print(std::ostream& out, const MtiResult& r) {
    for (const std::string& n : r.notes) out << cp1252_to_utf8(n) << "\n";
    out << cp1252_to_utf8(r.text) << "\n";
}

}  // namespace

int run_mti_command(Device& dev, const MtiCommand& cmd, const std::function<void()>& script, std::ostream& out) {
    // The vocabulary as the device starts with it; the script's main loop
    // then goes on from this start instead of loading the files again.
    dev.loop->start();
    // Notices go nowhere: the command prints the results.
    dev.transfer->hooks.notice = [](const char*, bool) {};
    int rc = 0;
    if (!cmd.load.empty()) {
        const MtiResult r =
            dev.transfer->load_file(cmd.load, cmd.area ? MtiLoadMode::Area : MtiLoadMode::Full, cmd.area);
        print(out, r);
        // What the load changed is written now, so the files hold it whatever runs next.
        if (!dev.files->DbSaveAll(false, false) || !r.ok()) rc = 1;
    }
    if (rc == 0 && script) script();
    if (rc == 0 && !cmd.save.empty()) {
        MtiSaveRequest what;
        what.whole_device = cmd.area == 0;
        what.area = cmd.area;
        const MtiResult r = dev.transfer->save_file(cmd.save, what);
        print(out, r);
        if (!r.ok()) rc = 1;
    }
    return rc;
}

}  // namespace lt
