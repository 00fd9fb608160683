// What the diagnosis adds to a scan: ScanResult::scan alone beside the scan followed by
// diagnose_parents, and diagnose_parents alone per parent, interleaved in one run over a grown
// process table.
//
//   diagnosis_compare [TOTAL ZOMBIES PARENTS [ROUNDS]]
//       grows the table to about TOTAL processes (5,000), ZOMBIES zombies (1,000) of PARENTS
//       parents (50), prints medians and the goals' ratios, and removes the table.
#include "app/diagnosis/diagnosis.hpp"
#include "app/proc/scan.hpp"
#include "bench/process_table.hpp"
#include "bench/timing.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

using bench_timing::median;
using bench_timing::time_ms;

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
    bench_table::remove_table(table);

    std::printf("medians of %d rounds:\n", rounds);
    std::printf("  scan %.2f ms, scan + diagnosis %.2f ms, diagnosis alone %.3f ms\n",
                median(scan_times), median(both_times), median(diagnosis_times));
    std::printf("median of the rounds' ratios:\n");
    std::printf("  (scan + diagnosis) / scan:  %.3f   (goal <= 1.10)\n", median(ratios));
    std::printf("  diagnosis per parent:       %.3f ms (goal <= 0.5 ms)\n", median(per_parent));
    return 0;
}
