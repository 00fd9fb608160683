/*
 * Checks UTF-8 handling from two sides: which byte sequences the validator accepts, and how
 * outside text comes out of three different writers. A small encoder in the file turns every code
 * point into bytes, so acceptance is tested exhaustively, while malformed input comes from a table
 * of hand-written sequences. The last test feeds one input to the terminal, plain-text and JSON
 * writers and compares each result with its own column.
 */
#include "toolkit/harness/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Encodes by length without checking the value, so a surrogate comes out as three bytes for the
// validator to refuse. Shifts bind tighter than | and &. For 0x20AC the lead is 0xE0 | 2 = E2,
// then 0x80 | 0x02 = 82 and 0x80 | 0x2C = AC.
std::string utf8_of(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::size_t sequence_of(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The end pointer is the real end of the string, so a sequence cut short is seen as such.
    return utf8_sequence(p, p + bytes.size());
}

TEST(Utf8Sequence, AcceptsEveryScalarValueAndNoSurrogate) {
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        const std::string bytes = utf8_of(code);
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        // A valid scalar must report its full encoded length, 1 to 4; 0 stands for refusal. ASSERT
        // stops at the first bad code point instead of printing up to a million failures.
        ASSERT_EQ(sequence_of(bytes), surrogate ? 0 : bytes.size()) << std::hex << static_cast<unsigned>(code);
    }
}

TEST(Utf8Sequence, RejectsMalformedLeads) {
    const struct {
        const char* bytes;
        const char* why;
    } kCases[] = {
        {"\x80", "stray continuation"},
        {"\xBF", "stray continuation"},
        {"\xC0\x80", "overlong NUL"},
        {"\xC1\xBF", "overlong two bytes"},
        {"\xE0\x9F\xBF", "overlong three"},
        {"\xF0\x8F\xBF\xBF", "overlong four"},
        {"\xF4\x90\x80\x80", "past 10FFFF"},
        {"\xF5\x80\x80\x80", "lead past F4"},
        {"\xFF", "never a lead"},
        {"\xE2\x82", "cut short"},
        {"\xC3\x28", "bad continuation"},
        {"\xE2\x28\xA1", "bad second of three"},
        {"\xE2\x82\x28", "bad third of three"},
    };
    // Each literal becomes a std::string up to its terminating NUL, so a row here cannot contain a
    // zero byte.
    for (const auto& c : kCases) EXPECT_EQ(sequence_of(c.bytes), 0u) << c.why;
}

TEST(Utf8Output, EachWayOfPassingOutsideBytesOn) {
    const struct {
        std::string in, terminal, valid, json;
    } kCases[] = {
        {"worker", "worker", "worker", "\"worker\""},
        {"a\nb\tc\x1b[31m", "a?b?c?[31m", "a\nb\tc\x1b[31m", "\"a\\nb\\tc\\u001b[31m\""},
        {"del\x7f", "del?", "del\x7f", "\"del\\u007f\""},
        {"csi\xc2\x9b"
         "1m",
         "csi?1m",
         "csi\xc2\x9b"
         "1m",
         "\"csi\\u009b1m\""},
        {"raw\x9b"
         "1m",
         "raw?1m",
         "raw\xEF\xBF\xBD"
         "1m",
         "\"raw\xEF\xBF\xBD"
         "1m\""},
        {"latin\xe9", "latin\xe9", "latin\xEF\xBF\xBD", "\"latin\xEF\xBF\xBD\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0", "nbsp\xc2\xa0", "\"nbsp\xc2\xa0\""},
        {std::string("n\0ul", 4), "n?ul", std::string("n\0ul", 4), "\"n\\u0000ul\""},
        {"q\"b\\s/", "q\"b\\s/", "q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\r\b\f", "???", "\r\b\f", "\"\\r\\b\\f\""},
        {"", "", "", "\"\""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(terminal_safe(c.in), c.terminal) << c.in;
        std::string valid;
        // The two append functions add to what the string already holds, so each starts from a
        // fresh empty one.
        append_valid_utf8(valid, c.in);
        EXPECT_EQ(valid, c.valid) << c.in;
        std::string json;
        append_json_string(json, c.in);
        EXPECT_EQ(json, c.json) << c.in;
    }
}

} // namespace
