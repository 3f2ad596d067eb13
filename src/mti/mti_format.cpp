#include "mti/mti_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "dbase/database.h"
#include "screen/palette.h"

namespace lt {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Digit values; any other character counts as 0.
constexpr std::array<uint8_t, 256> kHexValue = [] {
    std::array<uint8_t, 256> v{};
    for (int c = '0'; c <= '9'; ++c) v[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) v[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'A' + 10);
    return v;
}();

inline int hex_value(int c) { return kHexValue[static_cast<size_t>(c & 0xFF)]; }

inline bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Both digits of every byte, for writing a payload a run at a time.
constexpr std::array<std::array<char, 2>, 256> kHexPair = [] {
    std::array<std::array<char, 2>, 256> v{};
    for (int b = 0; b < 256; ++b) v[static_cast<size_t>(b)] = {kHex[b >> 4], kHex[b & 0x0F]};
    return v;
}();

// Characters that end a line (and so a payload) where a digit was expected.
constexpr std::array<bool, 256> kLineEnd = [] {
    std::array<bool, 256> v{};
    v['\r'] = v['\n'] = true;
    return v;
}();

// Two characters as they stand in memory (the first in the low byte) to the
// byte they spell, or kPairLineEnd when either ends a line.
constexpr uint16_t kPairLineEnd = 0x100;
constexpr std::array<uint16_t, 65536> kPairValue = [] {
    std::array<uint16_t, 65536> v{};
    for (int lo = 0; lo < 256; ++lo)
        for (int hi = 0; hi < 256; ++hi)
            v[static_cast<size_t>(lo << 8 | hi)] =
                kLineEnd[static_cast<size_t>(hi)] || kLineEnd[static_cast<size_t>(lo)]
                    ? kPairLineEnd
                    : static_cast<uint16_t>(kHexValue[static_cast<size_t>(hi)] << 4 | kHexValue[static_cast<size_t>(lo)]);
    return v;
}();

inline uint16_t pair_value(const uint8_t* p) { return kPairValue[static_cast<size_t>(p[1] << 8 | p[0])]; }

// Decodes up to `count` digit pairs of `in` into `out` (null: only summed),
// adding each byte to `sum`; stops in front of the first pair that holds a
// line end. Returns the number of pairs decoded.
int decode_pairs(const uint8_t* in, int count, uint8_t* out, unsigned& sum) {
    int i = 0;
#if defined(__SSE2__)
    // Eight pairs at a time: a digit is c - '0' when at most 9, c - 'A' + 10
    // when c - 'A' is at most 5, else 0 (lower case included).
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i zero_digit = _mm_set1_epi8('0'), a_digit = _mm_set1_epi8('A');
    const __m128i nine = _mm_set1_epi8(9), five = _mm_set1_epi8(5), ten = _mm_set1_epi8(10);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    __m128i total = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)))) break;
        const __m128i d = _mm_sub_epi8(v, zero_digit);
        const __m128i a = _mm_sub_epi8(v, a_digit);
        const __m128i is_d = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        const __m128i is_a = _mm_cmpeq_epi8(_mm_min_epu8(a, five), a);
        const __m128i value = _mm_or_si128(_mm_and_si128(is_d, d), _mm_and_si128(is_a, _mm_add_epi8(a, ten)));
        // Each 16-bit lane: the first digit in its low byte, the second in its high byte.
        const __m128i bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, low_byte), 4), _mm_srli_epi16(value, 8));
        if (out) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(bytes, bytes));
        total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(total)) + static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
#endif
    for (; i < count; ++i) {
        const uint16_t v = pair_value(in + 2 * i);
        if (v == kPairLineEnd) break;
        sum += v;
        if (out) out[i] = static_cast<uint8_t>(v);
    }
    return i;
}

// The length of a short field up to its first NUL.
inline int up_to_nul(const uint8_t* p, int n) {
    int i = 0;
    while (i < n && p[i]) ++i;
    return i;
}

}  // namespace

