// The header parser on files of every form: what it accepts, where it finds
// the data, and what it refuses.
#include "speech/record_file.h"
#include "speech/sound_codec.h"
#include "speech/sound_header.h"
#include "speech_fixture.h"

using namespace lt;
using namespace lt::speechtest;

namespace {

// Wraps the bytes in a MemorySource so each case runs the real header parser on an in-memory file.
SoundFormat parse(const Bytes& b) {
    MemorySource m(b.data(), b.size());
    return parse_sound_header(m);
}

// The fields run tag, channels, rate, bytes per second, block align, bits; A-law is one byte per
// sample, so 8000 Hz mono is 8000 bytes a second.
Fmt alaw_fmt() { return Fmt{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8}; }
// GSM blocks are 65 bytes of 320 samples, so 8000 Hz gives 8000 / 320 * 65 = 1625 bytes a second;
// the bits field is 0 here.
Fmt gsm_fmt() { return Fmt{WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0}; }

}  // namespace

TEST(SoundHeader, HeaderlessFilesAreRawPcmAndShortFilesAreNotPlayed) {
    // Eleven bytes are too short to play, twelve are raw 16-bit mono at 11025 Hz, and thirteen
    // keep only 12 bytes (six whole samples).
    Bytes eleven(11, 0x11), twelve(12, 0x22), odd(13, 0x33);
    EXPECT_EQ(parse(eleven).kind, SoundKind::None);
    SoundFormat f = parse(twelve);
    EXPECT_EQ(f.kind, SoundKind::RawPcm);
    EXPECT_EQ(f.rate, 11025u);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(f.data_offset, 0u);
    EXPECT_EQ(f.data_length, 12u);
    EXPECT_EQ(parse(odd).data_length, 12u);  // whole samples only
    // "RIFF" followed by something other than a wave is not played as noise.
    Bytes riff_avi = wave(Fmt{}, Bytes(100, 1));
    // Bytes 8 to 11 hold the RIFF form type; only that word changes, so the refusal comes from it
    // alone.
    std::copy_n("AVI ", 4, riff_avi.begin() + 8);
    EXPECT_EQ(parse(riff_avi).kind, SoundKind::None);
}

TEST(SoundHeader, FindsDataPastOtherChunksAndLongFormatBlocks) {
    Bytes list;
    put_id(list, "LIST");
    // The LIST body is 5 bytes plus one pad byte, which is why six bytes follow; a parser that
    // skipped only 5 would land one byte off.
    put32(list, 5);  // odd size, padded
    for (int i = 0; i < 6; ++i) list.push_back('x');
    Bytes fact;
    put_id(fact, "fact");
    put32(fact, 4);
    put32(fact, 123);
    Bytes data(40, 7);
    // The four extra bytes lengthen the format block past 16, and the LIST and fact chunks go
    // between it and the data; the data is last, so its offset is the file size less 40.
    Bytes w = wave(Fmt{}, data, -1, Bytes{0, 0, 9, 9}, [&] {
        Bytes c = list;
        c.insert(c.end(), fact.begin(), fact.end());
        return c;
    }());
    SoundFormat f = parse(w);
    ASSERT_EQ(f.kind, SoundKind::Pcm);
    EXPECT_EQ(f.data_length, 40u);
    EXPECT_EQ(f.data_offset, w.size() - 40);

    // A writer that left out the pad byte after an odd chunk.
    Bytes unpadded;
    // Size 3 with no pad byte after it, so stepping by the padded size lands one byte inside the
    // data chunk's header.
    put_id(unpadded, "junk");
    put32(unpadded, 3);
    unpadded.insert(unpadded.end(), {1, 2, 3});
    f = parse(wave(Fmt{}, data, -1, {}, unpadded));
    ASSERT_EQ(f.kind, SoundKind::Pcm);
    EXPECT_EQ(f.data_length, 40u);

    // The format chunk after the data chunk.
    Bytes late;
    put_id(late, "RIFF");
    // A RIFF size of 0 is still accepted; the data chunk comes first, so its payload starts at 12
    // (RIFF header) + 8 (chunk header) = 20.
    put32(late, 0);
    put_id(late, "WAVE");
    put_id(late, "data");
    put32(late, 4);
    late.insert(late.end(), {1, 2, 3, 4});
    put_id(late, "fmt ");
    put32(late, 16);
    // Tag 1 (PCM) and one channel, then 8000 Hz, 16000 bytes a second, align 2 and 16 bits.
    for (uint32_t v : {1u, 1u}) put16(late, v);
    put32(late, 8000);
    put32(late, 16000);
    put16(late, 2);
    put16(late, 16);
    f = parse(late);
    ASSERT_EQ(f.kind, SoundKind::Pcm);
    EXPECT_EQ(f.data_offset, 20u);
    EXPECT_EQ(f.data_length, 4u);
}

