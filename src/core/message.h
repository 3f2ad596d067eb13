// Elements of a message: characters and function codes of 2 to 4 bytes; the
// name-taking functions may carry a text argument in parentheses.
#pragma once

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
// bytes; a code cut short by the end counts up to the end).
int function_element_length(const unsigned char* p, size_t n);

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
