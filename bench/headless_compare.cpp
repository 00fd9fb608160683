// Times `reapwatch --no-window` as a whole command beside `ps -e -o stat=,pid=,ppid=,comm=`
// piped into `grep ^Z` (what one would type to find zombies); and the processor time of one
// round of `reapwatch --no-window --watch 1` beside that of one `reapwatch --no-window`.
//
// A round of the watch is measured from the "scan at" line of one round to that of the next: its
// report, its wait and the next scan. The one-shot runs' processor time comes from wait4; it
// includes starting the program, which the rounds do not pay. Both print their text reports into
// pipes that this program drains.
//
//   headless_compare REAPWATCH --build-table TOTAL ZOMBIES PARENTS [ROUNDS]
//       grows the process table to about TOTAL processes, ZOMBIES of them zombies of PARENTS
//       parents (in a PID namespace of its own when permitted, so that the host's processes are
//       not timed), runs both comparisons, prints medians and ratios, removes the table.
//   headless_compare REAPWATCH --watch-events TOTAL ZOMBIES PARENTS [ROUNDS]
//       grows the same table in the host's namespaces, where a watch takes its rounds from the
//       process-events connector (root only), and times the processor time of `--watch 1`
//       rounds beside one `--no-window` run (a full scan, with the program's start): with
//       nothing changing, then with a churner making 125 forks and exits a second of processes
//       that are none of the table's. Each round's time includes reading the events during its
//       wait and printing its report. BASELINE is the program of an earlier build, timed the
//       same way in blocks that alternate with this build's.
//   headless_compare REAPWATCH --memory TOTAL ZOMBIES PARENTS [RUNS [BASELINE]]
//       grows the same table in the host's namespaces and reads the peak resident memory
//       (ru_maxrss) of a one-shot `--format json` run and of a `--watch 1 --metrics-file` watch
//       over four rounds, RUNS times each (3 without it), and with BASELINE the same of an
//       earlier build's program in alternating order.
#include "app/proc/scan.hpp"
#include "bench/process_table.hpp"
#include "bench/timing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench_table;
using namespace bench_timing;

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

// A program whose standard output comes through a pipe, read here as it arrives.
struct Piped {
    pid_t pid = -1;
    int fd = -1;
    std::string tail; // the end of what was read, to find a marker split between two reads

    Piped(const std::vector<const char*>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid = spawn(argv, fds[1]);
        close(fds[1]);
        fd = fds[0];
    }
    ~Piped() {
        if (fd >= 0) close(fd);
    }
    // Reads until `marker` has come `count` more times (or the end); false at the end.
    bool read_markers(const std::string& marker, int count) {
        char buffer[65536];
        while (count > 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            std::string text = tail + std::string(buffer, static_cast<size_t>(n));
            for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos;
                 at += marker.size())
                --count;
            const size_t keep = std::min(text.size(), marker.size() - 1);
            tail = text.substr(text.size() - keep);
            if (count <= 0) return true;
        }
        return true;
    }
};

// Processor time of one `reapwatch --no-window`, its report drained, in ms.
double one_shot_cpu_ms(const char* reapwatch) {
    Piped run({reapwatch, "--no-window"});
    while (run.read_markers("\n", 1 << 30)) {
    }
    rusage usage{};
    int status = 0;
    wait4(run.pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Processor time of `count` rounds of a fresh watch, one per round, in ms.
std::vector<double> watch_round_cpu_ms(const char* reapwatch, int count) {
    std::vector<double> rounds;
    Piped watch({reapwatch, "--no-window", "--watch", "1"});
    // The line comes after the round's scan and before its report.
    if (!watch.read_markers("scan at ", 1)) return rounds;
    double before = process_cpu_ms(watch.pid);
    for (int i = 0; i < count && watch.read_markers("scan at ", 1); ++i) {
        const double after = process_cpu_ms(watch.pid);
        rounds.push_back(after - before);
        before = after;
    }
    // Unread, the report in progress would hold the watch in its write.
    close(watch.fd);
    watch.fd = -1;
    kill(watch.pid, SIGTERM);
    waitpid(watch.pid, nullptr, 0);
    return rounds;
}

int compare(const char* reapwatch, int total, int zombies, int parents, int rounds) {
    if (!enter_private_table())
        std::fprintf(stderr, "no process table of its own here: timing in the host's\n");
    Table table;
    if (!grow_table(table, total, zombies, parents)) return 1;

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

    // Blocks of three watch rounds and three one-shot runs, in turn, never at the same time.
    std::vector<double> round_cpu, shot_cpu, block_ratio;
    for (int block = 0; block < (rounds + 2) / 3; ++block) {
        const std::vector<double> these = watch_round_cpu_ms(reapwatch, 3);
        std::vector<double> shots;
        for (int i = 0; i < 3; ++i) shots.push_back(one_shot_cpu_ms(reapwatch));
        round_cpu.insert(round_cpu.end(), these.begin(), these.end());
        shot_cpu.insert(shot_cpu.end(), shots.begin(), shots.end());
        block_ratio.push_back(median(these) / median(shots));
    }
    remove_table(table);

    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  reapwatch --no-window %.2f ms, ps | grep ^Z %.2f ms\n", median(own), median(ps));
    std::printf("  processor time: --watch 1 round %.2f ms, --no-window %.2f ms\n",
                median(round_cpu), median(shot_cpu));
    std::printf("median of the rounds' (blocks') ratios:\n");
    std::printf("  --no-window / ps:        %.3f   (goal <= 0.35)\n", median(ratio));
    std::printf("  watch round / one scan:  %.3f   (goal <= 1.10)\n", median(block_ratio));
    return 0;
}

int compare_watch_events(const char* reapwatch, int total, int zombies, int parents, int rounds,
                         const char* baseline) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "the process-events connector is open to root only\n");
        return 1;
    }
    Table table;
    if (!grow_table(table, total, zombies, parents, " (the host's included)")) return 1;
    std::vector<const char*> programs = {reapwatch};
    if (baseline) programs.push_back(baseline);
    const auto measure = [&](const char* what) {
        // Blocks of rounds of one watch (its first, a full scan, not counted) and three one-shot
        // runs of the same program, in turn, never at the same time; with a baseline, its blocks
        // alternate with this build's.
        std::vector<std::vector<double>> round_cpu(programs.size()), shot_cpu(programs.size()),
            block_ratio(programs.size());
        for (int block = 0; block < (rounds + 4) / 5; ++block) {
            for (size_t k = 0; k < programs.size(); ++k) {
                const size_t p = block % 2 == 0 ? k : programs.size() - 1 - k;
                const std::vector<double> these = watch_round_cpu_ms(programs[p], 5);
                std::vector<double> shots;
                for (int i = 0; i < 3; ++i) shots.push_back(one_shot_cpu_ms(programs[p]));
                round_cpu[p].insert(round_cpu[p].end(), these.begin(), these.end());
                shot_cpu[p].insert(shot_cpu[p].end(), shots.begin(), shots.end());
                block_ratio[p].push_back(median(these) / median(shots));
            }
        }
        for (size_t p = 0; p < programs.size(); ++p)
            std::printf("%s%s: processor time of a --watch 1 round %.2f ms, --no-window %.2f ms, "
                        "median of the blocks' ratios %.4f\n",
                        p == 0 ? "" : "  baseline, ", what, median(round_cpu[p]),
                        median(shot_cpu[p]), median(block_ratio[p]));
    };
    measure("nothing changing (goal <= 0.01)");
    table.members.push_back(start_churner(125));
    measure("125 foreign forks and exits a second (goal <= 0.01)");
    remove_table(table);
    return 0;
}

