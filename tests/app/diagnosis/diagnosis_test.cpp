// The diagnosis of real parents made by the test, one for each reason a parent does not reap.
// Diagnosing one known pid reads only that pid's files (and its tracer's), so these run against
// the host's /proc; what needs the whole table or a PID 1 of its own runs in a private one.
#include "app/diagnosis/diagnosis.hpp"
#include "app/outputs/explain.hpp"
#include "tests/support/private_table.hpp"
#include "tests/support/test_parents.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

using namespace app_test;

namespace {

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The command line as the diagnosis should show it, made by a reader of its own.
std::string expected_command_line(pid_t pid) {
    std::string text = file_text("/proc/" + std::to_string(pid) + "/cmdline");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    return text;
}

std::string my_user_name() {
    const passwd* record = getpwuid(getuid());
    return record ? record->pw_name : std::to_string(getuid());
}

int zombies_left(const TestParent& parent) {
    int count = 0;
    for (pid_t child : parent.children) count += state_of(child) == 'Z';
    return count;
}

struct KindCase {
    ParentKind kind;
    Reason reason;
    char state;
    Disposition sigchld;
    BlockedIn blocked;
    bool pending;
    int threads;
    int zombies; // left by the parent of three children
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << kind_name(c.kind);
}

class RealParents : public ::testing::TestWithParam<KindCase> {};

TEST_P(RealParents, DiagnosisNamesWhyItDoesNotReap) {
    const KindCase& c = GetParam();
    TestParent parent = make_parent(c.kind);
    if (c.kind == ParentKind::container_init && !parent.error.empty()) GTEST_SKIP() << parent.error;
    ASSERT_EQ(parent.error, "");
    // A container's children have pids of its namespace, not of this /proc.
    if (c.kind != ParentKind::container_init) {
        ASSERT_EQ(zombies_left(parent), c.zombies) << "the children are not as the case needs";
    }

    const ParentDiagnosis d = diagnose_parent(parent.pid, c.zombies);
    EXPECT_TRUE(d.facts.seen);
    EXPECT_EQ(d.facts.state, c.state);
    EXPECT_STREQ(reason_word(d.verdict.reason), reason_word(c.reason)) << d.verdict.sentence;
    EXPECT_EQ(d.facts.sigchld, c.sigchld);
    EXPECT_EQ(d.facts.sigchld_blocked, c.blocked);
    EXPECT_EQ(d.facts.sigchld_pending, c.pending);
    EXPECT_EQ(d.facts.threads, c.threads);
    EXPECT_EQ(d.facts.comm.substr(0, 3), "zp-");
    EXPECT_EQ(d.facts.user, my_user_name());
    EXPECT_EQ(d.facts.uid, getuid());
    ASSERT_TRUE(d.facts.command_line.has_value());
    EXPECT_EQ(*d.facts.command_line, expected_command_line(parent.pid));
    ASSERT_TRUE(d.facts.running_seconds.has_value());
    EXPECT_GE(*d.facts.running_seconds, 0);
    EXPECT_LT(*d.facts.running_seconds, 60);
    ASSERT_TRUE(d.facts.cgroup.has_value());
    EXPECT_EQ(*d.facts.cgroup, *cgroup_path_of(file_text("/proc/self/cgroup")))
        << "a child of the test runs where the test runs";
    EXPECT_EQ(d.facts.container_init(), c.kind == ParentKind::container_init);
    EXPECT_FALSE(d.facts.own_init());
    EXPECT_FALSE(d.verdict.sentence.empty());
    EXPECT_FALSE(d.verdict.next_step.empty());
    if (c.kind == ParentKind::container_init) {
        EXPECT_EQ(d.facts.ns_pids, (std::vector<int32_t>{parent.pid, 1}));
    } else {
        EXPECT_EQ(d.facts.ns_pids, (std::vector<int32_t>{parent.pid}));
    }
    if (c.kind == ParentKind::traced) {
        EXPECT_EQ(d.facts.tracer_pid, parent.tracer);
        EXPECT_EQ(d.facts.tracer_command, "ztracer");
    } else {
        EXPECT_EQ(d.facts.tracer_pid, 0);
    }
}

// The exits of three children that end while SIGCHLD is blocked are one signal: the handler that
// reaps one child per signal leaves two.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RealParents,
    ::testing::Values(KindCase{ParentKind::default_action, Reason::default_action, 'S',
                               Disposition::default_action, BlockedIn::none, false, 1, 3},
                      KindCase{ParentKind::blocked, Reason::blocked, 'S',
                               Disposition::default_action, BlockedIn::every, true, 1, 3},
                      KindCase{ParentKind::blocked_some, Reason::default_action, 'S',
                               Disposition::default_action, BlockedIn::some, false, 2, 3},
                      KindCase{ParentKind::ignored_after, Reason::ignored, 'S',
                               Disposition::ignored, BlockedIn::none, false, 1, 3},
                      KindCase{ParentKind::caught_one, Reason::caught, 'S', Disposition::caught,
                               BlockedIn::none, false, 1, 2},
                      KindCase{ParentKind::stopped, Reason::stopped, 'T',
                               Disposition::default_action, BlockedIn::none, false, 1, 3},
                      KindCase{ParentKind::traced, Reason::traced, 't', Disposition::default_action,
                               BlockedIn::none, false, 1, 3},
                      KindCase{ParentKind::container_init, Reason::container_init, 'S',
                               Disposition::default_action, BlockedIn::none, false, 1, 3}),
    [](const ::testing::TestParamInfo<KindCase>& info) {
        std::string name = kind_name(info.param.kind);
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

// The words for the cases that name a command to run.
TEST(RealParentsVerdict, StepsNameTheCommandToRun) {
    TestParent stopped = make_parent(ParentKind::stopped);
    ASSERT_EQ(stopped.error, "");
    const ParentDiagnosis s = diagnose_parent(stopped.pid, 3);
    EXPECT_EQ(s.verdict.next_step,
              "kill -CONT " + std::to_string(stopped.pid) + "; then fix its code or restart it");

    TestParent caught = make_parent(ParentKind::caught_one);
    ASSERT_EQ(caught.error, "");
    const std::string p = std::to_string(caught.pid);
    const ParentDiagnosis c = diagnose_parent(caught.pid, 2);
    EXPECT_EQ(c.verdict.sentence,
              "parent " + p +
                  " handles SIGCHLD but left 2 zombies: a lost or coalesced signal is "
                  "likely");
    EXPECT_EQ(c.verdict.next_step, "kill -CHLD " + p + " may make it reap, else restart it");

    TestParent traced = make_parent(ParentKind::traced);
    ASSERT_EQ(traced.error, "");
    const ParentDiagnosis t = diagnose_parent(traced.pid, 3);
    const std::string tp = std::to_string(traced.pid);
    EXPECT_EQ(t.verdict.sentence, "parent " + tp + " is stopped by its tracer, pid " +
                                      std::to_string(traced.tracer) +
                                      " (ztracer); running, it would probably not reap either: "
                                      "parent " +
                                      tp + " never handles SIGCHLD and must call wait() itself");
}

// Oldest zombie from the zombies' own start times, read here by a reader of the test's own.
TEST(RealParentsVerdict, OldestZombieStartComesFromTheZombies) {
    TestParent parent = make_parent(ParentKind::default_action, 2);
    ASSERT_EQ(parent.error, "");
    ScanResult scan;
    int64_t oldest_ticks = INT64_MAX;
    for (pid_t child : parent.children) {
        const std::string stat = file_text("/proc/" + std::to_string(child) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 22; ++i) fields >> field;
        int64_t start;
        fields >> start;
        oldest_ticks = std::min(oldest_ticks, start);
        ZombieEntry& z = scan.zombies.emplace_back();
        z.pid = child;
        z.parent_pid = parent.pid;
        z.start_ticks = start;
        scan.count_zombie_of(parent.pid);
    }
    const std::vector<ParentDiagnosis> all = diagnose_parents(scan);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].facts.zombie_count, 2);
    ASSERT_TRUE(all[0].facts.oldest_zombie_age.has_value());
    const ProcClock clock = read_proc_clock();
    const double expected = *clock.uptime - double(oldest_ticks) / double(clock.ticks_per_second);
    EXPECT_NEAR(*all[0].facts.oldest_zombie_age, expected, 0.5);
    const std::vector<std::string> lines = explain_lines(all[0]);
    EXPECT_EQ(lines.back().rfind("    zombies: 2, the oldest started ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("s ago"), std::string::npos) << lines.back();
}

// A child that has just ended never seems to have started later than the moment it was seen: the
// clock its age is taken against is as fine as the kernel's start times.
TEST(RealParentsVerdict, FreshZombieNeverStartsAfterItWasSeen) {
    int later = 0;
    for (int i = 0; i < 100; ++i) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        timespec seen;
        clock_gettime(CLOCK_REALTIME, &seen);
        const std::string stat = file_text("/proc/" + std::to_string(child) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int f = 3; f < 22; ++f) fields >> field;
        int64_t start = 0;
        fields >> start;
        timespec read_at;
        clock_gettime(CLOCK_REALTIME, &read_at);
        const ProcClock clock = read_proc_clock();
        const std::optional<double> age = age_of(start, clock);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(age.has_value());
        const double estimate = double(read_at.tv_sec) + double(read_at.tv_nsec) / 1e9 - *age;
        later += estimate > double(seen.tv_sec) + double(seen.tv_nsec) / 1e9;
    }
    EXPECT_EQ(later, 0) << "zombies of 100 whose start came out after they were seen";
}

// A parent that exits between the scan and its diagnosis: nothing is invented for it.
TEST(RealParentsVerdict, ParentGoneBeforeItsDiagnosisKeepsNothing) {
    TestParent parent = make_parent(ParentKind::default_action, 1);
    ASSERT_EQ(parent.error, "");
    ScanResult scan;
    ZombieEntry& z = scan.zombies.emplace_back();
    z.pid = parent.children[0];
    z.parent_pid = parent.pid;
    scan.count_zombie_of(parent.pid);
    kill(parent.pid, SIGKILL);
    waitpid(parent.pid, nullptr, 0);
    const pid_t gone = parent.pid;
    parent.pid = -1;

    const std::vector<ParentDiagnosis> all = diagnose_parents(scan);
    ASSERT_EQ(all.size(), 1u);
    const ParentDiagnosis& d = all[0];
    EXPECT_FALSE(d.facts.seen);
    EXPECT_EQ(d.verdict.reason, Reason::unknown);
    EXPECT_EQ(d.facts.state, '\0');
    EXPECT_FALSE(d.facts.status_read || d.facts.uid || d.facts.threads || d.facts.tracer_pid ||
                 d.facts.cgroup || d.facts.command_line || d.facts.running_seconds ||
                 d.facts.start_ticks);
    EXPECT_EQ(d.facts.sigchld, Disposition::unknown);
    EXPECT_EQ(d.verdict.sentence, "parent " + std::to_string(gone) +
                                      " is gone: it ended after its zombies were listed");
    EXPECT_EQ(explain_lines(d).back(), "    state: gone, nothing could be read");
}

// What a diagnosis may hold when the parent ends at any moment of it: each fact only with the
// read it comes from, and a verdict that claims nothing the reads did not show.
void expect_nothing_invented(const ParentDiagnosis& d) {
    EXPECT_FALSE(d.verdict.sentence.empty());
    EXPECT_FALSE(d.verdict.next_step.empty());
    if (!d.facts.seen) {
        EXPECT_EQ(d.facts.state, '\0');
        EXPECT_FALSE(d.facts.status_read || d.facts.cgroup || d.facts.command_line ||
                     d.facts.running_seconds);
        EXPECT_EQ(d.verdict.reason, Reason::unknown);
        return;
    }
    if (!d.facts.status_read) {
        EXPECT_FALSE(d.facts.uid || d.facts.threads || d.facts.tracer_pid ||
                     d.facts.sigchld_pending);
        EXPECT_EQ(d.facts.sigchld, Disposition::unknown);
        EXPECT_TRUE(d.verdict.reason == Reason::unknown || d.verdict.reason == Reason::stopped)
            << d.verdict.sentence;
    }
    if (d.facts.state == 'Z') {
        // Exited, its parent (this test) not yet reaping it.
        EXPECT_EQ(d.verdict.reason, Reason::unknown);
        EXPECT_NE(d.verdict.sentence.find("is a zombie itself: its own parent " +
                                          std::to_string(getpid())),
                  std::string::npos)
            << d.verdict.sentence;
    }
}

TEST(RealParentsVerdict, ParentEndingDuringItsDiagnosisKeepsWhatWasRead) {
    int states_seen[3] = {}; // alive, a zombie itself, gone
    for (int round = 0; round < 40; ++round) {
        const pid_t parent = fork();
        if (parent == 0) {
            usleep(static_cast<useconds_t>(round * 37 % 400));
            _exit(0);
        }
        bool reaped = false;
        for (int i = 0; i < 2000; ++i) {
            const ParentDiagnosis d = diagnose_parent(parent, 1);
            expect_nothing_invented(d);
            ++states_seen[!d.facts.seen ? 2 : d.facts.state == 'Z' ? 1 : 0];
            if (!d.facts.seen) break;
            // Once it is a zombie, let it go for good.
            if (d.facts.state == 'Z' && !reaped) reaped = waitpid(parent, nullptr, 0) == parent;
        }
        if (!reaped) waitpid(parent, nullptr, 0);
    }
    EXPECT_GT(states_seen[0], 0);
    EXPECT_GT(states_seen[1], 0);
    EXPECT_GT(states_seen[2], 0);
}

// Pid 1 of the table a process sees is that process's own init; seen from outside the same
// process is a container's first process.
TEST(PrivateTableDiagnosis, OwnPidOneIsInit) {
    const PrivateRun run = run_in_private_table([] {
        // This body is pid 1 here; a child it never reaps makes it a parent of a zombie.
        const pid_t child = fork();
        if (child == 0) _exit(0);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        const ParentDiagnosis d = diagnose_parent(1, 1);
        std::string ns;
        for (int32_t pid : d.facts.ns_pids) ns += std::to_string(pid) + " ";
        return std::string(reason_word(d.verdict.reason)) + "|" + ns + "|" + d.verdict.sentence;
    });
    if (!run.ran) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.output.substr(0, run.output.find('|')), "init") << run.output;
    EXPECT_NE(run.output.find("|1 |init itself (pid 1, "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(") is not reaping, which points at a stuck or broken init"),
              std::string::npos)
        << run.output;
}

} // namespace
