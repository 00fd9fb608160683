// --watch through the process-events connector, as the built program runs it: in the host's
// namespaces (the connector is open only there), while this test makes a churn of exits and
// zombies of parents it owns. Each round's zombies of those parents must be what a full scan
// gives, which the test knows itself: it changes the parents only between rounds, after it has
// read a round's line, and waits until each change is through (a zombie made, reaped, handed
// over). A round whose start (its "time", to the millisecond) falls before the changes were
// through is not compared; every other round has nothing in flight while it reads.
//
// The rest of the host may have zombies of its own: only the test's parents are compared. A
// churner process of the test forks and reaps children all the time, so that exits come in
// during rounds and waits too; its children are not compared (they are zombies for a moment).
#include "tests/support/app_runner.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;

namespace {

double unix_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "2026-12-23T14:44:31.036Z" as unix seconds.
double unix_of(const std::string& time) {
    std::tm utc{};
    strptime(time.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    return static_cast<double>(timegm(&utc)) + std::stoi(time.substr(20, 3)) / 1000.0;
}

// A child that has exited and is now a zombie of this process.
pid_t make_zombie() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    return child;
}

// A parent of `count` zombies that never reaps; it reports their pids once they are zombies.
struct HeldParent {
    pid_t pid = -1;
    std::vector<pid_t> zombies;
};

HeldParent make_held_parent(int count) {
    int ready[2];
    HeldParent held;
    if (pipe(ready) != 0) return held;
    held.pid = fork();
    if (held.pid == 0) {
        close(ready[0]);
        prctl(PR_SET_NAME, "held-parent");
        for (int i = 0; i < count; ++i) {
            const pid_t zombie = make_zombie();
            if (write(ready[1], &zombie, sizeof zombie) != sizeof zombie) _exit(1);
        }
        close(ready[1]);
        for (;;) pause();
    }
    close(ready[1]);
    pid_t zombie;
    while (read(ready[0], &zombie, sizeof zombie) == sizeof zombie) held.zombies.push_back(zombie);
    close(ready[0]);
    return held;
}

// Forks and reaps children in bursts until killed: exits under way during the rounds.
pid_t start_churner() {
    const pid_t churner = fork();
    if (churner != 0) return churner;
    prctl(PR_SET_NAME, "churner");
    for (;;) {
        for (int i = 0; i < 20; ++i)
            if (fork() == 0) _exit(0);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        usleep(5000);
    }
}

// The zombies of one JSON round: pid -> parent pid.
std::map<long, long> zombies_of(const std::string& line) {
    std::map<long, long> found;
    const std::string key = "\"pid\":";
    size_t at = line.find("\"zombies\":[");
    const size_t end = line.find("\"parents\":[");
    while ((at = line.find(key, at)) != std::string::npos && at < end) {
        const long pid = std::stol(line.substr(at + key.size()));
        const size_t parent_at = line.find("\"parent_pid\":", at);
        const long parent = std::stol(line.substr(parent_at + 13));
        found[pid] = parent;
        at = line.find('}', parent_at);
    }
    return found;
}

std::string text_of(const std::map<long, long>& zombies) {
    std::string text;
    for (const auto& [pid, parent] : zombies)
        text += std::to_string(pid) + " of " + std::to_string(parent) + "\n";
    return text.empty() ? "(none)\n" : text;
}

// The next whole line after what was consumed (bounded).
bool next_line(AppRun& app, std::string& line, int timeout_ms = 5000) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const size_t end = app.out.find('\n', app.consumed);
        if (end != std::string::npos) {
            line = app.out.substr(app.consumed, end - app.consumed);
            app.consumed = end + 1;
            return true;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms))
            return false;
        pending_output(app, 10);
    }
}

// One round as the program printed it: its start, and every zombie it listed (pid -> parent).
struct Round {
    double started = 0;
    std::map<long, long> zombies;
};

