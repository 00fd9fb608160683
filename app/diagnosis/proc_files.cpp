/*
 * Reads small files below a directory descriptor and turns their text into numbers and words. The
 * per-pid read and the comm lookup both end in the one general read, which gives -1 on failure and
 * 0 for an empty file. The number parsers set their output only on success, so a refusal leaves
 * the caller's value as it was.
 */
#include "app/diagnosis/proc_files.hpp"

#include <fcntl.h>

#include <cinttypes>
#include <cstdio>

// A proc file hands out all it holds in one read when the buffer is large enough; a second read
// to see the end would only cost a system call per file.
ssize_t read_file_at(int at, const char* path, char* buffer, size_t size) {
    const Fd file{openat(at, path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return -1;
    // One byte is held back for the NUL, so size must be at least 1; a longer file is cut to fit.
    const ssize_t n = read(file.fd, buffer, size - 1);
    if (n < 0) return -1;
    buffer[n] = '\0';
    return n;
}

ssize_t read_pid_file(int at, int32_t pid, const char* leaf, char* buffer, size_t size) {
    char path[96];
    snprintf(path, sizeof path, "%" PRId32 "/%s", pid, leaf);
    return read_file_at(at, path, buffer, size);
}

std::string comm_of(int at, int32_t pid) {
    char name[256];
    const ssize_t n = read_pid_file(at, pid, "comm", name, sizeof name);
    // An empty file gives "?" too, which also keeps name[n - 1] in bounds below.
    if (n <= 0) return "?";
    return std::string(name, static_cast<size_t>(name[n - 1] == '\n' ? n - 1 : n));
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool parse_int64(std::string_view text, int64_t& value) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    if (i >= text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Tested before multiplying, so nothing overflows: the largest v let through,
        // 922337203685477579, gives at most 9223372036854775799.
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

bool parse_hex(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 16) return false;
    uint64_t v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v << 4 | static_cast<uint64_t>(digit);
    }
    value = v;
    return true;
}

// The views point into the caller's text, which must outlive them; runs of blanks yield no empty
// words.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}
