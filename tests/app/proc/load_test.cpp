// The scan under load: a real process table churning as fast as a few processes can fork, and a
// table of 30,000 processes with 10,000 zombies. The figures (churn held, scan times) are
// printed and recorded as test properties; speed goals themselves live in bench/.
#include "app/proc/scan.hpp"
#include "tests/support/proc_tree.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

char state_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// --- A churning process table ---------------------------------------------------------------

constexpr int kWorkers = 6;
constexpr int kHolders = 3;
constexpr int kKept = 4;             // zombies each holder keeps
constexpr size_t kLogSize = 1 << 20; // children a worker may make and log

// Shared with the workers: the stop flag and, per worker, every child pid it made.
struct ChurnLog {
    std::atomic<bool> stop;
    std::atomic<uint32_t> made[kWorkers];
    pid_t children[kWorkers][kLogSize];
};

// A worker forks children that exit at once. Odd workers reap each one straight away, as fast as
// they can; even ones let four to eight pile up as zombies for two milliseconds before reaping
// them, so that scans meet zombies that appear and vanish. A worker stops on the flag, or when its
// log is full.
[[noreturn]] void churn(ChurnLog* log, int worker) {
    prctl(PR_SET_NAME, "churner");
    pid_t batch[8];
    int pending = 0;
    uint32_t made = 0;
    const bool piles_up = worker % 2 == 0;
    const int batch_size = piles_up ? 4 + worker % 5 : 1;
    while (!log->stop.load(std::memory_order_relaxed) && made < kLogSize) {
        // vfork: the child only exits, and the parent skips copying its page tables.
        const pid_t child = vfork();
        if (child == 0) _exit(0);
        if (child < 0) break;
        log->children[worker][made++] = child;
        log->made[worker].store(made, std::memory_order_release);
        batch[pending++] = child;
        if (pending == batch_size) {
            if (piles_up) usleep(2000);
            while (pending > 0) waitpid(batch[--pending], nullptr, 0);
        }
    }
    while (pending > 0) waitpid(batch[--pending], nullptr, 0);
    _exit(0);
}

// A holder makes kKept children that exit under the names kept-<holder>, never reaps them, and
// reports their pids through the pipe.
[[noreturn]] void hold(int holder, int report_fd) {
    const std::string name = "holder-" + std::to_string(holder);
    prctl(PR_SET_NAME, name.c_str());
    pid_t kept[kKept];
    for (pid_t& child : kept) {
        child = fork();
        if (child == 0) {
            const std::string kid = "kept-" + std::to_string(holder);
            prctl(PR_SET_NAME, kid.c_str());
            _exit(0);
        }
    }
    if (write(report_fd, kept, sizeof kept) != static_cast<ssize_t>(sizeof kept)) _exit(1);
    for (;;) pause();
}

class Churn : public testing::Test {
  protected:
    void SetUp() override {
        // Whatever a killed worker or holder leaves comes back here to be reaped, not to a
        // container's init, which may never reap.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        void* shared = mmap(nullptr, sizeof(ChurnLog), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        log = new (shared) ChurnLog; // mmap's pages are zero already
    }
    void TearDown() override {
        if (log) log->stop = true;
        for (pid_t pid : workers) waitpid(pid, nullptr, 0);
        for (pid_t pid : holders) kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        if (log) munmap(log, sizeof(ChurnLog));
    }

    ChurnLog* log = nullptr;
    std::vector<pid_t> workers;
    std::vector<pid_t> holders;
    std::map<pid_t, int> kept_by; // kept zombie -> holder index
};

