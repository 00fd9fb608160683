// The sample schedule of the ticker: rows keep their phase when the ticker wakes late, and a
// stall of a whole interval or more skips the missed rows instead of writing them in a burst.
// The wait that serves a descriptor meanwhile, at most once a gap.
// GoogleTest first: Xlib, which the services' header brings in, defines None and Bool.
#include <gtest/gtest.h>

#include "toolkit/harness/services.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct ScheduleCase {
    const char* what;
    double due, elapsed, interval;
    double next;
};

TEST(SampleSchedule, KeepsThePhaseAndSkipsWhatAStallMissed) {
    const ScheduleCase cases[] = {
        {"the start row", 0, 0, 5, 5},
        {"woken 3 ms late: still due at 10", 5, 5.003, 5, 10},
        {"woken 900 ms late", 10, 10.9, 5, 15},
        {"just under a whole interval late", 5, 9.999, 5, 10},
        {"a whole interval late: 10 is skipped", 5, 10, 5, 15},
        {"a 12 s stall after the row at 5: the row at 17, then 22", 10, 17, 5, 22},
        {"after the stall, the new phase", 22, 22.004, 5, 27},
        {"fractional interval", 1.5, 1.5004, 0.5, 2.0},
        {"fractional interval, four missed", 1.5, 3.7, 0.5, 4.2},
    };
    for (const ScheduleCase& c : cases)
        EXPECT_DOUBLE_EQ(next_sample_due(c.due, c.elapsed, c.interval), c.next) << c.what;
}

// The rows that a ticker waking at these times writes, as its loop writes them: one whenever a
// pass finds a sample due.
TEST(SampleSchedule, RowsOfAnIntervalOfFiveAroundATwelveSecondStall) {
    const std::vector<double> wakes = {0.0, 5.002, 9.999, 17.0, 20.0, 22.003, 27.0};
    std::vector<double> rows;
    double due = 0;
    for (const double now : wakes) {
        if (now < due) continue;
        rows.push_back(now);
        due = next_sample_due(due, now, 5);
    }
    // Stalled from 5 to 17: the rows due at 10 and 15 are one row at 17, not a burst, and the
    // schedule goes on from there; 27.0 is on time because 5.002 did not shift the phase.
    EXPECT_EQ(rows, (std::vector<double>{0.0, 5.002, 17.0, 22.003, 27.0}));
}

// The wait that serves a descriptor: a writer makes it readable again and again while the wait
// runs. Without a gap every write may cost a call; with one, the calls come at most once a gap,
// each takes everything written by then, and the wait still ends when it is due, not a gap
// later.
struct ServedWait {
    double gap;
    int most_calls; // over the 0.5 s wait
};

class WaitServing : public testing::TestWithParam<ServedWait> {};

TEST_P(WaitServing, TakesEverythingAndEndsWhenDue) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    std::atomic<bool> writing{true};
    std::atomic<int> written{0};
    std::thread writer([&] {
        while (writing.load()) {
            if (write(fds[1], "x", 1) == 1) ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int calls = 0;
    long taken = 0;
    const std::function<void()> serve = [&] {
        ++calls;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) taken += n;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_unless_stopped(0.5, fds[0], serve, GetParam().gap));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writing = false;
    writer.join();
    serve();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(taken, written.load());
    EXPECT_GE(waited, 0.5);
    EXPECT_LT(waited, 0.5 + GetParam().gap / 2 + 0.05) << "the wait ran on past its end";
    EXPECT_LE(calls - 1, GetParam().most_calls);
    EXPECT_GT(calls - 1, 0);
}

INSTANTIATE_TEST_SUITE_P(Gaps, WaitServing,
                         testing::Values(ServedWait{0, 1000}, ServedWait{0.1, 6},
                                         ServedWait{0.3, 2}));

} // namespace
