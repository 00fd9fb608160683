// Times ScanResult::scan beside ps and beside a floor: a program that makes only the system
// calls the scan's reads made before its parents were grouped through an index (listing the
// proc root; openat, read and close of every stat file; for each zombie its thread listing and
// two comm reads, a third for a new parent) and no other work.
//
//   scan_compare --build-table TOTAL ZOMBIES PARENTS [ROUNDS] [BASELINE]
//       grows the process table to about TOTAL processes, ZOMBIES of them zombies of PARENTS
//       parents, times the rivals side by side, prints medians and ratios, removes the table.
//       BASELINE is a scan_compare of an earlier build (bench/build_baseline.sh), whose
//       --scan-once is timed as one more command.
//   scan_compare --watch-table TOTAL ZOMBIES PARENTS [ROUNDS]
//       grows the same table and times rounds of the incremental watch (watch_state.hpp)
//       beside full scans: with nothing changing, and with a churner making 100 exits a second
//       (a round a second, its events read in the round). Needs the process-events connector:
//       root in the initial namespaces.
//   scan_compare --mass-exit TOTAL ZOMBIES PARENTS [ROUNDS [BASELINE]]
//       grows the same table ROUNDS times (3 without it) and kills its parents at once, their
//       zombies passing to this process (a subreaper); a watch of this build (and of BASELINE,
//       a scan_compare of an earlier build, in the same table) times the round after the exit
//       beside a full scan, and checks that the round lists the zombies the scan lists. Needs
//       the process-events connector: root in the initial namespaces.
//   scan_compare --scan-once | --floor-once
//       one run of either, for timing as a whole command.
//   scan_compare --watch-once
//       a watch that makes its first round, says "ready", makes one more round when a line
//       comes on its standard input and writes "ROUND_MS SCAN_MS WATCHED SCANNED FULL_SCANS"
//       (the round's processor time, a full scan's, the zombies each listed, the rounds that
//       were full scans): the watch of --mass-exit.
#include "app/proc/scan.hpp"
#include "app/proc/watch_state.hpp"
#include "bench/process_table.hpp"
#include "bench/timing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

int compare(int total, int zombies, int parents, int rounds, const char* self,
            const char* baseline) {
    Table table;
    if (!grow_table(table, total, zombies, parents)) return 1;

    // Each round times the rivals back to back, in alternating order, so that the ratio of a
    // round compares runs made under the same load; the medians of those ratios are reported.
    std::vector<double> scan_in, floor_in, scan_cmd, floor_cmd, ps_cmd, base_cmd;
    std::vector<double> in_ratio, floor_cmd_ratio, ps_ratio, base_ratio, base_ps_ratio;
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

        double sc = 0, fc = 0, pc = 0, bc = 0;
        const auto scan_command = [&] {
            sc = time_ms([&] { run_quietly({self, "--scan-once"}); });
        };
        if (scan_first) scan_command();
        fc = time_ms([&] { run_quietly({self, "--floor-once"}); });
        pc = time_ms([] { run_quietly({"ps", "-e", "-o", "stat=,pid=,ppid=,comm="}); });
        if (baseline) bc = time_ms([&] { run_quietly({baseline, "--scan-once"}); });
        if (!scan_first) scan_command();
        scan_cmd.push_back(sc);
        floor_cmd.push_back(fc);
        ps_cmd.push_back(pc);
        floor_cmd_ratio.push_back(sc / fc);
        ps_ratio.push_back(sc / pc);
        if (baseline) {
            base_cmd.push_back(bc);
            base_ratio.push_back(sc / bc);
            base_ps_ratio.push_back(bc / pc);
        }
    }
    remove_table(table);

    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  in process:  scan %.2f ms, floor %.2f ms\n", median(scan_in), median(floor_in));
    std::printf("  as commands: scan %.2f ms, floor %.2f ms, ps %.2f ms", median(scan_cmd),
                median(floor_cmd), median(ps_cmd));
    if (baseline) std::printf(", baseline scan %.2f ms", median(base_cmd));
    std::printf("\nmedian of the rounds' ratios:\n");
    std::printf("  scan / floor (in process):  %.3f   (goal <= 1.00)\n", median(in_ratio));
    std::printf("  scan / ps (as commands):    %.3f   (goal <= 0.30)\n", median(ps_ratio));
    std::printf("  scan / floor (as commands): %.3f\n", median(floor_cmd_ratio));
    if (baseline) {
        std::printf("  scan / baseline (as commands): %.3f\n", median(base_ratio));
        std::printf("  baseline / ps (as commands):   %.3f\n", median(base_ps_ratio));
    }
    return 0;
}

