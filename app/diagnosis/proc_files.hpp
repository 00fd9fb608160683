// Reading the small files below a proc root and the numbers and words they hold.
//
// Each read is one read(2) into the caller's buffer, NUL-terminated; a file that cannot be opened
// or read gives -1, and what it would have told stays unknown. The parsers take the kernel's
// decimal and hex as printed, and refuse anything else rather than guess.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A descriptor closed when it goes out of scope; -1 holds none.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// The threads a walk of <pid>/task reads at most: a parent with 10,000 threads would otherwise
// cost 10,000 reads a round.
constexpr int kThreadWalkCap = 64;

// Reads up to size - 1 bytes of a file below `at` with one read(2), NUL-terminated; -1 when it
// cannot be opened or read.
ssize_t read_file_at(int at, const char* path, char* buffer, size_t size);

// read_file_at of "<pid>/<leaf>".
ssize_t read_pid_file(int at, int32_t pid, const char* leaf, char* buffer, size_t size);

// <root>/<pid>/comm without its final newline; "?" when it cannot be read.
std::string comm_of(int at, int32_t pid);

bool is_space(char c);

// A decimal number, with an optional '-'; false on anything else or on overflow.
bool parse_int64(std::string_view text, int64_t& value);

// Up to 16 hex digits, either case, no prefix.
bool parse_hex(std::string_view text, uint64_t& value);

// The blank-separated words of a line.
std::vector<std::string_view> words_of(std::string_view line);
