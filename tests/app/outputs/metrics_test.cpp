// The metrics text and its file: exact bytes for small scans, label escaping, the parents chosen
// by their oldest zombie, the atomic write and its failures, and promtool as the independent
// reader of the format.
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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Owns one scratch directory for the length of a test. It must not be copied, since each copy's
// destructor would remove the same directory. Tests that fork leave removal to the parent: the
// child ends in _exit and does not run this destructor.
struct TempDir {
    fs::path path;
    TempDir() {
        // A writable array and not a string constant, because mkdtemp replaces the X characters in
        // place.
        char pattern[] = "/tmp/reapwatch-metrics-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        std::error_code error;
        // A directory made unwritable by a test keeps its entries from removal otherwise.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
        // The walk opens a directory when the loop advances, after its body has run. Adding the
        // owner's rights in the body therefore comes in time for a directory that could not be
        // listed before.
        for (const auto& entry : fs::recursive_directory_iterator(path, error))
            if (entry.is_directory(error))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path, error);
    }
    std::string at(const std::string& name) const { return (path / name).string(); }
    // The entries of the top level, hidden names included, so a temporary file left behind by a
    // write shows up as an extra name in the comparison.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path))
            out.push_back(entry.path().filename().string());
        // A directory iterator gives entries in no set order; sorting lets tests compare against a
        // fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Reads the bytes unchanged. A file that cannot be opened yields an empty string, so comparing it
// with the expected text fails instead of raising an error here.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ASSERT macro needs a function returning void, hence the output parameter. When the length
// check fails, it leaves this function only: the field stays as it was, the test is marked failed
// and the caller goes on.
void set_name(std::string& field, const std::string& name) {
    ASSERT_LT(name.size(), 256u);
    field = name;
}

