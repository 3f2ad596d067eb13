// A device on a fresh temporary program directory, with helpers to lay out
// files in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/device.h"
#include "support/test_host.h"

namespace lt::test {

// Each test gets its own program directory under the system temp directory, holding a Device built
// over it. TearDown resets the device before removing the directory, so the device is gone before
// its files are. The helpers take paths relative to that directory.
class ScreenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the fixture's address both go into the name, so two test processes,
        // or two fixtures alive in one process, never share a directory.
        home = std::filesystem::temp_directory_path() /
               ("lt-screen-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(home);
        dev = std::make_unique<Device>(host, home);
    }
    void TearDown() override {
        dev.reset();
        std::filesystem::remove_all(home);
    }
    // Parent directories are made first, so a path such as "VOC/X.1" can be written into an empty
    // home; the bytes are written in binary mode, unchanged.
    void put(const std::string& rel, const std::string& bytes) {
        auto p = home / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void mkdir(const std::string& rel) { std::filesystem::create_directories(home / rel); }
    bool exists(const std::string& rel) const { return std::filesystem::exists(home / rel); }
    // A file that does not exist gives an empty string rather than an error, because the failed
    // stream yields no characters.
    std::string slurp(const std::string& rel) const {
        std::ifstream in(home / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TestHost host;
    std::filesystem::path home;
    std::unique_ptr<Device> dev;
};

}  // namespace lt::test
