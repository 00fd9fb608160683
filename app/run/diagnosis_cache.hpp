// The diagnoses of a watch, kept from round to round, so that a quiet round reads no parent's
// files. A parent's facts are read again in a round when
//   - the round saw something about it (WatchState::touched_parents: an event for it or its
//     children, a zombie of its added or reaped, a new name; every parent after a full scan of
//     an event-driven watch), or
//   - its zombies (pids and starts), their count, its name, a stop or an end the scan read, or
//     the start of the process under its pid differ from those its facts were read with (what
//     a watch of full scans only goes by), or it is new, or
//   - they are as old as the bound (facts_bound_seconds): a change that no event reports (a new
//     signal mask, a stop, a freeze, a move to another cgroup) is seen in the first round that
//     late or later.
// Parents diagnosed together get their first refresh spread over the bound, and later ones keep
// that phase, so that they do not all come due in the same round. What changes with every round
// (the oldest zombie's age, how long the parent has run; a watch's growth and adoptions, which
// its history adds) is made anew each round from the round's scan and clock, so a round's
// outputs are what a fresh diagnosis would give but for what changed unreported since the facts
// were read.
#pragma once

#include "app/outputs/findings.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The bound on how old a parent's facts may grow: 30 seconds, longer with more parents than
// kRefreshesPerSecond × 30, so that refreshing them costs a quiet round at most that many
// parents' reads a second (200 seconds at 10,000 parents). Each refresh reads about six files
// (80 µs on a busy host): 50 a second is 4 ms a second, where a full scan of such a table costs
// about 400 ms.
constexpr double kLeastFactsBoundSeconds = 30;
constexpr double kRefreshesPerSecond = 50;
double facts_bound_seconds(size_t parents, double least_seconds = kLeastFactsBoundSeconds,
                           double refreshes_per_second = kRefreshesPerSecond);

// What a cached diagnosis was read with, beside it.
struct CachedFacts {
    uint64_t zombies = 0;       // a digest of its zombies' pids and starts when read
    int64_t oldest_start = -1;  // its oldest zombie's start in ticks (-1: none known)
    double due = 0;             // when the facts are read again at the latest (monotonic)
    size_t sentence_length = 0; // the verdict's sentence before a round's notes
};

struct DiagnosisCache {
    double least_bound_seconds = kLeastFactsBoundSeconds;
    double refreshes_per_second = kRefreshesPerSecond;
    // The last round's parents, in its order: their diagnoses (lent to a round's HostScan and
    // given back), what each was read with, and where each pid is.
    std::vector<ParentDiagnosis> diagnoses;
    std::vector<CachedFacts> facts;
    std::unordered_map<int32_t, size_t> index;
    uint64_t version = 0; // the result version that order is of (0: none)
    bool lent = false;
    long read_again = 0; // parents whose facts the last round read
};

// What the watch says of the round. `touched` null: it says nothing (rounds of full scans only).
struct RoundChanges {
    const std::unordered_set<int32_t>* touched = nullptr;
    bool all = false;
};

// One diagnosis per entry of scan.result.parents into scan.diagnoses, with scan.clock read for
// the round (at monotonic time `now`): lent, not copied, until give_back_diagnoses.
void diagnose_round(DiagnosisCache& cache, HostScan& scan, const RoundChanges& changes, double now,
                    const char* proc_root, const FactsReading& reading);

// Takes the round's diagnoses back into the cache, without the round's notes.
void give_back_diagnoses(DiagnosisCache& cache, HostScan& scan);
