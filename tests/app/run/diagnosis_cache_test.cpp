// The diagnoses a watch keeps from round to round (diagnosis_cache.hpp) against fresh ones, with
// real parents in a process table of the test's own, where rounds are full scans: a change that
// no process event reports (a new signal mask, a stop, a freeze) is seen within the bound; a
// round in which a zombie was made or reaped gives what a fresh diagnosis gives; a pid handed
// to another process never keeps the facts of the one before. The same through the
// process-events connector, in the host's namespaces, where the watch says which parents it saw
// touched.
// gtest first: the run's headers bring in Xlib, whose None is a name in gtest.
#include <gtest/gtest.h>

#include "app/proc/proc_events.hpp"
#include "app/run/host_watch.hpp"
#include "tests/support/private_table.hpp"
#include "tests/support/test_parents.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bound the tests run with: short, so that a test waits seconds, not half a minute.
constexpr double kBound = 1.5;
constexpr auto kRoundPause = std::chrono::milliseconds(100);
// A round's pause and its own time, the first round after the bound being the one that reads.
constexpr double kRoundSlack = 1.0;

const ParentDiagnosis* diagnosis_of(const HostScan& scan, int32_t pid) {
    for (const ParentDiagnosis& d : scan.diagnoses)
        if (d.facts.pid == pid) return &d;
    return nullptr;
}

std::string reason_of(const HostScan& scan, int32_t pid) {
    const ParentDiagnosis* d = diagnosis_of(scan, pid);
    return d ? reason_word(d->verdict.reason) : "<none>";
}

// Where a round's diagnosis of `pid` differs from a fresh one of the same scan, "" where it
// does not. The round's sentence may go on with a watch's notes; the ages are read against two
// clocks a moment apart.
std::string differences(const HostScan& round, int32_t pid) {
    const std::vector<ParentDiagnosis> fresh = diagnose_parents(round.result);
    const ParentDiagnosis* r = diagnosis_of(round, pid);
    const ParentDiagnosis* f = nullptr;
    for (const ParentDiagnosis& d : fresh)
        if (d.facts.pid == pid) f = &d;
    if (!r || !f) return "no diagnosis of " + std::to_string(pid);
    std::ostringstream out;
    const auto same = [&](const char* what, auto a, auto b) {
        if (a != b) out << what << " differs; ";
    };
    const ParentFacts &a = r->facts, &b = f->facts;
    same("reason", r->verdict.reason, f->verdict.reason);
    same("next step", r->verdict.next_step, f->verdict.next_step);
    if (r->verdict.sentence.rfind(f->verdict.sentence, 0) != 0)
        out << "sentence \"" << r->verdict.sentence << "\" is not \"" << f->verdict.sentence
            << "\"; ";
    same("seen", a.seen, b.seen);
    same("state", a.state, b.state);
    same("start", a.start_ticks, b.start_ticks);
    same("comm", a.comm, b.comm);
    same("threads", a.threads, b.threads);
    same("tracer", a.tracer_pid, b.tracer_pid);
    same("disposition", a.sigchld, b.sigchld);
    same("blocked", a.sigchld_blocked, b.sigchld_blocked);
    same("pending", a.sigchld_pending, b.sigchld_pending);
    same("cgroup", a.cgroup, b.cgroup);
    same("frozen", a.frozen, b.frozen);
    same("sleep call", a.sleep_call, b.sleep_call);
    same("command line", a.command_line, b.command_line);
    same("zombie count", a.zombie_count, b.zombie_count);
    same("zombies checked", a.zombies_checked, b.zombies_checked);
    const auto near = [&](const char* what, const std::optional<double>& x,
                          const std::optional<double>& y) {
        if (x.has_value() != y.has_value() || (x && std::fabs(*x - *y) > 0.5))
            out << what << " differs; ";
    };
    near("running time", a.running_seconds, b.running_seconds);
    near("oldest zombie's age", a.oldest_zombie_age, b.oldest_zombie_age);
    return out.str();
}

