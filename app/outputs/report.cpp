#include "app/proc/scan.hpp"

#include "toolkit/harness/utf8.hpp"

#include <stdio_ext.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Process names are chosen by the processes themselves: control bytes (C0, DEL and C1, raw or
// encoded) would reach the reader's terminal as escape sequences, so they are shown as '?' (as
// ps does). Every other byte passes as it was read.
void append_name(std::string& out, const std::string& name) {
    append_terminal_safe(out, name);
}

template <typename Number>
void append_number(std::string& out, Number n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// Each line as puts would print it: up to its first NUL, then a newline.
void append_lines(std::string& out, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        out.append(line.c_str());
        out += '\n';
    }
}

} // namespace

int ScanResult::print_report(const ReportNotes* notes) const {
    std::string out;
    format_report(out, notes);
    return write_report(out);
}

// A watch prints this every round, 10,000 lines on a large table: it is built in one buffer and
// written at once rather than formatted line by line.
void ScanResult::format_report(std::string& out, const ReportNotes* notes) const {
    if (zombies.empty()) {
        out += "no zombie processes found\n";
    } else {
        // Room for the longest report these lines can make (ten digits and a sign per number,
        // each name at most its size), so that the buffer never doubles: a watch keeps it.
        size_t room = out.size() + 64;
        for (const ZombieEntry& zombie : zombies)
            room += 76 + zombie.command.size() + zombie.parent_command.size();
        for (const ParentGroup& group : parents) room += 77 + group.command.size();
        out.reserve(room);
        for (const ZombieEntry& zombie : zombies) {
            out += "zombie pid ";
            append_number(out, zombie.pid);
            out += " (";
            append_name(out, zombie.command);
            out += ")  parent ";
            append_number(out, zombie.parent_pid);
            out += " (";
            append_name(out, zombie.parent_command);
            out += ") - parent has not reaped it\n";
        }
        append_number(out, zombies.size());
        out += " zombie(s) grouped by parent:\n";
        for (size_t i = 0; i < parents.size(); ++i) {
            const ParentGroup& group = parents[i];
            out += "  parent ";
            append_number(out, group.parent_pid);
            out += " (";
            append_name(out, group.command);
            out += "): ";
            append_number(out, group.zombie_count);
            out += " zombie(s) - consider SIGCHLD / restart\n";
            if (notes && i < notes->under_parent.size()) append_lines(out, notes->under_parent[i]);
        }
    }
    if (notes) append_lines(out, notes->after);
}

int write_report(std::string_view text) {
    errno = 0;
    const size_t put = fwrite(text.data(), 1, text.size(), stdout);
    if (fflush(stdout) == 0 && put == text.size()) return 0;
    const int error = errno != 0 ? errno : EIO;
    __fpurge(stdout);
    clearerr(stdout);
    return error;
}
