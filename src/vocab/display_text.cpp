/*
 * Builds the shown form of stored messages and of single function codes into caller buffers whose
 * size includes the terminator. message_display_text walks a message with read_element. It copies
 * plain characters and expands each function code through function_display_text, which puts the
 * function's name between delimiters chosen by style and adds an argument for some functions. The
 * selection overload first builds an Element from dev.loop->sel. message_token_text wraps the
 * message form in a std::string. Every path ends in copy_out, which cuts and terminates.
 */
#include "vocab/display_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/device.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/texts.h"
#include "vocab/functions.h"

namespace lt {

namespace {

// Callers must pass max of at least 1. Copies at most max - 1 bytes so the terminator always fits,
// and returns the length copied.
int copy_out(const std::string& s, char* out, int max) {
    const int n = std::min(static_cast<int>(s.size()), max - 1);
    std::memcpy(out, s.data(), static_cast<size_t>(n));
    out[n] = 0;
    return n;
}

// The key text with its first "?" as the row and its second as the column.
std::string key_text(Device& dev, int param) {
    // param is a 1-based key number with 16 columns to a row, so param 20 gives (19 >> 4) + 1 =
    // row 2 and (19 & 15) + 1 = column 4.
    const int row = ((param - 1) >> 4) + 1, col = ((param - 1) & 15) + 1;
    std::string t = dev.txt(_KEYTXT338);
    size_t q = t.find('?');
    if (q != std::string::npos) t.replace(q, 1, std::to_string(row));
    // The second search starts past the first replacement, or from the start when there was no
    // first "?".
    q = t.find('?', q == std::string::npos ? 0 : q + 1);
    if (q != std::string::npos) t.replace(q, 1, std::to_string(col));
    return t;
}

}  // namespace

int function_display_text(Device& dev, const Element& e, char* out, int max, int style) {
    if (!out || max <= 0) return 0;
    const int room = max - 1;
    // Any style other than 1 or 2 gets bytes 171 and 187 as delimiters.
    const char open = style == DISPLAY_SPACES ? ' ' : style == DISPLAY_ANGLES ? '<' : static_cast<char>(171);
    const char close = style == DISPLAY_SPACES ? ' ' : style == DISPLAY_ANGLES ? '>' : static_cast<char>(187);
    std::string s;
    auto left = [&] { return room - static_cast<int>(s.size()); };
    if (left() > 0) s += open;
    std::string name = dev.texts->function_name(e.function);
    // Cutting the name to the space left lets the name alone fill the buffer. The argument and the
    // closing delimiter are then left out.
    if (static_cast<int>(name.size()) > left()) name.resize(static_cast<size_t>(std::max(0, left())));
    s += name;

    bool has_arg = true;
    std::string arg;
    if (function_takes_text(e.function) && e.has_text) {
        arg = e.text;
    } else if (e.function == FN_ACTIVATE_KEY) {
        arg = key_text(dev, e.params[0]);
    } else if (e.function == FN_ROLL_DICE) {
        arg = std::to_string(e.params[0]);
    } else if (e.function == FN_IR) {
        // The learned infrared codes belong to the peripherals; no names are kept.
        arg = std::string(dev.txt(_IRNONM340)) + "," + dev.txt(_IRNOCD341);
    } else {
        has_arg = false;
    }
    if (has_arg) {
        // With 4 or fewer bytes left, neither the argument nor the closing delimiter is added.
        // With max 20 and "<SET-PAGE" (9 bytes), 10 are left, so "(" is added, the argument is cut
        // to 7, and ")" plus ">" end at 19 bytes.
        if (left() > 4) {
            s += '(';
            // The argument leaves room for ")" and the closing delimiter.
            if (static_cast<int>(arg.size()) > left() - 2) arg.resize(static_cast<size_t>(left() - 2));
            s += arg;
            s += ')';
            s += close;
        }
    } else if (left() > 0) {
        s += close;
    }
    return copy_out(s, out, max);
}

int function_display_text(Device& dev, char* out, int max, int style) {
    const Selection& sel = dev.loop->sel;
    Element e;
    e.function = sel.function;
    std::memcpy(e.params, sel.params, sizeof e.params);
    std::memcpy(e.text, sel.text, sizeof e.text);
    // Forces a terminator in case the selection text filled the whole array; an empty text counts
    // as no argument.
    e.text[FN_TEXT_MAX] = 0;
    e.has_text = e.text[0] != 0;
    return function_display_text(dev, e, out, max, style);
}

int message_display_text(Device& dev, const unsigned char* message, size_t len, char* out, int max, int style) {
    if (!out || max <= 0) return 0;
    const int room = max - 1;
    // A null message is treated as empty, so message[0] is never read through it.
    if (!message) len = 0;
    if (len == 0 || message[0] == 0) return copy_out(dev.txt(_EMPTYM335), out, max);
    if (len == 1 && message[0] == '\r') return copy_out(dev.txt(_ENTERT336), out, max);
    if (len == 1 && message[0] == ' ') return copy_out(dev.txt(_SPACET337), out, max);

    std::string s;
    char token[FN_TEXT_MAX + 64];
    // The loop stops only once the text already exceeds room, so it may overrun by one token; the
    // overrun is what triggers the "..." ending below.
    for (size_t i = 0; i < len && message[i] && static_cast<int>(s.size()) <= room;) {
        const Element e = read_element(message + i, len - i);
        i += static_cast<size_t>(e.length);
        if (e.ch >= 0) {
            s += static_cast<char>(e.ch);
        } else if (e.function != 0) {
            function_display_text(dev, e, token, sizeof token, style);
            s += token;
        }
    }
    if (static_cast<int>(s.size()) > room) {
        s.resize(static_cast<size_t>(room));
        // With room 2 only two dots fit; k <= room keeps the index from going negative.
        for (int k = 1; k <= 3 && k <= room; ++k) s[static_cast<size_t>(room - k)] = '.';
    }
    return copy_out(s, out, max);
}

std::string message_token_text(Device& dev, const unsigned char* message, size_t len, int max) {
    std::string out(size_t(std::max(0, max)) + 1, '\0');
    // Passing max + 1 as the size leaves max bytes of text plus the terminator. The string is then
    // shrunk to the length actually written.
    out.resize(size_t(std::max(0, message_display_text(dev, message, len, out.data(), max + 1, DISPLAY_TOKENS))));
    return out;
}

}  // namespace lt
