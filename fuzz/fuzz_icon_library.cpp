// Symbol library files of any content: the input is an index (".tbl") and an
// image file (".twk"), split at the position the first two bytes give. Every
// record's name is searched for, and its picture, when it lies inside the
// image file, decoded as the library does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "screen/icon_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t split = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    if (split > size) split = size;
    const uint8_t* tbl = data;
    const uint8_t* twk = data + split;
    const size_t twk_size = size - split;
    for (size_t i = 0; i + lt::ICON_TBL_RECORD <= split && i < 64 * lt::ICON_TBL_RECORD; i += lt::ICON_TBL_RECORD) {
        char name[lt::ICON_NAME_FIELD + 1] = {};
        std::memcpy(name, tbl + i, lt::ICON_NAME_FIELD);
        auto rec = lt::tbl_find(tbl, split, name);
        if (!rec) continue;
        if (uint64_t(rec->offset) + rec->length > twk_size || rec->length < 2) continue;
        std::string bytes(reinterpret_cast<const char*>(twk) + rec->offset, rec->length);
        QImage img;
        lt::decode_icon_picture(bytes, img);
    }
    lt::tbl_find(tbl, split, "");
    lt::tbl_find(tbl, split, "ZZZZZZZZZZZZ");
    return 0;
}
