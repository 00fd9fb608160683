#include "app/scan.hpp"

#include "toolkit/harness/utf8.hpp"

#include <stdio_ext.h>

#include <cstdio>

namespace {

// Process names are chosen by the processes themselves: control bytes (C0, DEL and C1, raw or
// encoded) would reach the reader's terminal as escape sequences, so they are shown as '?' (as
// ps does). The result keeps the bytes as they were read.
std::string printable(const char* name) {
    return terminal_safe(name);
}

} // namespace

void ScanResult::print_report(const ReportNotes* notes) const {
    if (zombies.empty()) {
        fputs("no zombie processes found\n", stdout);
    } else {
        for (const ZombieEntry& zombie : zombies)
            printf("zombie pid %d (%s)  parent %d (%s) - parent has not reaped it\n", zombie.pid,
                   printable(zombie.command).c_str(), zombie.parent_pid,
                   printable(zombie.parent_command).c_str());
        printf("%zu zombie(s) grouped by parent:\n", zombies.size());
        for (size_t i = 0; i < parents.size(); ++i) {
            const ParentGroup& group = parents[i];
            printf("  parent %d (%s): %d zombie(s) - consider SIGCHLD / restart\n",
                   group.parent_pid, printable(group.command).c_str(), group.zombie_count);
            if (notes && i < notes->under_parent.size())
                for (const std::string& line : notes->under_parent[i]) puts(line.c_str());
        }
    }
    if (notes)
        for (const std::string& line : notes->after) puts(line.c_str());
    // A reader that has gone (SIGPIPE is ignored) leaves the report unwritten: it is dropped,
    // not kept to be sent before the next one.
    if (fflush(stdout) != 0) {
        __fpurge(stdout);
        clearerr(stdout);
    }
}