const char* mti_kind_text(MtiKind kind) {
    switch (kind) {
        case MtiKind::Vocabulary: return " LUMENTALKER";
        case MtiKind::Page: return " LUMENTALKER PAGE";
        case MtiKind::Activity: return " LUMENTALKER ACTIVITY";
        case MtiKind::Pages: return " LUMENTALKER PAGES";
        case MtiKind::Activities: return " LUMENTALKER ACTIVITIES";
        case MtiKind::PagesActivities: return " LUMENTALKER PAGES/ACTIVITIES";
    }
    return " LUMENTALKER";
}

// ---- keys -----------------------------------------------------------------------

int mti_key_number(const uint8_t* key, int len) {
    if (len < 2) return -1;
    if (key[0] >= 64) return len >= 3 ? key[1] + key[2] * 64 : -1;
    return key[0] + key[1] * 64;
}

void mti_set_key_number(uint8_t* key, int len, int number) {
    const int at = len > 0 && key[0] >= 64 ? 1 : 0;
    if (at + 2 > len) return;
    key[at] = static_cast<uint8_t>(number & 0x3F);
    key[at + 1] = static_cast<uint8_t>(number >> 6);
}

bool mti_key_target(const uint8_t* key, int len, MtiKeyTarget& out) {
    if (len < 1) return false;
    switch (key[0]) {
        case MTI_KEY_IR: out = {DB_AREA_IR, 1}; break;
        case MTI_KEY_ACT: out = {DB_AREA_ACT, 1}; break;
        case MTI_KEY_PAGE: out = {DB_AREA_PAGE, 1}; break;
        default: out = {DB_AREA_SEMACODE, 0}; break;
    }
    const int n = len - out.offset;
    if (n < 1 || n > DB_MAX_KEY) return false;
    if (out.area == DB_AREA_PAGE && mti_key_number(key + 1, n) == TOOLBOX_PAGE) out.area = DB_AREA_TOOLS;
    return true;
}

int mti_transfer_key(int area, const uint8_t* key, int len, uint8_t* out) {
    int at = 0;
    if (area == DB_AREA_IR) out[at++] = MTI_KEY_IR;
    else if (area == DB_AREA_ACT) out[at++] = MTI_KEY_ACT;
    else if (area == DB_AREA_PAGE || area == DB_AREA_TOOLS) out[at++] = MTI_KEY_PAGE;
    std::memcpy(out + at, key, static_cast<size_t>(len));
    return at + len;
}

bool mti_full_body(int area, const uint8_t* key, int len) {
    if (len < 1) return false;
    switch (area) {
        case DB_AREA_SEMACODE: return true;
        case DB_AREA_ACT: return key[0] == 'H' || key[0] < 64;
        case DB_AREA_PAGE:
        case DB_AREA_TOOLS:
            // The hidden-keys record (lo, hi, 0xE0) carries its masks alone.
            if (key[0] == 0x40) return true;
            return key[0] < 64 && !(len == 3 && key[2] == 0xE0);
        default: return false;
    }
}

// ---- colours ----------------------------------------------------------------------

void mti_colour_rgb(int colour, uint8_t rgb[3]) {
    const PaletteRgb& c = screen_palette()[static_cast<size_t>(key_fill_colour(colour))];
    rgb[0] = c.r;
    rgb[1] = c.g;
    rgb[2] = c.b;
}

int mti_colour_from_rgb(int r, int g, int b, bool low_range) {
    // The fills of colours 0..30, looked up once (the palette is fixed).
    static const std::array<std::array<uint8_t, 3>, 31> kFill = [] {
        std::array<std::array<uint8_t, 3>, 31> t{};
        for (int c = 0; c <= 30; ++c) mti_colour_rgb(c, t[static_cast<size_t>(c)].data());
        return t;
    }();
    const int first = low_range ? 1 : 26, last = low_range ? 25 : 30;
    // A colour written by a device is one of the fills exactly: the first
    // such colour of the range is the nearest.
    static const std::array<uint32_t, 31> kPacked = [] {
        std::array<uint32_t, 31> t{};
        for (size_t c = 0; c < t.size(); ++c) t[c] = uint32_t(kFill[c][0]) << 16 | uint32_t(kFill[c][1]) << 8 | kFill[c][2];
        return t;
    }();
    if (r >= 0 && r < 256 && g >= 0 && g < 256 && b >= 0 && b < 256) {
        const uint32_t want = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        for (int c = first; c <= last; ++c)
            if (kPacked[static_cast<size_t>(c)] == want) return c;
    }
    int best = first;
    long best_d = -1;
    for (int c = first; c <= last; ++c) {
        const uint8_t* rgb = kFill[static_cast<size_t>(c)].data();
        const long dr = r - rgb[0], dg = g - rgb[1], db = b - rgb[2];
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = c;
        }
    }
    return best;
}

