// The real device loop on a vocabulary of any content, driven by keys of any
// order: a fresh device starts on the fuzzed vocabulary file, takes the keys
// through the headless host as a user's presses, and shuts down. It never
// crashes and no internal check fails.
//
// Byte 0 chooses the vocabulary file (pages, activities or icon sequences) and
// the mode the device starts in; byte 1 is the number of keys K (at most 64);
// the next K bytes are the keys (below 128 a screen location, 253 Esc, 254
// Enter, 255 the Tools button); the rest is the file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/device.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "support/headless_device.h"
#include "support/scratch_device.h"

namespace fs = std::filesystem;
using namespace lt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* const kFiles[] = {"PAGE.X", "ACT.X", "SEMACODE.X"};
    const int which = data[0] % 3;
    const size_t keys = std::min<size_t>(data[1] % 65, size - 2);
    std::string script;
    for (size_t i = 0; i < keys; ++i) {
        const uint8_t k = data[2 + i];
        if (k == 253) script += "pc Esc\n";
        else if (k == 254) script += "pc Enter\n";
        else if (k == 255) script += "key 208\n";
        else script += "key " + std::to_string(k % 128) + "\n";
    }
    script += "quit\n";
    const std::string file(reinterpret_cast<const char*>(data + 2 + keys), size - 2 - keys);

    static int run = 0;
    const fs::path home = test::scratch_root() / ("lt-fuzz-loop-" + std::to_string(::getpid()) + "-" + std::to_string(run++));
    fs::create_directories(home / "VOC");
    std::ofstream(home / "VOC" / VocabFiles::with_digit(kFiles[which], 1), std::ios::binary) << file;
    {
        test::HeadlessDevice hd(home);
        // Icon sequences or pages, as the file's kind wants.
        hd.dev->status.SpCom.Set(which == 2 ? COMM_MODE : (data[0] >> 2) % 2);
        hd.run(script);
        if (hd.host.failed_checks() || hd.dev->failed_checks) {
            std::fputs(hd.out.str().c_str(), stderr);  // the device's lines, with the failed check
            std::abort();
        }
    }  // removes the program directory
    return 0;
}
