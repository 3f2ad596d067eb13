// A device on a program directory of its own for fuzzers and benchmarks,
// removed again at the end. It lies in memory (/dev/shm) where there is one:
// their runs write many small files. `inside` puts the program directory that
// deep inside the root, so a file that escapes it can be found under root.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/device.h"
#include "support/test_host.h"

namespace lt::test {

inline std::filesystem::path scratch_root() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
}

struct ScratchDevice {
    std::filesystem::path root, home;
    TestHost host;
    std::unique_ptr<Device> dev;

    explicit ScratchDevice(const std::string& name, const std::filesystem::path& inside = {}) {
        root = scratch_root() / (name + "-" + std::to_string(::getpid()));
        home = inside.empty() ? root : root / inside;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(home);
        dev = std::make_unique<Device>(host, home);
    }
    ~ScratchDevice() {
        dev.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    ScratchDevice(const ScratchDevice&) = delete;
    ScratchDevice& operator=(const ScratchDevice&) = delete;
};

}  // namespace lt::test