// ---- bodies -------------------------------------------------------------------------

namespace {

// The fields of a body, their lengths already cut where the form ends them.
struct BodyFields {
    const uint8_t* message;
    size_t mlen;         // stored bytes
    bool space;          // a trailing space follows them
    const char* label;
    int llen;
    const char* icon;
    int ilen;
    int flag, colour;
};

// Colour fills of the colour numbers 0..30 with the range byte, looked up per record.
const std::array<std::array<uint8_t, 4>, 31>& colour_bytes() {
    static const std::array<std::array<uint8_t, 4>, 31> table = [] {
        std::array<std::array<uint8_t, 4>, 31> t{};
        for (int c = 0; c <= 30; ++c) {
            mti_colour_rgb(c, t[static_cast<size_t>(c)].data());
            t[static_cast<size_t>(c)][3] = c >= 1 && c <= 25 ? 1 : 0;
        }
        return t;
    }();
    return table;
}

// The fields in front of the message.
int encode_body_head(const BodyFields& f, bool full, bool activity, uint8_t* out) {
    int n = 0;
    if (full) {
        const int colour = f.colour < 0 ? 0 : f.colour > 30 ? 30 : f.colour;
        out[n++] = static_cast<uint8_t>((f.flag & 1) | (colour ? 2 : 0));
        if (colour) {
            std::memcpy(out + n, colour_bytes()[static_cast<size_t>(colour)].data(), 4);
            n += 4;
        }
        out[n++] = static_cast<uint8_t>(f.llen);
        std::memcpy(out + n, f.label, static_cast<size_t>(f.llen));
        n += f.llen;
        out[n++] = static_cast<uint8_t>(f.ilen);
        std::memcpy(out + n, f.icon, static_cast<size_t>(f.ilen));
        n += f.ilen;
        if (activity) {
            out[n++] = 0;
            out[n++] = 0;
        }
    }
    return n;
}

int encode_body(const BodyFields& f, bool full, bool activity, uint8_t* out) {
    int n = encode_body_head(f, full, activity, out);
    // The message with its trailing space, cut to the longest a record holds.
    const size_t stored = std::min<size_t>(f.mlen, DB_MAX_MESSAGE);
    if (stored) std::memcpy(out + n, f.message, stored);
    n += static_cast<int>(stored);
    if (f.space && f.mlen < static_cast<size_t>(DB_MAX_MESSAGE)) out[n++] = ' ';
    return n;
}

}  // namespace

int mti_encode_body(const MtiRecordFields& r, bool full, bool activity, uint8_t* out) {
    return encode_body({r.message.data(), r.message.size(), false, r.label,
                        static_cast<int>(strnlen(r.label, LABELLEN)), r.icon,
                        static_cast<int>(strnlen(r.icon, ICONNAMELEN)), r.flag, r.colour},
                       full, activity, out);
}

namespace {

BodyFields fields_of(const RecordView& v) {
    const char* label = reinterpret_cast<const char*>(v.label);
    const char* icon = reinterpret_cast<const char*>(v.icon);
    // A name ends at its first NUL, as it does once copied out of the record.
    return {v.message, static_cast<size_t>(v.mlen), v.trailing_space, label,
            static_cast<int>(strnlen(label, static_cast<size_t>(std::min(v.label_len, LABELLEN)))), icon,
            static_cast<int>(strnlen(icon, static_cast<size_t>(std::min(v.icon_len, ICONNAMELEN)))), v.flag,
            v.colour};
}

}  // namespace

int mti_encode_body(const RecordView& v, bool full, bool activity, uint8_t* out) {
    return encode_body(fields_of(v), full, activity, out);
}

int mti_encode_body_head(const RecordView& v, bool full, bool activity, uint8_t* out) {
    return encode_body_head(fields_of(v), full, activity, out);
}

