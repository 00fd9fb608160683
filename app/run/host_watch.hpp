// The host's scans of a --watch, headless or in the window: each round is taken from the
// incremental watch state (watch_state.hpp) and handed out as the HostScan a full scan would
// make, with the same outputs. Between rounds the caller drains the process-events connector
// whenever host_watch_fd is readable, so that the kernel's buffer does not fill up; draining
// makes no round. Where the connector is not open every round is a full scan, said once on
// standard error in verbose mode.
#pragma once

#include "app/proc/watch_state.hpp"
#include "app/run/diagnosis_cache.hpp"
#include "app/run/host_scan.hpp"
#include "app/run/watch_history.hpp"

struct HostWatch {
    WatchState state;
    bool started = false;     // false: the proc root could not be opened; rounds are plain scans
    bool verbose = false;     // say why rounds are full scans
    bool told = false;        // it has been said
    bool lent = false;        // the state's result is out in a round's HostScan
    ReportCache report;       // the last round's text report
    WatchHistory history;     // the earlier rounds' counts and zombies
    DiagnosisCache diagnoses; // the parents' facts, read again only when they may have changed
    FactsReading reading;     // what the outputs need read (the command lines or not)
};

// Opens the proc root of app_options and the connector; with `verbose`, says so when rounds
// will be full scans.
void start_host_watch(HostWatch& watch, bool verbose);

// One round: the watch state's result, its time and duration, the caller's view of /proc, and
// with `diagnose` each parent's diagnosis (outside the duration; the facts of a parent read again
// only when it may have changed, diagnosis_cache.hpp). The
// result is lent, not copied (megabytes on a large table, for every round): the caller hands it
// back with end_host_watch_round when the round's outputs are done, before the next round or
// drain.
HostScan host_watch_round(HostWatch& watch, bool diagnose);
void end_host_watch_round(HostWatch& watch, HostScan& scan);

// The connector's socket to wait on between rounds; -1 while rounds are full scans.
int host_watch_fd(const HostWatch& watch);

// Reads the events waiting; afterwards the next round knows of them.
void drain_host_watch(HostWatch& watch);