int watch_compare(int total, int zombies, int parents, int rounds) {
    WatchState watch;
    if (!start_watch(watch, WatchConfig{}) || !watch.full_scans_only.empty()) {
        std::fprintf(stderr, "no incremental watch here: %s\n", watch.full_scans_only.c_str());
        return 1;
    }
    Table table;
    std::fprintf(stderr, "building a table of about %d processes...\n", total);
    if (!build_table(table, total, zombies, parents)) {
        remove_table(table);
        std::fprintf(stderr, "could not build the process table\n");
        return 1;
    }
    watch_round(watch); // the first round is a full scan
    std::printf("table: %d processes, %zu zombies of %zu parents\n", count_processes(),
                watch.result.zombies.size(), watch.result.parents.size());

    const auto full_scan = [] {
        ScanResult r;
        r.scan();
        return r.zombies.size();
    };
    const auto compare = [&](const char* what, double pause_seconds) {
        std::vector<double> round_ms, scan_ms, ratio;
        size_t differing = 0;
        const long full_before = watch.counts.full_scans;
        const long loss_before = watch.counts.full_scans_after_loss;
        const long exits_before = watch.counts.exits_looked_at;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            // Until the round is due the events are read as they come, as a watch does that
            // waits on the connector and a timer; that reading counts to the round.
            double r = 0;
            const auto due = std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(pause_seconds));
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    due - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{watch_event_fd(watch), POLLIN, 0};
                if (poll(&p, 1, static_cast<int>(left.count())) > 0)
                    r += time_ms([&] { take_watch_events(watch); });
            }
            r += time_ms([&] { watch_round(watch); });
            size_t scanned = 0;
            const double f = time_ms([&] { scanned = full_scan(); });
            differing += scanned != watch.result.zombies.size();
            round_ms.push_back(r);
            scan_ms.push_back(f);
            ratio.push_back(r / f);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The host's own processes exit too: their rate is what a round really looked at.
        std::printf("%s: round %.3f ms, full scan %.2f ms, round / full scan %.4f; %.0f exits a "
                    "second on the whole host, %ld full scans in the rounds (%ld after dropped "
                    "events), %zu rounds whose zombie count differed from the scan after it\n",
                    what, median(round_ms), median(scan_ms), median(ratio),
                    double(watch.counts.exits_looked_at - exits_before) / seconds,
                    watch.counts.full_scans - full_before,
                    watch.counts.full_scans_after_loss - loss_before, differing);
        return median(ratio);
    };
    const double idle = compare("nothing changing", 0.05);
    const pid_t churner = start_churner(100);
    table.members.push_back(churner);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    watch_round(watch);
    const double busy = compare("100 exits a second, a round a second", 1.0);
    remove_table(table);
    std::printf("goals: nothing changing %.4f (<= 0.01), 100 exits a second %.4f (<= 0.05)\n", idle,
                busy);
    return 0;
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int watch_once() {
    raise_descriptor_limit();
    WatchState watch;
    if (!start_watch(watch, WatchConfig{}) || !watch.full_scans_only.empty()) {
        std::fprintf(stderr, "no incremental watch here: %s\n", watch.full_scans_only.c_str());
        return 1;
    }
    watch_round(watch);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    const long scans_before = watch.counts.full_scans;
    double start = thread_cpu_ms();
    watch_round(watch);
    const double round = thread_cpu_ms() - start;
    ScanResult scan;
    start = thread_cpu_ms();
    scan.scan();
    const double full = thread_cpu_ms() - start;
    std::printf("%.3f %.3f %zu %zu %ld\n", round, full, watch.result.zombies.size(),
                scan.zombies.size(), watch.counts.full_scans - scans_before);
    return 0;
}

struct Watcher {
    pid_t pid = -1;
    FILE* out = nullptr;
    int in = -1;
};

Watcher start_watcher(const char* program) {
    int to[2], from[2];
    Watcher w;
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return w;
    w.pid = spawn({program, "--watch-once"}, from[1], to[0]);
    close(to[0]);
    close(from[1]);
    w.in = to[1];
    w.out = fdopen(from[0], "r");
    char line[64];
    if (w.pid < 0 || !std::fgets(line, sizeof line, w.out)) w.pid = -1;
    return w;
}

struct WatchedRound {
    double round_ms = 0, scan_ms = 0;
    long watched = 0, scanned = 0, full_scans = 0;
    bool ok = false;
};

WatchedRound finish_watcher(Watcher& w) {
    WatchedRound r;
    if (w.pid < 0) return r;
    if (write(w.in, "go\n", 3) == 3)
        r.ok = std::fscanf(w.out, "%lf %lf %ld %ld %ld", &r.round_ms, &r.scan_ms, &r.watched,
                           &r.scanned, &r.full_scans) == 5;
    close(w.in);
    std::fclose(w.out);
    waitpid(w.pid, nullptr, 0);
    return r;
}

