// The schedule of --watch rounds, kept as the CSV log keeps its samples: round k is due k
// intervals after the first; a round that falls a whole interval or more behind drops the missed
// ones and starts a new phase from the moment it ran. Times are seconds on the monotonic clock.
#pragma once

struct WatchSchedule {
    double interval = 0;
    double next_due = 0;
};

double monotonic_seconds();

// A schedule whose first round, done at `now`, has just run.
WatchSchedule start_watch(double interval, double now);

// After a round that was started at `started` (when it was due or later).
void schedule_next_round(WatchSchedule& schedule, double started);
