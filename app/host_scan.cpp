/*
 * Takes one scan of the process table and hands it on to the console or the metrics file. The scan
 * records its own success, so the metrics can be written either way, while the report is meant for
 * a successful one.
 */
#include "app/host_scan.hpp"

#include "app/json_report.hpp"
#include "app/metrics.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double clock_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string host_name() {
    char name[256] = "";
    // The last byte is kept out of the call and stays zero: a name cut to fit may come back
    // without a terminator.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

} // namespace

HostScan scan_host() {
    HostScan scan;
    // Wall time dates the scan, but the duration is taken from the monotonic clock, which setting
    // the system time does not disturb.
    scan.started = clock_seconds(CLOCK_REALTIME);
    const double start = clock_seconds(CLOCK_MONOTONIC);
    // Every process sees itself in its /proc: a table without a single pid is no process table
    // (nothing mounted there, or something else mounted over it), not a healthy host.
    scan.ok = scan.result.scan() && scan.result.processes > 0;
    scan.visibility = proc_visibility();
    scan.duration = clock_seconds(CLOCK_MONOTONIC) - start;
    return scan;
}

void print_scan(const HostScan& scan, ReportFormat format) {
    if (format == ReportFormat::json) {
        std::vector<std::string> warnings;
        // In JSON the warning travels inside the object, so standard output still carries one line
        // per scan.
        if (scan.visibility.partial) warnings.push_back(visibility_warning(scan.visibility));
        std::string line;
        append_json_report(line, scan.result, scan.started, host_name(), warnings);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    if (scan.visibility.partial)
        std::fprintf(stderr, "warning: %s\n", visibility_warning(scan.visibility).c_str());
    scan.result.print_report();
}

bool write_scan_metrics(const HostScan& scan, const std::string& path) {
    MetricsSample sample;
    // The sample borrows the result, so it must not outlive the scan; null stands for a failed
    // one.
    sample.result = scan.ok ? &scan.result : nullptr;
    sample.timestamp_seconds = scan.started;
    sample.duration_seconds = scan.duration;
    sample.visibility_partial = scan.visibility.partial;
    std::string error;
    if (write_metrics_file(path, sample, error)) return true;
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return false;
}
