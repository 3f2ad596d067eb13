/*
 * Reads message bytes as elements: a character, or a function code starting with 0xA4, 0xA5 or
 * 0xA6. function_element_length decides how many bytes a code spans. read_element uses it to fill
 * an Element with the function number, parameters or parenthesized text. kCharClass, built at
 * compile time, gives each byte's word and sentence classes.
 */
#include "core/message.h"

#include <array>
#include <cstring>

namespace lt {

bool function_takes_text(int n) {
    switch (n) {
        case 6: case 100: case 134: case 135: case 136: case 139: case 140: case 141: return true;
        default: return false;
    }
}

namespace {
constexpr std::array<unsigned char, 256> make_char_class() {
    std::array<unsigned char, 256> t{};
    t[0xA4] = t[0xA5] = t[0xA6] = CC_FUNCTION;
    for (int c : {0, 13, 32, 176}) t[static_cast<size_t>(c)] |= CC_WORD_SEP;
    for (char c : {'\r', '!', ',', '.', ':', ';', '?'}) t[static_cast<unsigned char>(c)] |= CC_SENTENCE;
    return t;
}
}  // namespace

const std::array<unsigned char, 256> kCharClass = make_char_class();

int function_element_length(const unsigned char* p, size_t n) {
    if (n == 0 || !is_function_byte(p[0])) return 0;
    if (n < 2 || p[1] == 0) return 1;  // malformed: no function number
    int len = p[0] == FN2 ? 2 : p[0] == FN3 ? 3 : 4;
    // Example: A4 06 ( a b ) puts ')' at index 5, so the length is 6. With no ')' within
    // FN_ARG_REACH bytes, or a 0 before it, the code stays 2 bytes.
    if (p[0] == FN2 && n >= 3 && function_takes_text(p[1]) && p[2] == '(') {
        for (size_t i = 3; i < n && i <= static_cast<size_t>(FN_ARG_REACH); ++i) {
            if (p[i] == ')') return static_cast<int>(i + 1);
            if (p[i] == 0) break;
        }
    }
    return static_cast<int>(static_cast<size_t>(len) < n ? len : n);
}

Element read_element(const unsigned char* p, size_t n) {
    Element e;
    if (!is_function_byte(p[0])) {
        e.ch = p[0];
        return e;
    }
    e.length = function_element_length(p, n);
    e.function = e.length >= 2 ? p[1] : 0;
    for (int i = 2; i < e.length && i < 4 && p[0] != FN2; ++i) e.params[i - 2] = p[i];
    if (p[0] == FN2 && e.length > 3 && p[2] == '(') {
        // The text leaves out the code byte, the number, '(' and ')': length 6 leaves 2 bytes,
        // clamped to FN_TEXT_MAX.
        size_t len = static_cast<size_t>(e.length - 4);
        if (len > FN_TEXT_MAX) len = FN_TEXT_MAX;
        std::memcpy(e.text, p + 3, len);
        e.text[len] = 0;
        e.has_text = true;
    }
    return e;
}

}  // namespace lt
