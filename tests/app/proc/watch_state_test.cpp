// The process-events connector and the incremental watch built on it: the watch's rounds side
// by side with full scans under a churn of thousands of exits a second, with the kernel's
// buffer large and tiny (events dropped on purpose, then recovered by a full scan); and the
// fall-back to full scans where the connector is closed.
//
// The connector reports the whole system's processes and only to root in the initial
// namespaces, so the churn test runs there, not in a PID namespace of its own: it compares
// only the zombies whose parents are its own processes, which nothing else on the host changes.
#include "app/proc/proc_events.hpp"
#include "app/proc/watch_state.hpp"
#include "tests/support/private_table.hpp"
#include "tests/support/proc_tree.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Skips the calling test where the connector is not open to it, saying why.
#define SKIP_UNLESS_CONNECTOR_OPENS()                                                              \
    do {                                                                                           \
        ProcEventSource probe;                                                                     \
        std::string why;                                                                           \
        if (!open_proc_events(probe, 0, why))                                                      \
            GTEST_SKIP() << "the process-events connector is not open here: " << why;              \
    } while (false)

TEST(ProcEvents, ReportTheForkAndTheExitOfAChild) {
    SKIP_UNLESS_CONNECTOR_OPENS();
    ProcEventSource source;
    std::string error;
    ASSERT_TRUE(open_proc_events(source, 0, error)) << error;
    const pid_t child = fork();
    if (child == 0) _exit(3);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    bool forked = false, exited = false;
    const auto start = Clock::now();
    while (!(forked && exited) && seconds_since(start) < 5) {
        std::vector<ProcEvent> events;
        bool lost = false;
        ASSERT_TRUE(read_proc_events(source, events, lost));
        for (const ProcEvent& e : events) {
            forked |= e.kind == ProcEventKind::fork && e.tgid == getpid() && e.child_pid == child &&
                      e.child_tgid == child;
            exited |= e.kind == ProcEventKind::exit && e.pid == child && e.tgid == child;
        }
        if (!(forked && exited)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(forked);
    EXPECT_TRUE(exited);
}

// Outside the initial PID namespace the kernel does not answer the listen request at all.
std::string open_connector_and_say_why() {
    ProcEventSource source;
    std::string error;
    return open_proc_events(source, 0, error) ? "opened" : "refused: " + error;
}

TEST(ProcEvents, AreClosedInAPidNamespaceOfItsOwn) {
    const app_test::PrivateRun run = app_test::run_in_private_table(open_connector_and_say_why);
    if (!run.ran) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.output.rfind("refused: ", 0), 0u) << run.output;
}

std::string describe(const ScanResult& r) {
    std::ostringstream out;
    for (const ZombieEntry& z : r.zombies)
        out << z.pid << " (" << z.command << ") of " << z.parent_pid << " (" << z.parent_command
            << ")\n";
    for (const ParentGroup& g : r.parents)
        out << "  " << g.parent_pid << " (" << g.command << "): " << g.zombie_count << "\n";
    return out.str();
}

// A namespace with zombies of its own: there the watch makes full scans, says why, and its
// rounds give what the scan gives.
std::string watch_in_namespace_and_compare() {
    prctl(PR_SET_NAME, "ns-parent");
    for (int i = 0; i < 3; ++i) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    }
    WatchState watch;
    if (!start_watch(watch, WatchConfig{})) return "no start";
    std::string said = "full scans only: " + watch.full_scans_only + "\n";
    for (int round = 0; round < 2; ++round) {
        ScanResult scan;
        scan.scan();
        const bool read = watch_round(watch);
        said += std::string(read ? "" : "unreadable\n") +
                (describe(watch.result) == describe(scan) ? "same\n" : "different\n");
    }
    return said + "zombies " + std::to_string(watch.result.zombies.size()) + "\n";
}

TEST(WatchState, MakesFullScansWhereTheConnectorIsClosed) {
    const app_test::PrivateRun run = app_test::run_in_private_table(watch_in_namespace_and_compare);
    if (!run.ran) GTEST_SKIP() << run.skip;
    const std::string& said = run.output;
    EXPECT_NE(said.find("full scans only: "), std::string::npos) << said;
    EXPECT_EQ(said.find("full scans only: \n"), std::string::npos) << "no reason given: " << said;
    EXPECT_EQ(said.find("different"), std::string::npos) << said;
    EXPECT_NE(said.find("same\nsame\n"), std::string::npos) << said;
    EXPECT_NE(said.find("zombies 3\n"), std::string::npos) << said;
}

