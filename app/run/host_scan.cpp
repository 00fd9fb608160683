#include "app/run/host_scan.hpp"

#include "app/outputs/explain.hpp"
#include "app/outputs/json_report.hpp"
#include "app/outputs/metrics.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double clock_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Boot = the realtime clock less the boot-time clock, the one the kernel counts a process's start
// against (stat field 22). Read once: the clocks drift apart as NTP slews the realtime clock, and
// a boot time read again each round would move every start time with them.
std::optional<BootClock> read_boot_clock() {
    timespec real{}, boot{};
    const long ticks = sysconf(_SC_CLK_TCK);
    if (clock_gettime(CLOCK_REALTIME, &real) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
        ticks <= 0)
        return std::nullopt;
    BootClock clock;
    clock.boot_time = static_cast<double>(real.tv_sec - boot.tv_sec) +
                      static_cast<double>(real.tv_nsec - boot.tv_nsec) / 1e9;
    clock.ticks_per_second = ticks;
    return clock;
}

std::string host_name() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

} // namespace

bool diagnosis_needed(const AppOptions& options) {
    return options.format == ReportFormat::json || options.explain || !options.metrics_path.empty();
}

const std::optional<BootClock>& run_boot_clock() {
    static const std::optional<BootClock> clock = read_boot_clock();
    return clock;
}

FactsReading facts_reading(const AppOptions& options) {
    FactsReading reading;
    reading.command_lines = options.format == ReportFormat::json || options.explain;
    reading.verdict_texts = reading.command_lines;
    return reading;
}

HostScan scan_host(bool diagnose, const FactsReading& reading) {
    HostScan scan;
    scan.started = unix_now();
    scan.boot = run_boot_clock();
    const double start = clock_seconds(CLOCK_MONOTONIC);
    // Every process sees itself in its /proc: a table without a single pid is no process table
    // (nothing mounted there, or something else mounted over it), not a healthy host.
    const char* root = app_options.proc_root.c_str();
    scan.ok = scan.result.scan(root) && scan.result.processes > 0;
    scan.visibility = proc_visibility(root);
    scan.duration = clock_seconds(CLOCK_MONOTONIC) - start;
    if (diagnose && scan.ok) diagnose_scan(scan, reading);
    return scan;
}

void diagnose_scan(HostScan& scan, const FactsReading& reading) {
    const char* root = app_options.proc_root.c_str();
    scan.clock = read_proc_clock(root);
    scan.diagnoses = diagnose_parents(scan.result, root, &scan.clock, reading);
    scan.diagnosed = true;
}

double unix_now() {
    return clock_seconds(CLOCK_REALTIME);
}

bool print_scan(const HostScan& scan, const AppOptions& options, ReportCache* cache,
                std::string* error) {
    const std::vector<std::string> warnings = visibility_warnings(scan.visibility);
    int written = 0;
    if (options.format == ReportFormat::json) {
        written = put_json_report(scan, host_name(), warnings, write_report);
    } else {
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "warning: %s\n", warning.c_str());
        if (options.explain && scan.diagnosed) {
            const ReportNotes notes = explain_notes(scan.result, scan.diagnoses,
                                                    scan.seen.empty() ? nullptr : &scan.seen);
            written = scan.result.print_report(&notes);
        } else if (cache && scan.version != 0) {
            if (cache->version != scan.version) {
                // Made anew, the old text let go first: at ten thousand zombies each is a
                // megabyte or more.
                cache->text = std::string();
                scan.result.format_report(cache->text);
                cache->version = scan.version;
            }
            written = write_report(cache->text);
        } else {
            written = scan.result.print_report();
        }
    }
    if (written != 0 && error) *error = std::strerror(written);
    return written == 0;
}

void print_scan_failure(const HostScan& scan) {
    const char* root = app_options.proc_root.c_str();
    if (scan.result.read_error != 0)
        std::fprintf(stderr, "reapwatch: cannot read %s: %s\n", root,
                     std::strerror(scan.result.read_error));
    else
        std::fprintf(stderr, "reapwatch: cannot read %s\n", root);
}

bool write_scan_metrics(const HostScan& scan, const AppOptions& options) {
    MetricsSample sample;
    sample.result = scan.ok ? &scan.result : nullptr;
    sample.timestamp_seconds = scan.started;
    sample.duration_seconds = scan.duration;
    sample.visibility_partial = scan.visibility.partial;
    if (scan.diagnosed) sample.diagnoses = &scan.diagnoses;
    sample.boot = scan.boot;
    sample.parent_limit = options.metrics_parents.value_or(kDefaultMetricsParents);
    sample.zombies_reaped = scan.zombies_reaped;
    std::string error;
    if (write_metrics_file(options.metrics_path, sample, error)) return true;
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return false;
}
