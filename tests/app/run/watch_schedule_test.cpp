// The schedule of --watch rounds: the phase is kept, and a round that falls a whole interval or
// more behind drops the missed ones instead of running them in a burst.
#include "app/run/watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The due times of the rounds after the first, each round started at the given moment.
std::vector<double> due_times(double interval, const std::vector<double>& starts) {
    WatchSchedule schedule = start_watch(interval, 100.0);
    std::vector<double> due{schedule.next_due};
    for (double started : starts) {
        schedule_next_round(schedule, started);
        due.push_back(schedule.next_due);
    }
    return due;
}

TEST(WatchSchedule, KeepsThePhaseWhenRoundsStartLate) {
    EXPECT_EQ(due_times(5, {105.0, 110.4, 115.0}), (std::vector<double>{105, 110, 115, 120}));
    // Late by less than an interval: the next round is still due on the old phase.
    EXPECT_EQ(due_times(5, {109.9}), (std::vector<double>{105, 110}));
}

TEST(WatchSchedule, SkipsMissedRoundsAfterAStall) {
    // Due at 105, started at 117 (a stall of 12 s): 110 and 115 are dropped, the new phase runs
    // from 117.
    EXPECT_EQ(due_times(5, {117.0, 122.0}), (std::vector<double>{105, 122, 127}));
    EXPECT_EQ(due_times(5, {110.0}), (std::vector<double>{105, 115}));
}

} // namespace
