// A device driven by the headless host from a script held in memory; what the
// device prints (output, speak, beep, check lines) is collected in `out`.
#pragma once

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/main_loop.h"
#include "host/headless_host.h"

namespace lt::test {

struct HeadlessDevice {
    std::istringstream script;
    std::ostringstream out;
    HeadlessHost host{script, out};
    std::filesystem::path home;
    std::unique_ptr<Device> dev;

    explicit HeadlessDevice(std::filesystem::path home_dir = {}) {
        if (home_dir.empty()) {
            static int n = 0;
            home_dir = std::filesystem::temp_directory_path() /
                       ("lt-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
            // A process killed earlier with the same id may have left its home.
            std::error_code ec;
            std::filesystem::remove_all(home_dir, ec);
        }
        home = home_dir;
        std::filesystem::create_directories(home);
        dev = std::make_unique<Device>(host, home);
        host.attach(dev.get());
    }
    ~HeadlessDevice() {
        dev.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    // Runs the main loop over the script until it ends; returns the lines it
    // printed. A device can run several scripts one after another: the end of a
    // script shuts it down, and the next run takes it up again.
    std::vector<std::string> run(const std::string& lines) {
        if (dev->quit) {
            dev->quit = 0;
            host.restart();
        }
        const size_t from = out.str().size();
        script.str(lines);
        script.clear();
        dev->loop->device_main_loop();
        std::vector<std::string> result;
        std::istringstream in(out.str().substr(from));
        for (std::string l; std::getline(in, l);) result.push_back(l);
        return result;
    }
};

}  // namespace lt::test
