// Libraries opened at their first use instead of linked into the program, so
// that a start does not map and relocate them (and their own dependencies)
// before it needs them. The calls go through forwarding functions of the same
// names (speech/sndfile_calls.cpp, mti/zip_calls.cpp).
#pragma once

namespace lt {

// The address of `symbol` in `library` (a file name the dynamic loader
// finds), opening the library if it is not open yet; nullptr when either is
// missing. The library stays loaded once opened.
void* lazy_symbol(const char* library, const char* symbol);

}  // namespace lt
