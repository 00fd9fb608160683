// The clock start times are measured against: seconds since boot from the proc root's uptime
// (on the host's own /proc, CLOCK_BOOTTIME, which has nanoseconds), and the clock ticks per
// second start times are counted in.
#pragma once

#include <cstdint>
#include <optional>

// The clock the start times are measured against, read once per batch of parents.
struct ProcClock {
    std::optional<double> uptime; // seconds since boot, from <root>/uptime
    long ticks_per_second = 100;  // sysconf(_SC_CLK_TCK)
};
ProcClock read_proc_clock(const char* proc_root = "/proc");

// Seconds between a start time in ticks after boot and now; unknown without an uptime.
std::optional<double> age_of(int64_t start_ticks, const ProcClock& clock);
