/*
 * Carries transfer characters to and from a file or a string, and gives the default answer for a
 * line that does not answer. A file written through MtiFileTransport goes into an empty temporary
 * made beside the target; write fills it, and commit flushes, syncs and renames it over the
 * target. close, which the destructor also calls, removes a temporary that was never committed, so
 * the target changes only through a successful commit. Reading opens the file itself and returns 0
 * at its end, which the reader takes as the end of the data.
 */
#include "mti/mti_transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "core/paths.h"
#include "mti/mti_format.h"

namespace fs = std::filesystem;

namespace lt {

// Returning MTI_ACK without waiting means every packet on a file or a string counts as accepted at
// once, whatever the time-out.
int MtiTransport::read_answer(int) { return MTI_ACK; }

MtiFileTransport::~MtiFileTransport() { close(); }

bool MtiFileTransport::open(const fs::path& path, Mode mode) {
    // Closing first means that reopening a writer drops its uncommitted temporary rather than
    // leaving it beside the target.
    close();
    mode_ = mode;
    path_ = path;
    error_ = 0;
    if (mode == Mode::Read) {
        f_ = std::fopen(path.c_str(), "rb");
        if (!f_) error_ = MTI_IO_ERROR;
        return f_ != nullptr;
    }
    // An empty temporary (unique, never through a symlink, the target's mode)
    // is made first and then filled; commit renames it over the target.
    fs::path target;
    const int err = write_temporary(path, "", 0, temp_, target);
    if (err) {
        error_ = err == ENOSPC ? MTI_DISK_FULL : MTI_IO_ERROR;
        return false;
    }
    // From here on path_ is the target that write_temporary reports, and commit renames the
    // temporary onto it.
    path_ = target;
    // O_NOFOLLOW makes the open fail if the temporary's name is a symbolic link; O_CLOEXEC keeps
    // the descriptor out of child processes.
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    f_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!f_) {
        // A failed fdopen leaves the descriptor open, so it is closed here, and the empty
        // temporary is removed so nothing is left beside the target.
        if (fd >= 0) ::close(fd);
        error_ = MTI_IO_ERROR;
        std::error_code ec;
        fs::remove(temp_, ec);
    }
    return f_ != nullptr;
}

bool MtiFileTransport::write(const char* data, size_t n) {
    if (!f_ || mode_ != Mode::Write) {
        error_ = MTI_IO_ERROR;
        return false;
    }
    if (std::fwrite(data, 1, n, f_) != n) {
        error_ = errno == ENOSPC ? MTI_DISK_FULL : MTI_IO_ERROR;
        return false;
    }
    return true;
}

int MtiFileTransport::read(char* buf, size_t max, int) {
    if (!f_ || mode_ != Mode::Read) return MTI_IO_ERROR;
    size_t n = std::fread(buf, 1, max, f_);
    // A short read with no stream error is the end of the file and returns 0.
    if (n == 0 && std::ferror(f_)) {
        error_ = MTI_IO_ERROR;
        return MTI_IO_ERROR;
    }
    return static_cast<int>(n);
}

bool MtiFileTransport::commit() {
    if (!f_ || mode_ != Mode::Write) return false;
    // A write that failed earlier keeps its own error code; commit then still closes the stream
    // and removes the temporary, but renames nothing.
    bool ok = error_ == 0;
    if (std::fflush(f_) != 0 || fsync(fileno(f_)) != 0) {
        if (ok) error_ = errno == ENOSPC ? MTI_DISK_FULL : MTI_IO_ERROR;
        ok = false;
    }
    if (std::fclose(f_) != 0) {
        if (ok) error_ = MTI_IO_ERROR;
        ok = false;
    }
    f_ = nullptr;
    std::error_code ec;
    if (ok) {
        fs::rename(temp_, path_, ec);
        // Syncing the directory after the rename makes the new entry itself durable, not just the
        // file's bytes.
        if (!ec) sync_directory(path_.parent_path());
        if (ec) {
            error_ = MTI_IO_ERROR;
            ok = false;
        }
    }
    // On any failure the temporary goes away and the old target is left untouched.
    if (!ok) fs::remove(temp_, ec);
    return ok;
}

void MtiFileTransport::close() {
    if (!f_) return;
    std::fclose(f_);
    f_ = nullptr;
    if (mode_ == Mode::Write) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

int MtiMemoryTransport::read(char* buf, size_t max, int) {
    // Once pos reaches the end of data, every later read returns 0, the end of the data.
    if (pos >= data.size()) return 0;
    size_t n = std::min(max, data.size() - pos);
    std::memcpy(buf, data.data() + pos, n);
    pos += n;
    return static_cast<int>(n);
}

}  // namespace lt