// A result as a scan leaves it: every zombie listed, groups with their counts. A row's zombies
// started `start`, `start` + 1... ticks after boot; -1: no start could be read.
struct ParentRow {
    int32_t pid;
    std::string command;
    int32_t zombies;
    int64_t start = -1;
};
// Rows become parent groups in the order given, which is the report order that ties fall back on.
// For a row {100, "supervisor", 2, 5000} it adds two zombies with parent 100 and starts 5000 and
// 5001, then a group with count 2. The process count is taken as passed and is not checked against
// the rows.
ScanResult result_with(const std::vector<ParentRow>& parents, int32_t processes) {
    ScanResult result;
    int32_t next_pid = 50000;
    for (const ParentRow& row : parents) {
        for (int32_t i = 0; i < row.zombies; ++i) {
            ZombieEntry& zombie = result.zombies.emplace_back();
            zombie.pid = next_pid++;
            zombie.parent_pid = row.pid;
            // The unknown start is kept apart from the sum: -1 + i would give the second zombie
            // start 0, which reads as a known time at boot.
            zombie.start_ticks = row.start < 0 ? -1 : row.start + i;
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
        // Comment lines drop out here too, since they begin with # and not with the metric name.
        if (line.compare(0, name.size(), name) != 0) continue;
        // A matching prefix is not enough: reapwatch_zombies also begins
        // reapwatch_zombies_reaped_total. The name must end at a blank or at the brace that opens
        // the labels, and the size check keeps the index inside the line.
        if (line.size() > name.size() && (line[name.size()] == ' ' || line[name.size()] == '{'))
            out.push_back(line);
    }
    return out;
}

// The value between parent_command=" and the closing "} of a parent series line.
std::string command_label(const std::string& line) {
    // The value is returned still escaped, so tests compare the bytes as written. This works for
    // families whose last label is parent_command, as in reapwatch_parent_zombies; with a reason
    // or unit after it, those would be included.
    const std::string key = "parent_command=\"";
    const size_t start = line.find(key);
    // Searching from the end finds the real closing quote even when the value holds quotes of its
    // own, as in say \"hi\".
    const size_t end = line.rfind("\"} ");
    if (start == std::string::npos || end == std::string::npos || end < start) return "<none>";
    return line.substr(start + key.size(), end - start - key.size());
}

// Every family in its order. Report order daemon, supervisor: the older zombie is daemon's, so
// its series come first although supervisor has more zombies; its start is written to the
// millisecond.
TEST(MetricsText, SmallScanExactText) {
    // The rows are given in report order. At 100 ticks a second, start 3000 is 30 s after boot and
    // 5000 is 50 s, so the expected times are 1699990030.123 and 1699990050.123. The host's oldest
    // start equals the daemon's.
    ScanResult result = result_with({{200, "daemon", 1, 3000}, {100, "supervisor", 2, 5000}}, 57);
    // This leader must raise reapwatch_exited_leaders to 1 while the zombie total stays at 1 + 2 =
    // 3.
    result.exited_leaders.push_back(ExitedLeader{.pid = 300, .parent_pid = 1, .threads = 2});
    // Diagnoses are matched to the result's parents by index, so the vector has one entry for each
    // row. The second gets no unit, and its info line is expected without a unit label, not with
    // an empty one.
    std::vector<ParentDiagnosis> diagnoses(2);
    diagnoses[0].verdict.reason = Reason::caught;
    diagnoses[0].facts.unit = "daemon.service";
    diagnoses[1].verdict.reason = Reason::stopped;
    MetricsSample sample;
    // The sample holds pointers to the result and the diagnoses, so both must outlive the calls
    // that use it.
    sample.result = &result;
    sample.timestamp_seconds = 1700000000.25;
    sample.duration_seconds = 0.0042;
    sample.diagnoses = &diagnoses;
    sample.boot = BootClock{1699990000.123456, 100};
    sample.zombies_reaped = 7;
    // The whole text is compared, so a change to the order of families, a help text or a number
    // format has to be made here as well.
    EXPECT_EQ(
        metrics_text(sample),
        "# HELP reapwatch_build_info The version of reapwatch that wrote this file; always "
        "1.\n"
        "# TYPE reapwatch_build_info gauge\n"
        "reapwatch_build_info{version=\"" REAPWATCH_VERSION "\"} 1\n"
        "# HELP reapwatch_zombies Zombie processes the last scan found.\n"
        "# TYPE reapwatch_zombies gauge\n"
        "reapwatch_zombies 3\n"
        "# HELP reapwatch_zombie_parents Processes with at least one unreaped zombie child.\n"
        "# TYPE reapwatch_zombie_parents gauge\n"
        "reapwatch_zombie_parents 2\n"
        "# HELP reapwatch_parent_zombies Unreaped zombie children of one parent, for the "
        "parents whose oldest zombie is oldest (--metrics-parents).\n"
        "# TYPE reapwatch_parent_zombies gauge\n"
        "reapwatch_parent_zombies{parent_pid=\"200\",parent_command=\"daemon\"} 1\n"
        "reapwatch_parent_zombies{parent_pid=\"100\",parent_command=\"supervisor\"} 2\n"
        "# HELP reapwatch_parent_info Why one parent of reapwatch_parent_zombies does not reap "
        "(reason) and its systemd unit; always 1.\n"
        "# TYPE reapwatch_parent_info gauge\n"
        "reapwatch_parent_info{parent_pid=\"200\",parent_command=\"daemon\",reason=\"caught\","
        "unit=\"daemon.service\"} 1\n"
        "reapwatch_parent_info{parent_pid=\"100\",parent_command=\"supervisor\","
        "reason=\"stopped\"} 1\n"
        "# HELP reapwatch_parent_oldest_zombie_start_time_seconds Unix time at which the "
        "oldest zombie child of one parent of reapwatch_parent_zombies started (the kernel "
        "keeps no time of death).\n"
        "# TYPE reapwatch_parent_oldest_zombie_start_time_seconds gauge\n"
        "reapwatch_parent_oldest_zombie_start_time_seconds{parent_pid=\"200\","
        "parent_command=\"daemon\"} 1699990030.123\n"
        "reapwatch_parent_oldest_zombie_start_time_seconds{parent_pid=\"100\","
        "parent_command=\"supervisor\"} 1699990050.123\n"
        "# HELP reapwatch_parents_omitted Parents with zombies that have no "
        "reapwatch_parent_zombies series (beyond --metrics-parents); the totals count them.\n"
        "# TYPE reapwatch_parents_omitted gauge\n"
        "reapwatch_parents_omitted 0\n"
        "# HELP reapwatch_oldest_zombie_start_time_seconds Unix time at which the oldest "
        "zombie of the last scan started (the kernel keeps no time of death).\n"
        "# TYPE reapwatch_oldest_zombie_start_time_seconds gauge\n"
        "reapwatch_oldest_zombie_start_time_seconds 1699990030.123\n"
        "# HELP reapwatch_exited_leaders Thread-group leaders that exited while other "
        "threads of their process run: state Z but nobody's to reap, never counted as "
        "zombies.\n"
        "# TYPE reapwatch_exited_leaders gauge\n"
        "reapwatch_exited_leaders 1\n"
        "# HELP reapwatch_processes Processes the last scan saw in /proc, zombies among "
        "them.\n"
        "# TYPE reapwatch_processes gauge\n"
        "reapwatch_processes 57\n"
        "# HELP reapwatch_zombies_reaped_total Zombies this watch saw in one round and not "
        "in a later one, since it started: reaped by their parent or, once it had ended, by "
        "the reaper they passed to (the table does not say which). Zombies that came and "
        "went between two rounds are not seen, not counted.\n"
        "# TYPE reapwatch_zombies_reaped_total counter\n"
        "reapwatch_zombies_reaped_total 7\n"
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
        "# HELP reapwatch_visibility_partial 1 when the last scan saw only part of the host's "
        "processes (hidepid, or a PID namespace not the host's), 0 when it saw all.\n"
        "# TYPE reapwatch_visibility_partial gauge\n"
        "reapwatch_visibility_partial 0\n");
}

// What a failed scan still knows: the build, a watch's count so far, the attempt's time.
TEST(MetricsText, FailedScanWritesOnlyWhatIsKnown) {
    // The result pointer stays null, which is how a sample says that the scan failed.
    MetricsSample sample;
    sample.timestamp_seconds = 1700000001;
    sample.duration_seconds = 0.5;
    // Partial visibility and the boot clock are set on purpose: neither may produce a sample when
    // there is no result, as the expected list shows.
    sample.visibility_partial = true;
    sample.boot = BootClock{1699990000, 100};
    sample.zombies_reaped = 3;
    const std::string text = metrics_text(sample);
    std::vector<std::string> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind('#', 0) != 0) samples.push_back(line);
    EXPECT_EQ(samples, (std::vector<std::string>{
                           "reapwatch_build_info{version=\"" REAPWATCH_VERSION "\"} 1",
                           "reapwatch_zombies_reaped_total 3",
                           "reapwatch_scan_success 0",
                           "reapwatch_scan_timestamp_seconds 1700000001",
                           "reapwatch_scan_duration_seconds 0.5",
                       }));
    // Outside a watch there is no counter at all, rather than one that reads 0.
    sample.zombies_reaped.reset();
    // The same sample without the optional count: the family must lose its sample entirely.
    EXPECT_TRUE(samples_of(metrics_text(sample), "reapwatch_zombies_reaped_total").empty());
}