// The number at `at` in `line`; -1 when there is none.
long number_at(const std::string& line, size_t at) {
    if (at == std::string::npos || at >= line.size()) return -1;
    char* end = nullptr;
    const long n = std::strtol(line.c_str() + at, &end, 10);
    return end == line.c_str() + at ? -1 : n;
}

bool next_json_round(AppRun& app, Round& round, std::string& problem) {
    std::string line;
    if (!next_line(app, line)) return false;
    const size_t time_at = line.find("\"time\":\"");
    if (time_at == std::string::npos) {
        problem = "no time in " + line;
        return false;
    }
    round.started = unix_of(line.substr(time_at + 8, 24));
    round.zombies = zombies_of(line);
    return true;
}

// "scan at TIME", the zombie lines, then "N zombie(s) grouped by parent:" and one line per
// parent, each of which must count the zombie lines of its parent.
bool next_text_round(AppRun& app, Round& round, std::string& problem) {
    std::string line;
    if (!next_line(app, line)) return false;
    if (line.rfind("scan at ", 0) != 0) {
        problem = "a round begins with " + line;
        return false;
    }
    round.started = unix_of(line.substr(8));
    round.zombies.clear();
    std::map<long, long> per_parent;
    for (;;) {
        if (!next_line(app, line)) return false;
        if (line == "no zombie processes found") return true;
        if (line.rfind("zombie pid ", 0) == 0) {
            const size_t parent_at = line.rfind(")  parent ");
            const long pid = number_at(line, 11);
            const long parent =
                number_at(line, parent_at == std::string::npos ? parent_at : parent_at + 10);
            if (pid < 0 || parent < 0) {
                problem = "unreadable: " + line;
                return false;
            }
            round.zombies[pid] = parent;
            ++per_parent[parent];
            continue;
        }
        if (line != std::to_string(round.zombies.size()) + " zombie(s) grouped by parent:") {
            problem = "after " + std::to_string(round.zombies.size()) + " zombies: " + line;
            return false;
        }
        for (size_t i = 0; i < per_parent.size(); ++i) {
            if (!next_line(app, line)) return false;
            const long parent =
                number_at(line, line.rfind("  parent ", 0) == 0 ? 9 : std::string::npos);
            const size_t count_at = line.rfind("): ");
            if (!per_parent.count(parent) ||
                number_at(line, count_at == std::string::npos ? count_at : count_at + 3) !=
                    per_parent[parent]) {
                problem = "parent line " + line + " against its zombie lines";
                return false;
            }
        }
        return true;
    }
}

std::map<long, long> of_parents(const std::map<long, long>& zombies,
                                const std::set<long>& parents) {
    std::map<long, long> mine;
    for (const auto& [pid, parent] : zombies)
        if (parents.count(parent)) mine[pid] = parent;
    return mine;
}

class WatchEvents : public testing::TestWithParam<const char*> {};