// Zombies of `parent` in this process table.
int zombies_of(pid_t parent) {
    int count = 0;
    DIR* dir = opendir("/proc");
    if (!dir) return -1;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const pid_t pid = std::atoi(e->d_name);
        if (state_of(pid) != 'Z') continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(line.substr(paren + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        count += ppid == parent;
    }
    closedir(dir);
    return count;
}

// Whether SIGCHLD is in the mask named `key` ("SigBlk:", "SigIgn:") of /proc/<pid>/status.
bool sigchld_in(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return (std::stoull(line.substr(key.size()), nullptr, 16) >> (SIGCHLD - 1)) & 1;
    return false;
}

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Rounds every kRoundPause until `done` holds of one (bounded by `seconds`); each round handed
// to `look` before it goes back.
void rounds_until(HostWatch& watch, double seconds,
                  const std::function<bool(const HostScan&)>& done) {
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        HostScan scan = host_watch_round(watch, true);
        const bool finished = scan.ok && done(scan);
        end_host_watch_round(watch, scan);
        if (finished) return;
        std::this_thread::sleep_for(kRoundPause);
    }
}

// Lines "NAME SECONDS" (when the change was first seen after it was made) or "NAME late REASON"
// and "skip NAME: WHY", then "rereads N ROUNDS" for the quiet stretch before.
std::string changes_seen_within_the_bound() {
    struct Change {
        std::string name;
        TestParent parent;
        std::string expected;
    };
    std::vector<Change> changes;
    changes.push_back({"mask", make_parent(ParentKind::on_cue, 2), "blocked"});
    changes.push_back({"ignore", make_parent(ParentKind::on_cue, 2), "ignored"});
    changes.push_back({"stop", make_parent(ParentKind::default_action, 2), "stopped"});
    changes.push_back({"freeze", make_parent(ParentKind::default_action, 2), "frozen"});
    TestParent still = make_parent(ParentKind::default_action, 2);
    for (const Change& c : changes)
        if (!c.parent.error.empty()) return "error: " + c.name + ": " + c.parent.error;
    if (!still.error.empty()) return "error: " + still.error;

    HostWatch watch;
    watch.diagnoses.least_bound_seconds = kBound;
    watch.diagnoses.refreshes_per_second = 1e9; // the bound whatever the table
    start_host_watch(watch, false);
    std::string out;
    bool all_default = false;
    rounds_until(watch, 5, [&](const HostScan& scan) {
        all_default = reason_of(scan, still.pid) == "default";
        for (const Change& c : changes) all_default &= reason_of(scan, c.parent.pid) == "default";
        return all_default;
    });
    if (!all_default) return "error: the parents were not all at the default";
    // A quiet stretch of two bounds: each parent read again about once a bound, not every round.
    long rereads = 0, rounds = 0;
    const auto quiet = Clock::now();
    rounds_until(watch, 2 * kBound, [&](const HostScan&) {
        rereads += watch.diagnoses.read_again;
        ++rounds;
        return seconds_since(quiet) >= 2 * kBound;
    });
    out += "rereads " + std::to_string(rereads) + " " + std::to_string(rounds) + "\n";

    std::string frozen_cgroup;
    kill(changes[0].parent.pid, SIGUSR1);
    kill(changes[1].parent.pid, SIGUSR2);
    kill(changes[2].parent.pid, SIGSTOP);
    const std::string refused = freeze_process(changes[3].parent.pid, frozen_cgroup);
    if (!refused.empty()) {
        out += "skip freeze: " + refused + "\n";
        changes.pop_back();
    }
    // Made: the stop taken, the masks read back from the status files.
    if (!wait_for_state(changes[2].parent.pid, 'T') ||
        !wait_until([&] { return sigchld_in(changes[0].parent.pid, "SigBlk:"); }) ||
        !wait_until([&] { return sigchld_in(changes[1].parent.pid, "SigIgn:"); }))
        return "error: the changes were not made";
    const auto made = Clock::now();
    std::map<std::string, double> seen;
    std::string last_reasons, mismatch;
    rounds_until(watch, kBound + 3, [&](const HostScan& scan) {
        last_reasons.clear();
        for (const Change& c : changes) {
            const std::string reason = reason_of(scan, c.parent.pid);
            last_reasons += c.name + "=" + reason + " ";
            if (reason == c.expected && !seen.count(c.name)) seen[c.name] = seconds_since(made);
        }
        if (reason_of(scan, still.pid) != "default") mismatch = "the parent left alone changed";
        if (seen.size() < changes.size()) return false;
        // Once every change is seen, the round is what a fresh diagnosis gives.
        for (const Change& c : changes)
            if (const std::string d = differences(scan, c.parent.pid); !d.empty())
                mismatch += c.name + ": " + d;
        return true;
    });
    kill(changes[2].parent.pid, SIGCONT);
    thaw_and_remove(frozen_cgroup);
    for (const Change& c : changes) {
        const auto found = seen.find(c.name);
        out += found != seen.end() ? c.name + " " + std::to_string(found->second) + "\n"
                                   : c.name + " late " + last_reasons + "\n";
    }
    if (!mismatch.empty()) out += "mismatch " + mismatch + "\n";
    return out;
}