TEST(MetricsText, HealthyAndPartialScans) {
    // An empty result differs from a null one: the scan worked and found nothing, so the totals
    // are written as 0 instead of being left out.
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
    // A family without any series still keeps its TYPE line.
    EXPECT_NE(text.find("# TYPE reapwatch_parent_zombies gauge\n"), std::string::npos);
    EXPECT_EQ(samples_of(text, "reapwatch_visibility_partial"),
              std::vector<std::string>{"reapwatch_visibility_partial 1"});
}

// The values travel through the scan duration, which is written even without a result, so no scan
// has to be built. Comparing text instead of numbers also covers NaN, which is not equal to
// itself.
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

// Each row pairs a raw command name with the label value expected in the file. Backslash, double
// quote and line feed are escaped; each byte outside a well-formed UTF-8 sequence becomes one
// U+FFFD (EF BF BD). So E2 82 followed by a quote gives two replacements and then an escaped
// quote. The UTF-8 literals are split before "ber" because b and e would otherwise be read as
// further hex digits. The promtool test uses the same rows.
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
        // One parent with one zombie and no start: it must still get a count series, so each case
        // yields exactly one line.
        const ScanResult result = result_with({{4242, c.command, 1}}, 10);
        MetricsSample sample;
        sample.result = &result;
        const std::vector<std::string> lines =
            samples_of(metrics_text(sample), "reapwatch_parent_zombies");
        // An ASSERT, because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u) << c.why;
        EXPECT_EQ(command_label(lines[0]), c.label) << c.why;
        EXPECT_EQ(lines[0].rfind("reapwatch_parent_zombies{parent_pid=\"4242\",", 0), 0u) << c.why;
    }
}