MtiBodyMessage mti_body_message(const RecordView& v) {
    MtiBodyMessage m;
    const size_t mlen = static_cast<size_t>(std::max(v.mlen, 0));
    m.stored = std::min<size_t>(mlen, DB_MAX_MESSAGE);
    m.space = v.trailing_space && mlen < static_cast<size_t>(DB_MAX_MESSAGE);
    return m;
}

bool mti_decode_body(int version, const uint8_t* body, int len, bool full, bool activity, MtiRecordFields& out,
                     bool* icon_too_long) {
    out.icon[0] = 0;
    out.label[0] = 0;
    out.flag = 0;
    out.colour = 0;
    if (icon_too_long) *icon_too_long = false;
    int at = 0;
    if (full) {
        if (len < 1) return false;
        const uint8_t flags = body[at++];
        out.flag = flags & 1;
        if (version >= 350) {
            if (flags & 2) {
                if (at + 4 > len) return false;
                out.colour = mti_colour_from_rgb(body[at], body[at + 1], body[at + 2], body[at + 3] == 1);
                at += 4;
                if (flags & 4) {
                    if (at + 4 > len) return false;
                    at += 4;
                }
            }
        } else {
            out.colour = flags >> 1;
        }
        if (at >= len) return false;
        int llen = body[at++];
        if (at + llen > len) return false;
        // A NUL inside the label or name ends it.
        int keep = llen > LABELLEN ? LABELLEN : llen;
        keep = up_to_nul(body + at, keep);
        std::memcpy(out.label, body + at, static_cast<size_t>(keep));
        out.label[keep] = 0;
        at += llen;
        if (at >= len) return false;
        int ilen = body[at++];
        if (at + ilen > len) return false;
        int ikeep = ilen;
        if (ilen > ICONNAMELEN) {
            if (icon_too_long) *icon_too_long = true;
            ikeep = ICONNAMELEN;
        }
        ikeep = up_to_nul(body + at, ikeep);
        std::memcpy(out.icon, body + at, static_cast<size_t>(ikeep));
        out.icon[ikeep] = 0;
        at += ilen;
        if (activity) {
            if (at + 2 > len) return false;
            at += 2;
        }
    }
    out.message.assign(body + at, body + len);
    return true;
}

// ---- the writer -----------------------------------------------------------------------

void MtiWriter::MtiPutByte(char c) {
    if (iMtiBufCount >= SAV_BUF_SIZE) MtiFlush();
    // The flush above always empties the buffer, even after a failed write
    // (the error sticks), so the count stays within the buffer.
    buf_[iMtiBufCount++] = c;
}

void MtiWriter::MtiPutText(const char* s) {
    while (*s) MtiPutByte(*s++);
}

void MtiWriter::MtiPutHex(uint8_t b) {
    MtiPutByte(kHex[b >> 4]);
    MtiPutByte(kHex[b & 0x0F]);
    sum_ = static_cast<uint8_t>(sum_ + b);
}

int MtiWriter::MtiFlush() {
    if (iMtiBufCount > 0) {
        if (!error_ && !t_.write(buf_, static_cast<size_t>(iMtiBufCount))) {
            error_ = t_.last_error() ? t_.last_error() : MTI_IO_ERROR;
        }
        iMtiBufCount = 0;
    }
    return error_ ? error_ : MTI_OK;
}