int mass_exit(int total, int zombies, int parents, int rounds, const char* self,
              const char* baseline) {
    std::vector<double> ratio, base_ratio, round_ms, base_ms, scan_ms;
    long wrong = 0, base_wrong = 0, fallbacks = 0;
    for (int i = 0; i < rounds; ++i) {
        Table table;
        std::fprintf(stderr, "building a table of about %d processes...\n", total);
        if (!build_table(table, total, zombies, parents)) {
            remove_table(table);
            std::fprintf(stderr, "could not build the process table\n");
            return 1;
        }
        Watcher mine = start_watcher(self);
        Watcher theirs = baseline ? start_watcher(baseline) : Watcher{};
        if (mine.pid < 0 || (baseline && theirs.pid < 0)) {
            remove_table(table);
            std::fprintf(stderr, "a watch could not start\n");
            return 1;
        }
        for (pid_t pid : table.parents) kill(pid, SIGKILL);
        for (pid_t pid : table.parents) {
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // One after the other, so that neither takes processor time from the other.
        const bool mine_first = i % 2 == 0;
        WatchedRound m, b;
        if (mine_first) m = finish_watcher(mine);
        if (baseline) b = finish_watcher(theirs);
        if (!mine_first) m = finish_watcher(mine);
        remove_table(table);
        if (!m.ok || (baseline && !b.ok)) {
            std::fprintf(stderr, "a watch did not answer\n");
            return 1;
        }
        round_ms.push_back(m.round_ms);
        scan_ms.push_back(m.scan_ms);
        ratio.push_back(m.round_ms / m.scan_ms);
        wrong += m.watched != m.scanned;
        fallbacks += m.full_scans;
        if (baseline) {
            base_ms.push_back(b.round_ms);
            base_ratio.push_back(b.round_ms / b.scan_ms);
            base_wrong += b.watched != b.scanned;
        }
        std::printf("  %d: round %.1f ms (%ld full), full scan %.1f ms; %ld zombies watched, %ld "
                    "scanned",
                    i + 1, m.round_ms, m.full_scans, m.scan_ms, m.watched, m.scanned);
        if (baseline)
            std::printf("; baseline round %.1f ms, %ld watched, %ld scanned", b.round_ms, b.watched,
                        b.scanned);
        std::printf("\n");
    }
    std::printf("%d parents with %d zombies killed at once, medians of %d tables (processor "
                "time):\n  round %.1f ms, full scan %.1f ms, round / full scan %.3f (goal <= 1.2); "
                "%ld of the rounds were full scans; %ld rounds listed other zombies than the "
                "scan\n",
                parents, zombies, rounds, median(round_ms), median(scan_ms), median(ratio),
                fallbacks, wrong);
    if (baseline)
        std::printf("  baseline round %.1f ms, round / full scan %.3f; %ld rounds listed other "
                    "zombies than the scan\n",
                    median(base_ms), median(base_ratio), base_wrong);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--scan-once") == 0) {
        ScanResult result;
        return result.scan() ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--floor-once") == 0) return floor_scan() < 0;
    if (argc == 2 && std::strcmp(argv[1], "--watch-once") == 0) return watch_once();
    if (argc >= 5 && std::strcmp(argv[1], "--mass-exit") == 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        raise_descriptor_limit();
        const char* baseline = argc >= 7 && *argv[6] ? argv[6] : nullptr;
        return mass_exit(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                         argc >= 6 ? std::atoi(argv[5]) : 3, "/proc/self/exe", baseline);
    }
    if (argc >= 5 && std::strcmp(argv[1], "--watch-table") == 0)
        return watch_compare(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                             argc >= 6 ? std::atoi(argv[5]) : 11);
    if (argc >= 5 && std::strcmp(argv[1], "--build-table") == 0) {
        const int rounds = argc >= 6 ? std::atoi(argv[5]) : 31;
        const char* baseline = argc >= 7 && *argv[6] ? argv[6] : nullptr;
        return compare(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), rounds,
                       "/proc/self/exe", baseline);
    }
    std::fprintf(stderr,
                 "usage: scan_compare --build-table TOTAL ZOMBIES PARENTS [ROUNDS [BASELINE]]\n"
                 "       scan_compare --watch-table TOTAL ZOMBIES PARENTS [ROUNDS]\n"
                 "       scan_compare --mass-exit TOTAL ZOMBIES PARENTS [ROUNDS [BASELINE]]\n"
                 "       scan_compare --scan-once | --floor-once\n");
    return 2;
}