// The parent_pid labels of one family's samples, in file order.
std::vector<std::string> pids_of(const std::string& text, const std::string& name) {
    std::vector<std::string> pids;
    for (const std::string& line : samples_of(text, name)) {
        // The 12 is the length of parent_pid=" with its quote. The label must be present, so use
        // this for the parent families only.
        const size_t start = line.find("parent_pid=\"") + 12;
        pids.push_back(line.substr(start, line.find('"', start) - start));
    }
    return pids;
}

// 150 parents in report order: the 100 whose oldest zombie is oldest get series, oldest first,
// whatever their counts (the young ones hold the most zombies); equal starts in report order;
// parents whose start cannot be read after every start. The totals count them all.
TEST(MetricsText, ParentsWithTheOldestZombiesFirst) {
    // 149 is prime, so 37 i mod 149 differs for each i below 149 and the 146 generated starts are
    // all distinct. Parent 0 gets 1000, parent 1 gets 1370, and parent 5 gets 1360, because 185
    // mod 149 is 36. The remainder is taken before the multiplication by 10.
    std::vector<ParentRow> parents;
    // Starts shuffled over the report: parent i started at ticks 1000 + 37 i mod 149.
    for (int32_t i = 0; i < 146; ++i)
        parents.push_back({3000 + i, "p", i < 50 ? 1 : 4, 1000 + (37 * i) % 149 * 10});
    // Two with the start of parent 0 (1000), later in the report; two with no start.
    parents.push_back({2002, "tie-b", 1, 1000});
    // Within the tie the pids run downwards, 2002 before 2001, so breaking ties by ascending pid
    // would give another order and fail the test.
    parents.push_back({2001, "tie-c", 1, 1000});
    // The two parents without a start have the highest counts and the lowest pids, so sorting by
    // either would move them away from the end.
    parents.push_back({1001, "no-start", 9, -1});
    parents.push_back({1000, "no-start", 9, -1});
    const ScanResult result = result_with(parents, 5000);
    // Comes to 50 * 1 + 96 * 4 + 1 + 1 + 9 + 9 = 454, the total expected at whatever limit.
    int64_t zombies = 0;
    for (const ParentRow& row : parents) zombies += row.zombies;

    // The expected order: by start, then report order.
    std::vector<size_t> order(parents.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so that equal starts keep their report order, which the indexes stand in before the
    // sort.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // Cast to unsigned, the -1 of an unknown start becomes the largest value and sorts after
        // every real start.
        const auto key = [&](size_t i) { return static_cast<uint64_t>(parents[i].start); };
        return key(a) < key(b);
    });
    // The pids of the first n parents in the expected order. The second bound caps n at the 150
    // rows, so a larger limit simply gives them all.
    const auto first = [&](size_t n) {
        std::vector<std::string> pids;
        for (size_t k = 0; k < n && k < order.size(); ++k)
            pids.push_back(std::to_string(parents[order[k]].pid));
        return pids;
    };
    // Checks the expectation itself before it is used: these three share start 1000 and must stand
    // in report order.
    ASSERT_EQ(first(3), (std::vector<std::string>{"3000", "2002", "2001"}));

    const struct {
        const char* why;
        // With no value, the sample's own default limit is left in place, so the first case tests
        // that default.
        std::optional<size_t> limit;
        size_t kept;
    } cases[] = {
        {"default", std::nullopt, 100},
        {"none", 0, 0},
        {"one", 1, 1},
        {"more than there are", 1000, 150},
    };
    // One default diagnosis for each parent, as the info family is expected for the same parents
    // as the counts.
    std::vector<ParentDiagnosis> diagnoses(parents.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        MetricsSample sample;
        sample.result = &result;
        sample.diagnoses = &diagnoses;
        // Start 1000 at 100 ticks a second is 10 s after boot, hence the host's oldest start of
        // 1699990010. It is expected even with a limit of 0, where no parent has a series.
        sample.boot = BootClock{1699990000, 100};
        if (c.limit) sample.parent_limit = *c.limit;
        const std::string text = metrics_text(sample);
        EXPECT_EQ(pids_of(text, "reapwatch_parent_zombies"), first(c.kept));
        EXPECT_EQ(pids_of(text, "reapwatch_parent_info"), first(c.kept));
        // Parents with no start to tell have no start series.
        std::vector<std::string> with_start = first(std::min<size_t>(c.kept, 148));
        // Two of the 150 rows have no start and they sort last. The cap of 148 therefore matters
        // only when all parents are kept: 150 count series then go with 148 start series.
        EXPECT_EQ(pids_of(text, "reapwatch_parent_oldest_zombie_start_time_seconds"), with_start);
        // Kept and omitted add up to all parents: the default leaves out 50, the limit of 0 leaves
        // out 150, and the limit above the row count leaves out none.
        EXPECT_EQ(
            samples_of(text, "reapwatch_parents_omitted"),
            std::vector<std::string>{"reapwatch_parents_omitted " + std::to_string(150 - c.kept)});
        EXPECT_EQ(samples_of(text, "reapwatch_zombies"),
                  std::vector<std::string>{"reapwatch_zombies " + std::to_string(zombies)});
        EXPECT_EQ(samples_of(text, "reapwatch_zombie_parents"),
                  std::vector<std::string>{"reapwatch_zombie_parents 150"});
        // The host's oldest over every parent, kept or not.
        EXPECT_EQ(
            samples_of(text, "reapwatch_oldest_zombie_start_time_seconds"),
            std::vector<std::string>{"reapwatch_oldest_zombie_start_time_seconds 1699990010"});
    }
}

