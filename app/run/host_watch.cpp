#include "app/run/host_watch.hpp"

#include "app/run/watch.hpp"

#include <cstdio>
#include <utility>

namespace {

void tell_full_scans(HostWatch& watch) {
    if (!watch.verbose || watch.told) return;
    const std::string& why =
        watch.started ? watch.state.full_scans_only : app_options.proc_root + " cannot be opened";
    if (why.empty()) return;
    std::fprintf(stderr, "reapwatch: process events unavailable (%s); watching with full scans\n",
                 why.c_str());
    watch.told = true;
}

} // namespace

void start_host_watch(HostWatch& watch, bool verbose) {
    watch.verbose = verbose;
    WatchConfig config;
    config.proc_root = app_options.proc_root.c_str();
    watch.started = start_watch(watch.state, config);
    tell_full_scans(watch);
}

HostScan host_watch_round(HostWatch& watch, bool diagnose) {
    // Without an open proc root every round tries a plain scan, which says why it fails.
    if (!watch.started) {
        HostScan scan = scan_host(diagnose, watch.reading);
        if (scan.ok) note_watch_round(watch.history, scan);
        return scan;
    }
    HostScan scan;
    scan.started = unix_now();
    scan.boot = run_boot_clock();
    const double start = monotonic_seconds();
    scan.ok = watch_round(watch.state) && watch.state.result.processes > 0;
    if (scan.ok) {
        scan.result = std::move(watch.state.result);
        scan.version = watch.state.result_version;
        watch.lent = true;
    } else {
        scan.result.read_error = watch.state.result.read_error;
    }
    scan.visibility = proc_visibility(app_options.proc_root.c_str());
    scan.duration = monotonic_seconds() - start;
    // The connector may close on the way (a failed read): from then on rounds are full scans.
    tell_full_scans(watch);
    if (diagnose && scan.ok) {
        // A watch of full scans only says nothing of what changed: the cache goes by the scan.
        RoundChanges changes;
        if (watch.state.full_scans_only.empty()) {
            changes.touched = &watch.state.touched_parents;
            changes.all = watch.state.all_parents_touched;
        }
        diagnose_round(watch.diagnoses, scan, changes, monotonic_seconds(),
                       app_options.proc_root.c_str(), watch.reading);
    }
    if (scan.ok) note_watch_round(watch.history, scan);
    return scan;
}

void end_host_watch_round(HostWatch& watch, HostScan& scan) {
    give_back_diagnoses(watch.diagnoses, scan);
    if (!watch.lent) return;
    watch.state.result = std::move(scan.result);
    watch.lent = false;
}

int host_watch_fd(const HostWatch& watch) {
    return watch.started ? watch_event_fd(watch.state) : -1;
}

void drain_host_watch(HostWatch& watch) {
    if (watch.started) take_watch_events(watch.state);
}
