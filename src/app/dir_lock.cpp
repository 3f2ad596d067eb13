#include "app/dir_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace lt {

DirLock::~DirLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// The messages stay English: the lock is taken before the device (and its
// language setting, which lives in the directory locked) exists.
bool DirLock::acquire(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
    if (fd_ >= 0) return true;
    // Not inherited by the programs started later (mail, viewers).
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        message_ = "The program directory " + dir.string() + " cannot be opened: " + std::strerror(errno) + ".";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    message_ = "The program directory " + dir.string() +
               " is in use by another copy of the program. Try again when it has finished.";
    return false;
}

}  // namespace lt
