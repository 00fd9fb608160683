// --watch SECONDS: rounds of scans without a window until SIGINT or SIGTERM, and automatic
// Rescans in the window. Every run reads a process table of its own (a scene). The window's
// loop is watched through strace: between two rounds it must not wake up.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"
#include "tests/support/metrics_peers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;
using namespace testlog;
using testscene::Pids;
using testscene::Scene;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A scene with one parent of two zombies, and the report the program prints for it.
struct WatchScene {
    TempDir dir;
    Scene scene;
    Pids pids;

    WatchScene() {
        scene.parents.emplace_back("watched-parent", 2, "watched-zombie");
        scene.manifest = dir / "pids";
    }
    bool read_pids() { return testscene::read_manifest(scene.manifest, pids); }
    std::string report() const {
        const std::string parent = std::to_string(pids.parents.at(0));
        std::string text;
        for (int pid : pids.zombies.at(0))
            text += "zombie pid " + std::to_string(pid) + " (watched-zombie)  parent " + parent +
                    " (watched-parent) - parent has not reaped it\n";
        text += "2 zombie(s) grouped by parent:\n  parent " + parent +
                " (watched-parent): 2 zombie(s) - consider SIGCHLD / restart\n";
        return text;
    }
};

void expect_exit_code(int status, int code) {
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), code);
}

// Reads output until it holds `count` occurrences of `text` (bounded).
bool wait_for_count(AppRun& app, const std::string& text, size_t count, int timeout_ms = 10000) {
    const auto start = Clock::now();
    for (;;) {
        size_t seen = 0;
        for (size_t at = 0; (at = app.out.find(text, at)) != std::string::npos; at += text.size())
            ++seen;
        if (seen >= count) return true;
        if (seconds_since(start) * 1000 > timeout_ms) {
            ADD_FAILURE() << seen << " of " << count << " '" << text << "' in:\n" << app.out;
            return false;
        }
        pending_output(app, 20);
    }
}

// Seconds of the day of an RFC 3339 UTC time with milliseconds ("...T13:10:40.650Z").
double seconds_of(const std::string& time) {
    return std::stoi(time.substr(11, 2)) * 3600.0 + std::stoi(time.substr(14, 2)) * 60.0 +
           std::stod(time.substr(17, 6));
}

// --- Without a window ----------------------------------------------------------------------

// Each round: a line with the scan's UTC time, then the report; no round before its time.
TEST(HeadlessWatch, TextRoundsAreHeadedByTheirTime) {
    REQUIRE_SCENE();
    WatchScene watched;
    AppRun app;
    ASSERT_TRUE(
        start_in(app, watched.scene, {"--no-window", "--watch", "0.2"}, {{"DISPLAY", nullptr}}));
    ASSERT_TRUE(watched.read_pids());
    ASSERT_TRUE(wait_for_count(app, "consider SIGCHLD / restart\n", 4));
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "");

    const std::string report = watched.report();
    const std::string head = "scan at ";
    std::vector<double> times;
    for (size_t at = 0; at < app.out.size();) {
        const std::string time = app.out.substr(at + head.size(), 24);
        ASSERT_TRUE(app.out.compare(at, head.size(), head) == 0 &&
                    has_shape(time, "dddd-dd-ddTdd:dd:dd.dddZ") &&
                    app.out.compare(at + head.size() + 24, 1, "\n") == 0)
            << "no time line at " << at << " of:\n"
            << app.out;
        times.push_back(seconds_of(time));
        at += head.size() + 25;
        ASSERT_EQ(app.out.compare(at, report.size(), report), 0) << app.out.substr(at);
        at += report.size();
    }
    ASSERT_GE(times.size(), 4u);
    // Round k is due k intervals after the first (later after a stall, never earlier); a late
    // round does not push the ones after it.
    for (size_t k = 1; k < times.size(); ++k)
        EXPECT_GE(times[k] - times[0], 0.2 * static_cast<double>(k) - 0.005)
            << "round " << k << " came early";
}

