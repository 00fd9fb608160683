// SIGCHLD sent at the user's request to real parents, in a process table of the test's own (the
// nudge scans the whole table). Each body returns "pid" then one "status|message" line per
// nudge, which the test compares with the outcome the issue names.
#include "app/diagnosis/nudge.hpp"
#include "tests/support/private_table.hpp"
#include "tests/support/test_parents.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace app_test;

namespace {

std::string line_of(const NudgeOutcome& outcome) {
    return std::to_string(outcome.status) + "|" + outcome.message + "\n";
}

std::string nudges(ParentKind kind, int count) {
    TestParent parent = make_parent(kind);
    if (!parent.error.empty()) return "error: " + parent.error;
    std::string out = std::to_string(parent.pid) + "\n";
    for (int i = 0; i < count; ++i) out += line_of(nudge_parent(parent.pid));
    return out;
}

// Splits "pid\nlines" and fills the pid into the expected lines' "%P".
void expect_outcome(const PrivateRun& run, std::string expected) {
    ASSERT_TRUE(run.ran);
    const size_t newline = run.output.find('\n');
    ASSERT_NE(newline, std::string::npos) << run.output;
    const std::string pid = run.output.substr(0, newline);
    for (size_t at; (at = expected.find("%P")) != std::string::npos;) expected.replace(at, 2, pid);
    EXPECT_EQ(run.output.substr(newline + 1), expected);
}

// The handler reaps one child per signal: two were left, and each nudge reaps one more.
TEST(Nudge, CaughtParentReapsOneMorePerNudge) {
    const PrivateRun run = run_in_private_table([] { return nudges(ParentKind::caught_one, 3); });
    if (!run.ran) GTEST_SKIP() << run.skip;
    expect_outcome(run, "1|parent %P reaped 1 of 2 zombies\n"
                        "0|parent %P reaped 1 of 1 zombies\n"
                        "1|pid %P holds no zombies; nothing sent\n");
}

TEST(Nudge, ParentThatCannotReapSaysWhy) {
    struct Case {
        ParentKind kind;
        const char* expected;
    };
    const Case cases[] = {
        {ParentKind::default_action, "1|parent %P reaped none of 3: it does not handle SIGCHLD\n"},
        {ParentKind::stopped, "1|parent %P reaped none of 3: it is stopped\n"},
        {ParentKind::blocked, "1|parent %P reaped none of 3: it blocks SIGCHLD\n"},
    };
    for (const Case& c : cases) {
        const PrivateRun run = run_in_private_table([&] { return nudges(c.kind, 1); });
        if (!run.ran) GTEST_SKIP() << run.skip;
        expect_outcome(run, c.expected);
    }
}

// Its zombies pass to this table's init, which is the test: their going is none of the parent's
// reaping, and a handler that did not reap is not what happened.
TEST(Nudge, ParentThatExitsAfterTheSignalIsSaidToHaveExited) {
    const PrivateRun run =
        run_in_private_table([] { return nudges(ParentKind::exits_on_chld, 1); });
    if (!run.ran) GTEST_SKIP() << run.skip;
    expect_outcome(run, "1|parent %P exited after the signal; its zombies pass to init or a "
                        "subreaper\n");
}

TEST(Nudge, NothingIsSentWithoutZombies) {
    const PrivateRun run = run_in_private_table([] {
        // Pid 1 (this body) has children but no zombie; 4000 is no process at all.
        TestParent parent = make_parent(ParentKind::default_action, 1);
        return std::to_string(parent.pid) + "\n" + line_of(nudge_parent(1)) +
               line_of(nudge_parent(4000)) + line_of(nudge_parent(-1));
    });
    if (!run.ran) GTEST_SKIP() << run.skip;
    expect_outcome(run, "1|pid 1 holds no zombies; nothing sent\n"
                        "1|pid 4000 holds no zombies; nothing sent\n"
                        "1|pid -1 holds no zombies; nothing sent\n");
}

TEST(Nudge, RefusalByTheKernelSaysWhy) {
    const PrivateRun run = run_in_private_table([] {
        TestParent parent = make_parent(ParentKind::caught_one);
        if (!parent.error.empty()) return "error: " + parent.error;
        // A user who may not signal root's processes asks.
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return std::string("error: pipe");
        const pid_t asker = fork();
        if (asker == 0) {
            close(pipe_fds[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            const std::string line = line_of(nudge_parent(parent.pid));
            if (write(pipe_fds[1], line.data(), line.size()) < 0) _exit(1);
            _exit(0);
        }
        close(pipe_fds[1]);
        std::string out = std::to_string(parent.pid) + "\n";
        char buffer[512];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        close(pipe_fds[0]);
        waitpid(asker, nullptr, 0);
        // Nothing reached the parent: it still holds both zombies for root's nudge.
        return out + line_of(nudge_parent(parent.pid));
    });
    if (!run.ran) GTEST_SKIP() << run.skip;
    expect_outcome(run,
                   "3|not permitted to signal pid %P (user root): run as that user or as root\n"
                   "1|parent %P reaped 1 of 2 zombies\n");
}

} // namespace
