// Bytes read back as tutor data: an area image walked record by record, a
// word's path list decoded, and a message read for its word. Whatever the
// bytes, the walks stay inside them and what they give back keeps its limits.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "dbase/chain_image.h"
#include "reports/area_records.h"
#include "reports/tutor_build.h"
#include "support/fuzz_assert.h"

using namespace lt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    size_t records = 0;
    for_each_area_record(std::span<const uint8_t>(bytes.data(), bytes.size()), [&](const AreaRecord& r) {
        FUZZ_ASSERT(r.klen >= 1 && r.klen <= DB_MAX_KEY);
        FUZZ_ASSERT(r.mlen >= 0 && r.message >= bytes.data() && r.message + r.mlen <= bytes.data() + bytes.size());
        FUZZ_ASSERT(r.label + r.label_len <= bytes.data() + bytes.size());
        ++records;
        return true;
    });
    FUZZ_ASSERT(records <= size / 4);

    const std::vector<Path> paths = decode_path_list(bytes.data(), int(bytes.size()));
    size_t steps = 0;
    for (const Path& p : paths) {
        steps += p.size();
        for (const PathStep& s : p) {
            // Every decoded step that is in range encodes again to the same step.
            std::vector<uint8_t> again;
            if (encode_step(s, again)) FUZZ_ASSERT(decode_path(again.data(), int(again.size())).front() == s);
        }
    }
    FUZZ_ASSERT(steps <= size);

    const SpokenText t = spoken_text(bytes.data(), int(bytes.size()));
    FUZZ_ASSERT(t.word.size() <= 32);
    FUZZ_ASSERT(t.word.empty() || is_word_char(uint8_t(t.word.front())));
    return 0;
}
