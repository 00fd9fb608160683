// A process's command line as one printable line: its cmdline file's NUL-separated arguments
// joined by blanks, bytes a terminal would act on replaced, cut at 200 bytes. A kernel thread or
// a zombie has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A cmdline file's bytes as one line: NULs as blanks (trailing ones dropped), control bytes
// (C0, DEL, C1) as '?', cut at 200 bytes (never inside a UTF-8 sequence) with "..." after.
std::string command_line_text(const char* bytes, size_t size);

// <pid>/cmdline below `at` as command_line_text; unknown when unreadable or empty.
std::optional<std::string> read_command_line(int at, int32_t pid);