TEST(HeadlessWatch, JsonIsOneCompleteObjectPerLineToTheLast) {
    REQUIRE_SCENE();
    WatchScene watched;
    AppRun app;
    ASSERT_TRUE(start_in(app, watched.scene, {"--no-window", "--watch", "0.05", "--format=json"},
                         {{"DISPLAY", nullptr}}));
    ASSERT_TRUE(watched.read_pids());
    ASSERT_TRUE(wait_for_count(app, "\n", 20));
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "");
    ASSERT_FALSE(app.out.empty());
    EXPECT_EQ(app.out.back(), '\n') << "the last line was cut";
    // Every line a whole object with the scene's two zombies.
    const std::string command = "jq -c '[(.zombies | length), (.parents[0].zombie_count)]'";
    TempDir dir;
    write_file(dir / "lines", app.out);
    const std::string jq = command + " <'" + dir / "lines" + "' >'" + dir / "out" + "' 2>&1";
    ASSERT_EQ(std::system(jq.c_str()), 0) << read_file(dir / "out");
    const std::vector<std::string> lines = lines_of(read_file(dir / "out"));
    EXPECT_EQ(lines.size(), lines_of(app.out).size());
    for (const std::string& line : lines) EXPECT_EQ(line, "[2,2]");
}

// A zombie's start time, and its parent's oldest zombie start, are one text for the zombie's
// whole life: a log pipeline that removes duplicates by them sees one zombie, not one per round.
TEST(HeadlessWatch, JsonStartTimesAreTheSameEveryRound) {
    REQUIRE_SCENE();
    WatchScene watched;
    AppRun app;
    ASSERT_TRUE(start_in(app, watched.scene, {"--no-window", "--watch", "0.05", "--format=json"},
                         {{"DISPLAY", nullptr}}));
    ASSERT_TRUE(watched.read_pids());
    // Rounds over more than a second: the kernel's uptime moves in steps of 10 ms.
    ASSERT_TRUE(wait_for_count(app, "\n", 40, 20000));
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    int status = 0;
    const std::string times =
        filter(R"J(jq -r '(.zombies[] | "zombie \(.pid) \(.start_time)"), )J"
               R"J((.parents[] | "parent \(.pid) \(.oldest_zombie_start)")')J",
               app.out, status);
    ASSERT_EQ(status, 0) << times;
    std::map<std::string, std::set<std::string>> seen;
    size_t rows = 0;
    for (const std::string& line : lines_of(times)) {
        const size_t blank = line.rfind(' ');
        seen[line.substr(0, blank)].insert(line.substr(blank + 1));
        ++rows;
    }
    EXPECT_GE(rows, 40u * 3);
    ASSERT_EQ(seen.size(), 3u) << times;
    for (const auto& [who, values] : seen) {
        EXPECT_EQ(values.size(), 1u) << who << " has " << values.size() << " start times";
        EXPECT_TRUE(has_shape(*values.begin(), "dddd-dd-ddTdd:dd:dd.dddZ")) << *values.begin();
    }
    // The parent's oldest zombie start is that of its older zombie.
    const std::string parent = "parent " + std::to_string(watched.pids.parents.at(0));
    std::set<std::string> zombie_starts;
    for (const int pid : watched.pids.zombies.at(0))
        zombie_starts.insert(*seen["zombie " + std::to_string(pid)].begin());
    EXPECT_EQ(*seen[parent].begin(), *zombie_starts.begin());
}

class HeadlessStop : public testing::TestWithParam<int> {};

// The wait for a round an hour away ends at once.
TEST_P(HeadlessStop, EndsALongWaitWithStatusZero) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--no-window", "--watch", "3600"}, {{"DISPLAY", nullptr}}));
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    const auto sent = Clock::now();
    kill(app.pid, GetParam());
    expect_exit_code(wait_exit(app, 5000), 0);
    std::printf("ended %.1f ms after the signal\n", seconds_since(sent) * 1000);
    EXPECT_EQ(app.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessStop, testing::Values(SIGTERM, SIGINT, SIGHUP));