TEST(WatchState, MakesFullScansOfATreeThatStandsInForProc) {
    app_test::ProcTree proc;
    ASSERT_FALSE(proc.root.empty());
    proc.file("1/stat", app_test::stat_line(1, "init", 'S', 0));
    proc.file("1/comm", "init\n");
    proc.file("7/stat", app_test::stat_line(7, "gone", 'Z', 1));
    proc.file("7/comm", "gone\n");
    WatchConfig config;
    config.proc_root = proc.path();
    WatchState watch;
    ASSERT_TRUE(start_watch(watch, config));
    EXPECT_FALSE(watch.full_scans_only.empty());
    EXPECT_EQ(watch_event_fd(watch), -1);
    ASSERT_TRUE(watch_round(watch));
    ScanResult scan;
    ASSERT_TRUE(scan.scan(proc.path()));
    EXPECT_EQ(describe(watch.result), describe(scan));
    proc.file("8/stat", app_test::stat_line(8, "later", 'Z', 1));
    proc.file("8/comm", "later\n");
    ASSERT_TRUE(watch_round(watch));
    ScanResult again;
    ASSERT_TRUE(again.scan(proc.path()));
    EXPECT_EQ(describe(watch.result), describe(again));
    EXPECT_NE(describe(watch.result).find("8 (later) of 1 (init)"), std::string::npos);

    WatchState none;
    config.proc_root = "/nonexistent/proc";
    EXPECT_FALSE(start_watch(none, config));
}

// --- The churn ------------------------------------------------------------------------------

// Kinds of worker, each a child of the test process:
//   reaper    forks children that exit at once and reaps each straight away;
//   piler     lets batches of children pile up as zombies for a moment, then reaps them;
//   renamer   keeps three zombies and renames itself again and again;
//   orphaner  forks a process that leaves two zombies and exits, so that they pass to the
//             test process (the subreaper), and reaps that process one round later;
//   threader  forks a process whose leader thread exits first and whose other thread follows;
//   keeper    keeps up to three processes whose leader has exited while one to three threads
//             wait, and lets the oldest go on each step.
enum class Kind { reaper, piler, renamer, orphaner, threader, keeper };
constexpr Kind kKinds[] = {Kind::reaper,  Kind::reaper,   Kind::piler,    Kind::piler,
                           Kind::renamer, Kind::orphaner, Kind::threader, Kind::keeper};
constexpr int kWorkers = std::size(kKinds);
constexpr int kReleaseSlots = 64;

// Shared with the workers. At `pause` each worker stops where every process it made is either
// reaped, a zombie through and through, or an exited leader whose threads wait, and says so in
// `paused`. A keeper's threads wait for their slot in `release`.
struct Control {
    std::atomic<int> pause;
    std::atomic<int> stop;
    std::atomic<int> paused[kWorkers];
    std::atomic<uint64_t> exits[kWorkers];
    std::atomic<int> release[kReleaseSlots];
};

void hold_while_paused(Control* c, int worker) {
    if (!c->pause.load()) return;
    c->paused[worker] = 1;
    while (c->pause.load() && !c->stop.load()) usleep(50);
    c->paused[worker] = 0;
}

// Waits until `child` is a zombie (its whole thread group gone), without reaping it.
void await_zombie(pid_t child) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

void* linger(void*) {
    usleep(300);
    syscall(SYS_exit, 0);
    return nullptr;
}

std::atomic<int>* waiting_for; // in a keeper's child: the slot its threads wait on

void* wait_for_release(void*) {
    while (!waiting_for->load()) usleep(100);
    syscall(SYS_exit, 0);
    return nullptr;
}

char state_of(pid_t pid) {
    char path[64], line[512] = {};
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = fopen(path, "re");
    if (!file) return '?';
    const size_t n = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    const char* paren = static_cast<const char*>(memrchr(line, ')', n));
    return paren && paren + 2 < line + n ? paren[2] : '?';
}

