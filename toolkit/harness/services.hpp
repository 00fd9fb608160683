// Background services of a run with "--logging" or "--screenshot": the wake-up pipe, the CSV
// log, the SIGINT/SIGTERM handlers and the ticker thread, which writes the sample rows, takes
// the screenshot two seconds after it started, and ends the process after a screenshot or a
// stop signal.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <vector>

// What the program tells the services about its sampled state.
struct LogSource {
    std::string app_name;
    std::vector<std::string> columns;
    // Current values in column order; called on the ticker thread with log_mutex held.
    std::vector<std::string> (*sample)();
};

extern std::atomic<int> stop_requested;
// Read end, write end; -1 while there is no pipe.
extern int wake_pipe[2];

// Starts everything in order: pipe, log (a refused log ends the process with status 2), signal
// handlers, the detached ticker. Call only with common_options.logging_path or screenshot_path
// set, after XInitThreads and before the window is mapped.
void start_background_services(Display* display, Window window, const LogSource& source);

void on_stop_signal(int signal_number);

// The thread body; ends the process with _exit and never returns to its caller.
void ticker_main(Display* display, Window window, const LogSource* source);
