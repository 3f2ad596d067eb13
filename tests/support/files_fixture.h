// A fresh device over a temporary program directory, for tests of files.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/device.h"
#include "support/test_host.h"

namespace lt::test {

// Makes a fresh, empty directory named by process id and a counter, and removes it with everything
// inside at the end.
struct TempHome {
    std::filesystem::path path;
    TempHome() {
        // The static counter keeps two homes in one process apart; the process id keeps parallel
        // runs apart.
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("lt-files-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears whatever a killed earlier run with the same id left there.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempHome() {
        std::error_code ec;
        // Takes an error_code, so a failed removal does not throw from the destructor.
        std::filesystem::remove_all(path, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Members build in order: home exists before the device, and the device is destroyed before home
// removes its files.
struct DeviceOnDisk {
    TempHome home;
    TestHost host;
    std::unique_ptr<Device> dev = std::make_unique<Device>(host, home.path);
    std::filesystem::path at(const std::string& rel) const { return home.path / rel; }
};

}  // namespace lt::test