int MtiWriter::send_once(char letter, std::span<const MtiBytes> parts) {
    size_t n = 0;
    for (const MtiBytes& part : parts) n += part.size();
    uint8_t sum = 0;
    if (static_cast<size_t>(SAV_BUF_SIZE - iMtiBufCount) >= 2 * n + 5) {
        // The whole packet fits into the buffer: written in one go.
        char* out = buf_ + iMtiBufCount;
        *out++ = letter;
        for (const MtiBytes& part : parts) {
            const uint8_t* payload = part.data();
            const size_t k = part.size();
            for (size_t i = 0; i < k; ++i) {
                std::memcpy(out + 2 * i, kHexPair[payload[i]].data(), 2);
                sum = static_cast<uint8_t>(sum + payload[i]);
            }
            out += 2 * k;
        }
        const uint8_t checksum = static_cast<uint8_t>(~sum);
        std::memcpy(out, kHexPair[checksum].data(), 2);
        sum_ = static_cast<uint8_t>(sum + checksum);  // as MtiPutHex leaves it
        out[2] = '\r';
        out[3] = '\n';
        iMtiBufCount += static_cast<int>(2 * n + 5);
        return error_ ? error_ : MTI_OK;
    }
    MtiPutByte(letter);
    sum_ = 0;
    // The digits go straight into the buffer, as many as fit at a time.
    for (const MtiBytes& part : parts) {
        const uint8_t* payload = part.data();
        size_t left = part.size();
        while (left > 0) {
            if (iMtiBufCount > SAV_BUF_SIZE - 2) {
                // A pair across the buffer's end: its digits one at a time, so the
                // buffer goes out full as before.
                MtiPutByte(kHexPair[*payload][0]);
                MtiPutByte(kHexPair[*payload][1]);
                sum = static_cast<uint8_t>(sum + *payload++);
                --left;
                continue;
            }
            const size_t k = std::min(left, static_cast<size_t>(SAV_BUF_SIZE - iMtiBufCount) / 2);
            char* out = buf_ + iMtiBufCount;
            for (size_t i = 0; i < k; ++i) {
                std::memcpy(out + 2 * i, kHexPair[payload[i]].data(), 2);
                sum = static_cast<uint8_t>(sum + payload[i]);
            }
            iMtiBufCount += static_cast<int>(2 * k);
            payload += k;
            left -= k;
        }
    }
    sum_ = sum;
    const uint8_t checksum = static_cast<uint8_t>(~sum_);
    MtiPutHex(checksum);
    MtiPutByte('\r');
    MtiPutByte('\n');
    return error_ ? error_ : MTI_OK;
}

int MtiWriter::MtiSendPacket(char letter, const uint8_t* payload, size_t n) {
    const MtiBytes part(payload, n);
    return MtiSendParts(letter, std::span<const MtiBytes>(&part, 1));
}

int MtiWriter::MtiSendParts(char letter, std::span<const MtiBytes> parts) {
    if (error_) return error_;
    ++packets_;
    if (!t_.acknowledges()) return send_once(letter, parts);
    // A line answers each packet: ACK accepts; silence is retried up to 3
    // times in all, any other answer up to 20 times.
    int silent = 0, other = 0;
    for (;;) {
        send_once(letter, parts);
        if (MtiFlush() != MTI_OK) return error_;
        const int answer = t_.read_answer(MTI_ANSWER_MS);
        if (answer == MTI_ACK) return MTI_OK;
        if (answer < 0) {
            if (++silent >= 3) return error_ = MTI_NO_ANSWER;
        } else if (++other >= 20) {
            return error_ = answer == '?' ? MTI_PEER_REFUSED : MTI_IO_ERROR;
        }
    }
}

int MtiWriter::MtiSendHeader(bool single_area, MtiKind kind) {
    char line[64];
    std::snprintf(line, sizeof line, "v%03d %c%s\r\n", MTI_VERSION, single_area ? '1' : '6', mti_kind_text(kind));
    MtiPutText(line);
    if (t_.acknowledges()) {
        if (MtiFlush() != MTI_OK) return error_;
        if (t_.read_answer(MTI_ANSWER_MS) != MTI_ACK) return error_ = MTI_NO_ANSWER;
    }
    return error_ ? error_ : MTI_OK;
}

int MtiWriter::MtiFinish() {
    if (t_.acknowledges()) MtiPutText("eND\r\n");
    return MtiFlush();
}

// ---- the reader -----------------------------------------------------------------------

int MtiReader::get_char_slow(int timeout_ms) {
    if (pushed_ != kNone) {
        int c = pushed_;
        pushed_ = kNone;
        return c;
    }
    if (in_pos_ >= in_len_) {
        if (at_end_) return END_OF_TX;
        int n = t_.read(in_, sizeof in_, timeout_ms);
        if (n == 0) {
            at_end_ = true;  // an empty read is the end of the data
            return END_OF_TX;
        }
        if (n < 0) return n == -1 ? MTI_NO_ANSWER : n;
        in_len_ = n;
        in_pos_ = 0;
    }
    return static_cast<uint8_t>(in_[in_pos_++]);
}