// No boot clock, or no zombie with a start: no start series at all rather than a made-up time.
TEST(MetricsText, StartTimesOnlyWhereKnown) {
    const ScanResult unknown = result_with({{10, "a", 2}}, 9);
    const ScanResult known = result_with({{10, "a", 2, 500}}, 9);
    // Each case takes away one of the two inputs a start time needs: the ticks of a zombie or the
    // clock that turns ticks into Unix time.
    const struct {
        const char* why;
        const ScanResult* result;
        std::optional<BootClock> boot;
    } cases[] = {
        {"no start", &unknown, BootClock{1699990000, 100}},
        {"no boot clock", &known, std::nullopt},
    };
    for (const auto& c : cases) {
        MetricsSample sample;
        sample.result = c.result;
        sample.boot = c.boot;
        const std::string text = metrics_text(sample);
        EXPECT_TRUE(samples_of(text, "reapwatch_oldest_zombie_start_time_seconds").empty())
            << c.why;
        EXPECT_TRUE(samples_of(text, "reapwatch_parent_oldest_zombie_start_time_seconds").empty())
            << c.why;
        // The count does not depend on a start time, so the parent keeps this series in both
        // cases.
        EXPECT_EQ(samples_of(text, "reapwatch_parent_zombies").size(), 1u) << c.why;
    }
}

