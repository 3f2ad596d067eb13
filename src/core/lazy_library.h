// Libraries opened at their first use instead of linked into the program, so
// that a start does not map and relocate them (and their own dependencies)
// before it needs them. The calls go through forwarding functions of the same
// names (speech/sndfile_calls.cpp, mti/zip_calls.cpp).
#pragma once

#include <atomic>

namespace lt {

// The address of `symbol` in `library` (a file name the dynamic loader
// finds), opening the library if it is not open yet; nullptr when either is
// missing. The library stays loaded once opened.
void* lazy_symbol(const char* library, const char* symbol);

// A function of such a library, its address kept in `slot` once found (one
// slot per function, as the dynamic linker keeps a linked function's), so a
// call in a loop costs no look-up; nullptr while it cannot be found.
template <typename F>
F lazy_function(std::atomic<void*>& slot, const char* library, const char* symbol) {
    void* p = slot.load(std::memory_order_acquire);
    if (!p) {
        p = lazy_symbol(library, symbol);
        if (p) slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<F>(p);
}

}  // namespace lt
