// The sound-file library's functions that the device calls, forwarded to the
// library opened at its first use (core/lazy_library.h). Without the library
// a file does not open, as for a file it cannot read.
#include <sndfile.h>

#include "core/lazy_library.h"

namespace {

template <typename F>
F sndfile_fn(const char* name) {
    return reinterpret_cast<F>(lt::lazy_symbol(LT_SNDFILE_LIBRARY, name));
}

}  // namespace

extern "C" {

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
    auto f = sndfile_fn<decltype(&sf_open)>("sf_open");
    return f ? f(path, mode, info) : nullptr;
}

SNDFILE* sf_open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user) {
    auto f = sndfile_fn<decltype(&sf_open_virtual)>("sf_open_virtual");
    return f ? f(io, mode, info, user) : nullptr;
}

sf_count_t sf_read_short(SNDFILE* file, short* ptr, sf_count_t items) {
    auto f = sndfile_fn<decltype(&sf_read_short)>("sf_read_short");
    return f ? f(file, ptr, items) : 0;
}

sf_count_t sf_readf_short(SNDFILE* file, short* ptr, sf_count_t frames) {
    auto f = sndfile_fn<decltype(&sf_readf_short)>("sf_readf_short");
    return f ? f(file, ptr, frames) : 0;
}

sf_count_t sf_write_short(SNDFILE* file, const short* ptr, sf_count_t items) {
    auto f = sndfile_fn<decltype(&sf_write_short)>("sf_write_short");
    return f ? f(file, ptr, items) : 0;
}

int sf_close(SNDFILE* file) {
    auto f = sndfile_fn<decltype(&sf_close)>("sf_close");
    return f ? f(file) : 0;
}

}  // extern "C"