// Runs `body` in a child process (privileges, limits and the working directory stay the
// test's own); the child's stderr lines and a failed ASSERT/EXPECT end it with status 1.
void in_child(const std::function<void()>& body) {
    // Empties all stdio buffers before the fork; otherwise the child would hold a copy of pending
    // output and could print it a second time.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed ASSERT inside the body returns from the body only, so control still reaches the
        // status below.
        body();
        // _exit does not flush stdio, so the child's failure messages would be lost without this.
        fflush(stdout);
        // The child must end here. If it returned, it would run the rest of the test as a second
        // process and destroy the parent's TempDir on the way.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal counts as failed too, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(MetricsFile, WritesTheTextWithMode0644WhateverTheUmask) {
    TempDir dir;
    const ScanResult result = result_with({{100, "supervisor", 2}}, 9);
    MetricsSample sample;
    sample.result = &result;
    // Umask 077 is the telling case: creating a file with 0644 would then give 0600, so the mode
    // has to be set regardless of the umask.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // A file already there, 0600 and with other content, is replaced whole.
        const std::string path = dir.at("reapwatch.prom");
        std::ofstream(path) << "old content\n";
        chmod(path.c_str(), 0600);
        // The umask belongs to the whole process. It is put back right after the write, before an
        // ASSERT can leave the test.
        const mode_t saved = umask(mask);
        std::string error;
        const bool written = write_metrics_file(path, sample, error);
        umask(saved);
        ASSERT_TRUE(written) << error;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "umask " << std::oct << mask;
        // The sample is unchanged, so rendering it again must give the bytes in the file, with
        // nothing of the old content left.
        EXPECT_EQ(read_file(path), metrics_text(sample));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"reapwatch.prom"});
    }
}

TEST(MetricsFile, RelativePathWritesBesideTheWorkingDirectory) {
    TempDir dir;
    // The working directory belongs to the whole process, so the change is made in a child and
    // later tests keep theirs.
    in_child([&] {
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        MetricsSample sample;
        std::string error;
        ASSERT_TRUE(write_metrics_file("plain.prom", sample, error)) << error;
        // Read back through the absolute path, which shows that a path without a slash ended up in
        // the working directory.
        EXPECT_EQ(read_file(dir.at("plain.prom")), metrics_text(sample));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"plain.prom"});
    });
}

