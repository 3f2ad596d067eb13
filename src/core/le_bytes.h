// Little-endian byte writers for the file headers the device and the PC side
// build (wave, bitmap and ZIP headers), into a byte vector or a string.
#pragma once

#include <cstdint>

namespace lt::le {

template <class Out>
void put16(Out& v, uint32_t x) {
    using B = typename Out::value_type;
    v.push_back(static_cast<B>(x & 0xFF));
    v.push_back(static_cast<B>((x >> 8) & 0xFF));
}
template <class Out>
void put32(Out& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
template <class Out>
void put_id(Out& v, const char* id) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<typename Out::value_type>(id[i]));
}

}  // namespace lt::le
