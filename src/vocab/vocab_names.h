// Names of pages and activities: compared and sorted without regard to case,
// folding a to z and the accented small letters 224 to 252 onto their
// capitals (the device's single-byte character set).
#pragma once

#include <cstddef>

namespace lt {

inline unsigned char fold_name_char(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 224 && c <= 252) return static_cast<unsigned char>(c - 32);
    return c;
}

// True when the two zero-terminated names are equal without regard to case.
inline bool names_equal(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        const unsigned char x = fold_name_char(static_cast<unsigned char>(*a));
        const unsigned char y = fold_name_char(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (!x) return true;
    }
}

// <0, 0, >0 as strcmp, without regard to case.
inline int names_compare(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char x = fold_name_char(static_cast<unsigned char>(*a));
        const unsigned char y = fold_name_char(static_cast<unsigned char>(*b));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

}  // namespace lt
