// The memory transfer format (.mti): one header line, then packets. A packet
// is a command letter, payload bytes as pairs of upper-case hexadecimal
// digits, a checksum byte (the complement of the low 8 bits of the payload's
// sum) and "\r\n". The same writer and reader serve transfer files and the
// serial line (through MtiTransport).
//
// This file holds what does not need a device: the character level, framing,
// the header, every packet's layout, record keys and record bodies, and the
// colour mapping. Applying packets to a device is Transfer's (transfer.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dbase/chain_image.h"
#include "mti/mti_transport.h"

namespace lt {

// ---- versions, limits, answers ------------------------------------------------

constexpr int MTI_VERSION = 350;          // the format this writer writes
constexpr int MTI_FIRST_SHORT_SET = 300;  // from this version on A B D E are no letters
constexpr int SAV_BUF_SIZE = 2048;        // writer buffer and reader block
constexpr int MTI_BLOCK = 32;             // data bytes of one 'n' file block
constexpr int MTI_MAX_BLOCKS = 65536;     // block numbers are 16 bits
constexpr size_t MTI_MAX_FILE = size_t(MTI_MAX_BLOCKS) * MTI_BLOCK;  // largest file a transfer carries
constexpr int MTI_SHORT_BODY = 128;       // longest body of an 'm' packet; longer ones go as 'x' blocks
constexpr int MTI_AREA_NAME = 25;         // name field of an 'a' packet
constexpr int MTI_HEADER_TEXT = 100;      // longest header text read
constexpr int MTI_PAGE_NAME = 18;         // name field of a type-238 packet, terminator included
constexpr int MTI_ACTIVITY_DESC = 54;     // description of a type-170 packet
constexpr int MTI_ANSWER_MS = 700;        // a line's time to answer one packet
constexpr int MTI_ACK = 6;

// Types of the files an 'N' packet opens.
constexpr int FILE_ICON = 28;
constexpr int FILE_KEYS = 75;
constexpr int FILE_SETTINGS = 85;
constexpr int FILE_SCENE = 92;
constexpr int FILE_ACT_HEADER = 170;
constexpr int FILE_ACT_CONTENTS = 175;
constexpr int FILE_RECORDING = 221;
constexpr int FILE_PAGE = 238;
constexpr int MTI_NAK = 0x15;

// Body of a record: flags, colour (5), skipped bytes (4), label (1 + 32), icon
// name (1 + 8), filler (2) and the longest message.
constexpr int MTI_MAX_BODY = 1 + 5 + 4 + 1 + LABELLEN + 1 + ICONNAMELEN + 2 + DB_MAX_MESSAGE;
// Every byte a packet's structure can hold ('m': 0, K, 255 key bytes, L, 255
// body bytes).
constexpr int MTI_MAX_RAW = 1 + 1 + 255 + 1 + 255;

// ---- results --------------------------------------------------------------------

constexpr int MTI_OK = 1;             // a packet read with a good checksum, or applied
constexpr int MTI_BAD_PACKET = 0;     // checksum mismatch or malformed: the packet is dropped
constexpr int MTI_NO_ANSWER = -1;     // nothing came within the time-out
constexpr int MTI_LINE_END = -3;      // a line end inside a packet (the packet is dropped)
constexpr int MTI_PEER_REFUSED = -4;  // the other end answered "?"
constexpr int END_OF_TX = -5;         // end of data
constexpr int MTI_NEWER = -6;         // written by a newer format
constexpr int MTI_MULTI_AREA = -7;    // a whole-device transfer offered to a single-area load
constexpr int MTI_FOREIGN = -8;       // the header names no LUMENTALKER
constexpr int MTI_NOT_PAGES = -9;     // a page or activity load got something else
constexpr int MTI_DISK_FULL = -10;
constexpr int MTI_IO_ERROR = -11;
constexpr int MTI_INVALID_FILE = -12;  // the file's first bytes are no transfer text
constexpr int MTI_NO_ROOM = -13;       // a record did not fit into the database

// ---- header kinds ------------------------------------------------------------------

enum class MtiKind { Vocabulary, Page, Activity, Pages, Activities, PagesActivities };
// The header text of a kind, with its leading space and without the line end
// (" LUMENTALKER PAGE").
const char* mti_kind_text(MtiKind kind);

// ---- record keys -----------------------------------------------------------------

constexpr uint8_t MTI_KEY_IR = 255;
constexpr uint8_t MTI_KEY_ACT = 254;
constexpr uint8_t MTI_KEY_PAGE = 253;

// The database area a transfer key names (its first byte; a page key of page
// 3 names the Tools area) and where the database key starts in it. False for
// a key that names no database key (empty after its prefix, or too long).
struct MtiKeyTarget {
    int area = 0;
    int offset = 0;  // bytes of the prefix (0 or 1)
};
bool mti_key_target(const uint8_t* key, int len, MtiKeyTarget& out);
// The transfer key of a database key: the area's prefix byte, then the key.
int mti_transfer_key(int area, const uint8_t* key, int len, uint8_t* out);

// Page and activity numbers inside database keys: (tag, lo, hi, ...) when the
// first code is 64 or more, else (lo, hi, ...). -1 when the key is too short.
int mti_key_number(const uint8_t* key, int len);
void mti_set_key_number(uint8_t* key, int len, int number);

// True when a record of `area` with this database key travels with the full
// body (flags, colour, label, icon name); false when the body is the message
// alone.
bool mti_full_body(int area, const uint8_t* key, int len);

// ---- record bodies -----------------------------------------------------------------

// One database record's fields as they travel.
struct MtiRecordFields {
    std::vector<uint8_t> message;
    char icon[ICON_BUF] = {};
    char label[LABEL_BUF] = {};
    int flag = 0;
    int colour = 0;
};

// Body of a record: the message alone, or the full form of the format version
// (350: flags with bit 1 for a colour; older: flag and colour number in one
// byte). `activity` adds the two filler bytes. Returns the bytes written into
// out (at most MTI_MAX_BODY).
int mti_encode_body(const MtiRecordFields& r, bool full, bool activity, uint8_t* out);
// The same straight from a stored record (its trailing space restored).
int mti_encode_body(const RecordView& v, bool full, bool activity, uint8_t* out);
// Only the fields in front of a stored record's message (none in the short
// form); its message follows as mti_body_message says.
int mti_encode_body_head(const RecordView& v, bool full, bool activity, uint8_t* out);
// The message bytes of a stored record's body: `stored` bytes from the
// record, then a space when `space`.
struct MtiBodyMessage {
    size_t stored = 0;
    bool space = false;
    size_t size() const { return stored + (space ? 1 : 0); }
};
MtiBodyMessage mti_body_message(const RecordView& v);
// The fields of a body. A label longer than 32 bytes is cut; an icon name
// longer than 8 bytes makes *icon_too_long true and is cut to 8. False when
// the body is shorter than its own fields say.
bool mti_decode_body(int version, const uint8_t* body, int len, bool full, bool activity, MtiRecordFields& out,
                     bool* icon_too_long);

// Colour numbers travel as RGB: the fill of the key colour, then 1 for the
// colours 1..25 (26..30 repeat the fills of 1..5).
void mti_colour_rgb(int colour, uint8_t rgb[3]);
// The colour number nearest to an RGB among 1..25 (low_range) or 26..30.
int mti_colour_from_rgb(int r, int g, int b, bool low_range);

// ---- the writer --------------------------------------------------------------------

using MtiBytes = std::span<const uint8_t>;

class MtiWriter {
public:
    explicit MtiWriter(MtiTransport& t) : t_(t) {}

