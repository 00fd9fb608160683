// Real parents of the kinds whose "why" a plain look at their status gets wrong: a frozen cgroup,
// a signalfd or sigwaitinfo loop, a synchronous wait for one child, a zombie held by its own
// tracer, strace on a running parent, a stopped parent that would not reap running either, and a
// PID 1 that is no init. Each checks the reason and the sentence, then follows the next step
// and checks that it gives what the diagnosis promised. Diagnosing one known pid reads only that
// pid's files (its zombies', its tracer's), so those run against the host's /proc; a nudge scans
// the whole table and runs in a private one.
#include "app/diagnosis/diagnosis.hpp"
#include "app/diagnosis/nudge.hpp"
#include "app/outputs/explain.hpp"
#include "tests/support/private_table.hpp"
#include "tests/support/test_parents.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;

namespace {

int zombies_left(const TestParent& parent) {
    int count = 0;
    for (pid_t child : parent.children) count += state_of(child) == 'Z';
    return count;
}

// Waits (bounded, 5 s) until `count` of the parent's children are zombies.
bool wait_for_zombies(const TestParent& parent, int count) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (zombies_left(parent) == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<int32_t> zombie_pids(const TestParent& parent) {
    std::vector<int32_t> pids;
    for (pid_t child : parent.children)
        if (state_of(child) == 'Z') pids.push_back(child);
    return pids;
}

ParentDiagnosis diagnose(const TestParent& parent) {
    const std::vector<int32_t> zombies = zombie_pids(parent);
    return diagnose_parent(parent.pid, static_cast<int32_t>(zombies.size()), "/proc", &zombies);
}

std::string fill(std::string text, const TestParent& parent) {
    const auto put = [&](const char* mark, const std::string& value) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, value);
    };
    put("%P", std::to_string(parent.pid));
    if (!parent.children.empty()) put("%C", std::to_string(parent.children[0]));
    put("%T", std::to_string(parent.tracer));
    put("%G", parent.cgroup);
    return text;
}

// "echo VALUE > FILE", as the thaw step names it, done by the test.
bool run_echo_step(const std::string& step) {
    if (step.rfind("echo ", 0) != 0) return false;
    const size_t arrow = step.find(" > ");
    if (arrow == std::string::npos) return false;
    std::ofstream file(step.substr(arrow + 3));
    file << step.substr(5, arrow - 5);
    file.flush();
    return static_cast<bool>(file);
}

// --- The kinds' diagnoses ------------------------------------------------------------------

struct ReasonCase {
    ParentKind kind;
    Reason reason;
    int zombies;           // left by the parent of three children
    const char* sentence;  // %P the parent, %C its first child, %T its tracer, %G its cgroup
    const char* next_step; // the same; null: checked by the test of that kind
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << kind_name(c.kind);
}

class Reasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, SayTheRightWhy) {
    const ReasonCase& c = GetParam();
    TestParent parent = make_parent(c.kind);
    if ((c.kind == ParentKind::straced || c.kind == ParentKind::frozen_v1 ||
         c.kind == ParentKind::frozen_v2) &&
        !parent.error.empty())
        GTEST_SKIP() << parent.error;
    ASSERT_EQ(parent.error, "");
    ASSERT_EQ(zombies_left(parent), c.zombies) << "the children are not as the case needs";
    const ParentDiagnosis d = diagnose(parent);
    EXPECT_STREQ(reason_word(d.verdict.reason), reason_word(c.reason)) << d.verdict.sentence;
    if (c.sentence) {
        EXPECT_EQ(d.verdict.sentence, fill(c.sentence, parent));
    }
    if (c.next_step) {
        EXPECT_EQ(d.verdict.next_step, fill(c.next_step, parent));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Reasons,
    ::testing::Values(
        ReasonCase{ParentKind::waiting_child, Reason::waiting_for_child, 2,
                   "parent %P is inside a wait for child %C (zc-sleeper): its other zombies are "
                   "reaped, or not, when that wait returns",
                   "if child %C (zc-sleeper) should have ended, end it (kill %C); what the parent "
                   "does after the wait decides the rest"},
        ReasonCase{ParentKind::seized_zombie, Reason::held_by_tracer, 3,
                   "3 of the 3 zombies read are held by their tracer, pid %T (zseizer), not their "
                   "parent %P: the parent cannot reap them before the tracer lets go",
                   "end the tracer or let it detach: quit zseizer or kill %T; the zombies then "
                   "pass to parent %P"},
        // strace lets its tracee run: the parent's own code is the cause, and is named.
        ReasonCase{ParentKind::straced, Reason::default_action, 3,
                   "parent %P never handles SIGCHLD and must call wait() itself",
                   "fix its code or restart it"},
        ReasonCase{ParentKind::stopped, Reason::stopped, 3,
                   "parent %P is stopped (SIGSTOP or a terminal stop) and cannot reap; running, "
                   "it would probably not reap either: parent %P never handles SIGCHLD and must "
                   "call wait() itself",
                   "kill -CONT %P; then fix its code or restart it"},
        ReasonCase{ParentKind::frozen_v2, Reason::frozen, 3, nullptr, nullptr},
        ReasonCase{ParentKind::frozen_v1, Reason::frozen, 3, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) {
        std::string name = kind_name(info.param.kind);
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST(ReasonsOfLoops, SignalfdAndSigwaitLoopsAreNamedWithWhatTheyWaitIn) {
    TestParent fd_loop = make_parent(ParentKind::signalfd_one);
    ASSERT_EQ(fd_loop.error, "");
    ASSERT_EQ(zombies_left(fd_loop), 2);
    const ParentDiagnosis f = diagnose(fd_loop);
    EXPECT_EQ(f.verdict.reason, Reason::signalfd) << f.verdict.sentence;
    EXPECT_EQ(f.facts.sleep_call, SleepCall::signalfd_read);
    ASSERT_TRUE(f.facts.signalfd_read_fd.has_value());
    ASSERT_TRUE(f.facts.signalfds.has_value());
    bool listed = false;
    for (const SignalFd& s : *f.facts.signalfds)
        listed |= s.fd == *f.facts.signalfd_read_fd && s.takes_sigchld() && s.mask == 1u << 16;
    EXPECT_TRUE(listed) << "its signalfd and mask from fdinfo";
    const std::string fd = std::to_string(*f.facts.signalfd_read_fd);
    EXPECT_EQ(f.verdict.sentence,
              fill("parent %P takes SIGCHLD through signalfd " + fd +
                       " and reaps too few per wakeup: 2 zombies left after the signal was read",
                   fd_loop));
    EXPECT_EQ(f.verdict.next_step,
              fill("its code must reap in a loop, waitpid(-1, WNOHANG) until it returns 0, on "
                   "each read; meanwhile kill -CHLD %P makes it reap one more",
                   fd_loop));

    TestParent waiter = make_parent(ParentKind::sigwait_one);
    ASSERT_EQ(waiter.error, "");
    ASSERT_EQ(zombies_left(waiter), 2);
    const ParentDiagnosis w = diagnose(waiter);
    EXPECT_EQ(w.verdict.reason, Reason::sigwait) << w.verdict.sentence;
    // The kernel opens the waited set while the thread sleeps: the mask alone reads "default".
    EXPECT_EQ(w.facts.sigchld_blocked, BlockedIn::none);
    EXPECT_EQ(w.facts.sigchld, Disposition::default_action);
    EXPECT_EQ(w.verdict.sentence,
              fill("parent %P waits for signals in sigwaitinfo or sigtimedwait and reaps only "
                   "the children a signal names: coalesced SIGCHLDs left 2 zombies (probably: "
                   "/proc does not show the set it waits for)",
                   waiter));
    const std::vector<std::string> lines = explain_lines(w);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "    waits in: a wait for signals (rt_sigtimedwait)"),
        lines.end());
}

// --- Following the next step ---------------------------------------------------------------

TEST(ReasonsFollowed, EndingTheAwaitedChildLetsTheWaitReturn) {
    TestParent parent = make_parent(ParentKind::waiting_child);
    ASSERT_EQ(parent.error, "");
    const ParentDiagnosis d = diagnose(parent);
    ASSERT_EQ(d.verdict.reason, Reason::waiting_for_child);
    EXPECT_EQ(d.facts.awaited_pid, parent.children[0]);
    kill(parent.children[0], SIGKILL); // "kill C"
    EXPECT_TRUE(wait_for_zombies(parent, 0)) << "what the parent does after its wait: reap all";
}

TEST(ReasonsFollowed, EndingTheTracerHandsTheZombiesToTheirParent) {
    TestParent parent = make_parent(ParentKind::seized_zombie);
    ASSERT_EQ(parent.error, "");
    const ParentDiagnosis d = diagnose(parent);
    ASSERT_EQ(d.verdict.reason, Reason::held_by_tracer) << d.verdict.sentence;
    ASSERT_EQ(d.facts.zombie_tracers.size(), 1u);
    EXPECT_EQ(d.facts.zombie_tracers[0].pid, parent.tracer);
    EXPECT_EQ(d.facts.zombie_tracers[0].zombies, 3);
    // The parent itself is not traced: the blame is on the zombies' tracer.
    EXPECT_EQ(d.facts.tracer_pid, 0);
    kill(parent.tracer, SIGKILL); // "kill T"
    waitpid(parent.tracer, nullptr, 0);
    parent.tracer = -1;
    EXPECT_TRUE(wait_for_zombies(parent, 0)) << "the parent's handler reaps what reaches it";
}

TEST(ReasonsFollowed, StraceQuittingChangesNothing) {
    TestParent parent = make_parent(ParentKind::straced);
    if (!parent.error.empty()) GTEST_SKIP() << parent.error;
    const ParentDiagnosis d = diagnose(parent);
    EXPECT_EQ(d.facts.tracer_pid, parent.tracer);
    EXPECT_EQ(d.verdict.reason, Reason::default_action);
    kill(parent.tracer, SIGTERM);
    waitpid(parent.tracer, nullptr, 0);
    parent.tracer = -1;
    ASSERT_TRUE(wait_for_state(parent.pid, 'S'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(zombies_left(parent), 3) << "as the diagnosis said: the tracer was no cause";
    EXPECT_EQ(diagnose(parent).verdict.reason, Reason::default_action);
}

TEST(ReasonsFollowed, ContinuingAStoppedParentThatNeverReapsLeavesItsZombies) {
    TestParent parent = make_parent(ParentKind::stopped);
    ASSERT_EQ(parent.error, "");
    ASSERT_EQ(diagnose(parent).verdict.reason, Reason::stopped);
    kill(parent.pid, SIGCONT); // "kill -CONT P"
    ASSERT_TRUE(wait_for_state(parent.pid, 'S'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(zombies_left(parent), 3) << "the second cause the sentence named";
    EXPECT_EQ(diagnose(parent).verdict.reason, Reason::default_action);
}

TEST(ReasonsFollowed, ThawingAFrozenCgroupReapsEveryZombie) {
    for (const ParentKind kind : {ParentKind::frozen_v2, ParentKind::frozen_v1}) {
        TestParent parent = make_parent(kind);
        if (!parent.error.empty()) {
            std::cout << "skipped " << kind_name(kind) << ": " << parent.error << "\n";
            continue;
        }
        const ParentDiagnosis d = diagnose(parent);
        ASSERT_EQ(d.verdict.reason, Reason::frozen) << kind_name(kind) << d.verdict.sentence;
        EXPECT_EQ(d.facts.frozen, true);
        EXPECT_TRUE(d.facts.sigchld_pending.value_or(false)) << "its handler has not run";
        const std::string cgroup = parent.cgroup.substr(parent.cgroup.rfind('/'));
        EXPECT_EQ(d.facts.frozen_cgroup, cgroup);
        EXPECT_EQ(d.verdict.sentence, fill("parent %P cannot run: its cgroup " + cgroup +
                                               " is frozen, so SIGCHLD waits for it and it "
                                               "reaps nothing until thawed",
                                           parent));
        const std::string expected_step = kind == ParentKind::frozen_v2
                                              ? "echo 0 > " + parent.cgroup + "/cgroup.freeze"
                                              : "echo THAWED > " + parent.cgroup + "/freezer.state";
        EXPECT_EQ(d.verdict.next_step, expected_step);
        EXPECT_EQ(d.verdict.next_step.find("kill"), std::string::npos);
        EXPECT_EQ(d.verdict.next_step.find("restart"), std::string::npos);
        ASSERT_TRUE(run_echo_step(d.verdict.next_step)) << d.verdict.next_step;
        EXPECT_TRUE(wait_for_zombies(parent, 0)) << kind_name(kind) << ": thawed, it reaps all";
    }
}

// The nudge's outcome names the cause by the same rules, each from a parent of its own in a
// table of the test's own.
TEST(ReasonsFollowed, NudgeOutcomeNamesTheCause) {
    struct Case {
        ParentKind kind;
        const char* expected; // %P the parent, %T its tracer
    };
    const Case cases[] = {
        {ParentKind::signalfd_one, "1|parent %P reaped 1 of 2 zombies\n"},
        {ParentKind::sigwait_one,
         "1|parent %P reaped none of 2: it waits in sigwaitinfo and reaps only the child a "
         "signal names; a SIGCHLD from outside names none\n"},
        {ParentKind::seized_zombie,
         "1|parent %P reaped none of 3: its zombies are held by their tracer, pid %T "
         "(zseizer)\n"},
        {ParentKind::frozen_v2,
         "1|parent %P reaped none of 3: it is frozen and cannot run until its cgroup is "
         "thawed\n"},
    };
    for (const Case& c : cases) {
        const PrivateRun run = run_in_private_table([&] {
            TestParent parent = make_parent(c.kind);
            if (!parent.error.empty()) return "skip: " + parent.error;
            const NudgeOutcome outcome = nudge_parent(parent.pid, "/proc", 300);
            return fill(std::string(c.expected), parent) + "=" + std::to_string(outcome.status) +
                   "|" + outcome.message + "\n";
        });
        if (!run.ran) GTEST_SKIP() << run.skip;
        if (run.output.rfind("skip: ", 0) == 0) {
            std::cout << "skipped " << kind_name(c.kind) << ": " << run.output << "\n";
            continue;
        }
        const size_t split = run.output.find('=');
        ASSERT_NE(split, std::string::npos) << run.output;
        EXPECT_EQ(run.output.substr(split + 1), run.output.substr(0, split)) << kind_name(c.kind);
    }
}

// --- PID 1 seen from inside its own namespace -----------------------------------------------

// This body is PID 1 of a table of its own and leaves a zombie; a child of it diagnoses it while
// it sleeps in a read, as a plain program or with a handler as an init has.
TEST(ReasonsOfInit, PidOneThatIsNoInitIsToldApartFromABrokenInit) {
    for (const bool handles : {false, true}) {
        const PrivateRun run = run_in_private_table([handles] {
            if (handles) signal(SIGCHLD, [](int) {});
            const pid_t child = fork();
            if (child == 0) _exit(0);
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
            int result[2];
            if (pipe(result) != 0) return std::string("pipe");
            const pid_t reader = fork();
            if (reader == 0) {
                close(result[0]);
                wait_for_state(1, 'S');
                const ParentDiagnosis d = diagnose_parent(1, 1);
                const std::string text = std::string(reason_word(d.verdict.reason)) + "|" +
                                         d.verdict.sentence + "|" + d.verdict.next_step;
                if (write(result[1], text.data(), text.size()) < 0) _exit(1);
                _exit(0);
            }
            close(result[1]);
            std::string text;
            char buffer[1024];
            for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<size_t>(n));
            return text;
        });
        if (!run.ran) GTEST_SKIP() << run.skip;
        if (handles) {
            EXPECT_EQ(run.output.substr(0, run.output.find('|')), "init") << run.output;
            EXPECT_NE(run.output.find("|init itself (pid 1, "), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output.substr(0, run.output.find('|')), "init") << run.output;
            EXPECT_NE(run.output.find(") is probably no init: it leaves SIGCHLD at its default "
                                      "and is not waiting for children"),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("|run it under an init"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("reboot"), std::string::npos) << run.output;
        }
    }
}

} // namespace
