// The metrics text and its file: exact bytes for small scans, label escaping, the top-100 cut,
// the atomic write and its failures, and promtool as the independent reader of the format.
#include "app/outputs/metrics.hpp"
#include "tests/support/metrics_peers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/reapwatch-metrics-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        std::error_code error;
        // A directory made unwritable by a test keeps its entries from removal otherwise.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
        for (const auto& entry : fs::recursive_directory_iterator(path, error))
            if (entry.is_directory(error))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path, error);
    }
    std::string at(const std::string& name) const { return (path / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void set_name(char (&field)[256], const std::string& name) {
    ASSERT_LT(name.size(), sizeof field);
    memcpy(field, name.c_str(), name.size() + 1);
}

// A result as a scan leaves it: every zombie listed, groups with their counts.
struct ParentRow {
    int32_t pid;
    std::string command;
    int32_t zombies;
};
ScanResult result_with(const std::vector<ParentRow>& parents, int32_t processes) {
    ScanResult result;
    int32_t next_pid = 50000;
    for (const ParentRow& row : parents) {
        for (int32_t i = 0; i < row.zombies; ++i) {
            ZombieEntry& zombie = result.zombies.emplace_back();
            zombie.pid = next_pid++;
            zombie.parent_pid = row.pid;
            set_name(zombie.parent_command, row.command);
        }
        ParentGroup& group = result.parents.emplace_back();
        group.parent_pid = row.pid;
        set_name(group.command, row.command);
        group.zombie_count = row.zombies;
    }
    result.processes = processes;
    return result;
}

// The sample lines of one metric name, in file order.
std::vector<std::string> samples_of(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, name.size(), name) != 0) continue;
        if (line.size() > name.size() && (line[name.size()] == ' ' || line[name.size()] == '{'))
            out.push_back(line);
    }
    return out;
}

// The value between parent_command=" and the closing "} of a parent series line.
std::string command_label(const std::string& line) {
    const std::string key = "parent_command=\"";
    const size_t start = line.find(key);
    const size_t end = line.rfind("\"} ");
    if (start == std::string::npos || end == std::string::npos || end < start) return "<none>";
    return line.substr(start + key.size(), end - start - key.size());
}

TEST(MetricsText, SmallScanExactText) {
    // Report order daemon, supervisor; the series put the parent with more zombies first.
    const ScanResult result = result_with({{200, "daemon", 1}, {100, "supervisor", 2}}, 57);
    MetricsSample sample;
    sample.result = &result;
    sample.timestamp_seconds = 1700000000.25;
    sample.duration_seconds = 0.0042;
    EXPECT_EQ(metrics_text(sample),
              "# HELP reapwatch_zombies Zombie processes the last scan found.\n"
              "# TYPE reapwatch_zombies gauge\n"
              "reapwatch_zombies 3\n"
              "# HELP reapwatch_zombie_parents Processes with at least one unreaped zombie child.\n"
              "# TYPE reapwatch_zombie_parents gauge\n"
              "reapwatch_zombie_parents 2\n"
              "# HELP reapwatch_parent_zombies Unreaped zombie children of one parent (the 100 "
              "parents with most zombies).\n"
              "# TYPE reapwatch_parent_zombies gauge\n"
              "reapwatch_parent_zombies{parent_pid=\"100\",parent_command=\"supervisor\"} 2\n"
              "reapwatch_parent_zombies{parent_pid=\"200\",parent_command=\"daemon\"} 1\n"
              "# HELP reapwatch_processes Processes the last scan saw in /proc, zombies among "
              "them.\n"
              "# TYPE reapwatch_processes gauge\n"
              "reapwatch_processes 57\n"
              "# HELP reapwatch_scan_success 1 when the last scan could read /proc, 0 when it "
              "could not.\n"
              "# TYPE reapwatch_scan_success gauge\n"
              "reapwatch_scan_success 1\n"
              "# HELP reapwatch_scan_timestamp_seconds Unix time at which the last scan started.\n"
              "# TYPE reapwatch_scan_timestamp_seconds gauge\n"
              "reapwatch_scan_timestamp_seconds 1700000000.25\n"
              "# HELP reapwatch_scan_duration_seconds How long the last scan took.\n"
              "# TYPE reapwatch_scan_duration_seconds gauge\n"
              "reapwatch_scan_duration_seconds 0.0042\n"
              "# HELP reapwatch_visibility_partial 1 when /proc hid other users' processes from "
              "the last scan, 0 when it showed all.\n"
              "# TYPE reapwatch_visibility_partial gauge\n"
              "reapwatch_visibility_partial 0\n");
}