TEST(CachedDiagnosis, ChangesNoEventReportsAreSeenWithinTheBound) {
    const PrivateRun run = run_in_private_table(changes_seen_within_the_bound, 40000);
    if (!run.ran) GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.output.rfind("error", 0), std::string::npos) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name == "skip") {
            std::cout << "[ note ] " << line << "\n";
            continue;
        }
        ASSERT_NE(name, "mismatch") << line;
        if (name == "rereads") {
            long rereads = 0, rounds = 0;
            words >> rereads >> rounds;
            // Five parents over two bounds: about ten reads; every round would be 5 × rounds.
            EXPECT_GT(rounds, 5) << line;
            EXPECT_LE(rereads, 5 * 3) << line;
            continue;
        }
        double seconds = -1;
        ASSERT_TRUE(words >> seconds) << line;
        // Within the bound, and the round that follows it (plus its own time on a busy host).
        EXPECT_LE(seconds, kBound + kRoundSlack) << line;
        ++checked;
    }
    EXPECT_GE(checked, 3) << run.output;
}

// A zombie made, a zombie reaped: the round that follows each gives what a fresh diagnosis of
// its scan gives, with the count in its sentence, though the bound is far off.
std::string rounds_after_zombie_changes() {
    TestParent maker = make_parent(ParentKind::on_cue, 2);
    TestParent reaper = make_parent(ParentKind::caught_one, 3);
    if (!maker.error.empty() || !reaper.error.empty())
        return "error: " + maker.error + reaper.error;
    HostWatch watch; // the default bound, half a minute
    start_host_watch(watch, false);
    std::string out;
    const auto look = [&](const std::string& step, pid_t pid, int zombies) {
        HostScan scan = host_watch_round(watch, true);
        const ParentDiagnosis* d = diagnosis_of(scan, pid);
        out += step + ": " + std::to_string(d ? d->facts.zombie_count : -1) + " of " +
               std::to_string(zombies) + "; " + differences(scan, pid) + "\n";
        end_host_watch_round(watch, scan);
    };
    look("first", maker.pid, 2);
    look("first", reaper.pid, 2);
    for (int i = 0; i < 2; ++i) {
        const int before = zombies_of(maker.pid);
        kill(maker.pid, SIGHUP);
        if (!wait_until([&] { return zombies_of(maker.pid) == before + 1; }))
            return "error: no new zombie";
        look("made", maker.pid, before + 1);
    }
    const int before = zombies_of(reaper.pid);
    kill(reaper.pid, SIGCHLD);
    if (!wait_until([&] { return zombies_of(reaper.pid) == before - 1; }))
        return "error: none reaped";
    look("reaped", reaper.pid, before - 1);
    return out;
}

TEST(CachedDiagnosis, ARoundAfterAZombieIsMadeOrReapedIsAFreshDiagnosis) {
    const PrivateRun run = run_in_private_table(rounds_after_zombie_changes);
    if (!run.ran) GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.output.rfind("error", 0), std::string::npos) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    int rounds = 0;
    while (std::getline(lines, line)) {
        ++rounds;
        const size_t semicolon = line.find("; ");
        const std::string counts =
            line.substr(line.find(": ") + 2, semicolon - line.find(": ") - 2);
        const size_t of = counts.find(" of ");
        EXPECT_EQ(counts.substr(0, of), counts.substr(of + 4)) << line;
        EXPECT_EQ(line.substr(semicolon + 2), "") << line;
    }
    EXPECT_EQ(rounds, 5) << run.output;
}

// The keeper gives the parent's pid to a newcomer with as many zombies, that blocks SIGCHLD:
// the next round says so, though the bound is far off and the count the same.
std::string round_after_the_pid_passed_on() {
    TestParent parent = make_parent(ParentKind::replaceable, 2);
    if (!parent.error.empty()) return "error: " + parent.error;
    HostWatch watch;
    start_host_watch(watch, false);
    std::string out;
    HostScan first = host_watch_round(watch, true);
    out += reason_of(first, parent.pid) + "\n";
    end_host_watch_round(watch, first);
    kill(parent.holder, SIGUSR1);
    const std::string line = read_line(parent.reports);
    if (line != "newcomer " + std::to_string(parent.pid)) return "error: " + line;
    if (!wait_until([&] { return zombies_of(parent.pid) == 2; }))
        return "error: the newcomer has no zombies";
    HostScan after = host_watch_round(watch, true);
    out += reason_of(after, parent.pid) + "\n" + differences(after, parent.pid);
    end_host_watch_round(watch, after);
    return out;
}

