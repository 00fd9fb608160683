// Sections: process-wide state; the ending arbiter; clock and wait; the ticker's actions;
// ticker_main; start-up.
#include "toolkit/harness/services.hpp"

#include "toolkit/harness/event_log.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/harness/screenshot.hpp"
#include "toolkit/harness/utf8.hpp"
#include "toolkit/render/render_mode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch a lock-free flag");
std::atomic<int> stop_requested{0};
int wake_pipe[2] = {-1, -1};

namespace {

constexpr double kScreenshotSettle = 2.0; // seconds after the ticker started
// A first scan can take long (a slow /proc); the screenshot waits this much longer for the first
// full repaint, looking every kFramePoll seconds, before it gives up.
constexpr int kFirstFrameWait = 30;
constexpr double kFramePoll = 0.02;
// A poll waits at most INT_MAX milliseconds and a poll that times out ends the wait, so no wait
// lasts longer than this. Cutting longer waits down to it changes nothing the program does, and
// keeps the deadline within time_t whatever finite interval was given (1e300 s is far outside).
constexpr double kLongestWait = INT_MAX / 1000.0;

// The ending arbiter. The ticker holds it through each of its actions (a sample, the
// screenshot, the stop) and keeps holding it into _exit; the main thread takes it once, on its
// way out, to retire the services. Constant-initialised, so it exists before and after every
// other static of the process.
constinit std::mutex g_ending_mutex;
constinit bool g_retired = false;

// Locks the arbiter for one action. Once the main thread has retired the services it is
// closing the display and running the exit handlers, so the ticker touches nothing any more and
// sleeps until that exit ends it.
std::unique_lock<std::mutex> begin_action() {
    std::unique_lock lock(g_ending_mutex);
    if (g_retired) {
        lock.unlock();
        for (;;) pause();
    }
    return lock;
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Seconds since t0, counted in whole (truncated) milliseconds.
double elapsed_since(const timespec& t0) {
    const timespec now = monotonic_now();
    const long long ns =
        static_cast<long long>(now.tv_sec - t0.tv_sec) * 1000000000LL + (now.tv_nsec - t0.tv_nsec);
    return static_cast<double>(ns / 1000000) / 1000.0;
}

// Sleeps `seconds`, or less when a stop signal writes its byte to the wake-up pipe. The byte is
// left in the pipe: the ticker acts on stop_requested, which the handler sets first. Whenever
// `served` (>= 0) is readable, `serve` is called and the sleep goes on.
// Whether `a` comes before `b`.
bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec later_by(timespec t, double seconds) {
    const auto whole = static_cast<time_t>(seconds);
    t.tv_sec += whole;
    t.tv_nsec += static_cast<long>((seconds - static_cast<double>(whole)) * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

double seconds_between(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

void wait_for(double seconds, int served = -1, const std::function<void()>* serve = nullptr,
              double least_gap = 0) {
    if (seconds > kLongestWait) seconds = kLongestWait;
    const timespec deadline = later_by(monotonic_now(), seconds);
    timespec next_serve{};
    for (;;) {
        const timespec now = monotonic_now();
        const double remaining = seconds_between(now, deadline);
        if (remaining <= 0) return;
        // Within `least_gap` of the last serve the descriptor is left to gather more; the
        // deadline and the wake pipe are kept as ever.
        const bool gathering = served >= 0 && before(now, next_serve);
        const double until =
            gathering ? std::min(remaining, seconds_between(now, next_serve)) : remaining;
        // Without a pipe (-1) poll watches nothing and only times out.
        const int timeout_ms = until > 2147483.0 ? INT_MAX : static_cast<int>(until * 1000) + 1;
        pollfd readable[2] = {{wake_pipe[0], POLLIN, 0}, {served, POLLIN, 0}};
        const int n = poll(readable, served >= 0 && !gathering ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;
        if (n > 0 && readable[0].revents == 0 && readable[1].revents != 0 && serve) {
            // A descriptor that failed (or that `serve` closed) is not watched again.
            if (readable[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                served = -1;
            } else {
                (*serve)();
                if (least_gap > 0) next_serve = later_by(monotonic_now(), least_gap);
            }
            continue;
        }
        return;
    }
}

void write_sample(const LogSource& source) {
    const std::unique_lock ending = begin_action();
    const std::lock_guard lock(log_mutex);
    event_log.write_row(source.sample(), "sample");
}

// The frame lock and the back buffer outlive every thread, so this needs no ending arbiter.
bool first_frame_shown() {
    const std::lock_guard frame(frame_mutex());
    return frames_shown() > 0;
}

// The log's last row, then the end of the process: a run that lost a row ends with status 1.
[[noreturn]] void finish_and_exit(int status) {
    EventLog::finish();
    _exit(status == 0 && EventLog::rows_lost() ? 1 : status);
}

// The capture reads the window through a connection of its own. On the program's connection
// the X error of a failed read could be read by the main thread's event loop, and Xlib would
// then end the process instead of handing the failure back; on this one only the ticker reads.
bool capture(Display* display, Window window, const std::string& path, std::string& error) {
    if (!first_frame_shown()) {
        error = "window was not drawn within " + std::to_string(kFirstFrameWait) + " seconds";
        return false;
    }
    Display* own = XOpenDisplay(DisplayString(display));
    if (!own) {
        error = std::string("cannot open a second connection to the X display ") +
                DisplayString(display);
        return false;
    }
    return capture_window_png(own, window, path, error);
}

// The arbiter stays locked into _exit, so a window closed meanwhile cannot end the process
// another way nor close the display under the capture.
[[noreturn]] void take_screenshot(Display* display, Window window) {
    const std::unique_lock ending = begin_action();
    const std::string& path = common_options.screenshot_path;
    std::string error;
    const bool written = capture(display, window, path, error);
    if (!written)
        std::fprintf(stderr, "error: %s\n", terminal_safe(error).c_str());
    else if (common_options.verbosity >= 0)
        std::fprintf(stderr, "screenshot written to %s\n", terminal_safe(path).c_str());
    finish_and_exit(written ? 0 : 1);
}

[[noreturn]] void stop() {
    const std::unique_lock ending = begin_action();
    finish_and_exit(0);
}

// The same file for both would have the PNG written over the log, or rows after the PNG's end.
// A path that does not exist yet is compared as the file it would name.
bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

void create_wake_pipe() {
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
}

// SIGHUP is the closed terminal. SA_RESTART: the main thread's Xlib calls go on undisturbed
// when the signal lands there.
void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

} // namespace

void on_stop_signal(int) {
    const int saved_errno = errno; // the interrupted code may be about to read it
    stop_requested.store(1);
    if (wake_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(wake_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

double next_sample_due(double due, double elapsed, double interval) {
    const double next = due + interval;
    return elapsed >= next ? elapsed + interval : next;
}

int end_background_services(int status) {
    {
        const std::lock_guard lock(g_ending_mutex);
        g_retired = true;
    }
    EventLog::finish();
    return status == 0 && EventLog::rows_lost() ? 1 : status;
}

void ticker_main(Display* display, Window window, LogSource source) {
    const bool logging = !common_options.logging_path.empty();
    const bool screenshot = !common_options.screenshot_path.empty();
    const double interval = common_options.interval;

    const timespec t0 = monotonic_now();
    double next_sample = 0;
    if (logging) {
        write_sample(source);
        next_sample = interval;
    }
    if (stop_requested.load()) stop();

    for (;;) {
        const double elapsed = elapsed_since(t0);
        // Due, and the window drawn (or given up on).
        bool waiting_for_frame = false;
        if (screenshot && elapsed >= kScreenshotSettle) {
            waiting_for_frame =
                elapsed < kScreenshotSettle + kFirstFrameWait && !first_frame_shown();
            if (!waiting_for_frame) take_screenshot(display, window);
        }
        if (logging && elapsed >= next_sample) {
            write_sample(source);
            next_sample = next_sample_due(next_sample, elapsed, interval);
        }
        double wait = 0;
        if (screenshot && logging)
            wait = (next_sample < kScreenshotSettle ? next_sample : kScreenshotSettle) - elapsed;
        else if (screenshot)
            wait = kScreenshotSettle - elapsed;
        else
            wait = next_sample - elapsed;
        if (waiting_for_frame) wait = logging ? std::min(wait, kFramePoll) : kFramePoll;
        if (wait > 0) wait_for(wait);
        if (stop_requested.load()) stop();
    }
}

void install_stop_signals() {
    create_wake_pipe();
    install_stop_handlers();
}

bool wait_unless_stopped(double seconds) {
    if (!stop_requested.load() && seconds > 0) wait_for(seconds);
    return stop_requested.load() != 0;
}

bool wait_unless_stopped(double seconds, int fd, const std::function<void()>& serve,
                         double least_gap) {
    if (!stop_requested.load() && seconds > 0) wait_for(seconds, fd, &serve, least_gap);
    return stop_requested.load() != 0;
}

void start_background_services(Display* display, Window window, const LogSource& source) {
    const CommonOptions& o = common_options;
    if (!o.logging_path.empty() && !o.screenshot_path.empty() &&
        same_file(o.logging_path, o.screenshot_path)) {
        std::fputs("error: --logging and --screenshot name the same file\n", stderr);
        std::exit(2);
    }

    // Before the log opens: a stop signal from then on ends the run with its shutdown row (the
    // ticker looks at the flag right after its first row).
    create_wake_pipe();
    install_stop_handlers();

    if (!o.logging_path.empty()) {
        std::string error;
        if (!event_log.open(o.logging_path, source.app_name, source.columns, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            std::exit(2);
        }
        // Registered after event_log was constructed, so it runs before its destructor.
        std::atexit(EventLog::finish);
    }

    std::thread(ticker_main, display, window, source).detach();
}
