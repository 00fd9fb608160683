// The metrics file the built program writes, read by its independent readers: promtool, the
// tests' own strict reader of the format, and node_exporter's textfile collector over HTTP, every
// series checked against a process table of the test's own. (When the file is written, its
// failures and the reader racing a watch are in headless_test and watch_test.)
#include "tests/support/app_runner.hpp"
#include "tests/support/metrics_peers.hpp"
#include "tests/support/scene.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

// The labels of a parent's series: a scene's parent never waits, the default disposition.
std::map<std::string, std::string> parent_labels(int pid, const std::string& command) {
    std::map<std::string, std::string> labels{
        {"parent_pid", std::to_string(pid)}, {"parent_command", command}, {"reason", "default"}};
    if (const std::string unit = own_unit(); !unit.empty()) labels["unit"] = unit;
    return labels;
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

} // namespace
