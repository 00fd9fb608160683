#include "app/diagnosis/command_line.hpp"

#include "app/diagnosis/proc_files.hpp"
#include "toolkit/harness/utf8.hpp"

namespace {

constexpr size_t kCommandLineLimit = 200;

} // namespace

std::string command_line_text(const char* bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == '\0') --size;
    std::string line(bytes, size);
    for (char& c : line)
        if (c == '\0') c = ' ';
    std::string text = terminal_safe(line);
    if (text.size() <= kCommandLineLimit) return text;
    size_t cut = kCommandLineLimit;
    // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "...";
}

std::optional<std::string> read_command_line(int at, int32_t pid) {
    // Enough to tell a line longer than the limit, however its NULs fall.
    char bytes[kCommandLineLimit * 2 + 8];
    const ssize_t n = read_pid_file(at, pid, "cmdline", bytes, sizeof bytes);
    if (n < 0) return std::nullopt;
    std::string text = command_line_text(bytes, static_cast<size_t>(n));
    // A kernel thread or a zombie has no command line: nothing to show, rather than a blank.
    if (text.empty()) return std::nullopt;
    return text;
}
