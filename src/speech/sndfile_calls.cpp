// The sound-file library's functions that the device calls, forwarded to the
// library opened at its first use (core/lazy_library.h). Without the library
// a file does not open, as for a file it cannot read.
#include <sndfile.h>

#include <atomic>

#include "core/lazy_library.h"

namespace {

template <typename F>
F sndfile_fn(std::atomic<void*>& slot, const char* name) {
    return lt::lazy_function<F>(slot, LT_SNDFILE_LIBRARY, name);
}

}  // namespace

extern "C" {

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
    static std::atomic<void*> slot;
    auto f = sndfile_fn<decltype(&sf_open)>(slot, "sf_open");
    return f ? f(path, mode, info) : nullptr;
}

SNDFILE* sf_open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user) {
    static std::atomic<void*> slot;
    auto f = sndfile_fn<decltype(&sf_open_virtual)>(slot, "sf_open_virtual");
    return f ? f(io, mode, info, user) : nullptr;
}

sf_count_t sf_read_short(SNDFILE* file, short* ptr, sf_count_t items) {
    static std::atomic<void*> slot;
    auto f = sndfile_fn<decltype(&sf_read_short)>(slot, "sf_read_short");
    return f ? f(file, ptr, items) : 0;
}

sf_count_t sf_readf_short(SNDFILE* file, short* ptr, sf_count_t frames) {
    static std::atomic<void*> slot;
    auto f = sndfile_fn<decltype(&sf_readf_short)>(slot, "sf_readf_short");
    return f ? f(file, ptr, frames) : 0;
}

sf_count_t sf_write_short(SNDFILE* file, const short* ptr, sf_count_t items) {
    static std::atomic<void*> slot;
    auto f = sndfile_fn<decltype(&sf_write_short)>(slot, "sf_write_short");
    return f ? f(file, ptr, items) : 0;
}

int sf_close(SNDFILE* file) {
    static std::atomic<void*> slot;
    auto f = sndfile_fn<decltype(&sf_close)>(slot, "sf_close");
    return f ? f(file) : 0;
}

}  // extern "C"
