// The display form of messages: how a stored message shows in editors, menus
// and the PC menu's user-key items, each function code replaced by its name
// between delimiters, with its argument.
#pragma once

#include <cstddef>
#include <string>

namespace lt {

class Device;
struct Element;

// Delimiter styles: 1 spaces, 2 angle brackets, any other the guillemets
// 0xAB and 0xBB (the editor's function tokens).
constexpr int DISPLAY_SPACES = 1;
constexpr int DISPLAY_ANGLES = 2;
constexpr int DISPLAY_TOKENS = 0;

// The display form of one function code into out (max bytes, terminator
// included); returns its length. The name is cut to fit; the argument and
// the closing delimiter follow only when there is room.
int function_display_text(Device& dev, const Element& e, char* out, int max, int style);
// The same for the function code the selection state holds (the one just
// parsed by the message walk).
int function_display_text(Device& dev, char* out, int max, int style);

// The display form of a message into out (max bytes, terminator included);
// when it does not fit, its last three characters become "...". An empty
// message, a single CR and a single space show their own texts. Returns the
// length. The selection state is left as it was.
int message_display_text(Device& dev, const unsigned char* message, size_t len, char* out, int max, int style);
// The editor's form of a message (function tokens between guillemets), at
// most `max` bytes long.
std::string message_token_text(Device& dev, const unsigned char* message, size_t len, int max);

}  // namespace lt
