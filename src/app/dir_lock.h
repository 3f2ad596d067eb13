// One writer per program directory: an exclusive lock on the directory, held
// by the window and by headless runs for their whole life.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace lt {

class DirLock {
public:
    DirLock() = default;
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

    // Takes the lock on `dir`, waiting up to `wait` for another process to
    // release it. False when it stays taken (or the directory cannot be
    // opened); message() then says so, naming the directory.
    bool acquire(const std::filesystem::path& dir, std::chrono::milliseconds wait);
    const std::string& message() const { return message_; }

private:
    int fd_ = -1;
    std::string message_;
};

}  // namespace lt
