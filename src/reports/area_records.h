// A read-only walk over the records of one database area's bytes (the span
// Database::AreaBytes gives, which is also an area file's content): every
// record with its full key and fields, in stored order. The walk is bounded by
// the span and stops at the first damaged structure, so it is safe on any bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace lt {

struct AreaRecord {
    const uint8_t* key = nullptr;  // full key (first code included)
    int klen = 0;
    const uint8_t* message = nullptr;
    int mlen = 0;               // stored bytes
    bool trailing_space = false;  // a stripped trailing space belongs after them
    const uint8_t* icon = nullptr;
    int icon_len = 0;
    const uint8_t* label = nullptr;
    int label_len = 0;
    int flag = 0;
    int colour = 0;  // raw colour bits (0..127)
};

// Calls f for every record; f returns false to stop. Returns false when the
// bytes were damaged (the records before the damage were visited).
bool for_each_area_record(std::span<const uint8_t> area, const std::function<bool(const AreaRecord&)>& f);

}  // namespace lt
