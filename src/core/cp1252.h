// Device text is single-byte Windows-1252; conversion happens only at the Qt
// boundary and for terminal output.
#pragma once

#include <string>
#include <string_view>

namespace lt {

std::string cp1252_to_utf8(std::string_view s);
// Characters with no Windows-1252 form become '?'.
std::string utf8_to_cp1252(std::string_view s);
// One Unicode code point to its Windows-1252 byte, or 0 when there is none.
unsigned char unicode_to_cp1252(char32_t c);
char32_t cp1252_to_unicode(unsigned char c);

}  // namespace lt
