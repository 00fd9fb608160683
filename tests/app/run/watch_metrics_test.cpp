// The metrics file of a watch as real parents change under it, through the built program: a
// parent stopped with SIGSTOP keeps its count's series and changes only its info series, and a
// parent that reaps a zombie shows in the counter of zombies seen reaped. The parents are real
// ones of their kinds (test_parents.hpp) in a scene's process table.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"
#include "tests/support/metrics_peers.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace app_test;
using namespace testlog;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the file until `ready` holds for its series (bounded), draining the program's output
// meanwhile so that it never blocks on a full pipe.
bool wait_for_file(AppRun& app, const std::string& path,
                   const std::function<bool(const std::vector<Series>&)>& ready,
                   std::vector<Series>& series, std::string& text) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        text = read_file(path);
        std::string error;
        series.clear();
        if (app_test::parse_exposition(text, series, error) && ready(series)) return true;
        pending_output(app, 20);
    }
    return false;
}

std::vector<const Series*> all_named(const std::vector<Series>& all, const std::string& name) {
    std::vector<const Series*> out;
    for (const Series& s : all)
        if (s.name == name) out.push_back(&s);
    return out;
}

// The series of `name` for the parent `pid`: there is exactly one, whatever its other labels.
const Series* of_parent(const std::vector<Series>& all, const std::string& name, int pid) {
    const Series* found = nullptr;
    for (const Series* s : all_named(all, name)) {
        const auto label = s->labels.find("parent_pid");
        if (label == s->labels.end() || label->second != std::to_string(pid)) continue;
        if (found) return nullptr;
        found = s;
    }
    return found;
}

std::string reason_of(const std::vector<Series>& all, int pid) {
    const Series* info = of_parent(all, "reapwatch_parent_info", pid);
    return info && info->labels.count("reason") ? info->labels.at("reason") : "<none>";
}

TEST(WatchMetrics, ParentsKeepTheirCountSeriesAndReapsAreCounted) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string path = dir / "m.prom";
    testscene::Scene scene;
    scene.manifest = dir / "pids";
    // Three children that end together leave two zombies with the one-per-signal handler.
    scene.parents.push_back(testscene::parent_of_kind("default", 2));
    scene.parents.push_back(testscene::parent_of_kind("caught-one", 3));
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, {"--no-window", "--watch", "0.1", "--metrics-file", path},
                         {{"DISPLAY", nullptr}}));
    testscene::Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
    ASSERT_EQ(pids.parents.size(), 2u);
    const int stopped_inner = pids.parents[0];
    const int reaping_inner = pids.parents[1];
    const int member = program_pid(app);
    const int stopped = testscene::outer_pid(member, stopped_inner);
    const int reaping = testscene::outer_pid(member, reaping_inner);
    ASSERT_GT(stopped, 0);
    ASSERT_GT(reaping, 0);

    std::vector<Series> before, after;
    std::string text;
    ASSERT_TRUE(wait_for_file(
        app, path,
        [&](const std::vector<Series>& s) {
            return reason_of(s, stopped_inner) == "default" &&
                   reason_of(s, reaping_inner) == "caught";
        },
        before, text))
        << text << app.err;
    // The count's series has the pid and the command, nothing that may change while it lives.
    const Series* count = of_parent(before, "reapwatch_parent_zombies", stopped_inner);
    ASSERT_NE(count, nullptr) << text;
    const std::map<std::string, std::string> count_labels = count->labels;
    EXPECT_EQ(count_labels,
              (std::map<std::string, std::string>{{"parent_pid", std::to_string(stopped_inner)},
                                                  {"parent_command", "zp-default"}}));
    EXPECT_EQ(count->value, "2");
    const Series* oldest =
        of_parent(before, "reapwatch_parent_oldest_zombie_start_time_seconds", stopped_inner);
    ASSERT_NE(oldest, nullptr) << text;
    const std::string oldest_value = oldest->value;
    ASSERT_NE(find_series(before, "reapwatch_zombies_reaped_total"), nullptr) << text;
    EXPECT_EQ(find_series(before, "reapwatch_zombies_reaped_total")->value, "0");
    EXPECT_NE(text.find("# TYPE reapwatch_zombies_reaped_total counter\n"), std::string::npos);

    // Stopped, the parent's reason changes on its info series alone.
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    const bool changed = wait_for_file(
        app, path,
        [&](const std::vector<Series>& s) { return reason_of(s, stopped_inner) == "stopped"; },
        after, text);
    kill(stopped, SIGCONT);
    ASSERT_TRUE(changed) << text;
    const Series* same = of_parent(after, "reapwatch_parent_zombies", stopped_inner);
    ASSERT_NE(same, nullptr) << text;
    EXPECT_EQ(same->labels, count_labels);
    EXPECT_EQ(same->value, "2");
    const Series* same_oldest =
        of_parent(after, "reapwatch_parent_oldest_zombie_start_time_seconds", stopped_inner);
    ASSERT_NE(same_oldest, nullptr);
    EXPECT_EQ(same_oldest->value, oldest_value);

    // One SIGCHLD: the handler reaps one of its two zombies, and the watch counts it.
    ASSERT_EQ(kill(reaping, SIGCHLD), 0);
    ASSERT_TRUE(wait_for_file(
        app, path,
        [&](const std::vector<Series>& s) {
            const Series* c = of_parent(s, "reapwatch_parent_zombies", reaping_inner);
            return c && c->value == "1";
        },
        after, text))
        << text;
    ASSERT_NE(find_series(after, "reapwatch_zombies_reaped_total"), nullptr) << text;
    EXPECT_EQ(find_series(after, "reapwatch_zombies_reaped_total")->value, "1") << text;
    EXPECT_EQ(find_series(after, "reapwatch_zombies")->value, "3") << text;

    kill(app.pid, SIGTERM);
    const int status = wait_exit(app);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << app.err;
}

} // namespace