// Peak resident memory (ru_maxrss, MiB) of a one-shot JSON run, its report drained.
double one_shot_json_peak_mib(const char* reapwatch) {
    Piped run({reapwatch, "--no-window", "--format", "json"});
    while (run.read_markers("\n", 1 << 30)) {
    }
    rusage usage{};
    int status = 0;
    wait4(run.pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// Peak resident memory of a metrics watch over `rounds` rounds after its first.
double metrics_watch_peak_mib(const char* reapwatch, int rounds) {
    char path[] = "/tmp/reapwatch-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    Piped watch({reapwatch, "--no-window", "--watch", "1", "--metrics-file", path});
    watch.read_markers("scan at ", rounds + 1);
    // The report of the last round read to its end before the watch is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(watch.pid, SIGTERM);
    while (watch.read_markers("\n", 1 << 30)) {
    }
    rusage usage{};
    int status = 0;
    wait4(watch.pid, &status, 0, &usage);
    unlink(path);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

int compare_memory(const char* reapwatch, int total, int zombies, int parents, int runs,
                   const char* baseline) {
    Table table;
    if (!grow_table(table, total, zombies, parents, " (the host's included)")) return 1;
    std::vector<const char*> programs = {reapwatch};
    if (baseline) programs.push_back(baseline);
    std::vector<std::vector<double>> json(programs.size()), watch(programs.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const size_t p = run % 2 == 0 ? k : programs.size() - 1 - k;
            json[p].push_back(one_shot_json_peak_mib(programs[p]));
            watch[p].push_back(metrics_watch_peak_mib(programs[p], 3));
        }
    }
    remove_table(table);
    std::printf("peak resident memory, medians of %d runs:\n", runs);
    for (size_t p = 0; p < programs.size(); ++p)
        std::printf("  %s: one-shot JSON %.1f MiB, metrics watch (4 rounds) %.1f MiB\n",
                    p == 0 ? "this build" : "baseline", median(json[p]), median(watch[p]));
    if (baseline)
        std::printf("  this build / baseline: JSON %.3f, metrics watch %.3f (goal <= 0.5)\n",
                    median(json[0]) / median(json[1]), median(watch[0]) / median(watch[1]));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[2], "--build-table") == 0) {
        const int rounds = argc >= 7 ? std::atoi(argv[6]) : 21;
        return compare(argv[1], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), rounds);
    }
    if (argc >= 6 && std::strcmp(argv[2], "--memory") == 0) {
        const int runs = argc >= 7 ? std::atoi(argv[6]) : 3;
        const char* baseline = argc >= 8 && *argv[7] ? argv[7] : nullptr;
        return compare_memory(argv[1], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                              runs, baseline);
    }
    if (argc >= 6 && std::strcmp(argv[2], "--watch-events") == 0) {
        const int rounds = argc >= 7 ? std::atoi(argv[6]) : 15;
        const char* baseline = argc >= 8 && *argv[7] ? argv[7] : nullptr;
        return compare_watch_events(argv[1], std::atoi(argv[3]), std::atoi(argv[4]),
                                    std::atoi(argv[5]), rounds, baseline);
    }
    std::fprintf(stderr,
                 "usage: headless_compare REAPWATCH --build-table TOTAL ZOMBIES PARENTS [ROUNDS]\n"
                 "       headless_compare REAPWATCH --watch-events TOTAL ZOMBIES PARENTS [ROUNDS "
                 "[BASELINE]]\n");
    return 2;
}
