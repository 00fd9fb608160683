// reapwatch without a window (--no-window): one scan and its report, or with --watch a scan
// every interval until SIGINT or SIGTERM. No display is opened and DISPLAY is never read; no
// ticker runs.
#pragma once

#include "app/run/app_options.hpp"

// The exit status: once, 0 no zombie, 1 zombies found, 3 "/proc" unreadable, the report or the
// metrics file not written, 4 no zombie seen in a partial view (hidepid, another PID
// namespace); watching, 0 after a stop signal, 3 when the report's reader has gone and there is
// no metrics file to go on with.
int run_headless(const AppOptions& options);

struct HostWatch;

// What a headless watch has said of its report's writes: said once.
struct ReportWrites {
    bool failed = false;
};

// One round of a headless watch, from the watch's state: report (text after a line with the
// scan's UTC time), metrics. False when the report could not be written and no metrics file
// is left to write: the watch has nothing more to do.
bool headless_watch_round(const AppOptions& options, HostWatch& watch, ReportWrites& writes);