// A round that cannot read /proc says so and the watch goes on.
TEST(HeadlessWatch, RoundsWithoutAProcessTableGoOn) {
    REQUIRE_SCENE();
    SKIP_IF_SANITIZED_WITHOUT_PROC("empty");
    Scene scene;
    scene.proc = "empty";
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, {"--no-window", "--watch", "0.05"}, {{"DISPLAY", nullptr}}));
    for (int i = 0; i < 500 && lines_of(app.err).size() < 3; ++i) pending_output(app, 10);
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.out, "");
    const std::vector<std::string> lines = lines_of(app.err);
    EXPECT_GE(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(line, "reapwatch: cannot read /proc");
}

// A file that cannot be written is one error line per round, and the rounds go on.
TEST(HeadlessWatch, UnwritableMetricsFileIsOneErrorPerRound) {
    REQUIRE_SCENE();
    TempDir dir;
    write_file(dir / "blocker", "");
    AppRun app;
    ASSERT_TRUE(start_in(
        app, {}, {"--no-window", "--watch", "0.05", "--metrics-file", dir / "blocker/m.prom"},
        {{"DISPLAY", nullptr}}));
    ASSERT_TRUE(wait_for_count(app, "scan at ", 4));
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    size_t rounds = 0;
    for (const std::string& line : lines_of(app.out)) rounds += line.rfind("scan at ", 0) == 0;
    const std::vector<std::string> errors = lines_of(app.err);
    EXPECT_EQ(errors.size(), rounds) << app.err;
    for (const std::string& line : errors) EXPECT_EQ(line.rfind("error: ", 0), 0u) << line;
}

// node_exporter's textfile collector reads the file whenever it likes: it must never find a part
// of one.
TEST(HeadlessWatch, ReaderNeverSeesAPartialMetricsFile) {
    REQUIRE_SCENE();
    WatchScene watched;
    const std::string path = watched.dir / "reapwatch.prom";
    AppRun app;
    ASSERT_TRUE(start_in(app, watched.scene,
                         {"--no-window", "--watch", "0.05", "--metrics-file", path},
                         {{"DISPLAY", nullptr}}));
    ASSERT_TRUE(expect_output(app, "consider SIGCHLD / restart\n"));
    // Written right after the first report.
    for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i) pending_output(app, 1);
    const auto start = Clock::now();
    int reads = 0, versions = 0;
    ino_t last = 0;
    while (seconds_since(start) < 1.5) {
        struct stat status {};
        const std::string text = read_file(path);
        if (stat(path.c_str(), &status) == 0 && status.st_ino != last) {
            last = status.st_ino;
            ++versions;
        }
        ++reads;
        // Whole: from the first series' HELP line to the last series' sample.
        ASSERT_EQ(text.rfind("# HELP reapwatch_build_info ", 0), 0u)
            << "after " << reads << " reads";
        // Partial: the scene's PID namespace is its own.
        const std::string last = "\nreapwatch_visibility_partial 1\n";
        ASSERT_GE(text.size(), last.size()) << text;
        ASSERT_EQ(text.compare(text.size() - last.size(), last.size(), last), 0) << text;
        ASSERT_NE(text.find("\nreapwatch_zombies 2\n"), std::string::npos) << text;
        // And well-formed in between, line by line.
        std::vector<app_test::Series> series;
        std::string error;
        ASSERT_TRUE(app_test::parse_exposition(text, series, error)) << error << "\n" << text;
        // The rounds' reports are drained (so the program never blocks on them) and dropped.
        app.out.clear();
        app.consumed = 0;
        pending_output(app, 1);
    }
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    std::printf("%d reads of %d versions of the file\n", reads, versions);
    EXPECT_GT(versions, 10);
}