    // One character into the buffer; the buffer goes out whenever it fills.
    void MtiPutByte(char c);
    void MtiPutText(const char* s);
    // Two upper-case hexadecimal digits; adds b to the running sum.
    void MtiPutHex(uint8_t b);
    // Letter, payload, checksum and line end; on a line that answers, waits
    // for the answer and sends again as the protocol allows. MTI_OK or a
    // negative error (which also sticks in error()).
    int MtiSendPacket(char letter, const uint8_t* payload, size_t n);
    int MtiSendPacket(char letter, const std::vector<uint8_t>& payload) {
        return MtiSendPacket(letter, payload.data(), payload.size());
    }
    // The same for a payload in parts, sent as one (a record's fields and
    // its message where it is stored).
    int MtiSendParts(char letter, std::span<const MtiBytes> parts);
    // The header line: "v350 ", the area digit ('1' single area, '6' all),
    // the kind's text and "\r\n".
    int MtiSendHeader(bool single_area, MtiKind kind);
    // Sends the buffer on; on a line that answers also the end text.
    int MtiFinish();
    int MtiFlush();

    int error() const { return error_; }
    uint8_t sum() const { return sum_; }
    size_t packets() const { return packets_; }

private:
    int send_once(char letter, std::span<const MtiBytes> parts);