// What the directory saw, as inotify tells it: the new file must appear under another name in
// the same directory and only then be renamed into place, so that a reader of *.prom never
// opens it while it is written.
TEST(MetricsFile, TemporaryFileInTheSameDirectoryThenRename) {
    TempDir dir;
    // Non-blocking, so that a write that caused no events makes the read below return -1 and fail
    // the test instead of hanging it.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the write, because inotify reports only what happens
    // after it is added.
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(),
                                IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
    MetricsSample sample;
    std::string error;
    ASSERT_TRUE(write_metrics_file(dir.at("node.prom"), sample, error)) << error;

    // Aligned for inotify_event, since the loop below reads the event headers straight out of this
    // buffer. It has ample room for the four events expected.
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = read(watch, buffer, sizeof buffer);
    close(watch);
    ASSERT_GT(got, 0);
    std::vector<std::pair<uint32_t, std::string>> events;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name is padded with NUL bytes up to len, so it is read as a C string; a len of 0
        // means that there is no name to read.
        events.emplace_back(event->mask & ~IN_ISDIR, event->len ? event->name : "");
        // Records vary in length: the step is the fixed header plus that event's padded name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // Exactly four: created, closed after writing, moved from, moved to. Writing straight to the
    // target would give no moves, and a temporary file from another directory would show no
    // creation or move out here.
    ASSERT_EQ(events.size(), 4u);
    const std::string temporary = events[0].second;
    EXPECT_EQ(events[0].first, IN_CREATE);
    EXPECT_NE(temporary, "node.prom");
    // The suffix matters as well as the different name, because a reader collecting *.prom would
    // otherwise pick up the unfinished file.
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
    // A directory stands where the metrics file should go, so the temporary file can be written
    // and the rename is the step that fails.
    fs::create_directory(dir.path / "target-is-dir/m.prom");
    fs::create_directory(dir.path / "small");
    // Traversable for the unprivileged user the child becomes.
    chmod(dir.path.c_str(), 0755);
    // Mode 0555 allows listing and entering but not creating. Root is not held back by these bits,
    // which is why this case gives up root first.
    chmod(dir.at("unwritable").c_str(), 0555);

    // The message is compared with the end of the error, so a case may give just its last words.
    // The prepare step runs in the child, where its effects end with that process.
    struct Case {
        const char* why;
        std::string directory;
        std::string message; // after "metrics file <path>: "
        std::function<bool()> prepare;
    };
    const auto drop_to_nobody = [] {
        // Any other user is already bound by the permission bits and has nothing to give up.
        if (geteuid() != 0) return true;
        // The order counts: once setuid has given up root, the process may no longer change its
        // groups or its group id.
        return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    };
    const auto limit_file_size = [] {
        // A write past the limit then fails with EFBIG instead of raising SIGXFSZ.
        signal(SIGXFSZ, SIG_IGN);
        // 100 bytes is far less than the metrics text, so the write fails partway with a temporary
        // file already created, which then has to be removed.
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
            // Together the two checks fix the beginning and the end of the error; for the rename
            // case the words between them are left open.
            EXPECT_EQ(error.rfind("metrics file " + path + ": ", 0), 0u) << error;
            EXPECT_TRUE(error.ends_with(c.message)) << error;
        });
        // Looked up in the parent, whose rights and limits are unchanged. For the missing
        // directory the list simply stays empty.
        std::vector<std::string> left;
        if (fs::exists(c.directory))
            for (const auto& entry : fs::directory_iterator(c.directory))
                left.push_back(entry.path().filename().string());
        // The directory made above under the name m.prom must survive the failed rename and be the
        // only entry.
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
    // The quote inside the value is not escaped, so the line is malformed.
    EXPECT_NE(app_test::promtool_check("reapwatch_zombies{a=\"x\"y\"} 1\n", said), 0) << said;

    // The pid doubles as the zombie count, so the rows get 1, 2, 3 and so on. Distinct pids also
    // keep the label sets distinct whatever the names turn into.
    std::vector<ParentRow> odd;
    int32_t pid = 1;
    for (const LabelCase& c : kLabelCases) {
        odd.push_back({pid, c.command, pid});
        ++pid;
    }
    std::vector<ParentRow> many;
    // Starts fall from 9000 to 8851, so the oldest zombies belong to the last rows and the default
    // limit has to drop the first ones.
    for (int32_t i = 0; i < 150; ++i) many.push_back({1000 + i, "worker", 1 + i % 3, 9000 - i});
    ScanResult small = result_with({{200, "daemon", 1, 40}, {100, "supervisor", 2, 30}}, 57);
    small.exited_leaders.push_back(ExitedLeader{.pid = 300, .parent_pid = 1, .threads = 2});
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
    // Each as a one-shot run writes it, and as a watch does: diagnosed, with start times and the
    // counter.
    for (const auto& c : cases) {
        for (const bool watch : {false, true}) {
            // Sized to match the parents index by index; the failed scan has no result and gets an
            // empty vector.
            std::vector<ParentDiagnosis> diagnoses(c.result ? c.result->parents.size() : 0);
            // Every second parent gets a unit holding a quote, a backslash and a line feed, the
            // three characters that need escaping. The others have no unit, so both forms of the
            // info line reach promtool.
            for (size_t i = 0; i < diagnoses.size(); ++i)
                if (i % 2) diagnoses[i].facts.unit = "odd\"\\unit\n.service";
            MetricsSample sample;
            sample.result = c.result;
            sample.timestamp_seconds = 1700000000.123;
            sample.duration_seconds = 0.0031;
            // Left alone, the diagnoses, boot clock and counter stay unset, which is the one-shot
            // form.
            if (watch) {
                sample.diagnoses = &diagnoses;
                sample.boot = BootClock{1699990000.5, 100};
                sample.zombies_reaped = 12;
            }
            EXPECT_EQ(app_test::promtool_check(metrics_text(sample), said), 0)
                << c.why << (watch ? " (watch)" : "") << ": " << said;
            // A zero status is not enough: promtool must have no remark about the text either.
            EXPECT_EQ(said, "") << c.why;
        }
    }
}

} // namespace

