// UTF-8 for text that comes from outside: process names, command lines, option values, file
// contents. Three ways to pass such bytes on: to a terminal (controls made harmless), into a
// format that demands valid UTF-8 (Prometheus labels, JSON), and as a JSON string literal.
// Nothing here allocates beyond the output string, and nothing needs a locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at p, or 0 when the byte at p
// starts none: a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a sequence cut short by `end`. p < end.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end);

// C0 controls, DEL and the C1 controls become '?': U+0080 to U+009F encoded (C2 80 to C2 9F) and
// the same values as raw single bytes, which 8-bit terminals also read as controls (0x9B is
// CSI). Every other byte, well-formed UTF-8 or not, passes unchanged.
void append_terminal_safe(std::string& out, std::string_view text);
std::string terminal_safe(std::string_view text);

// Well-formed UTF-8: every byte that starts no well-formed sequence becomes U+FFFD.
void append_valid_utf8(std::string& out, std::string_view text);

// A JSON string literal, quotes included: well-formed UTF-8 as above, '"' and '\' escaped, the
// controls U+0000 to U+001F as \n, \t, ... or \u00XX, and DEL and the C1 controls as \u00XX so
// that the text stays safe for a terminal that shows the line.
void append_json_string(std::string& out, std::string_view text);
