/*
 * Walks an area's chains and the records inside each one. Each record's full key is rebuilt from
 * the chain's first code plus the codes stored in the record, and the callback gets pointers into
 * the bytes. Every length is checked against both its chain's end and the span's end before use.
 */
#include "reports/area_records.h"

#include "dbase/chain_image.h"

namespace lt {

bool for_each_area_record(std::span<const uint8_t> area, const std::function<bool(const AreaRecord&)>& f) {
    const uint8_t* b = area.data();
    const size_t n = area.size();
    size_t at = 0;
    uint8_t key[DB_MAX_KEY];
    // A chain is a marker, the first key code, and a 4-byte little-endian total length, with
    // records starting at MAIN_LINK_SIZE.
    while (at + MAIN_LINK_SIZE <= n) {
        if (b[at] != CHAIN_MARKER) return true;  // a terminator inside the span
        const uint32_t clen = uint32_t(b[at + 2]) | uint32_t(b[at + 3]) << 8 | uint32_t(b[at + 4]) << 16 |
                              uint32_t(b[at + 5]) << 24;
        if (clen < MAIN_LINK_SIZE || clen > n - at) return false;
        key[0] = b[at + 1];
        const size_t chain_end = at + clen;
        size_t r = at + MAIN_LINK_SIZE;
        while (r < chain_end) {
            if (r + 4 > chain_end) return false;
            const int size = (b[r] | b[r + 1] << 8) & 0x7FFF;
            const uint8_t attr = b[r + 2], layout = b[r + 3];
            // In the layout byte, the low 5 bits count the extra codes, bit 5 marks a trailing
            // space, bit 6 an icon and bit 7 a label. Example: 0xC2 with length byte 0x1A gives 2
            // codes, head 7, icon 3 and label 4.
            const int codes = layout & 0x1F;
            const bool lengths = (layout & 0xC0) != 0;
            const int head = 4 + codes + (lengths ? 1 : 0);
            if (size < head || r + size_t(size) > chain_end) return false;
            const int icon_len = (layout & 0x40) ? (b[r + 4 + codes] & 0x07) + 1 : 0;
            const int label_len = (layout & 0x80) ? (b[r + 4 + codes] >> 3) + 1 : 0;
            const int mlen = size - head - icon_len - label_len;
            if (mlen < 0) return false;
            for (int i = 0; i < codes; ++i) key[1 + i] = b[r + 4 + size_t(i)];
            AreaRecord rec;
            // key is one local buffer reused for every record, so rec.key is valid only during the
            // callback.
            rec.key = key;
            rec.klen = codes + 1;
            rec.message = b + r + head;
            rec.mlen = mlen;
            rec.trailing_space = (layout & 0x20) != 0;
            rec.icon = rec.message + mlen;
            rec.icon_len = icon_len;
            rec.label = rec.icon + icon_len;
            rec.label_len = label_len;
            rec.flag = attr & 1;
            rec.colour = attr >> 1;
            if (!f(rec)) return true;
            r += size_t(size);
        }
        at = chain_end;
    }
    // True only when the chains end exactly at the span's end.
    return at == n;
}

}  // namespace lt
