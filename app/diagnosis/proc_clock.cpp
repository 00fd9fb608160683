#include "app/diagnosis/proc_clock.hpp"

#include "app/diagnosis/proc_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

ProcClock read_proc_clock(const char* proc_root) {
    ProcClock clock;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks > 0) clock.ticks_per_second = ticks;
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/uptime", proc_root);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return clock;
    char text[128];
    const ssize_t n = read_file_at(AT_FDCWD, path, text, sizeof text);
    double seconds;
    if (n > 0 && sscanf(text, "%lf", &seconds) == 1 && seconds >= 0) clock.uptime = seconds;
    // The uptime file is cut to hundredths: a process that started within the last 10 ms would
    // seem to start after the moment it was seen. The host's own /proc counts on the same clock
    // as CLOCK_BOOTTIME (time namespaces shift both), which has nanoseconds.
    timespec now;
    if (clock.uptime && strcmp(proc_root, "/proc") == 0 && clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        clock.uptime = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return clock;
}

std::optional<double> age_of(int64_t start_ticks, const ProcClock& clock) {
    if (!clock.uptime || start_ticks < 0) return std::nullopt;
    const double age = *clock.uptime - static_cast<double>(start_ticks) /
                                           static_cast<double>(clock.ticks_per_second);
    // The uptime is read after the start; rounding may put a fresh start a tick ahead of it.
    return age < 0 ? 0 : age;
}
