// The diagnoses of a watch, kept from round to round, so that a quiet round reads no parent's
// files. A parent's facts are read again in a round when
//   - the round saw something about it (WatchState::touched_parents: an event for it or its
//     children, a zombie of its added or reaped, a new name; every parent after a full scan of
//     an event-driven watch), or
//   - its zombies (pids and starts), their count, its name or the start of the process under
//     its pid differ from those its facts were read with (what a watch of full scans only goes
//     by), or it is new, or
//   - they are kFactsBoundSeconds old: a change that no event reports (a new signal mask, a
//     stop, a freeze, a move to another cgroup) is seen in the first round that late or later.
// Parents diagnosed together get their first refresh spread over the bound, and later ones keep
// that phase, so that they do not all come due in the same round. The facts that change with
// every round (the zombie count and the oldest zombie's age, how long the parent has run, a
// watch's growth and adoptions and their notes) are made anew each round from its scan and
// clock, so a round's outputs are what a fresh diagnosis would give but for what changed
// unreported since the facts were read.
#pragma once

#include "app/outputs/findings.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

// How old a parent's facts may be before a round reads them again, in seconds. Refreshing a
// thirtieth of the parents a second keeps a quiet one-second round of a 10,000-parent table
// within a twentieth of a full scan.
constexpr double kFactsBoundSeconds = 30;

struct CachedDiagnosis {
    uint64_t zombies = 0;       // a digest of its zombies' pids and starts when read
    double due = 0;             // when the facts are read again at the latest (monotonic seconds)
    size_t sentence_length = 0; // the verdict's sentence before a round's notes
    ParentDiagnosis diagnosis;  // as read and decided, none of a round's notes in it
};

struct DiagnosisCache {
    double bound_seconds = kFactsBoundSeconds;
    std::unordered_map<int32_t, CachedDiagnosis> parents; // by pid: the parents of the last round
    bool lent = false;   // the diagnoses are out in a round's HostScan
    long read_again = 0; // parents whose facts the last round read
};

// What the watch says of the round. `touched` null: it says nothing (rounds of full scans only).
struct RoundChanges {
    const std::unordered_set<int32_t>* touched = nullptr;
    bool all = false;
};

// One diagnosis per entry of scan.result.parents into scan.diagnoses, with scan.clock read for
// the round (at monotonic time `now`): the cached ones lent, not copied, until
// give_back_diagnoses.
void diagnose_round(DiagnosisCache& cache, HostScan& scan, const RoundChanges& changes, double now,
                    const char* proc_root, const FactsReading& reading);

// Takes the round's diagnoses back into the cache, without the round's notes.
void give_back_diagnoses(DiagnosisCache& cache, HostScan& scan);
