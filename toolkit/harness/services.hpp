// Background services of a run with "--logging" or "--screenshot": the wake-up pipe, the CSV
// log, the SIGINT/SIGTERM/SIGHUP handlers and the ticker thread, which writes the sample rows,
// takes the screenshot two seconds after it started (once the window has been drawn), and ends
// the process after a screenshot or a stop signal. A run that lost a log row ends with status 1.
//
// The process ends in exactly one of two ways: the ticker calls _exit (screenshot, stop signal),
// or the main thread returns from main after the window was closed. end_background_services
// decides between them, so that the ticker never uses a display the main thread has closed nor
// touches the log while the exit handlers tear it down.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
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

// Starts everything in order: pipe, signal handlers, log (a refused log, or the same file for
// the log and the screenshot, ends the process with status 2), the detached ticker. Call only
// with common_options.logging_path or screenshot_path set, after XInitThreads and before the
// window is mapped.
void start_background_services(Display* display, Window window, const LogSource& source);

// Called by the main thread before it closes the display on its way out, with the status it
// means to end with. When it returns, the ticker will not touch the display, the log or the
// sampler again and leaves the ending of the process to the caller; the log has its shutdown
// row, and the result is the status to end with (1 instead of 0 when a log row was lost). If the
// ticker is already ending the process (a screenshot being taken, a stop signal being served),
// it does not return: the ticker's _exit ends the caller too. Harmless when no services were
// started.
int end_background_services(int status);

void on_stop_signal(int signal_number);

// For a program that serves stop signals itself, without a window, log or ticker: the wake-up
// pipe, then on_stop_signal for SIGTERM, SIGINT and SIGHUP, as start_background_services
// installs them.
void install_stop_signals();

// Sleeps `seconds`, or less when a stop signal arrives (at once when one has arrived already);
// true when a stop was requested.
bool wait_unless_stopped(double seconds);
// The same, serving `fd` meanwhile: whenever it is readable (and no stop has come), `serve` is
// called and the sleep goes on to its end. With `least_gap`, `serve` is called at most once per
// that many seconds, so that what arrives meanwhile is served in one call; the sleep still ends
// when it is due, or at a stop.
bool wait_unless_stopped(double seconds, int fd, const std::function<void()>& serve,
                         double least_gap = 0);

// When the sample after the one due at `due` is due, that one written at `elapsed` (seconds
// since the ticker started). Sample k is due k intervals after the start, so waking late does
// not shift the rows; a ticker behind by a whole interval or more skips the missed samples,
// never writing them in a burst, and the schedule goes on from `elapsed`.
double next_sample_due(double due, double elapsed, double interval);

// The thread body; ends the process with _exit and never returns to its caller.
[[noreturn]] void ticker_main(Display* display, Window window, LogSource source);
