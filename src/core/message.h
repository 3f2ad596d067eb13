// Elements of a message: characters and function codes of 2 to 4 bytes; the
// name-taking functions may carry a text argument in parentheses.
#pragma once

#include <array>
#include <cstddef>

namespace lt {

constexpr unsigned char FN2 = 0xA4;  // 0xA4, number
constexpr unsigned char FN3 = 0xA5;  // 0xA5, number, parameter
constexpr unsigned char FN4 = 0xA6;  // 0xA6, number, parameter, parameter
constexpr int FN_ARG_REACH = 37;     // the ")" stands at most 37 bytes after the 0xA4
constexpr int FN_TEXT_MAX = 260;

inline bool is_function_byte(unsigned char c) { return c == FN2 || c == FN3 || c == FN4; }

// Functions whose code may carry a "(name)" argument.
bool function_takes_text(int number);

// 0 for a character, else the length of the function code at p (within n
// bytes; a code cut short by the end counts up to the end). A code byte
// without a function number (followed by 0 or by nothing) is malformed: it
// counts as the code byte alone, so a walk never steps over the terminator.
int function_element_length(const unsigned char* p, size_t n);

// Character classes of the device's single-byte character set.
enum : unsigned char {
    CC_FUNCTION = 0x01,   // 0xA4, 0xA5, 0xA6 start a function code
    CC_WORD_SEP = 0x02,   // 0, CR, space, 176
    CC_SENTENCE = 0x04,   // CR ! , . : ; ?
};
extern const std::array<unsigned char, 256> kCharClass;
inline bool is_word_separator(unsigned char c) { return (kCharClass[c] & CC_WORD_SEP) != 0; }
inline bool is_sentence_punctuation(unsigned char c) { return (kCharClass[c] & CC_SENTENCE) != 0; }

// One walked element.
struct Element {
    int length = 1;       // bytes taken
    int ch = -1;          // the character, or -1 for a function
    int function = 0;     // function number (0 = malformed code)
    unsigned char params[3] = {};
    char text[FN_TEXT_MAX + 1] = {};  // text argument, when written with parentheses
    bool has_text = false;
};

// Reads the element at p (n bytes left, n >= 1).
Element read_element(const unsigned char* p, size_t n);

}  // namespace lt
