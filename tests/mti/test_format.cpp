// The transfer format without a device: characters, framing, checksums, the
// header, packet layouts, record keys and bodies, colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "mti/mti_fixture.h"

namespace lt::test {
namespace {

// The transport and reader are static so that a pointer handed out through out_reader stays usable
// after the call, until the next call replaces both. The transport is reassigned first because the
// reader reads from that same static object.
int read_one(const std::string& text, MtiReader** out_reader = nullptr) {
    static MtiMemoryTransport t;
    static std::unique_ptr<MtiReader> r;
    t = MtiMemoryTransport(text);
    r = std::make_unique<MtiReader>(t);
    if (out_reader) *out_reader = r.get();
    // Returns the result of reading one packet. A caller holding the reader can go on reading the
    // rest of the text.
    return r->MtiReadPacket();
}

// The payload 1, 2, 3 sums to 6, so the closing pair is its complement 0xF9, as the expected text
// shows.
TEST(MtiFormat, ChecksumIsTheComplementOfThePayloadSum) {
    MtiMemoryTransport t;
    MtiWriter w(t);
    ASSERT_EQ(w.MtiSendPacket('B', {1, 2, 3}), MTI_OK);
    // 0xFF + 0x01 is 0x100, which wraps to 0 in 8 bits, so the complement closing the packet is
    // FF.
    ASSERT_EQ(w.MtiSendPacket('B', {0xFF, 0x01}), MTI_OK);  // the sum wraps at 8 bits
    // An empty payload sums to 0, so the packet is just the letter, FF and the line end.
    ASSERT_EQ(w.MtiSendPacket('B', {}), MTI_OK);
    w.MtiFlush();
    EXPECT_EQ(t.data, "B010203F9\r\nBFF01FF\r\nBFF\r\n");
}

TEST(MtiFormat, ReaderTakesPacketsApartAndChecksThem) {
    struct Case {
        const char* text;
        int result;
        const char* why;
    } cases[] = {
        {"P014101417B\r\n", MTI_OK, "good packet"},
        {"P014101417b\r\n", MTI_BAD_PACKET, "lower-case checksum digits read as 0"},
        {"P014101417A\r\n", MTI_BAD_PACKET, "wrong checksum"},
        {"p0141014170\r\nP014101417B\r\n", MTI_OK, "p is no letter: skipped up to the next packet"},
        {"P0141\r\n0141FB\r\n", MTI_LINE_END, "line end inside"},
        {"P014101417B00\r\n", MTI_BAD_PACKET, "more digits than its lengths say"},
        {"P0141", MTI_BAD_PACKET, "data ends inside"},
        {"", END_OF_TX, "no data"},
        {"eND", END_OF_TX, "end letters"},
        {"end", END_OF_TX, "end letters in lower case"},
        {"eQP014101417B\r\n", MTI_OK, "an e followed by anything else is ignored"},
        {"  \r\n zz P014101417B\r\n", MTI_OK, "anything but a letter is skipped"},
    };
    // In the good packet the payload 01 41 01 41 sums to 0x84, and its complement is the 7B that
    // closes it. Each other case changes one thing about that packet or the text around it.
    for (const Case& c : cases) EXPECT_EQ(read_one(c.text), c.result) << c.why;

    MtiReader* r = nullptr;
    // The payload 00 03 FE 41 42 02 48 65 sums to 563, which wraps to 0x33, and CC is its
    // complement. The reader gives the three key bytes through key() and the two body bytes
    // through body().
    ASSERT_EQ(read_one("m0003FE4142024865CC\r\n", &r), MTI_OK);
    EXPECT_EQ(r->packet.letter, 'm');
    EXPECT_EQ(r->packet.key_len, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->packet.key()), 3), "\xFE" "AB");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->packet.body()), 2), "He");
    // A packet cut off by the end of the data is refused and marked truncated. The next read then
    // reports the end of the transfer rather than another error.
    EXPECT_EQ(read_one("P0141", &r), MTI_BAD_PACKET);
    EXPECT_EQ(r->truncated, 1);
    EXPECT_EQ(r->MtiReadPacket(), END_OF_TX);
}

