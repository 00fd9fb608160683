#include "toolkit/harness/utf8.hpp"

namespace {

// Code point of a sequence that utf8_sequence has accepted.
char32_t decode(const unsigned char* p, std::size_t length) {
    if (length == 1) return p[0];
    char32_t code = p[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) code = code << 6 | (p[i] & 0x3F);
    return code;
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void append_hex_escape(std::string& out, char32_t code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[code >> 4 & 0xF];
    out += kHex[code & 0xF];
}

// C0 controls, DEL and the C1 controls.
bool is_control(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Walks `text`: each run of bytes that `plain` accepts goes to `out` as it is (names are mostly
// such runs, and this is the hot path), every other well-formed sequence to on_sequence(bytes,
// length, code point), and a byte that starts none to on_stray(byte). `plain` accepts only ASCII.
template <typename Plain, typename OnSequence, typename OnStray>
void walk(std::string& out, std::string_view text, Plain&& plain, OnSequence&& on_sequence,
          OnStray&& on_stray) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const auto* run = p;
        while (p < end && plain(*p)) ++p;
        if (p != run)
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        const std::size_t length = utf8_sequence(p, end);
        if (length == 0) {
            on_stray(*p++);
            continue;
        }
        on_sequence(reinterpret_cast<const char*>(p), length, decode(p, length));
        p += length;
    }
}

bool printable_ascii(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

} // namespace

std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    // The second byte's range carries the rules against overlong forms (E0, F0), surrogates (ED)
    // and code points past U+10FFFF (F4); the bytes after it are plain continuation bytes.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(p[i])) return 0;
    return length;
}

void append_terminal_safe(std::string& out, std::string_view text) {
    walk(
        out, text, printable_ascii,
        [&](const char* bytes, std::size_t length, char32_t code) {
            if (is_control(code))
                out += '?';
            else
                out.append(bytes, length);
        },
        [&](unsigned char byte) {
            out += byte >= 0x80 && byte <= 0x9F ? '?' : static_cast<char>(byte);
        });
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_terminal_safe(out, text);
    return out;
}

void append_valid_utf8(std::string& out, std::string_view text) {
    walk(
        out, text, [](unsigned char byte) { return byte < 0x80; },
        [&](const char* bytes, std::size_t length, char32_t) { out.append(bytes, length); },
        [&](unsigned char) { out += kReplacement; });
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    walk(
        out, text,
        [](unsigned char byte) { return printable_ascii(byte) && byte != '"' && byte != '\\'; },
        [&](const char* bytes, std::size_t length, char32_t code) {
            switch (code) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (is_control(code))
                    append_hex_escape(out, code);
                else
                    out.append(bytes, length);
            }
        },
        [&](unsigned char) { out += kReplacement; });
    out += '"';
}
