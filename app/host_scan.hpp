// One scan of the host's process table as every way of running takes it (the window's first
// scan, Rescan and selftest, a run without a window, each watch round): the scan with its time,
// duration and the caller's view of /proc; its report on the console, as text or JSON; and the
// metrics file. Example data is no scan of the host and never comes here.
#pragma once

#include "app/app_options.hpp"
#include "app/scan.hpp"
#include "app/visibility.hpp"

#include <string>

struct HostScan {
    ScanResult result;
    bool ok = false;     // false: /proc could not be opened, or it held no process at all
    double started = 0;  // unix time of the start, in seconds
    double duration = 0; // seconds
    Visibility visibility;
};

// Reads "/proc".
HostScan scan_host();

// The report of a successful scan on standard output, flushed: the text report (after the
// visibility warning, when there is one, on standard error) or one JSON line.
void print_scan(const HostScan& scan, ReportFormat format);

// The metrics file at `path`, for a successful or a failed scan. False, after one "error: ..."
// line on standard error, when it could not be written.
bool write_scan_metrics(const HostScan& scan, const std::string& path);