// Long payloads are written and read a run of digits at a time: the text is
// the digit pairs of every byte, and reading gives the same packets and
// results however the data is split into reads, also with line ends and
// stray characters inside payloads.
TEST(MtiFormat, PayloadRunsMatchCharacterByCharacterFraming) {
    // Hands out the data in chunks of 1 to 13 bytes drawn from a fixed seed, and returns 0 once
    // everything is read. This splits packets and digit runs across reads at varied places. Writes
    // fail because only reading uses it.
    struct Trickle final : MtiTransport {
        std::string data;
        size_t pos = 0;
        std::mt19937 rng{5};
        bool write(const char*, size_t) override { return false; }
        int last_error() const override { return 0; }
        int read(char* buf, size_t max, int) override {
            const size_t n = std::min({max, data.size() - pos, static_cast<size_t>(1 + rng() % 13)});
            std::memcpy(buf, data.data() + pos, n);
            pos += n;
            return static_cast<int>(n);
        }
    };
    std::mt19937 rng(3);
    MtiMemoryTransport out;
    MtiWriter w(out);
    std::string expected;
    const char* hex = "0123456789ABCDEF";
    for (int i = 0; i < 300; ++i) {
        // Up to 255 random bytes; the length byte inserted at the front makes payloads of 1 to 256
        // bytes.
        std::vector<uint8_t> payload(rng() % 256);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        payload.insert(payload.begin(), static_cast<uint8_t>(payload.size()));
        ASSERT_EQ(w.MtiSendPacket('B', payload), MTI_OK);
        // Builds the expected text apart from the writer: one upper-case digit pair per byte, then
        // the complement of the 8-bit sum, then CR LF.
        uint8_t sum = 0;
        expected += 'B';
        for (uint8_t b : payload) {
            expected += hex[b >> 4];
            expected += hex[b & 15];
            sum = static_cast<uint8_t>(sum + b);
        }
        expected += hex[static_cast<uint8_t>(~sum) >> 4];
        expected += hex[static_cast<uint8_t>(~sum) & 15];
        expected += "\r\n";
    }
    w.MtiFlush();
    ASSERT_EQ(out.data, expected);

    // The fixed seed makes the 40 replacements by line ends, z, 0 and B the same on every run, so
    // packets break at the same places each time.
    std::string damaged = expected;
    for (int i = 0; i < 40; ++i) damaged[rng() % damaged.size()] = "\r\nz0B"[rng() % 5];
    // Characters next to the digits' ranges, lower-case digits and bytes
    // that are no text, inside runs of digits.
    const std::string_view strays("@/:GFf9a0\xff\x00\x7f", 12);
    std::string stray = expected;
    for (int i = 0; i < 400; ++i) stray[rng() % stray.size()] = strays[rng() % strays.size()];
    // Each text is read once from a transport holding all of it and once through the trickling
    // one. The two readers must agree on every result and on the raw bytes of every packet until
    // both report the end.
    for (const std::string& text : {expected, damaged, stray}) {
        MtiMemoryTransport whole(text);
        Trickle split;
        split.data = text;
        MtiReader a(whole), b(split);
        int packets = 0;
        for (;;) {
            const int ra = a.MtiReadPacket(), rb = b.MtiReadPacket();
            ASSERT_EQ(ra, rb) << "packet " << packets;
            if (ra == END_OF_TX) break;
            ASSERT_EQ(a.packet.raw_len, b.packet.raw_len);
            ASSERT_TRUE(std::equal(a.packet.raw.begin(), a.packet.raw.begin() + a.packet.raw_len, b.packet.raw.begin()));
            packets += ra == MTI_OK;
        }
        // The counts are floors: all 300 packets from the intact text, at least 200 after 40
        // damaged characters and at least 10 after 400 strays.
        EXPECT_GE(packets, text == expected ? 300 : text == damaged ? 200 : 10);
    }
}

TEST(MtiFormat, HeaderAndAcceptedLetters) {
    MtiReader* r = nullptr;
    // The header is read as plain text, not digit pairs: the version number, the area digit, then
    // the rest of the line as the packet text.
    ASSERT_EQ(read_one("v350 6 LUMENTALKER PAGES/ACTIVITIES\r\n", &r), MTI_OK);
    EXPECT_EQ(r->packet.version, 350);
    EXPECT_EQ(r->packet.area_digit, 6);
    EXPECT_STREQ(r->packet.text, "LUMENTALKER PAGES/ACTIVITIES");
    EXPECT_EQ(read_one("v350 7 LUMENTALKER\r\n"), MTI_BAD_PACKET);  // area digit outside 1..6
    EXPECT_EQ(read_one("v3x0 1 LUMENTALKER\r\n"), MTI_BAD_PACKET);

    // The older letters A B D E count before format 300 only.
    const std::string old_area = "A0101FD\r\n";
    // Under format 250 the A packet after the header is read as a packet of its own.
    ASSERT_EQ(read_one("v250 1 LUMENTALKER\r\n" + old_area, &r), MTI_OK);
    EXPECT_EQ(r->MtiReadPacket(), MTI_OK);
    EXPECT_EQ(r->packet.letter, 'A');
    ASSERT_EQ(read_one("v300 1 LUMENTALKER\r\n" + old_area, &r), MTI_OK);
    EXPECT_EQ(r->MtiReadPacket(), END_OF_TX);  // the A is skipped as any character
    // A V packet after the header is read as a version packet of its own and reports 340.
    ASSERT_EQ(read_one("v350 1 LUMENTALKER\r\nV340", &r), MTI_OK);
    EXPECT_EQ(r->MtiReadPacket(), MTI_OK);
    EXPECT_EQ(r->packet.version, 340);
}