    MtiTransport& t_;
    char buf_[SAV_BUF_SIZE];
    int iMtiBufCount = 0;
    uint8_t sum_ = 0;
    int error_ = 0;
    size_t packets_ = 0;
};

// ---- the reader --------------------------------------------------------------------

// The packet MtiReadPacket read last: its letter, every payload byte in order,
// and where its fields stand among them.
struct MtiPacket {
    char letter = 0;
    std::array<uint8_t, MTI_MAX_RAW> raw{};
    int raw_len = 0;
    int key_off = 0, key_len = 0;    // 'm' 'P' 'D' 'M' 'd' 'X'
    int body_off = 0, body_len = 0;  // the L (or count) bytes of every other packet
    // 'v' (header) and 'V' (version)
    int version = 0;
    int area_digit = 0;
    char text[MTI_HEADER_TEXT + 1] = {};

    const uint8_t* key() const { return raw.data() + key_off; }
    const uint8_t* body() const { return raw.data() + body_off; }
};

class MtiReader {
public:
    explicit MtiReader(MtiTransport& t) : t_(t) {}

    // The next character: 0..255, END_OF_TX at the end of the data, -1 when
    // nothing came within the time-out, or MTI_IO_ERROR.
    int MtiGetChar(int timeout_ms = 0) {
        if (pushed_ == kNone && in_pos_ < in_len_) return static_cast<uint8_t>(in_[in_pos_++]);
        return get_char_slow(timeout_ms);
    }
    // Two hexadecimal digits into a byte ('0'..'9', 'A'..'F'; any other
    // character counts as 0), added to the running sum. MTI_LINE_END when a
    // line end comes instead; END_OF_TX at the end of the data.
    int MtiGetHex();
    // Skips to the next accepted letter and reads its packet: MTI_OK with a
    // good checksum, MTI_BAD_PACKET for a bad one, MTI_LINE_END, END_OF_TX (the
    // end letters or the end of the data) or another negative error.
    int MtiReadPacket();

    MtiPacket packet;
    // Version of the header (or 'V' packet) read last; -1 before any.
    int version = -1;
    bool header_seen = false;
    // Packets whose data ended before their checksum.
    int truncated = 0;
    // True when c starts a packet under the version read so far.
    bool accepted(int c) const;

private:
    int read_header();
    int read_bytes(int n);          // n payload bytes into raw
    int read_counted(int* count);   // one count byte into raw, and its value
    void push_back(int c) { pushed_ = c; }
    int get_char_slow(int timeout_ms);
    static constexpr int kNone = -1000;

    MtiTransport& t_;
    char in_[SAV_BUF_SIZE];
    int in_len_ = 0, in_pos_ = 0;
    bool at_end_ = false;
    int pushed_ = kNone;
    uint8_t sum_ = 0;
};

// The check of a transfer file's first bytes: each is a letter, a digit,
// white space, '/' or the byte 5.
bool mti_text_prefix_ok(const uint8_t* data, size_t n);

}  // namespace lt
