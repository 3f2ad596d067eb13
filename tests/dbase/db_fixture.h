// Shared fixture of the database tests: a device on a test host, helpers to
// add and read records, and an independent reader of the raw area bytes so
// the layout is checked by code that does not share the engine's walks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "support/test_host.h"

namespace lt::test {

using Bytes = std::vector<uint8_t>;

// Each int is cut to its low 8 bits, so B({10, 1}) gives the bytes 0x0A 0x01. The tests write
// every key this way.
inline Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Copies the characters as bytes, with no terminating zero.
inline Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One record as read straight from the bytes.
struct RawRecord {
    // The full key: the chain head's shared first byte, followed by the record's own key bytes.
    Bytes key;
    bool last = false;
    // The record's third and fourth bytes. In layout, the low five bits give the stored key
    // length, bit 0x40 marks an icon and bit 0x80 marks a label.
    uint8_t attribute = 0, layout = 0;
    Bytes message, icon, label;
    size_t offset = 0;  // from the start of the area bytes
};

// Reads an area's bytes (without terminator) chain by chain. Fails the test
// on any inconsistency.
inline std::vector<RawRecord> read_area(std::span<const uint8_t> a) {
    std::vector<RawRecord> out;
    size_t pos = 0;
    while (pos < a.size()) {
        // A chain head is six bytes: 0x80, the first key byte of every record in the chain, and a
        // 32-bit little-endian length that counts the head and all its records.
        EXPECT_EQ(a[pos], 0x80) << "chain marker at " << pos;
        if (a[pos] != 0x80 || pos + 6 > a.size()) break;
        const uint8_t first = a[pos + 1];
        const int32_t len = static_cast<int32_t>(a[pos + 2] | a[pos + 3] << 8 | a[pos + 4] << 16 | a[pos + 5] << 24);
        size_t r = pos + 6, end = pos + static_cast<size_t>(len);
        size_t sum = 6;
        for (;;) {
            RawRecord rec;
            rec.offset = r;
            // The first two bytes hold a 15-bit little-endian size of the whole record; the top
            // bit of the second byte flags the last record of its chain.
            const int size = (a[r] | a[r + 1] << 8) & 0x7FFF;
            rec.last = (a[r + 1] & 0x80) != 0;
            rec.attribute = a[r + 2];
            rec.layout = a[r + 3];
            const int n = rec.layout & 0x1F;
            rec.key.push_back(first);
            rec.key.insert(rec.key.end(), a.begin() + r + 4, a.begin() + r + 4 + n);
            size_t q = r + 4 + n;
            int il = 0, ll = 0;
            // When an icon or label is present, one extra byte holds both lengths minus one: icon
            // in the low 3 bits, label in the upper 5. For icon "IC" and label "Label" that byte
            // is 1 | 4 << 3 = 33.
            if (rec.layout & 0xC0) {
                if (rec.layout & 0x40) il = (a[q] & 7) + 1;
                if (rec.layout & 0x80) ll = (a[q] >> 3) + 1;
                ++q;
            }
            // The message is whatever the record's size leaves. For [10 1] with "ten one", "IC"
            // and "Label": 20 − (4 header + 1 key + 1 lengths byte) − 2 − 5 = 7.
            const int ml = size - static_cast<int>(q - r) - il - ll;
            rec.message.assign(a.begin() + q, a.begin() + q + ml);
            rec.icon.assign(a.begin() + q + ml, a.begin() + q + ml + il);
            rec.label.assign(a.begin() + q + ml + il, a.begin() + q + ml + il + ll);
            sum += static_cast<size_t>(size);
            r += static_cast<size_t>(size);
            out.push_back(rec);
            // The chain ends where its head's length says it does, and only that final record may
            // carry the last flag.
            if (r >= end) {
                EXPECT_TRUE(rec.last) << "last flag at the chain's end";
                break;
            }
            EXPECT_FALSE(rec.last) << "last flag inside a chain";
        }
        // The six head bytes plus all record sizes must add up to the length stored in the head.
        EXPECT_EQ(sum, static_cast<size_t>(len)) << "chain length";
        pos = end;
    }
    return out;
}

inline std::vector<Bytes> keys_of(std::span<const uint8_t> a) {
    std::vector<Bytes> keys;
    for (auto& r : read_area(a)) keys.push_back(r.key);
    return keys;
}

// A device on the test host with a nonexistent home path; db refers to that device's database.
struct DbFixture : ::testing::Test {
    TestHost host;
    Device dev{host, "/nonexistent"};
    Database& db = *dev.db;

    int add(int area, const Bytes& key, const std::string& msg = "", const char* icon = nullptr,
            const char* label = nullptr, int flag = 0, int colour = 0) {
        return db.DbAdd(area, key.data(), static_cast<int>(key.size()),
                        reinterpret_cast<const uint8_t*>(msg.data()), static_cast<int>(msg.size()), icon, label,
                        flag, colour);
    }
    int find(int area, const Bytes& key) { return db.DbFind(area, key.data(), static_cast<int>(key.size())); }
    int del(int area, const Bytes& key) { return db.DbDelete(area, key.data(), static_cast<int>(key.size())); }
    // The message as read (with the trailing space restored), or "<missing>".
    std::string get(int area, const Bytes& key) {
        unsigned char* buf = nullptr;
        int n = db.DbGet(area, key.data(), static_cast<int>(key.size()), &buf, nullptr, nullptr, nullptr, nullptr);
        // A result of 0 counts as an empty message only when DbFind reports an exact match;
        // otherwise the key is taken as absent.
        std::string s = n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n))
                              : (n == 0 && find(area, key) > 0 && (find(area, key) & DB_MATCH_EXACT) ? "" : "<missing>");
        // The message buffer comes from DbGet and is handed back through the device's buffers.
        if (buf) dev.buffers->buffer_free(&buf);
        return s;
    }
    // Copies AreaBytes' span into a vector that the test owns.
    Bytes area_bytes(int area) {
        auto s = db.AreaBytes(area);
        return Bytes(s.begin(), s.end());
    }
    Bytes main_copy() {
        auto& img = db.main_image();
        // Takes the main image up to the bound after its last area.
        return Bytes(img.data(), img.data() + img.bound(img.areas()));
    }
};

}  // namespace lt::test