TEST(MtiFormat, RecordKeysNameTheirArea) {
    struct Case {
        std::vector<uint8_t> key;
        bool ok;
        int area, offset;
    } cases[] = {
        {{12, 34}, true, DB_AREA_SEMACODE, 0},
        {{255, 1, 2}, true, DB_AREA_IR, 1},
        {{254, 72, 7, 0}, true, DB_AREA_ACT, 1},
        {{253, 0x40, 5, 0}, true, DB_AREA_PAGE, 1},
        {{253, 0x40, 3, 0}, true, DB_AREA_TOOLS, 1},  // page 3 is the toolbox
        {{253, 3, 0, 0x12}, true, DB_AREA_TOOLS, 1},
        {{253, 7, 0, 0x12}, true, DB_AREA_PAGE, 1},
        {{254}, false, 0, 0},
        {std::vector<uint8_t>(34, 253), false, 0, 0},
    };
    // Keys led by 255, 254 or 253 name the IR, activity and page areas and have offset 1, which
    // skips that first byte; any other leading byte gives DB_AREA_SEMACODE at offset 0. Page 3
    // goes to the toolbox area, whether it follows 0x40 or comes straight after 253. A lone byte
    // and a 34-byte key are refused.
    for (const Case& c : cases) {
        MtiKeyTarget t;
        EXPECT_EQ(mti_key_target(c.key.data(), static_cast<int>(c.key.size()), t), c.ok);
        if (c.ok) {
            EXPECT_EQ(t.area, c.area);
            EXPECT_EQ(t.offset, c.offset);
        }
    }
    // Which records carry flags, colour, label and icon name.
    const uint8_t header[3] = {0x40, 5, 0}, key[3] = {5, 0, 0x12}, hidden[3] = {5, 0, 0xE0}, scene[3] = {0xD0, 5, 0};
    // Page headers and page keys carry the full set; a key ending in 0xE0 and a record led by 0xD0
    // do not. In the activity area the 'H' header does and the list record does not, and IR and
    // spell records do not for this key.
    EXPECT_TRUE(mti_full_body(DB_AREA_PAGE, header, 3));
    EXPECT_TRUE(mti_full_body(DB_AREA_PAGE, key, 3));
    EXPECT_FALSE(mti_full_body(DB_AREA_PAGE, hidden, 3));
    EXPECT_FALSE(mti_full_body(DB_AREA_PAGE, scene, 3));
    const uint8_t list[1] = {68}, act_header[3] = {'H', 7, 0};
    EXPECT_FALSE(mti_full_body(DB_AREA_ACT, list, 1));
    EXPECT_TRUE(mti_full_body(DB_AREA_ACT, act_header, 3));
    EXPECT_FALSE(mti_full_body(DB_AREA_IR, key, 3));
    EXPECT_FALSE(mti_full_body(DB_AREA_SPELL, key, 3));
}

