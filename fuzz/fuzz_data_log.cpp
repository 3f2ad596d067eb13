// A usage log file of any shape: reading it never fails, the buffer stays
// within its size and holds whole lines, entries can be added after it, and
// the summary and open-board log of what was read are built without harm.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/device.h"
#include "core/texts.h"
#include "datalog/datalog.h"
#include "support/fuzz_assert.h"
#include "support/scratch_device.h"

using namespace lt;

namespace {

struct World : test::ScratchDevice {
    World() : ScratchDevice("lt-fuzz-datalog") {
        dev->texts->set_language(LANG_ENGLISH);
        dev->globals.DataLogging.Set(1);
        std::filesystem::create_directories(home / "VOC");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    DataLog& log = *w.dev->log;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(w.home / "VOC" / "DATA.LOG", std::ios::binary | std::ios::trunc) << bytes;
    log.log_open();
    FUZZ_ASSERT(log.body().size() <= LOG_SIZE);
    FUZZ_ASSERT(log.body().empty() || log.body().substr(log.body().size() - 2) == "\r\n");
    FUZZ_ASSERT(log.body().find('\0') == std::string::npos);
    log.log_entry(bytes.substr(0, 300), "SEM");
    FUZZ_ASSERT(log.body().size() < LOG_SIZE);
    const auto lines = DataLog::parse(log.body());
    DataLog::summarize(lines);
    const std::string obl = DataLog::to_obl(lines, bytes.substr(0, 20));
    FUZZ_ASSERT(obl.find("\"format\": \"open-board-log-0.1\"") != std::string::npos);
    return 0;
}
