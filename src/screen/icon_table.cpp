/*
 * Finds icon records in a whole ".tbl" index image by binary search over 18-byte records and
 * decodes picture bytes, either as a TW record or as a common image format. The search works only
 * if the records are sorted in the same unsigned byte order that compare_name uses.
 */
#include "screen/icon_library.h"

#include <algorithm>
#include <cstring>

#include "screen/image_file.h"
#include "screen/tw_picture.h"

namespace lt {

namespace {

// Builds the value byte by byte as little-endian, so neither alignment nor host byte order
// matters.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Compares a name with a record's zero-padded 10-byte field, byte by byte
// (unsigned), as strncmp would.
int compare_name(std::string_view name, const uint8_t* field) {
    size_t flen = 0;
    while (flen < ICON_NAME_FIELD && field[flen] != 0) ++flen;
    size_t nlen = std::min(name.size(), static_cast<size_t>(ICON_NAME_FIELD));
    size_t zero = name.find('\0');
    // The name counts only up to 10 bytes or an embedded zero, so "ABCDEFGHIJK" matches the field
    // "ABCDEFGHIJ".
    if (zero != std::string_view::npos) nlen = std::min(nlen, zero);
    size_t n = std::min(nlen, flen);
    for (size_t i = 0; i < n; ++i) {
        uint8_t a = static_cast<uint8_t>(name[i]), b = field[i];
        if (a != b) return a < b ? -1 : 1;
    }
    // When the shared bytes are equal, the shorter name sorts first, e.g. "CAT" before "CATS".
    if (nlen == flen) return 0;
    return nlen < flen ? -1 : 1;
}

}  // namespace

std::optional<IconRecord> tbl_find(const uint8_t* data, size_t size, std::string_view name) {
    // A trailing partial record is ignored; a size of 40 gives 2 records.
    const size_t count = size / ICON_TBL_RECORD;
    if (count == 0 || data == nullptr) return std::nullopt;
    size_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const uint8_t* rec = data + mid * ICON_TBL_RECORD;
        const int c = compare_name(name, rec);
        if (c == 0) {
            IconRecord r;
            size_t n = 0;
            while (n < ICON_NAME_FIELD && rec[n] != 0) ++n;
            // r.name starts zeroed and at most 10 bytes are copied, so it stays terminated.
            std::memcpy(r.name, rec, n);
            r.offset = le32(rec + 10);
            r.length = le32(rec + 14);
            return r;
        }
        if (c < 0) {
            // At mid 0, hi = mid - 1 would wrap the unsigned index and keep the loop running.
            if (mid == 0) break;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return std::nullopt;
}

bool decode_icon_picture(const std::string& bytes, QImage& out) {
    out = QImage();
    if (is_tw_picture(bytes.data(), bytes.size())) return tw_decode(bytes.data(), bytes.size(), out);
    QImage img;
    if (!load_image_data(img, bytes.data(), bytes.size())) return false;
    // A readable picture is still refused when either side exceeds TW_MAX_SIDE.
    if (img.width() > TW_MAX_SIDE || img.height() > TW_MAX_SIDE) return false;
    out = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return !out.isNull();
}

}  // namespace lt