[[noreturn]] void work(Control* c, int worker) {
    prctl(PR_SET_NAME, "churn-worker");
    const Kind kind = kKinds[worker];
    setpgid(0, 0); // the test tells its own processes by their group
    std::vector<pid_t> held;
    std::vector<int> slots;
    uint64_t exits = 0;
    pid_t last_orphaner = -1;
    for (unsigned step = 0; !c->stop.load(); ++step) {
        hold_while_paused(c, worker);
        switch (kind) {
        case Kind::reaper: {
            const pid_t child = fork();
            if (child == 0) _exit(0);
            if (child > 0) waitpid(child, nullptr, 0), ++exits;
            break;
        }
        case Kind::piler: {
            for (int i = 0; i < 4 + worker % 3; ++i) {
                const pid_t child = fork();
                if (child == 0) _exit(0);
                if (child > 0) held.push_back(child);
            }
            for (pid_t child : held) await_zombie(child);
            exits += held.size();
            hold_while_paused(c, worker); // with the batch standing as zombies
            usleep(500);
            for (pid_t child : held) waitpid(child, nullptr, 0);
            held.clear();
            break;
        }
        case Kind::renamer: {
            if (held.empty()) {
                for (int i = 0; i < 3; ++i) {
                    const pid_t child = fork();
                    if (child == 0) {
                        prctl(PR_SET_NAME, "kept");
                        _exit(0);
                    }
                    held.push_back(child);
                    await_zombie(child);
                    ++exits;
                }
            }
            const std::string name = "renamer-" + std::to_string(step % 1000);
            prctl(PR_SET_NAME, name.c_str());
            usleep(200);
            break;
        }
        case Kind::orphaner: {
            const pid_t quitter = fork();
            if (quitter == 0) {
                prctl(PR_SET_NAME, "quitter");
                for (int i = 0; i < 2; ++i) {
                    const pid_t child = fork();
                    if (child == 0) {
                        prctl(PR_SET_NAME, "orphan");
                        _exit(0);
                    }
                    await_zombie(child);
                }
                _exit(0);
            }
            if (quitter > 0) {
                await_zombie(quitter);
                exits += 3;
            }
            if (last_orphaner > 0) waitpid(last_orphaner, nullptr, 0);
            last_orphaner = quitter;
            usleep(300);
            break;
        }
        case Kind::keeper: {
            const int slot = static_cast<int>(step % kReleaseSlots);
            c->release[slot] = 0;
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_NAME, "keeper-kid");
                waiting_for = &c->release[slot];
                for (unsigned t = 0; t <= step % 3; ++t) {
                    pthread_t thread;
                    pthread_create(&thread, nullptr, wait_for_release, nullptr);
                }
                syscall(SYS_exit, 0); // the leader alone
            }
            if (child > 0) {
                while (state_of(child) != 'Z') usleep(50);
                held.push_back(child);
                slots.push_back(slot);
                ++exits;
            }
            if (held.size() > 3) {
                c->release[slots.front()] = 1;
                await_zombie(held.front());
                waitpid(held.front(), nullptr, 0);
                held.erase(held.begin());
                slots.erase(slots.begin());
            }
            usleep(200);
            break;
        }
        case Kind::threader: {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_NAME, "threader");
                pthread_t thread;
                pthread_create(&thread, nullptr, linger, nullptr);
                syscall(SYS_exit, 0); // the leader alone
            }
            if (child > 0) {
                await_zombie(child); // returns once the other thread is gone too
                waitpid(child, nullptr, 0);
                exits += 2;
            }
            break;
        }
        }
        c->exits[worker].store(exits);
    }
    for (size_t i = 0; i < held.size() && kind == Kind::keeper; ++i) {
        c->release[slots[i]] = 1;
        waitpid(held[i], nullptr, 0);
    }
    _exit(0);
}

struct Listed {
    std::vector<std::string> zombies;
    std::vector<std::string> groups;
    std::vector<std::string> leaders;
    bool operator==(const Listed&) const = default;
};

// The part of a result that the test's own processes make: zombies of the test process and of
// its workers, in order, their groups, in order, and the exited leaders among their children.
Listed mine(const ScanResult& r, const std::set<pid_t>& parents) {
    Listed out;
    for (const ZombieEntry& z : r.zombies)
        if (parents.count(z.parent_pid))
            out.zombies.push_back(std::to_string(z.pid) + " (" + z.command + ") of " +
                                  std::to_string(z.parent_pid) + " (" + z.parent_command +
                                  "), started " + std::to_string(z.start_ticks));
    for (const ParentGroup& g : r.parents)
        if (parents.count(g.parent_pid))
            out.groups.push_back(std::to_string(g.parent_pid) + " (" + g.command +
                                 "): " + std::to_string(g.zombie_count));
    for (const ExitedLeader& l : r.exited_leaders)
        if (parents.count(l.parent_pid))
            out.leaders.push_back(std::to_string(l.pid) + " (" + l.command + ") of " +
                                  std::to_string(l.parent_pid) + ", " + std::to_string(l.threads) +
                                  " threads");
    return out;
}

