// The metrics file the built program writes, read by its independent readers: promtool, the
// tests' own strict reader of the format, and node_exporter's textfile collector over HTTP, every
// series checked against a process table of the test's own. (When the file is written, its
// failures and the reader racing a watch are in headless_test and watch_test.)
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"
#include "tests/support/metrics_peers.hpp"
#include "tests/support/scene.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using app_test::Series;

namespace {

struct WorkDir {
    fs::path path;
    WorkDir() {
        char pattern[] = "/tmp/reapwatch-metrics-e2e-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
        fs::create_directory(path / "textfile");
    }
    ~WorkDir() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string at(const std::string& name) const { return (path / name).string(); }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double unix_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double value_of(const std::vector<Series>& all, const std::string& name,
                const std::map<std::string, std::string>& labels = {}) {
    const Series* series = app_test::find_series(all, name, labels);
    EXPECT_NE(series, nullptr) << name;
    return series ? strtod(series->value.c_str(), nullptr) : -1;
}

// The systemd unit the test runs in, read from its own cgroup file's unified line: the last
// part of the path that ends in .service or .scope and names no container (64 hex digits).
// The scene's parents run where the test runs. Empty: none.
bool names_container(const std::string& part) {
    size_t run = 0, longest = 0;
    for (const char c : part) {
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest >= 64;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string own_unit() {
    std::istringstream lines(read_file("/proc/self/cgroup"));
    std::string unit;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0::", 0) != 0) continue;
        std::istringstream parts(line.substr(3));
        for (std::string part; std::getline(parts, part, '/');)
            if (!names_container(part) &&
                (ends_with(part, ".service") || ends_with(part, ".scope")))
                unit = part;
    }
    return unit;
}

// The labels of a parent's count series: who it is, nothing that may change while it lives.
std::map<std::string, std::string> parent_labels(int pid, const std::string& command) {
    return {{"parent_pid", std::to_string(pid)}, {"parent_command", command}};
}

// Its info series adds why it does not reap: a scene's parent never waits, the default
// disposition; and its unit.
std::map<std::string, std::string> info_labels(int pid, const std::string& command) {
    std::map<std::string, std::string> labels = parent_labels(pid, command);
    labels["reason"] = "default";
    if (const std::string unit = own_unit(); !unit.empty()) labels["unit"] = unit;
    return labels;
}

// "reapwatch X.Y.Z" as the program's --version says it.
std::string program_version() {
    FILE* pipe = popen(REAPWATCH_BINARY " --version 2>&1", "r");
    if (!pipe) return "";
    char line[256] = "";
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string text = read ? line : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.rfind("reapwatch ", 0) == 0 ? text.substr(10) : "";
}

// One --no-window run over two parents of the scene's own (3 and 1 zombies), its file in
// textfile/; the run's wall-clock bounds and the pids as the scene made them.
struct WrittenRun {
    double started = 0, ended = 0;
    testscene::Pids pids;
    std::string file;
};

void run_once(const WorkDir& work, WrittenRun& run) {
    testscene::Scene scene;
    scene.parents.push_back({"busy-parent", 3});
    scene.parents.push_back({"other-parent", 1});
    scene.manifest = work.at("manifest");
    run.file = work.at("textfile/reapwatch.prom");
    app_test::AppRun app;
    run.started = unix_now();
    ASSERT_TRUE(app_test::start_in(app, scene, {"--no-window", "--metrics-file", run.file},
                                   {{"DISPLAY", nullptr}}));
    const int status = app_test::wait_exit(app);
    run.ended = unix_now();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << app.err;
    EXPECT_EQ(app.err, "");
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, run.pids));
    ASSERT_EQ(run.pids.parents.size(), 2u);
}

// Every series of the file against the scene, whoever read it.
void expect_scene_series(const std::vector<Series>& series, const WrittenRun& run) {
    EXPECT_EQ(value_of(series, "reapwatch_scan_success"), 1);
    EXPECT_EQ(value_of(series, "reapwatch_zombies"), 4);
    EXPECT_EQ(value_of(series, "reapwatch_zombie_parents"), 2);
    EXPECT_EQ(value_of(series, "reapwatch_parent_zombies",
                       parent_labels(run.pids.parents[0], "busy-parent")),
              3);
    EXPECT_EQ(value_of(series, "reapwatch_parent_zombies",
                       parent_labels(run.pids.parents[1], "other-parent")),
              1);
    EXPECT_EQ(
        value_of(series, "reapwatch_parent_info", info_labels(run.pids.parents[0], "busy-parent")),
        1);
    EXPECT_EQ(
        value_of(series, "reapwatch_parent_info", info_labels(run.pids.parents[1], "other-parent")),
        1);
    EXPECT_EQ(value_of(series, "reapwatch_parents_omitted"), 0);
    EXPECT_EQ(value_of(series, "reapwatch_exited_leaders"), 0);
    const std::string version = program_version();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(value_of(series, "reapwatch_build_info", {{"version", version}}), 1);
    // A single scan is no watch: it has seen nothing reaped, and says nothing of it.
    EXPECT_EQ(app_test::find_series(series, "reapwatch_zombies_reaped_total"), nullptr);
    // The scene made the zombies within the run; a start is counted in ticks of 10 ms, cut
    // down. The host's oldest is the older parent's.
    const double busy = value_of(series, "reapwatch_parent_oldest_zombie_start_time_seconds",
                                 parent_labels(run.pids.parents[0], "busy-parent"));
    const double other = value_of(series, "reapwatch_parent_oldest_zombie_start_time_seconds",
                                  parent_labels(run.pids.parents[1], "other-parent"));
    EXPECT_LE(busy, other);
    EXPECT_EQ(value_of(series, "reapwatch_oldest_zombie_start_time_seconds"), busy);
    EXPECT_GE(busy, run.started - 0.02);
    EXPECT_LE(other, run.ended);
    // The scene's pid 1, the two parents, their four zombies and the program at least.
    EXPECT_GE(value_of(series, "reapwatch_processes"), 1 + 2 + 4 + 1);
    // The scene's PID namespace is its own, not the host's.
    EXPECT_EQ(value_of(series, "reapwatch_visibility_partial"), 1);
    // Unix time with a fraction: within the run, give or take the clock's rounding.
    const double stamp = value_of(series, "reapwatch_scan_timestamp_seconds");
    EXPECT_GE(stamp, run.started - 0.01);
    EXPECT_LE(stamp, run.ended);
    const double duration = value_of(series, "reapwatch_scan_duration_seconds");
    EXPECT_GT(duration, 0);
    EXPECT_LE(duration, run.ended - run.started);
}

TEST(MetricsFileOfTheProgram, PromtoolAndAStrictReaderTakeItWhole) {
    REQUIRE_SCENE();
    WorkDir work;
    WrittenRun run;
    ASSERT_NO_FATAL_FAILURE(run_once(work, run));
    const std::string text = read_file(run.file);

    std::vector<Series> series;
    std::string error;
    ASSERT_TRUE(app_test::parse_exposition(text, series, error)) << error << "\n" << text;
    expect_scene_series(series, run);
    struct stat info {};
    ASSERT_EQ(stat(run.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // No temporary file stays beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.at("textfile")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"reapwatch.prom"});

    if (app_test::peer_program("promtool").empty())
        GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
    std::string said;
    EXPECT_EQ(app_test::promtool_check(text, said), 0) << said << "\n" << text;
    EXPECT_EQ(said, "");
}

TEST(MetricsFileOfTheProgram, NodeExporterServesIt) {
    REQUIRE_SCENE();
    if (app_test::peer_program("prometheus-node-exporter").empty())
        GTEST_SKIP() << "prometheus-node-exporter not installed (Debian package "
                        "prometheus-node-exporter)";
    WorkDir work;
    WrittenRun run;
    ASSERT_NO_FATAL_FAILURE(run_once(work, run));

    app_test::Peer node_exporter;
    std::string error, body;
    ASSERT_TRUE(app_test::start_node_exporter(node_exporter, work.at("textfile"),
                                              work.path.string(), error))
        << error;
    ASSERT_TRUE(app_test::http_get(node_exporter.port, "/metrics", body, error)) << error;
    std::vector<Series> series;
    ASSERT_TRUE(app_test::parse_exposition(body, series, error)) << error;
    EXPECT_EQ(value_of(series, "node_textfile_scrape_error"), 0) << node_exporter.log();
    expect_scene_series(series, run);
}

// The instant query's answer as "parent_pid reason value" lines, sorted, read by jq; waits
// (bounded) for the first scrapes to land.
std::string query_rows(const app_test::Peer& prometheus, const std::string& query,
                       const std::string& row, size_t rows) {
    std::string target = "/api/v1/query?query=";
    for (const unsigned char c : query) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        target += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : escaped;
    }
    std::string answer, error, out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (app_test::http_get(prometheus.port, target, answer, error)) {
            int status = 0;
            out = testlog::filter("(jq -r '.data.result[] | " + row + "' | sort)", answer, status);
            if (status == 0 && std::count(out.begin(), out.end(), '\n') >= static_cast<long>(rows))
                return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "no answer of " + std::to_string(rows) + " rows within 15 s: " + answer + error + out;
}

// What an alert rule does with the file: Prometheus, scraping node_exporter, joins each parent's
// count with its reason, and tells the age of the host's oldest zombie.
TEST(MetricsFileOfTheProgram, PrometheusJoinsCountsWithReasons) {
    REQUIRE_SCENE();
    for (const char* program : {"prometheus-node-exporter", "prometheus"})
        if (app_test::peer_program(program).empty())
            GTEST_SKIP() << program << " not installed (Debian package " << program << ")";
    WorkDir work;
    WrittenRun run;
    ASSERT_NO_FATAL_FAILURE(run_once(work, run));

    app_test::Peer node_exporter, prometheus;
    std::string error;
    ASSERT_TRUE(app_test::start_node_exporter(node_exporter, work.at("textfile"),
                                              work.path.string(), error))
        << error;
    ASSERT_TRUE(
        app_test::start_prometheus(prometheus, node_exporter.port, work.path.string(), error))
        << error;
    const std::string busy = std::to_string(run.pids.parents[0]);
    const std::string other = std::to_string(run.pids.parents[1]);
    const std::string joined = query_rows(
        prometheus,
        "reapwatch_parent_zombies * on(parent_pid) group_left(reason) reapwatch_parent_info",
        R"J("\(.metric.parent_pid) \(.metric.parent_command) \(.metric.reason) \(.value[1])")J", 2);
    std::vector<std::string> expected = {busy + " busy-parent default 3",
                                         other + " other-parent default 1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(joined, expected[0] + "\n" + expected[1] + "\n") << prometheus.log();

    const std::string age = query_rows(
        prometheus, "time() - reapwatch_oldest_zombie_start_time_seconds", R"J(.value[1])J", 1);
    const double seconds = std::strtod(age.c_str(), nullptr);
    EXPECT_GE(seconds, 0) << age;
    EXPECT_LT(seconds, 120) << age;
}

// 150 parents, the 50 made last with the most zombies: the 100 whose oldest zombie is oldest get
// series, oldest first, and none of the 50 left out is older than one kept. The JSON of the same
// scan, read by Python, tells every parent's oldest zombie.
TEST(MetricsFileOfTheProgram, HundredFiftyParentsOldestFirst) {
    REQUIRE_SCENE();
    WorkDir work;
    testscene::Scene scene;
    for (int i = 0; i < 150; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "p%03d", i);
        scene.parents.emplace_back(name, i < 100 ? 1 : 3);
    }
    const std::string file = work.at("textfile/reapwatch.prom");
    app_test::AppRun app;
    ASSERT_TRUE(app_test::start_in(app, scene,
                                   {"--no-window", "--format", "json", "--metrics-file", file},
                                   {{"DISPLAY", nullptr}}));
    const int status = app_test::wait_exit(app, 30000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << app.err;

    int python_status = 0;
    const std::string starts = testlog::filter(
        R"P(python3 -c '
import datetime, json, sys
scan = json.loads(sys.stdin.readline())
for p in scan["parents"]:
    t = datetime.datetime.strptime(p["oldest_zombie_start"], "%Y-%m-%dT%H:%M:%S.%fZ")
    t = t.replace(tzinfo=datetime.timezone.utc)
    print(p["pid"], round(t.timestamp() * 1000))
')P",
        app.out, python_status);
    ASSERT_EQ(python_status, 0) << starts;
    std::map<std::string, long long> json_start; // pid -> unix milliseconds
    std::istringstream rows(starts);
    for (std::string pid; rows >> pid;) rows >> json_start[pid];
    ASSERT_EQ(json_start.size(), 150u) << starts;

    std::vector<Series> series;
    std::string error;
    const std::string text = read_file(file);
    ASSERT_TRUE(app_test::parse_exposition(text, series, error)) << error;
    EXPECT_EQ(value_of(series, "reapwatch_zombies"), 100 + 50 * 3);
    EXPECT_EQ(value_of(series, "reapwatch_zombie_parents"), 150);
    EXPECT_EQ(value_of(series, "reapwatch_parents_omitted"), 50);
    std::vector<std::string> kept;
    long long latest_kept = 0;
    for (const Series& s : series) {
        if (s.name != "reapwatch_parent_oldest_zombie_start_time_seconds") continue;
        const std::string pid = s.labels.at("parent_pid");
        const long long start = std::llround(std::strtod(s.value.c_str(), nullptr) * 1000);
        // The same millisecond as the JSON of the scan, and in order.
        EXPECT_EQ(start, json_start[pid]) << pid;
        EXPECT_GE(start, latest_kept) << pid << " out of order";
        latest_kept = std::max(latest_kept, start);
        kept.push_back(pid);
    }
    ASSERT_EQ(kept.size(), 100u);
    size_t counts = 0;
    for (const Series& s : series) counts += s.name == "reapwatch_parent_zombies";
    EXPECT_EQ(counts, 100u);
    for (const auto& [pid, start] : json_start) {
        if (std::find(kept.begin(), kept.end(), pid) != kept.end()) continue;
        EXPECT_GE(start, latest_kept) << "parent " << pid << " is older than one kept";
    }
    if (app_test::peer_program("promtool").empty())
        GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
    std::string said;
    EXPECT_EQ(app_test::promtool_check(text, said), 0) << said;
}

} // namespace