// Each length is what the file really holds, in whole blocks: 33 bytes of 16-bit data give 32,
// one-byte A-law keeps all 77, and 65 * 3 + 20 bytes of GSM give 195.
TEST(SoundHeader, DataNeverReachesPastTheFile) {
    struct Case {
        const char* what;
        Bytes file;
        uint64_t length;
    } cases[] = {
        {"data chunk longer than the file", wave(Fmt{}, Bytes(100, 5), 100000), 100},
        {"data size 0xFFFFFFFF", wave(Fmt{}, Bytes(10, 5), 0xFFFFFFFFll), 10},
        {"truncated inside the data, odd", wave(Fmt{}, Bytes(33, 5), 1000), 32},
        {"A-law", wave(alaw_fmt(), Bytes(77, 0xD5), 5000), 77},
        {"GSM cut to whole blocks", wave(gsm_fmt(), Bytes(65 * 3 + 20, 0), -1, Bytes{2, 0, 0x40, 1}), 195},
    };
    for (const Case& c : cases) {
        SoundFormat f = parse(c.file);
        EXPECT_NE(f.kind, SoundKind::None) << c.what;
        EXPECT_EQ(f.data_length, c.length) << c.what;
        // Whatever size the data chunk claims, offset plus length must stay inside the file.
        EXPECT_LE(f.data_offset + f.data_length, c.file.size()) << c.what;
    }
}

TEST(SoundHeader, RefusesFormatsThatCannotBePlayed) {
    // Builds a 64-byte PCM wave from a default Fmt with one field changed, so each case tests that
    // field alone.
    auto with = [](auto change) {
        Fmt f;
        change(f);
        return wave(f, Bytes(64, 1));
    };
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"no channels", with([](Fmt& f) { f.channels = 0; })},
        {"65535 channels", with([](Fmt& f) { f.channels = 65535; })},
        {"rate 0", with([](Fmt& f) { f.rate = 0; })},
        {"rate 4 GHz", with([](Fmt& f) { f.rate = 4000000000u; })},
        {"12-bit PCM", with([](Fmt& f) { f.bits = 12; })},
        {"block align 0", with([](Fmt& f) { f.align = 0; })},
        {"block align that disagrees", with([](Fmt& f) { f.align = 3; })},
        {"unknown tag (ADPCM)", with([](Fmt& f) { f.tag = 2; })},
        {"A-law of 16 bits", with([](Fmt& f) { f = alaw_fmt(), f.bits = 16, f.align = 2; })},
        {"GSM with block align 64", with([](Fmt& f) { f = gsm_fmt(), f.align = 64; })},
        {"GSM in stereo", with([](Fmt& f) { f = gsm_fmt(), f.channels = 2; })},
        {"no data chunk", [] {
             Bytes w = wave(Fmt{}, {});
             // The data is empty, so its chunk is just the last 8 bytes (id and size); cutting
             // them leaves no data chunk at all.
             w.resize(w.size() - 8);
             return w;
         }()},
        {"empty data chunk", wave(Fmt{}, {})},
        {"data shorter than one block", wave(Fmt{1, 2, 8000, 32000, 4, 16}, Bytes(3, 1))},
        {"format chunk of 8 bytes", [] {
             Bytes w;
             put_id(w, "RIFF");
             put32(w, 100);
             put_id(w, "WAVE");
             put_id(w, "fmt ");
             put32(w, 8);
             for (int i = 0; i < 8; ++i) w.push_back(1);
             put_id(w, "data");
             put32(w, 4);
             for (int i = 0; i < 4; ++i) w.push_back(1);
             return w;
         }()},
        {"truncated format chunk", [] {
             Bytes w = wave(Fmt{}, Bytes(8, 0));
             // 12 bytes of RIFF header and 8 of fmt chunk header, then only 10 of the 16 format
             // bytes.
             w.resize(12 + 8 + 10);
             return w;
         }()},
        {"bare RIFF WAVE", [] {
             Bytes w = wave(Fmt{}, {});
             // Keeps only the 12-byte RIFF/WAVE header, with no chunks after it.
             w.resize(12);
             return w;
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.file).kind, SoundKind::None) << c.what;
}

TEST(SoundHeader, Mpeg) {
    // Format tag 85 inside a wave file, and an MP3 with its ID3 tag stored
    // without a wave header: both are decoded rather than played as samples.
    Bytes frames(300, 0xAA);
    SoundFormat f = parse(wave(Fmt{WAVE_FORMAT_MPEGLAYER3, 1, 22050, 4000, 1, 0}, frames));
    EXPECT_EQ(f.kind, SoundKind::Mpeg);
    EXPECT_EQ(f.data_length, 300u);
    // The tag's size is 7-bit groups (here 1 * 128 + 2), after its 10-byte header.
    Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 2};
    id3.resize(10 + 130, 0);
    id3.insert(id3.end(), frames.begin(), frames.end());
    f = parse(id3);
    EXPECT_EQ(f.kind, SoundKind::Mpeg);
    EXPECT_EQ(f.data_offset, 140u);
    EXPECT_EQ(f.data_length, 300u);
    // 0x7F * 128 + 2 = 16258 bytes, far past the 440-byte file.
    id3[8] = 0x7F;  // a tag longer than the file
    EXPECT_EQ(parse(id3).kind, SoundKind::None);
    // A size byte with its top bit set cannot be a tag size, so the bytes are not taken as a tag.
    id3[8] = 0x80;  // not a size: plain data
    EXPECT_EQ(parse(id3).kind, SoundKind::RawPcm);
}