// Forks since boot, the whole host's ("processes" of /proc/stat): a process that came and went
// between two listings shows in none of them, only here.
long forks_since_boot() {
    FILE* file = std::fopen("/proc/stat", "re");
    if (!file) return -1;
    char line[4096];
    long forks = -1;
    while (forks < 0 && std::fgets(line, sizeof line, file))
        if (std::sscanf(line, "processes %ld", &forks) != 1) forks = -1;
    std::fclose(file);
    return forks;
}

// Whether a fork or an exit of any process reached `source` since the last call (or events
// were dropped, which may have been such).
bool arrived(ProcEventSource& source) {
    std::vector<ProcEvent> events;
    bool lost = false;
    if (!read_proc_events(source, events, lost)) return true;
    return lost || std::any_of(events.begin(), events.end(), [](const ProcEvent& e) {
               return (e.kind == ProcEventKind::fork && e.child_pid == e.child_tgid) ||
                      (e.kind == ProcEventKind::exit && e.pid == e.tgid);
           });
}

std::set<int32_t> listed_pids() {
    std::set<int32_t> pids;
    if (DIR* dir = opendir("/proc")) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') pids.insert(std::atoi(e->d_name));
        closedir(dir);
    }
    return pids;
}

// The process group of `pid` (stat field 5), or -1 once it is gone.
pid_t group_of(pid_t pid) {
    char path[64], line[512] = {};
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = fopen(path, "re");
    if (!file) return -1;
    const size_t n = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    const char* paren = static_cast<const char*>(memrchr(line, ')', n));
    char state;
    int parent, group;
    if (!paren || sscanf(paren + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
    return group;
}

// The test's own processes that one count has and the other has not: a process the watch
// counts that the listing does not show, or the other way round.
std::string miscounted(const std::unordered_set<int32_t>& counted,
                       const std::vector<int32_t>& listed, const std::set<pid_t>& groups) {
    std::string out;
    const std::unordered_set<int32_t> shown(listed.begin(), listed.end());
    for (int32_t pid : counted)
        if (!shown.count(pid) && groups.count(group_of(pid)))
            out += std::to_string(pid) + " counted, not listed\n";
    for (int32_t pid : listed)
        if (!counted.count(pid) && groups.count(group_of(pid)))
            out += std::to_string(pid) + " listed, not counted\n";
    return out;
}

std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s + "\n";
    return out;
}

class WatchChurn : public testing::Test {
  protected:
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        void* shared = mmap(nullptr, sizeof(Control), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        control = new (shared) Control;
    }
    void TearDown() override {
        if (control) {
            control->stop = 1;
            control->pause = 0;
            for (std::atomic<int>& slot : control->release) slot = 1;
        }
        for (pid_t pid : workers) waitpid(pid, nullptr, 0);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        if (control) munmap(control, sizeof(Control));
    }

    // Pauses the churn; false when a worker did not stop in time.
    bool pause() {
        control->pause = 1;
        const auto start = Clock::now();
        for (int i = 0; i < kWorkers; ++i)
            while (!control->paused[i].load())
                if (seconds_since(start) > 10) return false;
        return true;
    }
    void resume() {
        control->pause = 0;
        for (int i = 0; i < kWorkers; ++i)
            while (control->paused[i].load() && !control->stop.load()) {
            }
    }

    // Churns for `seconds`, comparing a watch round with a full scan at every pause; with
    // `most_pidfds` at or above 0, at most that many zombies get a pidfd.
    void run(int receive_buffer_bytes, bool use_pidfds, double seconds, long most_pidfds = -1) {
        SKIP_UNLESS_CONNECTOR_OPENS();
        WatchConfig config;
        config.receive_buffer_bytes = receive_buffer_bytes;
        config.use_pidfds = use_pidfds;
        config.most_pidfds = most_pidfds;
        ProcEventSource quiet;
        std::string why;
        ASSERT_TRUE(open_proc_events(quiet, 0, why)) << why;
        WatchState watch;
        ASSERT_TRUE(start_watch(watch, config));
        ASSERT_TRUE(watch.full_scans_only.empty()) << watch.full_scans_only;

        for (int i = 0; i < kWorkers; ++i) {
            const pid_t pid = fork();
            if (pid == 0) work(control, i);
            ASSERT_GT(pid, 0);
            workers.push_back(pid);
        }
        std::set<pid_t> parents(workers.begin(), workers.end());
        parents.insert(getpid());
        const std::set<pid_t> groups(workers.begin(), workers.end());

        const auto start = Clock::now();
        int rounds = 0, rounds_with_zombies = 0, rounds_with_leaders = 0, rounds_counted = 0;
        // At least kLeastRounds rounds and kLeastExits exits however slow a loaded host makes
        // them, within bounds.
        constexpr int kLeastRounds = 20;
        constexpr uint64_t kLeastExits = 1000;
        const auto exits_so_far = [this] {
            uint64_t exits = 0;
            for (int i = 0; i < kWorkers; ++i) exits += control->exits[i].load();
            return exits;
        };
        while ((seconds_since(start) < seconds || rounds < kLeastRounds ||
                exits_so_far() <= kLeastExits) &&
               seconds_since(start) < 10 * seconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            // The orphans that came to the test process: some reaped now, between rounds.
            if (rounds % 3 == 0)
                while (waitpid(-1, nullptr, WNOHANG) > 0) {
                }
            ASSERT_TRUE(pause()) << "the workers did not pause";
            arrived(quiet);
            const long forks_before = forks_since_boot();
            const std::set<int32_t> before = listed_pids();
            ASSERT_TRUE(watch_round(watch));
            ScanResult scan;
            std::vector<int32_t> listed;
            ASSERT_TRUE(scan_proc(scan, "/proc", &listed));
            const std::set<int32_t> after = listed_pids();
            const Listed watched = mine(watch.result, parents), scanned = mine(scan, parents);
            const std::vector<int32_t> live = watch.live.pids();
            const std::string counts =
                miscounted(std::unordered_set<int32_t>(live.begin(), live.end()), listed, groups);
            // While nothing on the whole host came or went, every process counts, mine or not.
            const std::set<int32_t> shown(listed.begin(), listed.end());
            // The kernel takes a process out of /proc before it sends the exit event, so one
            // may vanish from both listings while its exit is still on the way to the watch.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const bool still = before == shown && after == shown && forks_before >= 0 &&
                               forks_since_boot() == forks_before && !arrived(quiet);
            const bool counted_all = !still || std::set<int32_t>(live.begin(), live.end()) == shown;
            rounds_counted += still;
            ++rounds;
            if (scanned.zombies.size() > 3) ++rounds_with_zombies;
            if (!scanned.leaders.empty()) ++rounds_with_leaders;
            resume();
            ASSERT_EQ(lines(watched.zombies), lines(scanned.zombies)) << "round " << rounds;
            ASSERT_EQ(lines(watched.groups), lines(scanned.groups)) << "round " << rounds;
            ASSERT_EQ(lines(watched.leaders), lines(scanned.leaders)) << "round " << rounds;
            ASSERT_EQ(counts, "") << "round " << rounds;
            ASSERT_TRUE(counted_all) << "round " << rounds << ": " << watch.live.size()
                                     << " counted, " << shown.size() << " listed";
            ASSERT_EQ(static_cast<size_t>(watch.result.processes), watch.live.size());
        }
        control->stop = 1;
        control->pause = 0;
        const uint64_t exits = exits_so_far();
        const double rate = static_cast<double>(exits) / seconds_since(start);
        std::printf("%d rounds, %.0f exits a second, %ld full scans (%ld after dropped events), "
                    "%ld events, %ld exits looked at, %d rounds with every process compared\n",
                    rounds, rate, watch.counts.full_scans, watch.counts.full_scans_after_loss,
                    watch.counts.events, watch.counts.exits_looked_at, rounds_counted);
        RecordProperty("rounds_with_every_process_compared", rounds_counted);
        RecordProperty("exits_per_second", std::to_string(static_cast<long>(rate)));
        RecordProperty("full_scans", std::to_string(watch.counts.full_scans));
        RecordProperty("full_scans_after_loss", std::to_string(watch.counts.full_scans_after_loss));
        EXPECT_GE(rounds, kLeastRounds);
        EXPECT_GT(exits, kLeastExits);
        EXPECT_GT(rounds_with_zombies, rounds / 2) << "the rounds compared little";
        EXPECT_GT(rounds_with_leaders, rounds / 2) << "the rounds compared no exited leaders";
        if (most_pidfds >= 0) {
            EXPECT_LE(watch.pidfds, most_pidfds);
        }
        full_scans = watch.counts.full_scans;
        after_loss = watch.counts.full_scans_after_loss;
        for_exits = watch.counts.full_scans_for_exits;
    }

    // The first round scans in full; any other full scan has its reason: events were dropped,
    // or more exits came than a scan would cost, which a loaded host may make of any round.
    // That a few exits are looked at one by one is for the quiet tests of a single exit.
    void expect_every_full_scan_has_its_reason() const {
        EXPECT_EQ(full_scans, 1 + after_loss + for_exits);
    }

    Control* control = nullptr;
    std::vector<pid_t> workers;
    long full_scans = 0, after_loss = 0, for_exits = 0;
};

TEST_F(WatchChurn, EveryRoundIsWhatAFullScanGives) {
    run(WatchConfig{}.receive_buffer_bytes, true, 3.0);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_every_full_scan_has_its_reason();
}

TEST_F(WatchChurn, ZombiesCheckedWithoutPidfdsToo) {
    run(WatchConfig{}.receive_buffer_bytes, false, 2.0);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_every_full_scan_has_its_reason();
}

// A few zombies with a pidfd, the others beyond the budget: checked by kill(pid, 0) and, in
// turn, their start time.
TEST_F(WatchChurn, ZombiesBeyondThePidfdBudgetToo) {
    run(WatchConfig{}.receive_buffer_bytes, true, 2.0, 4);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_every_full_scan_has_its_reason();
}

TEST_F(WatchChurn, DroppedEventsAreRecoveredByAFullScan) {
    // The smallest buffer the kernel gives: a few events, then it drops them.
    run(1, true, 2.0);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_GT(after_loss, 0) << "no events were dropped";
}

// --- Exits of parents -------------------------------------------------------------------------

namespace parents {

void* sleep_forever(void*) {
    for (;;) pause();
    return nullptr;
}

// A parent that leaves `children` zombies (with a second thread where asked), says so on
// `ready` and waits to be killed.
[[noreturn]] void hold_zombies(int children, bool second_thread, int ready) {
    prctl(PR_SET_NAME, "exit-parent");
    for (int i = 0; i < children; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_NAME, "exit-zombie");
            _exit(0);
        }
        if (child > 0) await_zombie(child);
    }
    pthread_t thread;
    if (second_thread) pthread_create(&thread, nullptr, sleep_forever, nullptr);
    char byte = 1;
    if (write(ready, &byte, 1) != 1) _exit(1);
    for (;;) pause();
}

