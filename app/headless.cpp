/*
 * Scans without a window, once or in rounds, and sends each result to the console and, if asked,
 * to the metrics file. A single run tells its outcome by status: 0 without zombies, 1 with some, 3
 * when the scan or the metrics failed. A watch goes on after such failures and returns 0 once
 * stopped.
 */
#include "app/headless.hpp"

#include "app/host_scan.hpp"
#include "app/json_report.hpp"
#include "app/watch.hpp"
#include "toolkit/harness/services.hpp"

#include <cstdio>

namespace {

constexpr char kCannotRead[] = "reapwatch: cannot read /proc\n";

bool metrics_written(const HostScan& scan, const AppOptions& options) {
    return options.metrics_path.empty() || write_scan_metrics(scan, options.metrics_path);
}

int run_once(const AppOptions& options) {
    const HostScan scan = scan_host();
    if (scan.ok)
        print_scan(scan, options.format);
    else
        std::fputs(kCannotRead, stderr);
    // The metrics come first in the condition, so that a failed scan is written to them too.
    if (!metrics_written(scan, options) || !scan.ok) return 3;
    return scan.result.zombies.empty() ? 0 : 1;
}

// The stop signals only set a flag and write to the wake-up pipe: a round in progress is
// finished, line by line, and the wait for the next one ends at once.
int run_watch(const AppOptions& options) {
    install_stop_signals();
    WatchSchedule schedule = start_watch(options.watch_seconds, monotonic_seconds());
    headless_watch_round(options);
    for (;;) {
        if (wait_unless_stopped(schedule.next_due - monotonic_seconds())) return 0;
        const double started = monotonic_seconds();
        // A wait that ended early without a stop goes back to waiting.
        if (started < schedule.next_due) continue;
        headless_watch_round(options);
        schedule_next_round(schedule, started);
    }
}

} // namespace

void headless_watch_round(const AppOptions& options) {
    const HostScan scan = scan_host();
    if (scan.ok) {
        if (options.format == ReportFormat::text) {
            std::printf("scan at %s\n", utc_time_text(scan.started).c_str());
            // Flushed so that a visibility warning on standard error cannot overtake this line.
            std::fflush(stdout);
        }
        print_scan(scan, options.format);
    } else {
        std::fputs(kCannotRead, stderr);
    }
    metrics_written(scan, options);
}

int run_headless(const AppOptions& options) {
    return options.watch_seconds > 0 ? run_watch(options) : run_once(options);
}