Bytes id3_over_damaged_wave() {
    Bytes b = {'I', 'D', '3', ' ', 0x93, 0x40, 0, 0, 0, 0, 'R', 'I', 'F', 'F', 0xF2, 0, 0x45, 0xD5,
               'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T', 'm', 'f'};
    b.resize(106, 0xFF);
    b[66] = 0xF7;
    b[104] = 0x7B;
    return b;
}

TEST(SoundReader, DecodersNeverYieldMoreThanTheDataHolds) {
    Bytes inner_wave = wave(Fmt{1, 2, 8000, 32000, 4, 16}, Bytes(400, 1));
    struct Case {
        const char* what;
        Bytes file;
        size_t samples;  // all channels; SIZE_MAX: not opened
    } cases[] = {
        {"three GSM blocks", wave(gsm_fmt(), Bytes(65 * 3, 0), -1, Bytes{2, 0, 0x40, 1}), 960},
        {"A-law", wave(alaw_fmt(), Bytes(10, 0x2A)), 10},
        {"8-bit stereo, a byte short", wave(Fmt{1, 2, 8000, 16000, 2, 8}, Bytes(7, 0x80)), 6},
        {"MPEG tag over a wave file", wave(Fmt{WAVE_FORMAT_MPEGLAYER3, 2, 8000, 8000, 1, 0}, inner_wave), SIZE_MAX},
        // An ID3 tag in front of a damaged wave whose LIST chunk claims the
        // world: the codec library would parse it for ever.
        {"ID3 tag over a damaged wave", id3_over_damaged_wave(), SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource m(c.file.data(), c.file.size());
        SoundFormat f = parse_sound_header(m);
        SoundReader r;
        // A refused open is right only for the cases marked SIZE_MAX.
        if (!r.open(m, f)) {
            EXPECT_EQ(c.samples, SIZE_MAX);
            continue;
        }
        std::vector<int16_t> buf(r.chunk_samples());
        size_t total = 0, n;
        while ((n = r.read(buf.data(), buf.size())) > 0) total += n;
        EXPECT_EQ(total, c.samples);
    }
}

// A long GSM recording plays in steps of one second, so its first sound does
// not wait for the whole file; the steps give the same samples as one read.
TEST(SoundReader, GsmDecodesInStepsOfOneSecond) {
    std::vector<int16_t> voice(8000 * 5);
    // Five seconds at 8000 Hz of a repeating ramp from -8000 to 7992, something the encoder has to
    // work at.
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(((i * 37) % 2000) * 8 - 8000);
    Bytes data;
    SoundEncoder enc;
    enc.open(SoundEncoder::Codec::Gsm, 8000, [&](const uint8_t* b, size_t n) { data.insert(data.end(), b, b + n); });
    enc.write(voice.data(), voice.size());
    enc.finish();
    // The encoded GSM bytes go behind a header from recording_header, so the parser sees a whole
    // recording.
    Bytes file = recording_header(false, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());

    // A step of 0 reads in the reader's own chunk size; steps counts the reads that returned
    // samples.
    auto decode = [&](size_t step, size_t* steps) {
        MemorySource m(file.data(), file.size());
        SoundFormat f = parse_sound_header(m);
        SoundReader r;
        EXPECT_TRUE(r.open(m, f));
        if (step == 0) step = r.chunk_samples();
        // At most 8000 samples a read, one second at 8000 Hz, so the first sound is ready after
        // one chunk.
        EXPECT_LE(r.chunk_samples(), 8000u);
        std::vector<int16_t> all, buf(step);
        size_t n;
        *steps = 0;
        while ((n = r.read(buf.data(), buf.size())) > 0) {
            all.insert(all.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
            ++*steps;
        }
        return all;
    };
    size_t steps = 0, once = 0;
    const std::vector<int16_t> stepped = decode(0, &steps);
    // A buffer twice the recording's length must take all of it in a single read.
    const std::vector<int16_t> whole = decode(voice.size() * 2, &once);
    EXPECT_EQ(once, 1u);
    // 40000 samples in reads of at most 8000 need at least five of them.
    EXPECT_GE(steps, 5u);
    // Each full 65-byte block decodes to exactly 320 samples; a partial block adds nothing.
    EXPECT_EQ(stepped.size(), data.size() / 65 * 320);
    EXPECT_EQ(stepped, whole);
}