// Parents of the test process, each in the process group of the first, killed with it when the
// record goes; the zombies they leave pass to the test process, a subreaper.
struct Parents {
    std::vector<pid_t> pids;
    std::string error;

    Parents(int count, int zombies_each, bool second_thread) {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int ready[2];
        if (pipe(ready) != 0) {
            error = "no pipe";
            return;
        }
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                setpgid(0, pids.empty() ? 0 : pids.front());
                hold_zombies(zombies_each, second_thread, ready[1]);
            }
            if (pid < 0) {
                error = "only " + std::to_string(i) + " of " + std::to_string(count) +
                        " parents could be made: " + std::strerror(errno);
                break;
            }
            setpgid(pid, pids.empty() ? pid : pids.front());
            pids.push_back(pid);
        }
        close(ready[1]);
        char byte;
        for (size_t i = 0; i < pids.size(); ++i)
            if (read(ready[0], &byte, 1) != 1) error = "a parent did not get ready";
        close(ready[0]);
    }
    ~Parents() {
        if (!pids.empty()) kill(-pids.front(), SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
    }
    // Until every one of `which` is through its exit: a zombie, its threads gone.
    static void await(const std::vector<pid_t>& which) {
        for (pid_t pid : which) await_zombie(pid);
    }
    std::set<pid_t> and_me() const {
        std::set<pid_t> all(pids.begin(), pids.end());
        all.insert(getpid());
        return all;
    }
};

} // namespace parents

