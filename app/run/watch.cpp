#include "app/run/watch.hpp"

#include "toolkit/harness/services.hpp"

#include <ctime>

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

WatchSchedule start_watch(double interval, double now) {
    return {interval, now + interval};
}

// The CSV log's rule, on the monotonic clock instead of the ticker's.
void schedule_next_round(WatchSchedule& schedule, double started) {
    schedule.next_due = next_sample_due(schedule.next_due, started, schedule.interval);
}