TEST_F(Churn, HeldZombiesStayListedAndEveryChurnedOneIsTrue) {
    for (int h = 0; h < kHolders; ++h) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            hold(h, fds[1]);
        }
        close(fds[1]);
        holders.push_back(pid);
        pid_t kept[kKept];
        ASSERT_EQ(read(fds[0], kept, sizeof kept), static_cast<ssize_t>(sizeof kept));
        close(fds[0]);
        for (pid_t child : kept) kept_by[child] = h;
    }
    const auto settle = Clock::now();
    for (const auto& [pid, h] : kept_by) {
        while (state_of(pid) != 'Z' && seconds_since(settle) < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(state_of(pid), 'Z') << "kept child " << pid << " did not become a zombie";
    }

    const auto churn_start = Clock::now();
    for (int w = 0; w < kWorkers; ++w) {
        const pid_t pid = fork();
        if (pid == 0) churn(log, w);
        ASSERT_GT(pid, 0);
        workers.push_back(pid);
    }

    // Scan for a bounded time. The kept zombies must be in every scan, under their holder; a
    // zombie under a worker is remembered and checked against the worker's log afterwards.
    std::vector<std::pair<pid_t, int>> churned; // zombie, worker index
    int scans = 0;
    double scan_seconds = 0;
    size_t most_zombies = 0;
    while (seconds_since(churn_start) < 3.0) {
        ScanResult result;
        const auto scan_start = Clock::now();
        ASSERT_TRUE(result.scan());
        scan_seconds += seconds_since(scan_start);
        ++scans;
        most_zombies = std::max(most_zombies, result.zombies.size());

        std::set<pid_t> seen;
        std::map<pid_t, int> kept_seen;
        for (const ZombieEntry& z : result.zombies) {
            ASSERT_TRUE(seen.insert(z.pid).second) << "pid " << z.pid << " listed twice";
            const auto kept = kept_by.find(z.pid);
            if (kept != kept_by.end()) {
                EXPECT_EQ(z.parent_pid, holders[kept->second]);
                EXPECT_EQ(std::string(z.command), "kept-" + std::to_string(kept->second));
                EXPECT_EQ(std::string(z.parent_command), "holder-" + std::to_string(kept->second));
                ++kept_seen[kept->second];
                continue;
            }
            const auto worker = std::find(workers.begin(), workers.end(), z.parent_pid);
            if (worker == workers.end()) continue; // the host's own, or another test's
            // The zombie may be reaped between its stat and its comm being read.
            EXPECT_TRUE(std::string(z.command) == "churner" || std::string(z.command) == "?")
                << z.command;
            EXPECT_EQ(z.parent_command, "churner");
            churned.emplace_back(z.pid, static_cast<int>(worker - workers.begin()));
        }
        for (int h = 0; h < kHolders; ++h) {
            EXPECT_EQ(kept_seen[h], kKept) << "holder " << h << " in scan " << scans;
            int groups = 0;
            for (const ParentGroup& g : result.parents) {
                if (g.parent_pid != holders[h]) continue;
                ++groups;
                EXPECT_EQ(g.zombie_count, kKept);
                EXPECT_EQ(std::string(g.command), "holder-" + std::to_string(h));
            }
            EXPECT_EQ(groups, 1) << "holder " << h << " in scan " << scans;
        }
        int total = 0;
        for (const ParentGroup& g : result.parents) total += g.zombie_count;
        EXPECT_EQ(static_cast<size_t>(total), result.zombies.size());
        if (HasFailure()) break;
    }
    log->stop = true;
    for (pid_t pid : workers) waitpid(pid, nullptr, 0);
    const double churn_seconds = seconds_since(churn_start);

    uint64_t made = 0;
    for (int w = 0; w < kWorkers; ++w) made += log->made[w].load(std::memory_order_acquire);
    for (const auto& [pid, w] : churned) {
        const pid_t* begin = log->children[w];
        const pid_t* end = begin + log->made[w].load(std::memory_order_acquire);
        EXPECT_NE(std::find(begin, end, pid), end)
            << "zombie " << pid << " listed under worker " << workers[w] << ", which never made it";
    }
    EXPECT_GT(scans, 0);
    EXPECT_GT(made, 0u);

    const double rate = static_cast<double>(made) / churn_seconds;
    std::printf("churn: %llu processes in %.2f s (%.0f/s) by %d workers; %d scans, %.2f ms each "
                "on average, up to %zu zombies; %zu zombies of workers checked\n",
                static_cast<unsigned long long>(made), churn_seconds, rate, kWorkers, scans,
                1000 * scan_seconds / scans, most_zombies, churned.size());
    RecordProperty("processes_per_second", std::to_string(static_cast<long>(rate)));
    RecordProperty("scans", scans);
    RecordProperty("churned_zombies_checked", static_cast<int>(churned.size()));
}

// --- A table larger than this host may hold ---------------------------------------------------

