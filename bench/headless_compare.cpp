// Times `reapwatch --no-window` as a whole command beside `ps -e -o stat=,pid=,ppid=,comm=`
// piped into `grep ^Z` (what one would type to find zombies), and the processor time of one
// round of `reapwatch --no-window --watch 1`, from one idle moment to the next (the wait
// included), beside one scan of the host as the program takes it (scan_host and its text report
// to /dev/null) in this process while the watch is stopped.
//
//   headless_compare REAPWATCH --build-table TOTAL ZOMBIES PARENTS [ROUNDS]
//       grows the process table to about TOTAL processes, ZOMBIES of them zombies of PARENTS
//       parents, runs both comparisons, prints medians and ratios, removes the table.
#include "app/host_scan.hpp"
#include "bench/process_table.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace bench_table;

// ps into grep, connected by a pipe; both waited for.
void ps_pipeline() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t ps = spawn({"ps", "-e", "-o", "stat=,pid=,ppid=,comm="}, fds[1]);
    const pid_t grep = spawn({"grep", "^Z"}, -1, fds[0]);
    close(fds[0]);
    close(fds[1]);
    if (ps > 0) waitpid(ps, nullptr, 0);
    if (grep > 0) waitpid(grep, nullptr, 0);
}

double cpu_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Processor time the (single-threaded) process has run, from /proc/PID/schedstat, in ms.
double process_cpu_ms(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return -1;
    unsigned long long ns = 0;
    const int read = std::fscanf(file, "%llu", &ns);
    std::fclose(file);
    return read == 1 ? static_cast<double>(ns) / 1e6 : -1;
}

// The process's processor time once it has gone idle: unchanged for 50 ms.
double idle_cpu_ms(pid_t pid) {
    double last = process_cpu_ms(pid);
    for (int still = 0; still < 10;) {
        usleep(5000);
        const double now = process_cpu_ms(pid);
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

// One scan as the program takes it, with its text report written to /dev/null.
double one_scan_cpu_ms() {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    const double start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    const HostScan scan = scan_host();
    print_scan(scan, ReportFormat::text);
    const double spent = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - start;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return spent;
}

int compare(const char* reapwatch, int total, int zombies, int parents, int rounds) {
    Table table;
    std::fprintf(stderr, "building a table of about %d processes...\n", total);
    if (!build_table(table, total, zombies, parents)) {
        remove_table(table);
        std::fprintf(stderr, "could not build the process table\n");
        return 1;
    }
    const HostScan probe = scan_host();
    std::printf("table: %d processes, %zu zombies of %zu parents\n", count_processes(),
                probe.result.zombies.size(), probe.result.parents.size());

    // Each round times the rivals back to back, in alternating order, so that a round's ratio
    // compares runs made under the same load; the median of those ratios is reported.
    std::vector<double> own, ps, ratio;
    for (int round = 0; round < rounds; ++round) {
        double o = 0, p = 0;
        const auto own_run = [&] { o = time_ms([&] { run_quietly({reapwatch, "--no-window"}); }); };
        if (round % 2 == 0) own_run();
        p = time_ms(ps_pipeline);
        if (round % 2 != 0) own_run();
        own.push_back(o);
        ps.push_back(p);
        ratio.push_back(o / p);
    }

    // The watch: the processor time of each round alone, beside one scan done here alone while
    // the watch is stopped between two of its rounds.
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t watch = spawn({reapwatch, "--no-window", "--watch", "1"}, null_fd);
    close(null_fd);
    std::vector<double> round_cpu, scan_cpu, round_ratio;
    double idle = idle_cpu_ms(watch);
    for (int round = 0; round < rounds; ++round) {
        kill(watch, SIGSTOP);
        scan_cpu.push_back(one_scan_cpu_ms());
        kill(watch, SIGCONT);
        // The next round (late or on time: well under a scan's worth of processor time is only
        // the wake-up from the stop), then the wait after it.
        for (int ms = 0; ms < 5000 && process_cpu_ms(watch) - idle < scan_cpu.back() / 4; ++ms)
            usleep(1000);
        const double after = idle_cpu_ms(watch);
        round_cpu.push_back(after - idle);
        round_ratio.push_back((after - idle) / scan_cpu.back());
        idle = after;
    }
    kill(watch, SIGTERM);
    waitpid(watch, nullptr, 0);
    remove_table(table);

    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  reapwatch --no-window %.2f ms, ps | grep ^Z %.2f ms\n", median(own), median(ps));
    std::printf("  --watch 1 round %.2f ms of processor time, one scan %.2f ms\n",
                median(round_cpu), median(scan_cpu));
    std::printf("median of the rounds' ratios:\n");
    std::printf("  --no-window / ps:       %.3f   (goal <= 0.35)\n", median(ratio));
    std::printf("  watch round / one scan: %.3f   (goal <= 1.10)\n", median(round_ratio));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[2], "--build-table") == 0) {
        const int rounds = argc >= 7 ? std::atoi(argv[6]) : 21;
        return compare(argv[1], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), rounds);
    }
    std::fprintf(
        stderr, "usage: headless_compare REAPWATCH --build-table TOTAL ZOMBIES PARENTS [ROUNDS]\n");
    return 2;
}
