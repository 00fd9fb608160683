// --watch with more zombies than descriptors: the built program under a lowered descriptor limit
// (prlimit), in the host's namespaces where the process-events connector and its pidfds serve.
// Each round must count the test's parents as a full scan with an ample limit counts them, a
// parent that comes later included, and every round's metrics file must be written.
//
// The rest of the host may have zombies of its own: only the test's parents are compared.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace app_test;
using namespace testlog;

namespace {

// A parent of `count` zombies that never reaps, named `name`; its zombies exist on return.
pid_t make_held_parent(const char* name, int count) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t parent = fork();
    if (parent == 0) {
        close(ready[0]);
        prctl(PR_SET_NAME, name);
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) _exit(0);
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        }
        close(ready[1]);
        for (;;) pause();
    }
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);
    return parent;
}

struct HeldParents {
    std::vector<pid_t> pids;
    ~HeldParents() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string parent_line(pid_t pid, const char* name, int zombies) {
    return "  parent " + std::to_string(pid) + " (" + name + "): " + std::to_string(zombies) +
           " zombie(s) - consider SIGCHLD / restart\n";
}

// The value of reapwatch_parent_zombies for one parent pid; -1 when it has no series.
long parent_series(const std::string& metrics, pid_t pid) {
    const std::string label = "parent_pid=\"" + std::to_string(pid) + "\"";
    for (const std::string& line : lines_of(metrics))
        if (line.rfind("reapwatch_parent_zombies{", 0) == 0 &&
            line.find(label) != std::string::npos)
            return std::stol(line.substr(line.rfind(' ') + 1));
    return -1;
}

std::string unlabelled(const std::string& metrics, const std::string& name) {
    for (const std::string& line : lines_of(metrics))
        if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
    return "";
}

constexpr int kLimit = 256;
constexpr int kZombies = 400; // more than the limit

TEST(WatchDescriptors, MoreZombiesThanDescriptorsAreCountedAndTheMetricsWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "the process-events connector is open to root only";
    HeldParents held;
    const pid_t many = make_held_parent("many-zombies", kZombies);
    ASSERT_GT(many, 0);
    held.pids.push_back(many);

    // What a full scan with an ample limit counts.
    AppRun once;
    ASSERT_TRUE(start(once, {"--no-window"}, {{"DISPLAY", nullptr}}));
    wait_exit(once, 30000);
    ASSERT_NE(once.out.find(parent_line(many, "many-zombies", kZombies)), std::string::npos)
        << once.out;

    TempDir dir;
    const std::string path = dir / "reapwatch.prom";
    AppRun app;
    const std::string nofile = "--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit);
    // Series for every parent: the host's own zombie parents, older, would come first.
    ASSERT_TRUE(start(app,
                      {"--no-window", "--watch", "0.2", "--metrics-file", path, "--metrics-parents",
                       "1000000", "--verbose"},
                      {{"DISPLAY", nullptr}}, {"prlimit", nofile, "--"}));
    ASSERT_TRUE(expect_output(app, parent_line(many, "many-zombies", kZombies), 30000)) << app.err;
    pending_output(app, 50);
    if (app.err.find("process events unavailable") != std::string::npos) {
        kill(app.pid, SIGTERM);
        wait_exit(app);
        GTEST_SKIP() << "rounds are full scans here, which hold no pidfds: " << app.err;
    }

    // A parent that comes after the watch has taken its pidfds.
    const pid_t later = make_held_parent("later-parent", 2);
    ASSERT_GT(later, 0);
    held.pids.push_back(later);
    ASSERT_TRUE(expect_output(app, parent_line(later, "later-parent", 2), 10000))
        << app.out.substr(app.consumed) << app.err;
    // And the rounds after it still count the first one whole.
    ASSERT_TRUE(expect_output(app, parent_line(many, "many-zombies", kZombies), 10000))
        << app.out.substr(app.consumed);
    ASSERT_TRUE(expect_output(app, parent_line(later, "later-parent", 2), 10000))
        << app.out.substr(app.consumed);

    const std::string metrics = read_file(path);
    EXPECT_EQ(unlabelled(metrics, "reapwatch_scan_success"), "1") << metrics;
    EXPECT_EQ(parent_series(metrics, many), kZombies) << metrics;
    EXPECT_EQ(parent_series(metrics, later), 2) << metrics;
    kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_exit(app), 0);
    // No metrics write failed, no round failed.
    EXPECT_EQ(app.err, "");
}

} // namespace
