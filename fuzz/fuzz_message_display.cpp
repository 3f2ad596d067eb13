// Messages of arbitrary bytes: walking them element by element always moves on
// and stays inside the message, and their display form always fits the
// buffer it is written to, whatever codes, arguments and lengths they hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/device.h"
#include "core/message.h"
#include "support/fuzz_assert.h"
#include "support/test_host.h"
#include "vocab/display_text.h"

using namespace lt;

namespace {

struct Fixture {
    test::TestHost host;
    Device dev{host, "/nonexistent"};
};

Fixture& fixture() {
    static Fixture* f = new Fixture;  // one device for the whole run
    return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Fixture& fx = fixture();
    const int max = 1 + data[0];  // 1..256 bytes of room
    const int style = data[1] % 3;
    // The message as it lives in memory: a copy with its terminator after it.
    std::vector<unsigned char> msg(data + 2, data + size);
    const size_t len = msg.size();
    msg.push_back(0);

    for (size_t i = 0; i < len;) {
        const int n = function_element_length(msg.data() + i, len - i);
        const Element e = read_element(msg.data() + i, len - i);
        FUZZ_ASSERT(e.length >= 1 && static_cast<size_t>(e.length) <= len - i);
        FUZZ_ASSERT(n == 0 ? e.ch == msg[i] : n == e.length);
        FUZZ_ASSERT(std::strlen(e.text) <= FN_TEXT_MAX);
        i += static_cast<size_t>(e.length);
    }

    std::vector<char> out(static_cast<size_t>(max) + 16, '\x55');
    const int n = message_display_text(fx.dev, msg.data(), len, out.data(), max, style);
    FUZZ_ASSERT(n >= 0 && n < max);
    FUZZ_ASSERT(out[static_cast<size_t>(n)] == 0 && std::strlen(out.data()) == static_cast<size_t>(n));
    for (size_t k = static_cast<size_t>(max); k < out.size(); ++k) FUZZ_ASSERT(out[k] == '\x55');
    fx.host.checks.clear();
    return 0;
}
