// How long each zombie has been seen, for runs that scan again and again (--watch, the window).
//
// The kernel records no time of death, so a zombie's age from its start says how old its
// process is, not how long it has waited. A run that keeps scanning can say more: since which
// round, and for how long, it has seen each zombie. A zombie is known by its pid and its start
// (a pid may be reused); one that is gone from a round is forgotten.
#pragma once

#include "app/proc/scan.hpp"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

struct ZombieSeen {
    double seconds = 0;      // since the round that first saw it
    int64_t first_round = 0; // rounds count from 1
};

struct SeenZombies {
    int64_t round = 0; // the rounds noted so far
    std::map<std::pair<int32_t, int64_t>, std::pair<double, int64_t>> first; // -> (time, round)
};

// Notes one more round, scanned at `now` (monotonic seconds): what it tells of each zombie of
// `scan`, in the order of scan.zombies.
std::vector<ZombieSeen> note_round(SeenZombies& seen, const ScanResult& scan, double now);