int MtiReader::MtiGetHex() {
    // Two digits already in the block: decoded at once.
    if (pushed_ == kNone && in_len_ - in_pos_ >= 2) {
        const uint16_t b = pair_value(reinterpret_cast<const uint8_t*>(in_) + in_pos_);
        if (b != kPairLineEnd) {
            in_pos_ += 2;
            sum_ = static_cast<uint8_t>(sum_ + b);
            return b;
        }
    }
    int v = 0;
    for (int i = 0; i < 2; ++i) {
        int c = MtiGetChar(MTI_ANSWER_MS);
        if (c < 0) return c;
        if (c == '\r' || c == '\n') return MTI_LINE_END;
        v = v * 16 + hex_value(c);
    }
    sum_ = static_cast<uint8_t>(sum_ + v);
    return v;
}

bool MtiReader::accepted(int c) const {
    switch (c) {
        case 'I': case 'K': case 'M': case 'N': case 'P': case 'R': case 'U': case 'V': case 'X':
        case 'a': case 'b': case 'd': case 'e': case 'k': case 'm': case 'n': case 'v': case 'x':
            return true;
        case 'A': case 'B': case 'D': case 'E':
            return version < MTI_FIRST_SHORT_SET;
        default:
            return false;
    }
}

int MtiReader::read_bytes(int n) {
    // The digit pairs already in the block are decoded in one run; a line end
    // among them, a pushed-back character or the block's end goes the
    // character-at-a-time way below.
    while (n > 0 && pushed_ == kNone && in_len_ - in_pos_ >= 2) {
        const int k = std::min(n, (in_len_ - in_pos_) / 2);
        const uint8_t* in = reinterpret_cast<const uint8_t*>(in_) + in_pos_;
        const int room = std::max(MTI_MAX_RAW - packet.raw_len, 0);
        uint8_t* out = packet.raw.data() + packet.raw_len;
        unsigned sum = sum_;
        // Bytes past the packet buffer's room count in the sum only.
        int i = decode_pairs(in, std::min(k, room), out, sum);
        if (i == room) i += decode_pairs(in + 2 * i, k - i, nullptr, sum);
        sum_ = static_cast<uint8_t>(sum);
        in_pos_ += 2 * i;
        packet.raw_len += std::min(i, room);
        n -= i;
        if (i < k) break;
    }
    for (int i = 0; i < n; ++i) {
        int b = MtiGetHex();
        if (b < 0) return b;
        if (packet.raw_len < MTI_MAX_RAW) packet.raw[static_cast<size_t>(packet.raw_len++)] = static_cast<uint8_t>(b);
    }
    return MTI_OK;
}

int MtiReader::read_counted(int* count) {
    int b = MtiGetHex();
    if (b < 0) return b;
    if (packet.raw_len < MTI_MAX_RAW) packet.raw[static_cast<size_t>(packet.raw_len++)] = static_cast<uint8_t>(b);
    *count = b;
    return MTI_OK;
}

int MtiReader::read_header() {
    // "v", three version digits, a space, the area digit, a space, the text.
    packet.text[0] = 0;
    int digits = 0;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        int c = MtiGetChar(MTI_ANSWER_MS);
        if (c < 0) return c == END_OF_TX ? MTI_BAD_PACKET : c;
        if (c == '\r' || c == '\n') return MTI_LINE_END;
        if (c < '0' || c > '9') ok = false;
        digits = digits * 10 + (c - '0');
    }
    int c = MtiGetChar(MTI_ANSWER_MS);  // the space
    if (c == '\r' || c == '\n') return MTI_LINE_END;
    if (c < 0) return c == END_OF_TX ? MTI_BAD_PACKET : c;
    int area = MtiGetChar(MTI_ANSWER_MS);
    if (area == '\r' || area == '\n') return MTI_LINE_END;
    if (area < 0) return area == END_OF_TX ? MTI_BAD_PACKET : area;
    if (area < '1' || area > '6') ok = false;
    c = MtiGetChar(MTI_ANSWER_MS);  // the space before the text
    int len = 0;
    if (c != '\n') {
        for (;;) {
            c = MtiGetChar(MTI_ANSWER_MS);
            if (c < 0 || c == '\n') break;
            if (c == '\r') continue;
            if (len < MTI_HEADER_TEXT) packet.text[len++] = static_cast<char>(c);
        }
    }
    packet.text[len] = 0;
    if (!ok) return MTI_BAD_PACKET;
    packet.version = digits;
    packet.area_digit = area - '0';
    version = digits;
    header_seen = true;
    return MTI_OK;
}