TEST(MetricsText, FailedScanWritesOnlyWhatIsKnown) {
    MetricsSample sample;
    sample.timestamp_seconds = 1700000001;
    sample.duration_seconds = 0.5;
    sample.visibility_partial = true;
    EXPECT_EQ(metrics_text(sample),
              "# HELP reapwatch_scan_success 1 when the last scan could read /proc, 0 when it "
              "could not.\n"
              "# TYPE reapwatch_scan_success gauge\n"
              "reapwatch_scan_success 0\n"
              "# HELP reapwatch_scan_timestamp_seconds Unix time at which the last scan started.\n"
              "# TYPE reapwatch_scan_timestamp_seconds gauge\n"
              "reapwatch_scan_timestamp_seconds 1700000001\n"
              "# HELP reapwatch_scan_duration_seconds How long the last scan took.\n"
              "# TYPE reapwatch_scan_duration_seconds gauge\n"
              "reapwatch_scan_duration_seconds 0.5\n");
}

TEST(MetricsText, HealthyAndPartialScans) {
    const ScanResult empty = result_with({}, 12);
    MetricsSample sample;
    sample.result = &empty;
    sample.visibility_partial = true;
    const std::string text = metrics_text(sample);
    EXPECT_EQ(samples_of(text, "reapwatch_zombies"),
              std::vector<std::string>{"reapwatch_zombies 0"});
    EXPECT_EQ(samples_of(text, "reapwatch_zombie_parents"),
              std::vector<std::string>{"reapwatch_zombie_parents 0"});
    EXPECT_TRUE(samples_of(text, "reapwatch_parent_zombies").empty());
    EXPECT_NE(text.find("# TYPE reapwatch_parent_zombies gauge\n"), std::string::npos);
    EXPECT_EQ(samples_of(text, "reapwatch_visibility_partial"),
              std::vector<std::string>{"reapwatch_visibility_partial 1"});
}

TEST(MetricsText, NumbersReadBackExactly) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1700000000.123456, "1700000000.123456"},
        {0.000123, "0.000123"},
        {0, "0"},
        {1e-9, "1e-09"},
        {__builtin_inf(), "+Inf"},
        {__builtin_nan(""), "NaN"},
    };
    for (const Case& c : cases) {
        MetricsSample sample;
        sample.duration_seconds = c.value;
        EXPECT_EQ(
            samples_of(metrics_text(sample), "reapwatch_scan_duration_seconds"),
            std::vector<std::string>{std::string("reapwatch_scan_duration_seconds ") + c.text})
            << c.text;
    }
}

const struct LabelCase {
    const char* why;
    std::string command;
    std::string label;
} kLabelCases[] = {
    {"plain", "nginx", "nginx"},
    {"blank and parenthesis", "my (app) 2", "my (app) 2"},
    {"backslash", "a\\b", "a\\\\b"},
    {"double quote", "say \"hi\"", "say \\\"hi\\\""},
    {"line feed", "two\nlines", "two\\nlines"},
    {"backslash then n stays two bytes", "a\\n", "a\\\\n"},
    {"tab and carriage return pass", "a\tb\rc", "a\tb\rc"},
    {"well-formed UTF-8 passes",
     "\xC3\xBC"
     "ber-\xE2\x82\xAC-\xF0\x9F\x90\x9F",
     "\xC3\xBC"
     "ber-\xE2\x82\xAC-\xF0\x9F\x90\x9F"},
    {"stray byte", "x\xFFy", "x\xEF\xBF\xBDy"},
    {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"cut sequence then quote", "\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD\\\""},
    {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"unreadable name", "?", "?"},
};

TEST(MetricsText, LabelValuesEscapedAndValidUtf8) {
    for (const LabelCase& c : kLabelCases) {
        const ScanResult result = result_with({{4242, c.command, 1}}, 10);
        MetricsSample sample;
        sample.result = &result;
        const std::vector<std::string> lines =
            samples_of(metrics_text(sample), "reapwatch_parent_zombies");
        ASSERT_EQ(lines.size(), 1u) << c.why;
        EXPECT_EQ(command_label(lines[0]), c.label) << c.why;
        EXPECT_EQ(lines[0].rfind("reapwatch_parent_zombies{parent_pid=\"4242\",", 0), 0u) << c.why;
    }
}

