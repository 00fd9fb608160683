#include "app/run/headless.hpp"

#include "app/diagnosis/nudge.hpp"
#include "app/outputs/json_report.hpp"
#include "app/proc/zombie_seen.hpp"
#include "app/run/host_scan.hpp"
#include "app/run/host_watch.hpp"
#include "app/run/watch.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/harness/services.hpp"

#include <cstdio>
#include <functional>

namespace {

constexpr char kCannotRead[] = "reapwatch: cannot read /proc\n";

bool metrics_written(const HostScan& scan, const AppOptions& options) {
    return options.metrics_path.empty() || write_scan_metrics(scan, options);
}

// The watch's memory of the zombies its rounds have seen.
SeenZombies watch_seen;

int run_once(const AppOptions& options) {
    const HostScan scan = scan_host(diagnosis_needed(options));
    if (scan.ok)
        print_scan(scan, options);
    else
        std::fputs(kCannotRead, stderr);
    if (!metrics_written(scan, options) || !scan.ok) return 3;
    return scan.result.zombies.empty() ? 0 : 1;
}

// The stop signals only set a flag and write to the wake-up pipe: a round in progress is
// finished, line by line, and the wait for the next one ends at once.
// The wait drains the process events as they come, without ending early for them.
int run_watch(const AppOptions& options) {
    install_stop_signals();
    HostWatch watch;
    start_host_watch(watch, common_options.verbosity > 0);
    WatchSchedule schedule = start_watch(options.watch_seconds, monotonic_seconds());
    headless_watch_round(options, watch);
    const std::function<void()> drain = [&watch] { drain_host_watch(watch); };
    for (;;) {
        if (wait_unless_stopped(schedule.next_due - monotonic_seconds(), host_watch_fd(watch),
                                drain))
            return 0;
        const double started = monotonic_seconds();
        if (started < schedule.next_due) continue;
        headless_watch_round(options, watch);
        schedule_next_round(schedule, started);
    }
}

// The outcome on standard output (a refusal, status 2 or 3, on standard error), or as one JSON
// line.
int run_nudge(const AppOptions& options) {
    const NudgeOutcome outcome = nudge_parent(options.nudge_pid);
    if (options.format == ReportFormat::json) {
        std::string line;
        append_json_nudge(line, options.nudge_pid, outcome);
        std::fwrite(line.data(), 1, line.size(), stdout);
    } else {
        std::fprintf(outcome.status >= 2 ? stderr : stdout, "%s\n", outcome.message.c_str());
    }
    std::fflush(stdout);
    return outcome.status;
}

} // namespace

void headless_watch_round(const AppOptions& options, HostWatch& watch) {
    const bool diagnose = diagnosis_needed(options);
    HostScan scan = host_watch_round(watch, diagnose);
    if (scan.ok && diagnose)
        scan.seen =
            note_round(watch_seen, scan.result, monotonic_seconds(), scan.visibility.partial);
    // Its memory holds on through a failed round: what was counted stays counted.
    if (diagnose) scan.zombies_reaped = watch_seen.reaped;
    if (scan.ok) {
        if (options.format == ReportFormat::text) {
            std::printf("scan at %s\n", utc_time_text(scan.started).c_str());
            std::fflush(stdout);
        }
        print_scan(scan, options, &watch.report);
    } else {
        std::fputs(kCannotRead, stderr);
    }
    metrics_written(scan, options);
    end_host_watch_round(watch, scan);
}

int run_headless(const AppOptions& options) {
    if (options.nudge_pid > 0) return run_nudge(options);
    return options.watch_seconds > 0 ? run_watch(options) : run_once(options);
}
