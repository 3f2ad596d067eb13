// Devices over temporary program directories for the transfer tests, and
// helpers that build transfer text packet by packet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/device.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "mti/mti_format.h"
#include "mti/transfer.h"
#include "support/files_fixture.h"
#include "support/test_host.h"
#include "support/vocab_fixture.h"

namespace lt::test {

// A device on its own program directory whose waits move the software timers.
struct MtiDevice {
    TempHome home;
    TestHost host;
    std::unique_ptr<Device> dev;

    MtiDevice() {
        dev = std::make_unique<Device>(host, home.path);
        host.on_pump = [this](bool) { dev->timers->tick(); };
    }
    Transfer& transfer() { return *dev->transfer; }
    std::filesystem::path at(const std::string& rel) const { return home.path / rel; }
    // Makes user area n current (saving the one left).
    void area(int n) { ASSERT_TRUE(dev->transfer->switch_area_here(n)); }
};

// Transfer text written packet by packet through the writer.
struct MtiText {
    MtiMemoryTransport t;
    MtiWriter w{t};

    MtiText& raw(const std::string& s) {
        w.MtiPutText(s.c_str());
        return *this;
    }
    MtiText& header(const std::string& line) { return raw(line + "\r\n"); }
    MtiText& packet(char letter, const std::vector<uint8_t>& payload) {
        w.MtiSendPacket(letter, payload);
        return *this;
    }
    // 'a': area number and name.
    MtiText& area(int n, const std::string& name = "") {
        std::vector<uint8_t> p(2 + MTI_AREA_NAME, 0);
        p[0] = 1 + MTI_AREA_NAME;
        p[1] = static_cast<uint8_t>(n);
        for (size_t i = 0; i < name.size() && i < MTI_AREA_NAME; ++i) p[2 + i] = static_cast<uint8_t>(name[i]);
        return packet('a', p);
    }
    // 'm': a transfer key and a body.
    MtiText& record(const std::vector<uint8_t>& key, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> p{0, static_cast<uint8_t>(key.size())};
        p.insert(p.end(), key.begin(), key.end());
        p.push_back(static_cast<uint8_t>(body.size()));
        p.insert(p.end(), body.begin(), body.end());
        return packet('m', p);
    }
    // 'N': a file packet with its type and fields.
    MtiText& file(const std::vector<uint8_t>& head) {
        std::vector<uint8_t> p{static_cast<uint8_t>(head.size())};
        p.insert(p.end(), head.begin(), head.end());
        return packet('N', p);
    }
    // 'n': block `number` with its data.
    MtiText& block(int number, const std::string& data) {
        std::vector<uint8_t> p{static_cast<uint8_t>(data.size() + 2), static_cast<uint8_t>(number >> 8),
                               static_cast<uint8_t>(number & 0xFF)};
        p.insert(p.end(), data.begin(), data.end());
        return packet('n', p);
    }
    std::string text() {
        w.MtiFlush();
        return t.data;
    }
};

// A full body (format 350) with a label, an icon name and a message.
inline std::vector<uint8_t> full_body(const std::string& message, const std::string& label = "",
                                      const std::string& icon = "", bool activity = false) {
    std::vector<uint8_t> b{0, static_cast<uint8_t>(label.size())};
    b.insert(b.end(), label.begin(), label.end());
    b.push_back(static_cast<uint8_t>(icon.size()));
    b.insert(b.end(), icon.begin(), icon.end());
    if (activity) b.insert(b.end(), {0, 0});
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

inline std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

inline std::string message_of(Device& dev, int area, const std::vector<uint8_t>& key, char* icon = nullptr,
                              char* label = nullptr, int* flag = nullptr, int* colour = nullptr) {
    unsigned char* msg = nullptr;
    int n = dev.db->DbGetBytes(area, key.data(), static_cast<int>(key.size()), &msg, icon, label, flag, colour);
    std::string s = n > 0 && msg ? std::string(reinterpret_cast<char*>(msg), static_cast<size_t>(n)) : std::string();
    if (msg) dev.buffers->buffer_free(&msg);
    return n > 0 ? s : (n == 0 ? std::string("<missing>") : std::string("<error>"));
}

}  // namespace lt::test
