// The watch as reapwatch.service confines it, where systemd is not at hand: the unit's
// capability set (read from the unit), and nothing else, kept by setpriv(1) with no new
// privileges, for root's uid and for nobody (ambient capabilities, as a dedicated user would
// get). Its rounds must still come from the process-events connector (no fallback line in
// verbose mode) and count right: this test's own zombies, changed between rounds. Without
// CAP_NET_ADMIN the fallback is said, and the counts are still right. In the host's namespaces,
// where the connector is open; other zombies of the host are not counted.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace app_test;

namespace {

constexpr char kFallback[] = "reapwatch: process events unavailable (";

// "CAP_SYS_PTRACE CAP_NET_ADMIN" of the unit's CapabilityBoundingSet= as setpriv's
// "+sys_ptrace,+net_admin".
std::string unit_capabilities() {
    std::string bounding;
    for (const std::string& line : testlog::lines_of(testlog::read_file(UNIT_TEMPLATE)))
        if (line.rfind("CapabilityBoundingSet=", 0) == 0) bounding = line.substr(22);
    std::string caps;
    size_t at = 0;
    while ((at = bounding.find("CAP_", at)) != std::string::npos) {
        size_t end = bounding.find(' ', at);
        if (end == std::string::npos) end = bounding.size();
        std::string name = bounding.substr(at + 4, end - at - 4);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        caps += (caps.empty() ? "+" : ",+") + name;
        at = end;
    }
    return caps;
}

std::vector<std::string> confined(const std::string& caps, bool as_nobody) {
    std::vector<std::string> words{"setpriv"};
    if (as_nobody) words.insert(words.end(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    const std::string set = caps.empty() ? "-all" : "-all," + caps;
    words.insert(words.end(), {"--inh-caps=" + set, "--ambient-caps=" + set,
                               "--bounding-set=" + set, "--no-new-privs"});
    return words;
}

pid_t make_zombie() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    return child;
}

// The zombies of this test in one JSON round.
std::set<long> my_zombies(const std::string& line) {
    std::set<long> mine;
    const std::string parent = "\"parent_pid\":" + std::to_string(getpid()) + ",";
    const size_t end = line.find("\"parents\":[");
    for (size_t at = line.find(parent); at != std::string::npos && at < end;
         at = line.find(parent, at + 1)) {
        const size_t pid_at = line.rfind("{\"pid\":", at);
        if (pid_at != std::string::npos) mine.insert(std::stol(line.substr(pid_at + 7)));
    }
    return mine;
}

// Waits (bounded) for a round that lists exactly `expected`, then wants the next two rounds to
// list it too: nothing changes meanwhile.
bool rounds_show(AppRun& app, const std::set<long>& expected, std::string& problem) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int agreeing = 0;
    std::set<long> last;
    while (agreeing < 3) {
        const size_t end = app.out.find('\n', app.consumed);
        if (end == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                problem = "no round lists them; the last listed " + std::to_string(last.size());
                return false;
            }
            pending_output(app, 20);
            continue;
        }
        last = my_zombies(app.out.substr(app.consumed, end - app.consumed));
        app.consumed = end + 1;
        if (last == expected) {
            ++agreeing;
        } else if (agreeing > 0) {
            problem = "a later round lists " + std::to_string(last.size());
            return false;
        }
    }
    return true;
}

std::vector<std::string> watch_args() {
    return {"--no-window", "--watch", "0.2", "--format", "json", "--verbose"};
}

} // namespace

TEST(UnitConfinement, WatchThroughTheConnectorWithTheUnitsCapabilities) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand capabilities out";
    if (std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "no setpriv (Debian package util-linux)";
    const std::string caps = unit_capabilities();
    ASSERT_EQ(caps, "+sys_ptrace,+net_admin") << "the unit's capabilities changed; this test "
                                                 "checks the watch with them";
    {
        // Where the connector is closed even to unconfined root, nothing here can be shown.
        AppRun probe;
        ASSERT_TRUE(start(probe, watch_args(), {{"DISPLAY", nullptr}}));
        ASSERT_TRUE(expect_output(probe, "\n"));
        kill(probe.pid, SIGTERM);
        wait_exit(probe);
        if (probe.err.find(kFallback) != std::string::npos)
            GTEST_SKIP() << "the connector is not open here, even to root: " << probe.err;
    }
    struct Case {
        const char* name;
        std::string caps;
        bool as_nobody;
        bool events;
    } cases[] = {
        {"root's uid, the unit's capabilities", caps, false, true},
        {"nobody, the unit's capabilities as ambient ones", caps, true, true},
        {"nobody without CAP_NET_ADMIN", "+sys_ptrace", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pid_t> zombies{make_zombie(), make_zombie(), make_zombie()};
        AppRun app;
        ASSERT_TRUE(
            start(app, watch_args(), {{"DISPLAY", nullptr}}, confined(c.caps, c.as_nobody)));
        const auto as_set = [&] { return std::set<long>(zombies.begin(), zombies.end()); };
        std::string problem;
        EXPECT_TRUE(rounds_show(app, as_set(), problem)) << problem << "\n" << app.err;
        // One reaped, then two more.
        waitpid(zombies.front(), nullptr, 0);
        zombies.erase(zombies.begin());
        EXPECT_TRUE(rounds_show(app, as_set(), problem)) << "after a reaping: " << problem;
        zombies.push_back(make_zombie());
        zombies.push_back(make_zombie());
        EXPECT_TRUE(rounds_show(app, as_set(), problem)) << "after two exits: " << problem;
        kill(app.pid, SIGTERM);
        EXPECT_EQ(wait_exit(app), 0);
        const bool fell_back = app.err.find(kFallback) != std::string::npos;
        EXPECT_EQ(fell_back, !c.events) << app.err;
        for (pid_t zombie : zombies) waitpid(zombie, nullptr, 0);
    }
}