TEST(LargeTable, ThirtyThousandProcessesTenThousandZombies) {
    constexpr int kProcesses = 30000;
    constexpr int kZombies = 10000;
    constexpr int kParents = 700;
    constexpr int kLeaders = 100; // state Z, but with a live thread: not counted

    app_test::ProcTree proc;
    ASSERT_FALSE(proc.root.empty());
    std::mt19937 random(20240611);
    std::vector<int> pids(kProcesses + kLeaders);
    for (size_t i = 0; i < pids.size(); ++i) pids[i] = static_cast<int>(2 + i);
    std::shuffle(pids.begin(), pids.end(), random);

    // Roles by position: parents, then zombies, then other processes, then leaders.
    std::map<int, int> parent_of;       // zombie -> parent
    std::map<int, std::string> name_of; // every pid -> its command name
    const char states[] = {'S', 'R', 'D', 'I', 'T', 'z', 'X'};
    for (int i = 0; i < kParents; ++i) {
        const int pid = pids[i];
        name_of[pid] = "parent " + std::to_string(i);
        proc.file(std::to_string(pid) + "/stat", app_test::stat_line(pid, name_of[pid], 'S', 1));
    }
    // Skewed: a few parents carry most zombies, as a leaking server does beside quiet ones.
    std::geometric_distribution<int> skew(0.01);
    for (int i = 0; i < kZombies; ++i) {
        const int pid = pids[kParents + i];
        const int parent = pids[std::min(skew(random), kParents - 1)];
        parent_of[pid] = parent;
        name_of[pid] = i % 3 ? "worker" : "we ird) name";
        proc.file(std::to_string(pid) + "/stat",
                  app_test::stat_line(pid, name_of[pid], 'Z', parent));
    }
    for (int i = kParents + kZombies; i < kProcesses; ++i) {
        const int pid = pids[i];
        name_of[pid] = "other";
        proc.file(std::to_string(pid) + "/stat",
                  app_test::stat_line(pid, "other", states[i % 7], pids[i % kParents]));
    }
    for (int i = kProcesses; i < kProcesses + kLeaders; ++i) {
        const int pid = pids[i];
        name_of[pid] = "leader";
        proc.file(std::to_string(pid) + "/stat", app_test::stat_line(pid, "leader", 'Z', pids[0]));
        proc.directory(std::to_string(pid) + "/task/" + std::to_string(pid));
        proc.directory(std::to_string(pid) + "/task/" + std::to_string(pid + 100000));
    }
    for (const auto& [pid, name] : name_of) proc.file(std::to_string(pid) + "/comm", name + "\n");
    proc.file("stat", "cpu  1 2 3\nprocs_running 17\n");

    ScanResult result;
    const auto start = Clock::now();
    ASSERT_TRUE(result.scan(proc.path()));
    const double scan_ms = 1000 * seconds_since(start);

    // The listing order, read independently, is the order the zombies must come in.
    std::vector<int> expected_order;
    if (DIR* dir = opendir(proc.path())) {
        while (const dirent* entry = readdir(dir)) {
            const int pid = std::atoi(entry->d_name);
            if (parent_of.count(pid)) expected_order.push_back(pid);
        }
        closedir(dir);
    }
    ASSERT_EQ(result.zombies.size(), static_cast<size_t>(kZombies));
    ASSERT_EQ(expected_order.size(), static_cast<size_t>(kZombies));
    std::vector<int> expected_parents;
    std::map<int, int> expected_counts;
    for (size_t i = 0; i < result.zombies.size(); ++i) {
        const ZombieEntry& z = result.zombies[i];
        ASSERT_EQ(z.pid, expected_order[i]) << "at " << i;
        ASSERT_EQ(z.parent_pid, parent_of[z.pid]) << "zombie " << z.pid;
        ASSERT_EQ(z.command, name_of[z.pid]);
        ASSERT_EQ(z.parent_command, name_of[z.parent_pid]);
        if (expected_counts[z.parent_pid]++ == 0) expected_parents.push_back(z.parent_pid);
    }
    ASSERT_EQ(result.parents.size(), expected_parents.size());
    for (size_t i = 0; i < result.parents.size(); ++i) {
        const ParentGroup& g = result.parents[i];
        EXPECT_EQ(g.parent_pid, expected_parents[i]) << "group " << i;
        EXPECT_EQ(g.zombie_count, expected_counts[g.parent_pid]) << "group " << i;
        EXPECT_EQ(g.command, name_of[g.parent_pid]) << "group " << i;
    }
    EXPECT_EQ(sample_columns(proc.path()),
              (std::vector<std::string>{std::to_string(kProcesses + kLeaders), "17"}));

    std::printf("large table: %d processes, %d zombies under %zu parents (largest group %d) "
                "scanned in %.1f ms\n",
                kProcesses + kLeaders, kZombies, result.parents.size(),
                std::max_element(result.parents.begin(), result.parents.end(),
                                 [](const ParentGroup& a, const ParentGroup& b) {
                                     return a.zombie_count < b.zombie_count;
                                 })
                    ->zombie_count,
                scan_ms);
    RecordProperty("scan_ms", std::to_string(scan_ms));
}

} // namespace
