#include "app/scan.hpp"

#include <cstdio>

namespace {

// Process names are chosen by the processes themselves: control bytes would reach the reader's
// terminal as escape sequences, so they are shown as '?' (as ps does). The result keeps the
// bytes as they were read.
struct Printable {
    char text[256];
    explicit Printable(const char* name) {
        size_t i = 0;
        for (; name[i] != '\0' && i < sizeof text - 1; ++i) {
            const auto byte = static_cast<unsigned char>(name[i]);
            text[i] = byte < 0x20 || byte == 0x7F ? '?' : name[i];
        }
        text[i] = '\0';
    }
};

} // namespace

void ScanResult::print_report(const ReportNotes* notes) const {
    if (zombies.empty()) {
        fputs("no zombie processes found\n", stdout);
    } else {
        for (const ZombieEntry& zombie : zombies)
            printf("zombie pid %d (%s)  parent %d (%s) - parent has not reaped it\n", zombie.pid,
                   Printable(zombie.command).text, zombie.parent_pid,
                   Printable(zombie.parent_command).text);
        printf("%zu zombie(s) grouped by parent:\n", zombies.size());
        for (size_t i = 0; i < parents.size(); ++i) {
            const ParentGroup& group = parents[i];
            printf("  parent %d (%s): %d zombie(s) - consider SIGCHLD / restart\n",
                   group.parent_pid, Printable(group.command).text, group.zombie_count);
            if (notes && i < notes->under_parent.size())
                for (const std::string& line : notes->under_parent[i]) puts(line.c_str());
        }
    }
    if (notes)
        for (const std::string& line : notes->after) puts(line.c_str());
    fflush(stdout);
}
