// One scan of the host's process table as every way of running takes it (the window's first
// scan, Rescan and selftest, a run without a window, each watch round): the scan with its time,
// duration and the caller's view of /proc; each parent's diagnosis when an output needs it; its
// report on the console, as text (with --explain, the diagnosis under each parent) or JSON; and
// the metrics file. Example data is no scan of the host and never comes here.
#pragma once

#include "app/outputs/findings.hpp"
#include "app/run/app_options.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The text report of a watch's last round, printed again as it is while nothing changed.
struct ReportCache {
    uint64_t version = 0;
    std::string text;
};

// Whether the outputs of a run without a window need the diagnosis: JSON, --explain, metrics
// (their reason label). The plain text report never pays for it; the window always needs it.
bool diagnosis_needed(const AppOptions& options);

// What the outputs of `options` need the diagnosis to read: the command lines for JSON and
// --explain (and the window, which reads with the defaults), not for the metrics alone.
FactsReading facts_reading(const AppOptions& options);

// Reads the proc root of app_options (--proc-root, else "/proc"); with `diagnose`, each parent's
// diagnosis too (read once per parent, after the scan, outside its duration).
HostScan scan_host(bool diagnose = false, const FactsReading& reading = {});

// The boot clock of this run, read at its first call: every scan of the run carries it.
const std::optional<BootClock>& run_boot_clock();

// Adds each parent's diagnosis to a successful scan, with the clock it is measured against.
void diagnose_scan(HostScan& scan, const FactsReading& reading = {});

// The unix time now, in seconds, as a scan's `started` is taken.
double unix_now();

// The report of a successful scan on standard output, flushed: the text report (after the
// visibility warnings, when there are any, on standard error; with --explain, each parent's
// diagnosis and the exited thread-group leaders) or one JSON line. False when it could not be
// written (a full disk, a reader that has gone), with errno's reason in `error`.
bool print_scan(const HostScan& scan, const AppOptions& options, ReportCache* cache = nullptr,
                std::string* error = nullptr);

// "reapwatch: cannot read /proc" for a failed scan, with the reason where a read failed for want
// of resources, on standard error.
void print_scan_failure(const HostScan& scan);

// The metrics file of options.metrics_path, with options.metrics_parents parents' series, for a
// successful or a failed scan. False, after one "error: ..." line on standard error, when it could
// not be written.
bool write_scan_metrics(const HostScan& scan, const AppOptions& options);