// One parent of three exits while the two others keep their zombies: its zombies pass to the
// test process, it becomes a zombie of the test process itself, and the round lists what a full
// scan lists. Its parents touched are the one that exited and the one that took its zombies;
// a child's exit later touches its parent alone.
TEST(WatchParentExit, PassesItsZombiesOnAndTouchesOnlyTheParentsConcerned) {
    SKIP_UNLESS_CONNECTOR_OPENS();
    parents::Parents made(3, 2, false);
    ASSERT_EQ(made.error, "");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        char byte;
        _exit(read(go[0], &byte, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    WatchState watch;
    ASSERT_TRUE(start_watch(watch, WatchConfig{}));
    ASSERT_TRUE(watch.full_scans_only.empty()) << watch.full_scans_only;
    ASSERT_TRUE(watch_round(watch));
    EXPECT_TRUE(watch.all_parents_touched) << "the first round is a full scan";
    // A round with nothing of the test's own in it touches none of its parents.
    ASSERT_TRUE(watch_round(watch));
    for (pid_t pid : made.pids) EXPECT_EQ(watch.touched_parents.count(pid), 0u) << pid;

    const pid_t exiting = made.pids[1];
    ASSERT_EQ(kill(exiting, SIGKILL), 0);
    parents::Parents::await({exiting});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long full_scans = watch.counts.full_scans;
    ASSERT_TRUE(watch_round(watch));
    ScanResult scan;
    ASSERT_TRUE(scan.scan());
    EXPECT_EQ(watch.counts.full_scans, full_scans) << "the exit was looked at, not scanned for";
    const std::set<pid_t> mine = made.and_me();
    const Listed watched = ::mine(watch.result, mine), scanned = ::mine(scan, mine);
    EXPECT_EQ(lines(watched.zombies), lines(scanned.zombies));
    EXPECT_EQ(lines(watched.groups), lines(scanned.groups));
    EXPECT_EQ(watched.groups.size(), 3u) << lines(watched.groups); // two parents and the test
    EXPECT_FALSE(watch.all_parents_touched);
    EXPECT_EQ(watch.touched_parents.count(exiting), 1u);
    EXPECT_EQ(watch.touched_parents.count(getpid()), 1u);
    EXPECT_EQ(watch.touched_parents.count(made.pids[0]), 0u);
    EXPECT_EQ(watch.touched_parents.count(made.pids[2]), 0u);

    // A child of the test process (a parent of zombies now), made before the watch started,
    // that exits and is reaped at once leaves no zombie, but is news of its parent: the next
    // round touches the test process alone, the events read between rounds as the wait reads
    // them.
    ASSERT_TRUE(watch_round(watch));
    ASSERT_EQ(write(go[1], "x", 1), 1);
    waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    take_watch_events(watch);
    ASSERT_TRUE(watch_round(watch));
    EXPECT_FALSE(watch.all_parents_touched);
    EXPECT_EQ(watch.touched_parents.count(getpid()), 1u);
    for (pid_t pid : made.pids) EXPECT_EQ(watch.touched_parents.count(pid), 0u) << pid;
    close(go[0]);
    close(go[1]);
}

// A burst between two rounds: thousands of forks and exits, some leaving zombies, and a parent
// that exits, all drained at once as the wait between rounds drains them. Every event is taken,
// none is dropped, and the next round lists what a full scan lists without making one (however
// few processes this host runs beside the burst's).
TEST(WatchDrain, TakesABurstBetweenRoundsAndTheRoundIsExact) {
    SKIP_UNLESS_CONNECTOR_OPENS();
    parents::Parents made(2, 2, false);
    ASSERT_EQ(made.error, "");
    WatchConfig config;
    config.exit_read_cost = 0;
    WatchState watch;
    ASSERT_TRUE(start_watch(watch, config));
    ASSERT_TRUE(watch.full_scans_only.empty()) << watch.full_scans_only;
    ASSERT_TRUE(watch_round(watch));
    const long events = watch.counts.events, full_scans = watch.counts.full_scans;

    constexpr int kForks = 3000, kKept = 40;
    std::vector<pid_t> kept;
    for (int i = 0; i < kForks; ++i) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        ASSERT_GT(child, 0);
        if (i % (kForks / kKept) == 0)
            kept.push_back(child);
        else
            waitpid(child, nullptr, 0);
    }
    for (pid_t child : kept) await_zombie(child);
    ASSERT_EQ(kill(made.pids[0], SIGKILL), 0);
    parents::Parents::await({made.pids[0]});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    take_watch_events(watch);
    EXPECT_GE(watch.counts.events - events, 2 * kForks) << "not every event was taken";
    EXPECT_FALSE(watch.lost) << "events were dropped";

    ASSERT_TRUE(watch_round(watch));
    ScanResult scan;
    ASSERT_TRUE(scan.scan());
    EXPECT_EQ(watch.counts.full_scans, full_scans);
    const std::set<pid_t> mine = made.and_me();
    const Listed watched = ::mine(watch.result, mine), scanned = ::mine(scan, mine);
    EXPECT_EQ(scanned.zombies.size(), static_cast<size_t>(kKept + 2 + 2 + 1));
    EXPECT_EQ(lines(watched.zombies), lines(scanned.zombies));
    EXPECT_EQ(lines(watched.groups), lines(scanned.groups));
    for (pid_t child : kept) waitpid(child, nullptr, 0);
}

// Thousands of parents killed at once hand their zombies to the test process (a subreaper),
// and become its zombies themselves: the rounds during the exit and after it, looked at exit
// by exit through the zombies' index or made a full scan in their place, end in what a full scan
// lists, round for round once every exit is through.
struct MassExitCase {
    const char* name;
    bool second_thread;    // each parent's last thread is another than its leader
    bool during;           // rounds while the parents are still exiting, too
    double exit_read_cost; // 0: exits always looked at; huge: a full scan in their place
};

void PrintTo(const MassExitCase& c, std::ostream* out) {
    *out << c.name;
}

class WatchMassExit : public testing::TestWithParam<MassExitCase> {};

TEST_P(WatchMassExit, EndsInWhatAFullScanLists) {
    SKIP_UNLESS_CONNECTOR_OPENS();
    const MassExitCase& c = GetParam();
    constexpr int kParents = 1500, kZombiesEach = 2;
    raise_descriptor_limit();
    parents::Parents made(kParents, kZombiesEach, c.second_thread);
    if (!made.error.empty()) GTEST_SKIP() << made.error;
    WatchConfig config;
    config.exit_read_cost = c.exit_read_cost;
    WatchState watch;
    ASSERT_TRUE(start_watch(watch, config));
    ASSERT_TRUE(watch.full_scans_only.empty()) << watch.full_scans_only;
    ASSERT_TRUE(watch_round(watch));
    const long full_scans = watch.counts.full_scans;

    ASSERT_EQ(kill(-made.pids.front(), SIGKILL), 0);
    if (c.during)
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(watch_round(watch));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    parents::Parents::await(made.pids);
    const std::set<pid_t> mine = made.and_me();
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(watch_round(watch));
        ScanResult scan;
        ASSERT_TRUE(scan.scan());
        const Listed watched = ::mine(watch.result, mine), scanned = ::mine(scan, mine);
        ASSERT_EQ(scanned.zombies.size(), static_cast<size_t>(kParents * (kZombiesEach + 1)));
        ASSERT_EQ(lines(watched.zombies), lines(scanned.zombies)) << "round " << round;
        ASSERT_EQ(lines(watched.groups), lines(scanned.groups)) << "round " << round;
    }
    if (c.exit_read_cost == 0) {
        EXPECT_EQ(watch.counts.full_scans, full_scans) << "the exits were scanned for";
    }
    // Rounds during the exit may each find fewer exits than a fallback needs, however costly
    // they are made: how many pile up between two rounds is the scheduler's.
    if (c.exit_read_cost > 1e6 && !c.during) {
        EXPECT_GT(watch.counts.full_scans_for_exits, 0);
    }
}

const MassExitCase kMassExits[] = {
    {"LookedAt", false, false, 0},
    {"LookedAtWithSecondThreads", true, false, 0},
    {"LookedAtDuringTheExit", false, true, 0},
    {"LookedAtDuringTheExitWithSecondThreads", true, true, 0},
    {"ScannedFor", false, false, 1e9},
    {"ScannedForDuringTheExitWithSecondThreads", true, true, 1e9},
    {"AsTheCostDecides", false, true, WatchConfig{}.exit_read_cost},
};
INSTANTIATE_TEST_SUITE_P(Cases, WatchMassExit, testing::ValuesIn(kMassExits),
                         [](const testing::TestParamInfo<MassExitCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
