// What a run that keeps scanning remembers of its zombies: since when each is seen, and how many
// it has seen reaped. Rounds of zombies made to order stand in for scans.
#include "app/proc/zombie_seen.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct Round {
    std::vector<std::pair<int32_t, int64_t>> zombies; // pid, start ticks
    bool partial = false;
    int64_t reaped = 0;               // the count after this round
    int64_t first_round_of_first = 0; // of the round's first zombie; 0: no zombie
};

ScanResult scan_of(const Round& round) {
    ScanResult result;
    for (const auto& [pid, start] : round.zombies) {
        ZombieEntry& zombie = result.zombies.emplace_back();
        zombie.pid = pid;
        zombie.start_ticks = start;
    }
    return result;
}

const struct {
    const char* why;
    std::vector<Round> rounds;
} kCases[] = {
    {"kept zombies are not reaped",
     {{{{10, 5}, {11, 5}}, false, 0, 1}, {{{10, 5}, {11, 5}}, false, 0, 1}}},
    {"one gone, one new", {{{{10, 5}, {11, 5}}, false, 0, 1}, {{{11, 5}, {12, 9}}, false, 1, 1}}},
    // A pid given to a new process is another zombie: the old one was reaped.
    {"pid reused", {{{{10, 5}}, false, 0, 1}, {{{10, 70}}, false, 1, 2}}},
    {"all gone, counted once",
     {{{{1, 1}, {2, 1}, {3, 1}}, false, 0, 1}, {{}, false, 3}, {{}, false, 3}}},
    // hidepid came into force: what it hides was not reaped. Once the view stays narrow, a
    // zombie that goes from it was.
    {"view narrowed", {{{{10, 5}, {11, 5}}, false, 0, 1}, {{{11, 5}}, true, 0, 1}, {{}, true, 1}}},
    {"view widened", {{{{10, 5}}, true, 0, 1}, {{{10, 5}, {20, 8}}, false, 0, 1}, {{}, false, 2}}},
};

TEST(SeenZombies, CountsTheZombiesGoneFromALaterRound) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        SeenZombies seen;
        double now = 100;
        for (size_t r = 0; r < c.rounds.size(); ++r) {
            const Round& round = c.rounds[r];
            const std::vector<ZombieSeen> told =
                note_round(seen, scan_of(round), now += 1, round.partial);
            EXPECT_EQ(seen.reaped, round.reaped) << "round " << r + 1;
            ASSERT_EQ(told.size(), round.zombies.size());
            if (!told.empty()) {
                EXPECT_EQ(told[0].first_round, round.first_round_of_first);
            }
        }
    }
}

// A watch hands in its result's version: a round of the last one's version (the same zombies)
// takes the short way, and tells and counts what the long way would.
TEST(SeenZombies, ARoundOfTheSameVersionTellsWhatTheLongWayTells) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        SeenZombies plain, versioned;
        uint64_t version = 0;
        double now = 100;
        for (size_t r = 0; r < c.rounds.size(); ++r) {
            const Round& round = c.rounds[r];
            if (r == 0 || round.zombies != c.rounds[r - 1].zombies) ++version;
            now += 1;
            const std::vector<ZombieSeen> a = note_round(plain, scan_of(round), now, round.partial);
            const std::vector<ZombieSeen> b =
                note_round(versioned, scan_of(round), now, round.partial, version);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].seconds, b[i].seconds) << "round " << r + 1;
                EXPECT_EQ(a[i].first_round, b[i].first_round) << "round " << r + 1;
            }
            EXPECT_EQ(plain.reaped, versioned.reaped) << "round " << r + 1;
        }
    }
}

} // namespace