// --- In the window -------------------------------------------------------------------------

// strace's record of the program's polls: the loop polls with the time left to the next round;
// Xlib's own waits poll without a timeout.
struct PollRecord {
    int timed = 0;     // polls with a finite timeout: the loop's
    int timed_out = 0; // of those, the ones that ended without an event
};

// Lines such as "123 poll([{fd=3, events=POLLIN}], 1, 250) = 0 (Timeout)".
PollRecord read_polls(const std::string& path) {
    PollRecord record;
    const std::string call = ", events=POLLIN}], 1, ";
    for (const std::string& line : lines_of(read_file(path))) {
        const size_t at = line.find(call);
        if (line.find("poll([{fd=") == std::string::npos || at == std::string::npos) continue;
        const size_t timeout = at + call.size();
        const size_t close = line.find(')', timeout);
        if (close == std::string::npos || !is_decimal(line.substr(timeout, close - timeout)))
            continue; // -1: one of Xlib's waits
        const size_t equals = line.find("= ", close);
        if (equals == std::string::npos) continue;
        ++record.timed;
        record.timed_out += line.compare(equals, 3, "= 0") == 0;
    }
    return record;
}

TEST(WindowWatch, RescansAtTheIntervalWithoutWakingInBetween) {
    REQUIRE_SCENE();
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    WatchScene watched;
    const std::string trace = watched.dir / "polls.txt";
    AppRun app;
    ASSERT_TRUE(start_in(app, watched.scene, {"--watch", "0.25"}, without_leak_check(),
                         {"strace", "-f", "-qq", "-e", "trace=poll", "-o", trace}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(watched.read_pids());
    // Nothing is sent to the window: every report after the first is a round.
    ASSERT_TRUE(wait_for_count(app, watched.report(), 8));
    const std::string reports = app.out;
    send_delete_message(app);
    expect_exit_code(wait_exit(app), 0);

    size_t count = 0;
    for (size_t at = 0; (at = reports.find(watched.report(), at)) != std::string::npos;
         at += watched.report().size())
        ++count;
    EXPECT_EQ(reports.size(), count * watched.report().size()) << "something else printed";
    const PollRecord polls = read_polls(trace);
    const int rounds = static_cast<int>(count) - 1;
    std::printf("%d rounds, %d polls of the loop, %d of them timed out\n", rounds, polls.timed,
                polls.timed_out);
    // Each round ends one wait; the others are the events of mapping and exposing the window
    // and the delete message, which come in more pieces on a loaded machine (up to 6 seen under
    // twelve runs at once). A loop that wakes between rounds polls dozens of times more.
    EXPECT_GE(polls.timed_out, rounds);
    EXPECT_LE(polls.timed, rounds + 1 + 12) << read_file(trace);
}

TEST(WindowWatch, ClickIsServedAtOnceDuringALongWait) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--watch", "3600"}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    EXPECT_TRUE(
        expect_output(app, "  parent 200 (daemon): 2 zombie(s) - consider SIGCHLD / restart\n"));
}

TEST(WindowWatch, EveryRoundRewritesTheMetricsFile) {
    REQUIRE_SCENE();
    WatchScene watched;
    const std::string path = watched.dir / "reapwatch.prom";
    AppRun app;
    ASSERT_TRUE(start_in(app, watched.scene, {"--watch", "0.2", "--metrics-file", path}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(watched.read_pids());
    ino_t last = 0;
    int versions = 0;
    const auto start = Clock::now();
    while (versions < 3 && seconds_since(start) < 10) {
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && status.st_ino != last) {
            last = status.st_ino;
            ++versions;
        }
        pending_output(app, 5);
    }
    EXPECT_EQ(versions, 3) << "the rounds did not rewrite " << path;
    EXPECT_NE(read_file(path).find("reapwatch_zombies 2\n"), std::string::npos);
    EXPECT_EQ(app.err, "");
}

} // namespace