TEST_P(WatchEvents, EveryRoundGivesTheZombiesAFullScanWould) {
    if (geteuid() != 0) GTEST_SKIP() << "the process-events connector is open to root only";
    // What the test's held parents leave comes back to it, to be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const bool text = std::string(GetParam()) == "text";
    const auto next_round = text ? next_text_round : next_json_round;
    AppRun app;
    ASSERT_TRUE(start(app, {"--no-window", "--watch", "0.2", "--format", GetParam(), "--verbose"},
                      {{"DISPLAY", nullptr}}));
    Round round;
    std::string problem;
    ASSERT_TRUE(next_round(app, round, problem)) << problem << app.err;
    pending_output(app, 50); // the verbose line, written before the first round, on stderr
    if (app.err.find("process events unavailable") != std::string::npos) {
        kill(app.pid, SIGTERM);
        wait_exit(app);
        GTEST_SKIP() << app.err;
    }
    const pid_t churner = start_churner();

    const long self = getpid();
    std::map<long, long> expected; // zombie -> parent, as a full scan would give them now
    std::vector<pid_t> mine;       // zombies of this process, to be reaped
    std::vector<HeldParent> held;
    std::mt19937 random(16);
    double through = unix_now();
    int compared = 0, rounds = 0;
    // Three seconds and at least kLeastCompared rounds compared, however slow a loaded host
    // makes the reading of the rounds behind the watch: a round printed before the last changes
    // were through compares nothing.
    constexpr int kLeastCompared = 8;
    const auto start = std::chrono::steady_clock::now();
    const auto since_start = [&start] { return std::chrono::steady_clock::now() - start; };
    while ((since_start() < std::chrono::seconds(3) || compared < kLeastCompared) &&
           since_start() < std::chrono::seconds(60)) {
        ASSERT_TRUE(next_round(app, round, problem))
            << "no round: " << problem << "; stderr: " << app.err;
        ++rounds;
        std::set<long> parents{self};
        for (const HeldParent& h : held) parents.insert(h.pid);
        if (round.started > through) {
            ++compared;
            EXPECT_EQ(text_of(of_parents(round.zombies, parents)), text_of(expected))
                << "round " << rounds;
        }

        // The changes of this round: new zombies, some reaped, a parent made or ended.
        for (int i = std::uniform_int_distribution(0, 3)(random); i > 0; --i) {
            const pid_t zombie = make_zombie();
            mine.push_back(zombie);
            expected[zombie] = self;
        }
        for (size_t i = 0; i < mine.size();) {
            if (random() % 3 == 0) {
                waitpid(mine[i], nullptr, 0);
                expected.erase(mine[i]);
                mine.erase(mine.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        if (random() % 2 == 0) {
            HeldParent h = make_held_parent(std::uniform_int_distribution(1, 3)(random));
            ASSERT_GT(h.pid, 0);
            for (pid_t zombie : h.zombies) expected[zombie] = h.pid;
            held.push_back(h);
        }
        if (!held.empty() && random() % 3 == 0) {
            // Its zombies pass to this process, and it becomes one itself: all before its
            // exit is through.
            const HeldParent h = held.front();
            held.erase(held.begin());
            kill(h.pid, SIGKILL);
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(h.pid), &info, WEXITED | WNOWAIT);
            for (pid_t zombie : h.zombies) {
                expected[zombie] = self;
                mine.push_back(zombie);
            }
            expected[h.pid] = self;
            mine.push_back(h.pid);
        }
        through = unix_now();
    }
    kill(churner, SIGKILL);
    waitpid(churner, nullptr, 0);
    kill(app.pid, SIGTERM);
    EXPECT_NE(wait_exit(app), -1);
    for (const HeldParent& h : held) {
        kill(h.pid, SIGKILL);
        waitpid(h.pid, nullptr, 0);
        for (pid_t zombie : h.zombies) waitpid(zombie, nullptr, 0);
    }
    for (pid_t zombie : mine) waitpid(zombie, nullptr, 0);
    std::printf("%d rounds, %d compared\n", rounds, compared);
    EXPECT_GE(compared, kLeastCompared);
}

// Text reports are printed again as they are while nothing changes: each must still be new
// when something did.
INSTANTIATE_TEST_SUITE_P(Formats, WatchEvents, testing::Values("json", "text"));

// Inside a PID namespace the connector is closed: the watch says so once, and goes on.
TEST(WatchFallback, VerboseSaysOnceWhenRoundsAreFullScans) {
    REQUIRE_SCENE();
    testscene::Scene scene;
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, {"--no-window", "--watch", "0.05", "--verbose"},
                         {{"DISPLAY", nullptr}}));
    ASSERT_TRUE(expect_output(app, "scan at "));
    ASSERT_TRUE(expect_output(app, "scan at "));
    ASSERT_TRUE(expect_output(app, "scan at "));
    kill(program_pid(app), SIGTERM);
    EXPECT_NE(wait_exit(app), -1);
    EXPECT_EQ(app.err, "reapwatch: process events unavailable (this process is not in the initial "
                       "PID namespace); watching with full scans\n");
}

} // namespace