TEST(CachedDiagnosis, APidPassedToAnotherProcessNeverKeepsTheFactsOfTheOneBefore) {
    const PrivateRun run = run_in_private_table(round_after_the_pid_passed_on);
    if (!run.ran) GTEST_SKIP() << run.skip;
    if (run.output.find("ns_last_pid") != std::string::npos) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.output, "default\nblocked\n");
}

// Through the connector, in the host's namespaces (whose other parents are left out): the
// rounds say which of the test's parents they touched, a zombie made or reaped is a fresh
// diagnosis in the round that sees it, and a new mask or a stop, which no event reports, is
// seen within the bound.
TEST(CachedDiagnosis, ThroughProcessEventsTheTouchedParentsAreReadAgain) {
    ProcEventSource probe;
    std::string why;
    if (!open_proc_events(probe, 0, why))
        GTEST_SKIP() << "the process-events connector is not open here: " << why;
    close_proc_events(probe);
    TestParent maker = make_parent(ParentKind::on_cue, 2);
    TestParent reaper = make_parent(ParentKind::caught_one, 3);
    TestParent masked = make_parent(ParentKind::on_cue, 2);
    TestParent stopped = make_parent(ParentKind::default_action, 2);
    for (const TestParent* p : {&maker, &reaper, &masked, &stopped}) ASSERT_EQ(p->error, "");
    HostWatch watch;
    watch.diagnoses.least_bound_seconds = kBound;
    watch.diagnoses.refreshes_per_second = 1e9; // the bound whatever the table
    start_host_watch(watch, false);
    if (!watch.state.full_scans_only.empty()) GTEST_SKIP() << watch.state.full_scans_only;
    const std::vector<pid_t> ours = {maker.pid, reaper.pid, masked.pid, stopped.pid};

    HostScan first = host_watch_round(watch, true);
    EXPECT_TRUE(watch.state.all_parents_touched);
    end_host_watch_round(watch, first);
    // Quiet: none of them touched (a round that had to scan in full touches every parent).
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(kRoundPause);
        HostScan quiet = host_watch_round(watch, true);
        if (!watch.state.all_parents_touched) {
            for (pid_t pid : ours) EXPECT_EQ(watch.state.touched_parents.count(pid), 0u) << pid;
        }
        end_host_watch_round(watch, quiet);
    }
    const auto round_after = [&](pid_t pid, const char* what) {
        HostScan scan = host_watch_round(watch, true);
        EXPECT_TRUE(watch.state.all_parents_touched || watch.state.touched_parents.count(pid))
            << what;
        EXPECT_EQ(differences(scan, pid), "") << what;
        end_host_watch_round(watch, scan);
    };
    kill(maker.pid, SIGHUP);
    ASSERT_TRUE(wait_until([&] { return zombies_of(maker.pid) == 3; }));
    round_after(maker.pid, "a zombie made");
    kill(reaper.pid, SIGCHLD);
    ASSERT_TRUE(wait_until([&] { return zombies_of(reaper.pid) == 1; }));
    round_after(reaper.pid, "a zombie reaped");

    kill(masked.pid, SIGUSR1);
    kill(stopped.pid, SIGSTOP);
    ASSERT_TRUE(wait_for_state(stopped.pid, 'T'));
    ASSERT_TRUE(wait_until([&] { return sigchld_in(masked.pid, "SigBlk:"); }));
    const auto made = Clock::now();
    double mask_seen = -1, stop_seen = -1;
    rounds_until(watch, kBound + 3, [&](const HostScan& scan) {
        if (mask_seen < 0 && reason_of(scan, masked.pid) == "blocked")
            mask_seen = seconds_since(made);
        if (stop_seen < 0 && reason_of(scan, stopped.pid) == "stopped")
            stop_seen = seconds_since(made);
        return mask_seen >= 0 && stop_seen >= 0;
    });
    kill(stopped.pid, SIGCONT);
    EXPECT_GE(mask_seen, 0);
    EXPECT_LE(mask_seen, kBound + kRoundSlack);
    EXPECT_GE(stop_seen, 0);
    EXPECT_LE(stop_seen, kBound + kRoundSlack);
}

} // namespace