TEST(MtiFormat, BodiesAndColours) {
    // Every colour number comes back from its RGB.
    for (int c = 0; c <= 30; ++c) {
        MtiRecordFields f;
        f.colour = c;
        f.flag = c & 1;
        std::snprintf(f.label, sizeof f.label, "Label %d", c);
        std::snprintf(f.icon, sizeof f.icon, "ICON%d", c);
        f.message = {'h', 'i', 0, 0xA4};
        uint8_t body[MTI_MAX_BODY];
        // The length is 1 flag byte, 4 colour bytes when the colour is not 0, a length byte and
        // the label, a length byte and the icon name, 2 more bytes when the fourth argument is
        // true, then the 4 message bytes. Colour 0 gives 1+0+1+7+1+5+2+4 = 21; colour 3 gives
        // 1+4+1+7+1+5+0+4 = 23.
        const int n = mti_encode_body(f, true, c % 2 == 0, body);
        EXPECT_EQ(n, 1 + (c ? 4 : 0) + 1 + static_cast<int>(std::strlen(f.label)) + 1 +
                         static_cast<int>(std::strlen(f.icon)) + (c % 2 == 0 ? 2 : 0) + 4);
        MtiRecordFields g;
        // Decodes with the same two choices that were used to encode.
        ASSERT_TRUE(mti_decode_body(350, body, n, true, c % 2 == 0, g, nullptr));
        EXPECT_EQ(g.colour, c);
        EXPECT_EQ(g.flag, f.flag);
        EXPECT_STREQ(g.label, f.label);
        EXPECT_STREQ(g.icon, f.icon);
        EXPECT_EQ(g.message, f.message);
    }
    // A colour near a key colour's fill maps to it; the last byte chooses 1..25 or 26..30.
    uint8_t rgb[3];
    mti_colour_rgb(3, rgb);
    // Red raised by 3 and blue lowered by 4 still give colour 3, so the match allows a small
    // difference and does not need the exact RGB.
    EXPECT_EQ(mti_colour_from_rgb(rgb[0] + 3, rgb[1], rgb[2] > 4 ? rgb[2] - 4 : rgb[2], true), 3);
    mti_colour_rgb(1, rgb);
    EXPECT_EQ(mti_colour_from_rgb(rgb[0], rgb[1], rgb[2], true), 1);
    // The same RGB as colour 1 gives 26 when the last argument is false, so that argument picks
    // the range.
    EXPECT_EQ(mti_colour_from_rgb(rgb[0], rgb[1], rgb[2], false), 26);

    struct Case {
        int version;
        std::vector<uint8_t> body;
        bool ok;
        int flag, colour;
        const char* label;
        const char* icon;
        bool icon_too_long;
        const char* message;
    } cases[] = {
        // Older formats: the flag in bit 0, the colour number in bits 1..7.
        {340, {0x0B, 0, 0, 'x'}, true, 1, 5, "", "", false, "x"},
        // Bit 2: four more bytes after the colour are skipped.
        {350, {0x06, 0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 'y'}, true, 0, mti_colour_from_rgb(0, 0, 0, false), "", "", false, "y"},
        // A label longer than 32 is cut; an icon name longer than 8 is flagged and cut.
        {350, {0, 34, 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L',
               'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L', 10, 'A', 'B', 'C', 'D', 'E',
               'F', 'G', 'H', 'I', 'J', 'z'},
         true, 0, 0, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", "ABCDEFGH", true, "z"},
        // Bodies shorter than their fields.
        {350, {}, false, 0, 0, "", "", false, ""},
        {350, {0x02, 1, 2}, false, 0, 0, "", "", false, ""},
        {350, {0, 5, 'a'}, false, 0, 0, "", "", false, ""},
        {350, {0, 0, 3, 'a'}, false, 0, 0, "", "", false, ""},
    };
    // In format 340, 0x0B gives flag 1 from bit 0 and colour 0x0B >> 1 = 5. In format 350, 0x06
    // has bit 1 set, so four zero colour bytes follow, and bit 2 set, so the four 9s are skipped
    // before the empty label and icon. The short bodies fail in different places: colour bytes
    // that stop after two, a label length of 5 with one byte left, and an icon length of 3 with
    // one byte left.
    for (const Case& c : cases) {
        MtiRecordFields g;
        bool too_long = false;
        // The fifth argument is false here, so no two extra bytes come before the message.
        ASSERT_EQ(mti_decode_body(c.version, c.body.data(), static_cast<int>(c.body.size()), true, false, g, &too_long),
                  c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(g.flag, c.flag);
        EXPECT_EQ(g.colour, c.colour);
        EXPECT_STREQ(g.label, c.label);
        EXPECT_STREQ(g.icon, c.icon);
        EXPECT_EQ(too_long, c.icon_too_long);
        EXPECT_EQ(std::string(g.message.begin(), g.message.end()), c.message);
    }
}

TEST(MtiFormat, FirstBytesOfATransferFile) {
    const std::string good = "v350 6 LUMENTALKER PAGES/ACTIVITIES\r\nP014101417B\r\n\x05\t";
    // The good prefix passes even with 0x05 and a tab after its packets. A NUL, a leading 0x89 and
    // a 0xC9 after the start of a header are each refused.
    EXPECT_TRUE(mti_text_prefix_ok(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
    for (std::string bad : {std::string("v350\0", 5), std::string("\x89PNG"), std::string("v350 6 \xC9")})
        EXPECT_FALSE(mti_text_prefix_ok(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())) << bad;
}

}  // namespace
}  // namespace lt::test