int MtiReader::MtiReadPacket() {
    packet.raw_len = 0;
    packet.key_off = packet.key_len = packet.body_off = packet.body_len = 0;
    int c;
    for (;;) {
        c = MtiGetChar(MTI_ANSWER_MS);
        if (c < 0) return c;
        if (!accepted(c)) continue;
        if (c == 'e' || c == 'E') {
            // "eND" (either case of N and D) ends the data; an 'e' followed by
            // anything else is ignored.
            int n = MtiGetChar(MTI_ANSWER_MS);
            if (n == 'N' || n == 'n') {
                int d = MtiGetChar(MTI_ANSWER_MS);
                if (d == 'D' || d == 'd') return END_OF_TX;
                if (d < 0) return d;
                push_back(d);
            } else {
                if (n < 0) return n;
                push_back(n);
            }
            continue;
        }
        break;
    }
    packet.letter = static_cast<char>(c);
    if (c == 'v') return read_header();
    if (c == 'V') {
        // Three plain digits, no checksum.
        int v = 0;
        for (int i = 0; i < 3; ++i) {
            int d = MtiGetChar(MTI_ANSWER_MS);
            if (d == '\r' || d == '\n') return MTI_LINE_END;
            if (d < 0) return d == END_OF_TX ? MTI_BAD_PACKET : d;
            if (d < '0' || d > '9') return MTI_BAD_PACKET;
            v = v * 10 + (d - '0');
        }
        packet.version = v;
        return MTI_OK;
    }

    sum_ = 0;
    int r = MTI_OK, n = 0;
    auto counted_body = [&] {
        if ((r = read_counted(&n)) != MTI_OK) return;
        packet.body_off = packet.raw_len;
        packet.body_len = n;
        r = read_bytes(n);
    };
    auto key_then_body = [&] {
        if ((r = read_counted(&n)) != MTI_OK) return;
        packet.key_off = packet.raw_len;
        packet.key_len = n;
        if ((r = read_bytes(n)) != MTI_OK) return;
        counted_body();
    };
    switch (c) {
        case 'm':
            if ((r = read_bytes(1)) == MTI_OK) key_then_body();
            break;
        case 'P': case 'D': case 'M': case 'd':
            key_then_body();
            break;
        case 'x':
            if ((r = read_bytes(2)) == MTI_OK) counted_body();
            break;
        case 'X':
            if ((r = read_bytes(1)) != MTI_OK) break;
            if ((r = read_counted(&n)) != MTI_OK) break;
            packet.key_off = packet.raw_len;
            packet.key_len = n;
            r = read_bytes(n);
            break;
        case 'I':
            if ((r = read_bytes(2)) == MTI_OK) counted_body();
            break;
        case 'K': case 'k':
            packet.body_off = 0;
            packet.body_len = 256;
            r = read_bytes(256);
            break;
        default:  // a A N n U B R b: L, then L bytes
            counted_body();
            break;
    }
    if (r == END_OF_TX) {
        ++truncated;  // the data ended inside the packet: it is dropped
        return MTI_BAD_PACKET;
    }
    if (r != MTI_OK) return r;
    const uint8_t expected = static_cast<uint8_t>(~sum_);
    int checksum = MtiGetHex();
    if (checksum == END_OF_TX) {
        ++truncated;
        return MTI_BAD_PACKET;
    }
    if (checksum < 0) return checksum;
    // A packet ends at its line end: more digits there mean its lengths were
    // damaged, so the packet is dropped.
    int next = MtiGetChar(MTI_ANSWER_MS);
    if (next == '\r') next = MtiGetChar(MTI_ANSWER_MS);
    if (next >= 0 && next != '\n') {
        if (is_hex_digit(next)) {
            while (next >= 0 && next != '\n') next = MtiGetChar(MTI_ANSWER_MS);
            return MTI_BAD_PACKET;
        }
        push_back(next);
    }
    return checksum == expected ? MTI_OK : MTI_BAD_PACKET;
}

bool mti_text_prefix_ok(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '/' || c == 5;
        if (!ok) return false;
    }
    return true;
}

}  // namespace lt
