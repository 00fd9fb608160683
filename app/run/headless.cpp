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
#include <cstring>
#include <functional>

namespace {

bool metrics_written(const HostScan& scan, const AppOptions& options) {
    return options.metrics_path.empty() || write_scan_metrics(scan, options);
}

// The watch's memory of the zombies its rounds have seen.
SeenZombies watch_seen;

// A partial view with no zombie in it is no all-clear: a health check that reads the status
// must not take "could not see" for "none there".
int run_once(const AppOptions& options) {
    const HostScan scan = scan_host(diagnosis_needed(options));
    std::string write_error;
    bool reported = true;
    if (scan.ok) {
        reported = print_scan(scan, options, nullptr, &write_error);
        if (!reported)
            std::fprintf(stderr, "error: cannot write the report: %s\n", write_error.c_str());
    } else {
        print_scan_failure(scan);
    }
    if (!metrics_written(scan, options) || !scan.ok || !reported) return 3;
    if (!scan.result.zombies.empty()) return 1;
    return scan.visibility.partial ? 4 : 0;
}

// The stop signals only set a flag and write to the wake-up pipe: a round in progress is
// finished, line by line, and the wait for the next one ends at once.
// The wait drains the process events as they come, without ending early for them, at most once
// per kEventGap: a busy host's events then cost one wake-up a gap, not one each. The kernel's
// buffer (WatchConfig::receive_buffer_bytes) holds tens of thousands of events, a gap's worth
// at rates far beyond any host's; the round itself takes whatever came since the last drain.
constexpr double kEventGap = 0.1;

int run_watch(const AppOptions& options) {
    install_stop_signals();
    HostWatch watch;
    start_host_watch(watch, common_options.verbosity > 0);
    WatchSchedule schedule = start_watch(options.watch_seconds, monotonic_seconds());
    ReportWrites writes;
    if (!headless_watch_round(options, watch, writes)) return 3;
    const std::function<void()> drain = [&watch] { drain_host_watch(watch); };
    for (;;) {
        if (wait_unless_stopped(schedule.next_due - monotonic_seconds(), host_watch_fd(watch),
                                drain, kEventGap))
            return 0;
        const double started = monotonic_seconds();
        if (started < schedule.next_due) continue;
        if (!headless_watch_round(options, watch, writes)) return 3;
        schedule_next_round(schedule, started);
    }
}

// The outcome on standard output (a refusal, status 2 or 3, on standard error), or as one JSON
// line.
int run_nudge(const AppOptions& options) {
    const NudgeOutcome outcome = nudge_parent(options.nudge_pid, options.proc_root.c_str());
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

// A report that cannot be written (its reader gone, a full disk) is said once; the metrics file
// goes on being written, and later reports are still tried.
bool headless_watch_round(const AppOptions& options, HostWatch& watch, ReportWrites& writes) {
    const bool diagnose = diagnosis_needed(options);
    HostScan scan = host_watch_round(watch, diagnose);
    if (scan.ok && diagnose)
        scan.seen =
            note_round(watch_seen, scan.result, monotonic_seconds(), scan.visibility.partial);
    // Its memory holds on through a failed round: what was counted stays counted.
    if (diagnose) scan.zombies_reaped = watch_seen.reaped;
    bool reported = true;
    if (scan.ok) {
        std::string error;
        if (options.format == ReportFormat::text) {
            const std::string line = "scan at " + utc_time_text(scan.started) + "\n";
            if (const int failed = write_report(line); failed != 0) {
                reported = false;
                error = std::strerror(failed);
            }
        }
        if (reported) reported = print_scan(scan, options, &watch.report, &error);
        if (!reported && !writes.failed) {
            writes.failed = true;
            if (options.metrics_path.empty())
                std::fprintf(stderr, "error: cannot write the report: %s\n", error.c_str());
            else
                std::fprintf(stderr,
                             "error: cannot write the report: %s; the watch goes on writing the "
                             "metrics file\n",
                             error.c_str());
        }
    } else {
        print_scan_failure(scan);
    }
    metrics_written(scan, options);
    end_host_watch_round(watch, scan);
    return reported || !options.metrics_path.empty();
}

int run_headless(const AppOptions& options) {
    if (options.nudge_pid > 0) return run_nudge(options);
    return options.watch_seconds > 0 ? run_watch(options) : run_once(options);
}
