// How long each zombie has been seen, for runs that scan again and again (--watch, the window).
//
// The kernel records no time of death, so a zombie's age from its start says how old its
// process is, not how long it has waited. A run that keeps scanning can say more: since which
// round, and for how long, it has seen each zombie. A zombie is known by its pid and its start
// (a pid may be reused); one that is gone from a round is forgotten.
#pragma once

#include "app/proc/scan.hpp"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

struct ZombieSeen {
    double seconds = 0;      // since the round that first saw it
    int64_t first_round = 0; // rounds count from 1
};

// A zombie leaves the table only when it is reaped: by its parent, or by the reaper it passed to
// when its parent ended; the table does not tell which. So one that a round saw and a later
// round does not is counted as reaped, unless the later round saw less of the table (a /proc
// remounted with hidepid hides it unreaped): then it is forgotten uncounted. A zombie that came
// and went between two rounds is never seen, and never counted.
struct SeenZombies {
    int64_t round = 0; // the rounds noted so far
    // Each zombie by pid and start: when and in which round it was first seen, and the last
    // round that saw it.
    struct Key {
        int32_t pid = 0;
        int64_t start_ticks = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<uint64_t>()(static_cast<uint64_t>(k.start_ticks) *
                                             0x9e3779b97f4a7c15ULL ^
                                         static_cast<uint32_t>(k.pid));
        }
    };
    struct First {
        double time = 0;
        int64_t round = 0;
        int64_t last_round = 0;
    };
    std::unordered_map<Key, First, KeyHash> first;
    int64_t reaped = 0;        // seen in a round, gone from a later one
    bool partial_view = false; // the last round saw only part of the host's processes
    // The version of the last round's result (a watch's, 0: none) and its zombies' firsts in
    // its order: a round of the same version has the same zombies.
    uint64_t version = 0;
    std::vector<std::pair<double, int64_t>> in_order;
};

// Notes one more round, scanned at `now` (monotonic seconds) with the view `partial_view`: what
// it tells of each zombie of `scan`, in the order of scan.zombies. `version`: the watch's result
// version (HostScan::version), which spares a round of the last one's version the lookups.
std::vector<ZombieSeen> note_round(SeenZombies& seen, const ScanResult& scan, double now,
                                   bool partial_view = false, uint64_t version = 0);
