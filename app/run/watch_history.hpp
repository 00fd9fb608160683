// What a watch knows of its earlier rounds that one scan cannot: how each parent's zombie count
// grew, and which zombies passed to another parent when theirs exited (seen as a known zombie,
// pid and start alike, under a new parent while the old one is gone or a zombie itself). Kept by
// the run across rounds; each round's diagnoses get it as facts and as notes to their verdicts.
#pragma once

#include "app/outputs/findings.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct WatchHistory {
    // The zombie counts of the last rounds, oldest first: (parent pid, count) in pid order, a
    // twentieth of a hash map's room at ten thousand parents.
    using Counts = std::vector<std::pair<int32_t, int32_t>>;
    std::deque<Counts> counts;
    // Every zombie seen, by pid: its start and the parent it was last seen under.
    struct Seen {
        int64_t start_ticks = -1;
        int32_t parent_pid = 0;
        std::string parent_command;
        int32_t adopted_from = 0; // 0: never moved
        std::string adopted_from_command;
    };
    std::unordered_map<int32_t, Seen> zombies;
    // The version of the round `zombies` was taken from (HostScan::version; 0: none): a round
    // of the same version lists the same zombies under the same parents.
    uint64_t version = 0;
};

// How many rounds back the growth is looked for.
constexpr size_t kGrowthRounds = 8;

// Takes in one round's result; with its diagnoses, fills their growth and adoptions and adds the
// notes to their verdicts.
void note_watch_round(WatchHistory& history, HostScan& scan);
