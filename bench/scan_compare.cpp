// Times ScanResult::scan beside ps and beside a floor: a program that makes only the system
// calls the scan's reads need (listing the proc root; openat, read and close of every stat
// file; for each zombie its thread listing and its comm reads) and no other work.
//
//   scan_compare --build-table TOTAL ZOMBIES PARENTS [ROUNDS]
//       grows the process table to about TOTAL processes, ZOMBIES of them zombies of PARENTS
//       parents, times the three side by side, prints medians and ratios, removes the table.
//   scan_compare --scan-once | --floor-once
//       one run of either, for timing as a whole command.
#include "app/scan.hpp"
#include "bench/process_table.hpp"
#include "bench/timing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bench_table;
using namespace bench_timing;

// "<pid>/<leaf>" without stdio, so that the floor does no formatting work of note.
size_t pid_path(char* out, int pid, const char* leaf) {
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + pid % 10);
    while ((pid /= 10) > 0);
    size_t length = 0;
    while (n > 0) out[length++] = digits[--n];
    out[length++] = '/';
    while (*leaf) out[length++] = *leaf++;
    out[length] = '\0';
    return length;
}

void read_file_at(int at, const char* path, char* buffer, size_t size) {
    const int fd = openat(at, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (read(fd, buffer, size) < 0) buffer[0] = '\0';
    close(fd);
}

int floor_scan() {
    const int root = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    static char listing[32768];
    static char task_listing[32768];
    char path[64];
    char stat[2048];
    char comm[256];
    std::vector<int> parents;
    int zombies = 0;
    for (;;) {
        const ssize_t got = getdents64(root, listing, sizeof listing);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const int pid = atoi(entry->d_name);
            pid_path(path, pid, "stat");
            const int fd = openat(root, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            const ssize_t n = read(fd, stat, sizeof stat - 1);
            close(fd);
            if (n <= 0) continue;
            const char* paren = static_cast<const char*>(memrchr(stat, ')', size_t(n)));
            if (!paren || paren + 3 >= stat + n || paren[2] != 'Z') continue;
            const int parent = atoi(paren + 4);
            pid_path(path, pid, "task");
            const int task = openat(root, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (task >= 0) {
                while (getdents64(task, task_listing, sizeof task_listing) > 0) {
                }
                close(task);
            }
            pid_path(path, pid, "comm");
            read_file_at(root, path, comm, sizeof comm - 1);
            pid_path(path, parent, "comm");
            read_file_at(root, path, comm, sizeof comm - 1);
            if (std::find(parents.begin(), parents.end(), parent) == parents.end()) {
                parents.push_back(parent);
                read_file_at(root, path, comm, sizeof comm - 1);
            }
            ++zombies;
        }
    }
    close(root);
    return zombies;
}

int compare(int total, int zombies, int parents, int rounds, const char* self) {
    Table table;
    std::fprintf(stderr, "building a table of about %d processes...\n", total);
    if (!build_table(table, total, zombies, parents)) {
        remove_table(table);
        std::fprintf(stderr, "could not build the process table\n");
        return 1;
    }
    ScanResult probe;
    probe.scan();
    std::printf("table: %d processes, %zu zombies of %zu parents\n", count_processes(),
                probe.zombies.size(), probe.parents.size());

    // Each round times the rivals back to back, in alternating order, so that the ratio of a
    // round compares runs made under the same load; the medians of those ratios are reported.
    std::vector<double> scan_in, floor_in, scan_cmd, floor_cmd, ps_cmd;
    std::vector<double> in_ratio, floor_cmd_ratio, ps_ratio;
    const auto scan_once = [] {
        ScanResult r;
        r.scan();
    };
    for (int round = 0; round < rounds; ++round) {
        const bool scan_first = round % 2 == 0;
        double s = 0, f = 0;
        if (scan_first) s = time_ms(scan_once);
        f = time_ms([] { floor_scan(); });
        if (!scan_first) s = time_ms(scan_once);
        scan_in.push_back(s);
        floor_in.push_back(f);
        in_ratio.push_back(s / f);

        double sc = 0, fc = 0, pc = 0;
        const auto scan_command = [&] {
            sc = time_ms([&] { run_quietly({self, "--scan-once"}); });
        };
        if (scan_first) scan_command();
        fc = time_ms([&] { run_quietly({self, "--floor-once"}); });
        pc = time_ms([] { run_quietly({"ps", "-e", "-o", "stat=,pid=,ppid=,comm="}); });
        if (!scan_first) scan_command();
        scan_cmd.push_back(sc);
        floor_cmd.push_back(fc);
        ps_cmd.push_back(pc);
        floor_cmd_ratio.push_back(sc / fc);
        ps_ratio.push_back(sc / pc);
    }
    remove_table(table);

    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  in process:  scan %.2f ms, floor %.2f ms\n", median(scan_in), median(floor_in));
    std::printf("  as commands: scan %.2f ms, floor %.2f ms, ps %.2f ms\n", median(scan_cmd),
                median(floor_cmd), median(ps_cmd));
    std::printf("median of the rounds' ratios:\n");
    std::printf("  scan / floor (in process):  %.3f   (goal <= 1.10)\n", median(in_ratio));
    std::printf("  scan / ps (as commands):    %.3f   (goal <= 0.30)\n", median(ps_ratio));
    std::printf("  scan / floor (as commands): %.3f\n", median(floor_cmd_ratio));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--scan-once") == 0) {
        ScanResult result;
        return result.scan() ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--floor-once") == 0) return floor_scan() < 0;
    if (argc >= 5 && std::strcmp(argv[1], "--build-table") == 0) {
        const int rounds = argc >= 6 ? std::atoi(argv[5]) : 31;
        return compare(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), rounds,
                       "/proc/self/exe");
    }
    std::fprintf(stderr, "usage: scan_compare --build-table TOTAL ZOMBIES PARENTS [ROUNDS]\n"
                         "       scan_compare --scan-once | --floor-once\n");
    return 2;
}
