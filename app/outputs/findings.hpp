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

struct HostScan {
    ScanResult result;
    bool ok = false;     // false: /proc could not be opened, held no process at all, or a read
                         // failed for want of resources (result.read_error)
    double started = 0;  // unix time of the start, in seconds
    double duration = 0; // seconds
    Visibility visibility;

    // Only when diagnosed: one per entry of result.parents, and the clock their ages and the
    // zombies' start times are measured against, read at unix time `clock_read_at`.
    bool diagnosed = false;
    std::vector<ParentDiagnosis> diagnoses;
    ProcClock clock;
    double clock_read_at = 0;
    // Per zombie, in the order of result.zombies, for a run that keeps scanning; else empty.
    std::vector<ZombieSeen> seen;
    // From a watch: the same in two rounds whose zombies and parents are the same. 0 otherwise.
    uint64_t version = 0;
};

// The unix time at which a process started `start_ticks` after boot, by the scan's clock;
// unknown when the scan was not diagnosed or the clock could not be read.
std::optional<double> start_time_of(int64_t start_ticks, const HostScan& scan);