namespace {

// The reason and the unit go to each parent's info series, escaped as any label value; its count
// series has the pid and the command only, so that a parent that is stopped, or traced, keeps
// the count's series while its info series changes.
TEST(MetricsText, ReasonAndUnitOnTheInfoSeriesOnly) {
    // The starts 10, 30 and 20 put the output in the order web, worker, init, unlike the rows.
    // Diagnoses stay indexed by row, so this also shows that each reason follows its parent
    // through the sort. No boot clock is needed for that order.
    const ScanResult result =
        result_with({{42, "web", 3, 10}, {7, "init", 1, 30}, {99, "worker", 2, 20}}, 200);
    std::vector<ParentDiagnosis> diagnoses(3);
    diagnoses[0].verdict.reason = Reason::caught;
    diagnoses[0].facts.unit = "web.service";
    diagnoses[1].verdict.reason = Reason::init;
    diagnoses[2].verdict.reason = Reason::stopped;
    diagnoses[2].facts.unit = "odd\"\\unit\n.service";
    MetricsSample sample;
    sample.result = &result;
    sample.diagnoses = &diagnoses;
    const std::string stopped = metrics_text(sample);
    EXPECT_EQ(samples_of(stopped, "reapwatch_parent_info"),
              (std::vector<std::string>{
                  "reapwatch_parent_info{parent_pid=\"42\",parent_command=\"web\","
                  "reason=\"caught\",unit=\"web.service\"} 1",
                  "reapwatch_parent_info{parent_pid=\"99\",parent_command=\"worker\","
                  "reason=\"stopped\",unit=\"odd\\\"\\\\unit\\n.service\"} 1",
                  "reapwatch_parent_info{parent_pid=\"7\",parent_command=\"init\","
                  "reason=\"init\"} 1"}));
    const std::vector<std::string> counts = {
        "reapwatch_parent_zombies{parent_pid=\"42\",parent_command=\"web\"} 3",
        "reapwatch_parent_zombies{parent_pid=\"99\",parent_command=\"worker\"} 2",
        "reapwatch_parent_zombies{parent_pid=\"7\",parent_command=\"init\"} 1"};
    EXPECT_EQ(samples_of(stopped, "reapwatch_parent_zombies"), counts);
    // Continued, the worker's reason is another: its count's line stays the same.
    diagnoses[2].verdict.reason = Reason::default_action;
    // The sample points to the diagnoses vector, so the changed reason is seen without setting the
    // sample again.
    const std::string continued = metrics_text(sample);
    EXPECT_EQ(samples_of(continued, "reapwatch_parent_zombies"), counts);
    // The trailing comma shows that another label follows, as the worker still has its unit.
    EXPECT_NE(continued.find("reapwatch_parent_info{parent_pid=\"99\",parent_command=\"worker\","
                             "reason=\"default\","),
              std::string::npos);
    // Placed after the exact comparisons, so those run even where promtool is missing.
    if (app_test::peer_program("promtool").empty())
        GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
    std::string said;
    EXPECT_EQ(app_test::promtool_check(stopped, said), 0) << said;
    EXPECT_EQ(said, "");
}

} // namespace
