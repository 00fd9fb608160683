// What one scan of the host found, as every output takes it: the scan with its time, duration
// and the caller's view of /proc, each parent's diagnosis when an output needs it, and in a run
// that keeps scanning how long each zombie has been seen. Made by the run (run/host_scan.hpp,
// run/host_watch.hpp); read by the outputs and the window.
#pragma once

#include "app/diagnosis/diagnosis.hpp"
#include "app/proc/scan.hpp"
#include "app/proc/visibility.hpp"
#include "app/proc/zombie_seen.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// The unix time of the boot and the length of a clock tick, read once per run: a start in ticks
// after boot then gives a zombie the same start time in every round of its life.
struct BootClock {
    double boot_time = 0; // unix seconds
    long ticks_per_second = 100;
};

struct HostScan {
    ScanResult result;
    bool ok = false;     // false: /proc could not be opened, held no process at all, or a read
                         // failed for want of resources (result.read_error)
    double started = 0;  // unix time of the start, in seconds
    double duration = 0; // seconds
    Visibility visibility;

    // Only when diagnosed: one per entry of result.parents, and the clock the ages are measured
    // against (read with them, every round).
    bool diagnosed = false;
    std::vector<ParentDiagnosis> diagnoses;
    ProcClock clock;
    // Per zombie, in the order of result.zombies, for a run that keeps scanning; else empty.
    std::vector<ZombieSeen> seen;
    // From a watch: the same in two rounds whose zombies and parents are the same. 0 otherwise.
    uint64_t version = 0;
    // The run's boot clock; unknown: no start time can be told.
    std::optional<BootClock> boot;
    // From a watch: the zombies its rounds have seen reaped since it started (zombie_seen.hpp);
    // unknown outside a watch.
    std::optional<int64_t> zombies_reaped;
};

// The unix time at which a process started `start_ticks` after boot, by the run's boot clock;
// unknown without one or without a start.
std::optional<double> start_time_of(int64_t start_ticks, const std::optional<BootClock>& boot);

// Per entry of result.parents, the start in ticks after boot of its oldest zombie; -1 where no
// zombie of it had a start to read.
std::vector<int64_t> oldest_zombie_ticks(const ScanResult& result);
