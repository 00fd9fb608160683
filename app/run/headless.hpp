// reapwatch without a window (--no-window): one scan and its report, or with --watch a scan
// every interval until SIGINT or SIGTERM. No display is opened and DISPLAY is never read; no
// ticker runs.
#pragma once

#include "app/run/app_options.hpp"

// The exit status: once, 0 no zombie, 1 zombies found, 3 "/proc" unreadable or the metrics file
// not written; watching, 0 after a stop signal.
int run_headless(const AppOptions& options);

struct HostWatch;

// One round of a headless watch, from the watch's state: report (text after a line with the
// scan's UTC time), metrics.
void headless_watch_round(const AppOptions& options, HostWatch& watch);
