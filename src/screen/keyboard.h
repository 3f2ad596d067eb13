// The on-screen keyboards of the typing screens: one QWERTY layout per
// language (English, Spanish) and an extended-character keyboard. A layout is
// a table of 8-byte key records: x on the normal screen, x on the wide screen,
// y (16 bits each), the key's code byte and a second byte (an alternate
// character, or the function number when the code byte is the function code
// 0xA4). Every key is the keyboard strip piece (slot 11), labelled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lt {

#pragma pack(push, 1)
struct QwertyKey {
    int16_t x;        // left on the 640-pixel screen
    int16_t x_wide;   // left on the 800-pixel screen
    int16_t y;        // top
    uint8_t code;     // character, or 0xA4 for a function key
    uint8_t second;   // alternate character, or the function number
};
#pragma pack(pop)
static_assert(sizeof(QwertyKey) == 8, "keyboard records are 8 bytes");

constexpr int N_QWRTY_KEYS = 66;       // keys of every layout
constexpr int KEYBOARD_QWERTY = 1;
constexpr int KEYBOARD_EXTENDED = 2;
constexpr int QWERTY_KEY_W = 56, QWERTY_KEY_W_WIDE = 70, QWERTY_KEY_H = 50;

// A keyboard layout (QWERTY of a language: 0 English, 5 Spanish, others
// English; or the extended characters).
struct KeyboardLayout {
    const QwertyKey* keys;
    int count;
    const char* space_label;   // its first 6 characters are shown
    const char* enter_label;
    // Labels that replace function names on this keyboard (number, label), ended by {0, nullptr}.
    struct Override {
        int function;
        const char* label;
    };
    const Override* overrides;
};
const KeyboardLayout& keyboard_layout(int which, int language);

// The label of a function key: the name with every hyphen a line break and a
// hyphen and line break after 7 characters without a break.
std::string function_key_label(std::string_view name);

}  // namespace lt