TEST(MetricsText, TopHundredParentsWithTiesInReportOrder) {
    // 105 parents. Three with one zombie come first in report order (pids falling, so neither
    // pid order nor report order alone picks the right two), then 97 with two, one with five
    // late in the report, and four more with one zombie and small pids.
    std::vector<ParentRow> parents = {
        {9000, "early-a", 1}, {8000, "early-b", 1}, {7000, "early-c", 1}};
    for (int32_t i = 0; i < 97; ++i) parents.push_back({2000 + i, "two", 2});
    parents.push_back({1100, "late-five", 5});
    for (int32_t i = 0; i < 4; ++i) parents.push_back({500 + i, "late-one", 1});
    const ScanResult result = result_with(parents, 1000);
    MetricsSample sample;
    sample.result = &result;
    const std::string text = metrics_text(sample);

    std::vector<std::string> expected = {"1100"};
    for (int32_t i = 0; i < 97; ++i) expected.push_back(std::to_string(2000 + i));
    expected.push_back("9000");
    expected.push_back("8000");
    std::vector<std::string> pids;
    for (const std::string& line : samples_of(text, "reapwatch_parent_zombies")) {
        const size_t start = line.find("parent_pid=\"") + 12;
        pids.push_back(line.substr(start, line.find('"', start) - start));
    }
    EXPECT_EQ(pids, expected);
    EXPECT_EQ(samples_of(text, "reapwatch_zombies"),
              std::vector<std::string>{"reapwatch_zombies " + std::to_string(3 + 97 * 2 + 5 + 4)});
    EXPECT_EQ(samples_of(text, "reapwatch_zombie_parents"),
              std::vector<std::string>{"reapwatch_zombie_parents 105"});
}

// Runs `body` in a child process (privileges, limits and the working directory stay the
// test's own); the child's stderr lines and a failed ASSERT/EXPECT end it with status 1.
void in_child(const std::function<void()>& body) {
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(MetricsFile, WritesTheTextWithMode0644WhateverTheUmask) {
    TempDir dir;
    const ScanResult result = result_with({{100, "supervisor", 2}}, 9);
    MetricsSample sample;
    sample.result = &result;
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // A file already there, 0600 and with other content, is replaced whole.
        const std::string path = dir.at("reapwatch.prom");
        std::ofstream(path) << "old content\n";
        chmod(path.c_str(), 0600);
        const mode_t saved = umask(mask);
        std::string error;
        const bool written = write_metrics_file(path, sample, error);
        umask(saved);
        ASSERT_TRUE(written) << error;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "umask " << std::oct << mask;
        EXPECT_EQ(read_file(path), metrics_text(sample));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"reapwatch.prom"});
    }
}

TEST(MetricsFile, RelativePathWritesBesideTheWorkingDirectory) {
    TempDir dir;
    in_child([&] {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        MetricsSample sample;
        std::string error;
        ASSERT_TRUE(write_metrics_file("plain.prom", sample, error)) << error;
        EXPECT_EQ(read_file(dir.at("plain.prom")), metrics_text(sample));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"plain.prom"});
    });
}

// What the directory saw, as inotify tells it: the new file must appear under another name in
// the same directory and only then be renamed into place, so that a reader of *.prom never
// opens it while it is written.
TEST(MetricsFile, TemporaryFileInTheSameDirectoryThenRename) {
    TempDir dir;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(),
                                IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
    MetricsSample sample;
    std::string error;
    ASSERT_TRUE(write_metrics_file(dir.at("node.prom"), sample, error)) << error;

    alignas(inotify_event) char buffer[4096];
    const ssize_t got = read(watch, buffer, sizeof buffer);
    close(watch);
    ASSERT_GT(got, 0);
    std::vector<std::pair<uint32_t, std::string>> events;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        events.emplace_back(event->mask & ~IN_ISDIR, event->len ? event->name : "");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    ASSERT_EQ(events.size(), 4u);
    const std::string temporary = events[0].second;
    EXPECT_EQ(events[0].first, IN_CREATE);
    EXPECT_NE(temporary, "node.prom");
    EXPECT_FALSE(temporary.ends_with(".prom")) << temporary;
    EXPECT_EQ(events[1], std::make_pair(uint32_t{IN_CLOSE_WRITE}, temporary));
    EXPECT_EQ(events[2], std::make_pair(uint32_t{IN_MOVED_FROM}, temporary));
    EXPECT_EQ(events[3], std::make_pair(uint32_t{IN_MOVED_TO}, std::string("node.prom")));
}

