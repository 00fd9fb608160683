// What a watch knows of its earlier rounds that one scan cannot: how each parent's zombie count
// grew, and which zombies passed to another parent when theirs exited (seen as a known zombie,
// pid and start alike, under a new parent while the old one is gone or a zombie itself). Kept by
// the run across rounds; each round's diagnoses get it as facts and as notes to their verdicts.
#pragma once

#include "app/outputs/findings.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct WatchHistory {
    // The zombie counts of the last rounds, oldest first, by parent pid; a round whose result is
    // the version of the one before (the same zombies under the same parents) shares its counts.
    std::deque<std::shared_ptr<const std::unordered_map<int32_t, int32_t>>> counts;
    // Every zombie seen, by pid: its start and the parent it was last seen under.
    struct Seen {
        int64_t start_ticks = -1;
        int32_t parent_pid = 0;
        std::string parent_command;
        int32_t adopted_from = 0; // 0: never moved
        std::string adopted_from_command;
        int64_t last_round = 0; // the last round that saw it
    };
    std::unordered_map<int32_t, Seen> zombies;
    // The pids of those that were adopted, in the order of the last round's zombies.
    std::vector<int32_t> adopted;
    uint64_t version = 0; // the result version of the last round (0: none, or not a watch's)
    int64_t rounds = 0;   // the rounds whose zombies were noted
};

// How many rounds back the growth is looked for.
constexpr size_t kGrowthRounds = 8;

// Takes in one round's result; with its diagnoses, fills their growth and adoptions and adds the
// notes to their verdicts. A round of the same result version as the last costs its adoptions
// only: nobody's count can have risen, and the zombies are the ones already noted.
void note_watch_round(WatchHistory& history, HostScan& scan);
