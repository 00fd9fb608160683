// What the diagnosis adds to a scan: ScanResult::scan alone beside the scan followed by
// diagnose_parents, and diagnose_parents alone per parent, interleaved in one run over a grown
// process table.
//
//   diagnosis_compare [TOTAL ZOMBIES PARENTS [ROUNDS]]
//       grows the table to about TOTAL processes (5,000), ZOMBIES zombies (1,000) of PARENTS
//       parents (50), prints medians and the goals' ratios, and removes the table. Then, per
//       parent, the diagnosis with the metrics' reading (no command lines) beside the one of
//       JSON, and what one open, read and close of each file below <pid>/ costs: the reads a
//       diagnosis still makes (status, cgroup, cmdline, wchan, syscall) beside the ones the scan
//       spares it (stat, comm).
#include "app/diagnosis/diagnosis.hpp"
#include "app/proc/scan.hpp"
#include "bench/process_table.hpp"
#include "bench/timing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bench_timing::median;
using bench_timing::time_ms;

// Microseconds one open, read and close of <pid>/<leaf> takes, over the scan's parents.
double read_us(int root, const ScanResult& scan, const char* leaf) {
    char buffer[16384];
    const double ms = time_ms([&] {
        for (const ParentGroup& g : scan.parents) {
            const std::string path = std::to_string(g.parent_pid) + "/" + leaf;
            const int fd = openat(root, path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            if (read(fd, buffer, sizeof buffer) < 0) buffer[0] = '\0';
            close(fd);
        }
    });
    return scan.parents.empty() ? 0 : ms * 1000 / static_cast<double>(scan.parents.size());
}

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int zombies = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int parents = argc > 3 ? std::atoi(argv[3]) : 50;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 31;
    if (total <= 0 || zombies <= 0 || parents <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: diagnosis_compare [TOTAL ZOMBIES PARENTS [ROUNDS]]\n");
        return 2;
    }
    if (!bench_table::enter_private_table())
        std::fprintf(stderr, "no process table of its own (needs root): the host's processes "
                             "are timed too\n");
    bench_table::Table table;
    std::fprintf(stderr, "building a table of about %d processes...\n", total);
    if (!bench_table::build_table(table, total, zombies, parents)) {
        bench_table::remove_table(table);
        std::fprintf(stderr, "could not build the process table\n");
        return 1;
    }
    ScanResult probe;
    probe.scan();
    std::printf("table: %d processes, %zu zombies of %zu parents\n", bench_table::count_processes(),
                probe.zombies.size(), probe.parents.size());

    // Each round times the rivals back to back, in alternating order, so that a round's ratio
    // compares runs made under the same load; the medians of those ratios are reported.
    std::vector<double> scan_times, both_times, diagnosis_times, ratios, per_parent;
    for (int round = 0; round < rounds; ++round) {
        const auto scan_only = [] {
            ScanResult result;
            result.scan();
        };
        const auto scan_and_diagnose = [] {
            ScanResult result;
            result.scan();
            const std::vector<ParentDiagnosis> diagnoses = diagnose_parents(result);
            if (diagnoses.size() != result.parents.size()) std::abort();
        };
        double s, b;
        if (round % 2 == 0) {
            s = time_ms(scan_only);
            b = time_ms(scan_and_diagnose);
        } else {
            b = time_ms(scan_and_diagnose);
            s = time_ms(scan_only);
        }
        size_t diagnosed = 0;
        const double d = time_ms([&] { diagnosed = diagnose_parents(probe).size(); });
        scan_times.push_back(s);
        both_times.push_back(b);
        diagnosis_times.push_back(d);
        ratios.push_back(b / s);
        per_parent.push_back(diagnosed ? d / static_cast<double>(diagnosed) : 0);
    }
    // Per parent: the two readings, and each file alone.
    std::vector<double> json_reading, metrics_reading;
    const char* leaves[] = {"stat", "comm", "status", "cgroup", "cmdline", "wchan", "syscall"};
    std::vector<std::vector<double>> leaf_times(std::size(leaves));
    const int root = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const double parents_read = static_cast<double>(probe.parents.size());
    for (int round = 0; round < rounds && parents_read > 0; ++round) {
        FactsReading metrics;
        metrics.command_lines = false;
        json_reading.push_back(time_ms([&] { diagnose_parents(probe); }) * 1000 / parents_read);
        metrics_reading.push_back(
            time_ms([&] { diagnose_parents(probe, "/proc", nullptr, metrics); }) * 1000 /
            parents_read);
        for (size_t k = 0; k < std::size(leaves); ++k)
            leaf_times[k].push_back(read_us(root, probe, leaves[k]));
    }
    if (root >= 0) close(root);
    bench_table::remove_table(table);

    std::printf("per parent, medians: diagnosis for JSON %.1f us, for the metrics %.1f us; one "
                "read of",
                median(json_reading), median(metrics_reading));
    for (size_t k = 0; k < std::size(leaves); ++k)
        std::printf(" %s %.1f us%s", leaves[k], median(leaf_times[k]),
                    k + 1 < std::size(leaves) ? "," : "\n");
    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  scan %.2f ms, scan + diagnosis %.2f ms, diagnosis alone %.3f ms\n",
                median(scan_times), median(both_times), median(diagnosis_times));
    std::printf("median of the rounds' ratios:\n");
    std::printf("  (scan + diagnosis) / scan:  %.3f   (goal <= 1.10)\n", median(ratios));
    std::printf("  diagnosis per parent:       %.3f ms (goal <= 0.5 ms)\n", median(per_parent));
    return 0;
}