// Each failure names the metrics file, the step and the system's reason, and leaves no
// temporary file behind. The cases that need other privileges or limits run in a child.
TEST(MetricsFile, FailuresSayWhyAndLeaveNothingBehind) {
    TempDir dir;
    fs::create_directory(dir.path / "unwritable");
    fs::create_directory(dir.path / "target-is-dir");
    fs::create_directory(dir.path / "target-is-dir/m.prom");
    fs::create_directory(dir.path / "small");
    // Traversable for the unprivileged user the child becomes.
    chmod(dir.path.c_str(), 0755);
    chmod(dir.at("unwritable").c_str(), 0555);

    struct Case {
        const char* why;
        std::string directory;
        std::string message; // after "metrics file <path>: "
        std::function<bool()> prepare;
    };
    const auto drop_to_nobody = [] {
        if (geteuid() != 0) return true;
        return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    };
    const auto limit_file_size = [] {
        // A write past the limit then fails with EFBIG instead of raising SIGXFSZ.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    const Case cases[] = {
        {"missing directory", dir.at("missing"),
         "cannot create a temporary file in " + dir.at("missing") + ": No such file or directory",
         [] { return true; }},
        {"unwritable directory", dir.at("unwritable"),
         "cannot create a temporary file in " + dir.at("unwritable") + ": Permission denied",
         drop_to_nobody},
        {"target is a directory", dir.at("target-is-dir"), "into place: Is a directory",
         [] { return true; }},
        {"write beyond the file size limit", dir.at("small"), ": File too large", limit_file_size},
    };
    const ScanResult result = result_with({{100, "supervisor", 2}}, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = c.directory + "/m.prom";
        in_child([&] {
            ASSERT_TRUE(c.prepare()) << "cannot set the case up: " << strerror(errno);
            MetricsSample sample;
            sample.result = &result;
            std::string error;
            EXPECT_FALSE(write_metrics_file(path, sample, error));
            EXPECT_EQ(error.rfind("metrics file " + path + ": ", 0), 0u) << error;
            EXPECT_TRUE(error.ends_with(c.message)) << error;
        });
        std::vector<std::string> left;
        if (fs::exists(c.directory))
            for (const auto& entry : fs::directory_iterator(c.directory))
                left.push_back(entry.path().filename().string());
        const bool target_is_dir = c.directory == dir.at("target-is-dir");
        EXPECT_EQ(left,
                  target_is_dir ? std::vector<std::string>{"m.prom"} : std::vector<std::string>{});
    }
}

TEST(MetricsText, PromtoolAcceptsEveryShape) {
    if (app_test::peer_program("promtool").empty())
        GTEST_SKIP() << "promtool not installed (Debian package prometheus)";

    // The control: a text promtool must refuse, so that a pass below means it read the input.
    std::string said;
    EXPECT_NE(app_test::promtool_check("reapwatch_zombies{a=\"x\"y\"} 1\n", said), 0) << said;

    std::vector<ParentRow> odd;
    int32_t pid = 1;
    for (const LabelCase& c : kLabelCases) {
        odd.push_back({pid, c.command, pid});
        ++pid;
    }
    std::vector<ParentRow> many;
    for (int32_t i = 0; i < 150; ++i) many.push_back({1000 + i, "worker", 1 + i % 3});
    const ScanResult small = result_with({{200, "daemon", 1}, {100, "supervisor", 2}}, 57);
    const ScanResult empty = result_with({}, 3);
    const ScanResult odd_names = result_with(odd, 100);
    const ScanResult many_parents = result_with(many, 5000);
    const struct {
        const char* why;
        const ScanResult* result;
    } cases[] = {
        {"small scan", &small},         {"no zombie", &empty},    {"odd names", &odd_names},
        {"150 parents", &many_parents}, {"failed scan", nullptr},
    };
    for (const auto& c : cases) {
        MetricsSample sample;
        sample.result = c.result;
        sample.timestamp_seconds = 1700000000.123;
        sample.duration_seconds = 0.0031;
        EXPECT_EQ(app_test::promtool_check(metrics_text(sample), said), 0) << c.why << ": " << said;
        EXPECT_EQ(said, "") << c.why;
    }
}

} // namespace

namespace {

// Each parent's series names why it does not reap, and its unit where it has one; a unit's name
// is escaped as any label value. promtool reads them all.
TEST(MetricsText, ParentSeriesCarryReasonAndUnit) {
    const ScanResult result = result_with({{42, "web", 3}, {7, "init", 1}, {99, "worker", 2}}, 200);
    std::vector<ParentDiagnosis> diagnoses(3);
    diagnoses[0].verdict.reason = Reason::caught;
    diagnoses[0].facts.unit = "web.service";
    diagnoses[1].verdict.reason = Reason::init;
    diagnoses[2].verdict.reason = Reason::stopped;
    diagnoses[2].facts.unit = "odd\"\\unit\n.service";
    MetricsSample sample;
    sample.result = &result;
    sample.diagnoses = &diagnoses;
    const std::string text = metrics_text(sample);
    EXPECT_EQ(samples_of(text, "reapwatch_parent_zombies"),
              (std::vector<std::string>{
                  "reapwatch_parent_zombies{parent_pid=\"42\",parent_command=\"web\","
                  "reason=\"caught\",unit=\"web.service\"} 3",
                  "reapwatch_parent_zombies{parent_pid=\"99\",parent_command=\"worker\","
                  "reason=\"stopped\",unit=\"odd\\\"\\\\unit\\n.service\"} 2",
                  "reapwatch_parent_zombies{parent_pid=\"7\",parent_command=\"init\","
                  "reason=\"init\"} 1"}));
    if (app_test::peer_program("promtool").empty())
        GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
    std::string said;
    EXPECT_EQ(app_test::promtool_check(text, said), 0) << said;
    EXPECT_EQ(said, "");
}

} // namespace
