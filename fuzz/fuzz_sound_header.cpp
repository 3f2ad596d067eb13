// The sound file header parser and the decoders behind it, on any bytes: the
// data found must lie inside the file, and decoding must never yield more
// samples than that data holds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "speech/sound_codec.h"
#include "speech/sound_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lt::MemorySource src(data, size);
    const lt::SoundFormat f = lt::parse_sound_header(src);
    if (f.kind == lt::SoundKind::None) return 0;
    if (f.data_offset > size || f.data_length > size - f.data_offset || f.data_length == 0) std::abort();

    lt::SoundReader reader;
    if (!reader.open(src, f)) return 0;
    if (reader.channels() < 1 || reader.channels() > 2 || reader.chunk_samples() == 0) std::abort();
    std::vector<int16_t> buf(reader.chunk_samples());
    const uint64_t limit = lt::max_samples(f);
    uint64_t total = 0;
    for (int steps = 0; steps < 64; ++steps) {
        size_t n = reader.read(buf.data(), buf.size());
        if (n > buf.size() || n % static_cast<size_t>(reader.channels()) != 0) std::abort();
        if (n == 0) break;
        total += n;
        if (limit != 0 && total > limit) std::abort();
    }
    return 0;
}
