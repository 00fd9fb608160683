// The metrics file read by the real peers: node_exporter's textfile collector serving it over
// HTTP, and a Prometheus server scraping that node_exporter and answering a query.
#include "app/outputs/metrics.hpp"
#include "tests/support/metrics_peers.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using app_test::Peer;
using app_test::Series;

namespace {

// A fresh scratch directory for each test. The textfile subdirectory is the one node_exporter is
// pointed at, while the root above it goes to the peers as their working directory. Both tests
// declare it before their Peers, and locals are destroyed in reverse order, so it is removed only
// after they are gone.
struct WorkDir {
    fs::path path;
    WorkDir() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/reapwatch-peers-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
        fs::create_directory(path / "textfile");
    }
    ~WorkDir() {
        // The error_code overload reports a failed removal instead of throwing, and an exception
        // leaving a destructor would end the test program.
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string textfile_dir() const { return (path / "textfile").string(); }
    std::string prom_file() const { return (path / "textfile" / "reapwatch.prom").string(); }
};

void name_into(std::string& field, const std::string& name) {
    // The limit counts bytes, not characters; both names used here are far shorter and pass whole.
    field = name.substr(0, 255);
}

// Zombies of two parents, one of them with a name that needs every escape and a byte that is
// not UTF-8.
ScanResult two_parents(int32_t first_count, int32_t second_count) {
    ScanResult result;
    const struct {
        int32_t pid;
        const char* command;
        int32_t count;
    } parents[] = {{100, "super\"vis\\or\n\xFF", first_count}, {200, "daemon", second_count}};
    // Pids run on across the parents, so no two zombies share one: two_parents(2, 1) gives 3000
    // and 3001 to parent 100 and 3002 to parent 200.
    int32_t pid = 3000;
    for (const auto& parent : parents) {
        for (int32_t i = 0; i < parent.count; ++i) {
            ZombieEntry& zombie = result.zombies.emplace_back();
            zombie.pid = pid++;
            zombie.parent_pid = parent.pid;
            name_into(zombie.parent_command, parent.command);
        }
        // The group takes its count from the same row as the loop above, so the totals and the
        // per-parent counts agree.
        ParentGroup& group = result.parents.emplace_back();
        group.parent_pid = parent.pid;
        name_into(group.command, parent.command);
        group.zombie_count = parent.count;
    }
    result.processes = 40;
    return result;
}

bool scrape(const Peer& peer, std::vector<Series>& series, std::string& error) {
    std::string body;
    // The body is parsed only if the fetch succeeded, so error tells of the step that failed.
    return app_test::http_get(peer.port, "/metrics", body, error) &&
           app_test::parse_exposition(body, series, error);
}

double value_of(const std::vector<Series>& all, const std::string& name,
                const std::map<std::string, std::string>& labels = {}) {
    const Series* series = app_test::find_series(all, name, labels);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one. A missing series yields -1, which no caller expects, so the comparison fails
    // too.
    EXPECT_NE(series, nullptr) << name;
    return series ? strtod(series->value.c_str(), nullptr) : -1;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on. The package must be a string literal, since it
// is joined to its neighbours.
#define SKIP_WITHOUT(program, package)                                                             \
    if (app_test::peer_program(program).empty())                                                   \
    GTEST_SKIP() << program << " not installed (Debian package " package ")"

TEST(NodeExporter, ServesTheWrittenFileAndEachRewrite) {
    SKIP_WITHOUT("prometheus-node-exporter", "prometheus-node-exporter");
    WorkDir work;
    const ScanResult result = two_parents(2, 1);
    MetricsSample sample;
    sample.result = &result;
    sample.timestamp_seconds = 1700000000.5;
    sample.duration_seconds = 0.00125;
    std::string error;
    ASSERT_TRUE(write_metrics_file(work.prom_file(), sample, error)) << error;

    Peer node_exporter;
    ASSERT_TRUE(app_test::start_node_exporter(node_exporter, work.textfile_dir(),
                                              work.path.string(), error))
        << error;
    std::vector<Series> series;
    ASSERT_TRUE(scrape(node_exporter, series, error)) << error;
    // This series is node_exporter's own verdict on reading the file. Checked first, it tells a
    // rejected file from one that merely lacks a series.
    EXPECT_EQ(value_of(series, "node_textfile_scrape_error"), 0) << node_exporter.log();
    EXPECT_EQ(value_of(series, "reapwatch_zombies"), 3);
    EXPECT_EQ(value_of(series, "reapwatch_zombie_parents"), 2);
    // The quote, backslash and newline come back as they were once the reader undoes the escapes.
    // The byte FF cannot occur in UTF-8 and arrives as EF BF BD, the replacement character U+FFFD.
    EXPECT_EQ(value_of(series, "reapwatch_parent_zombies",
                       {{"parent_pid", "100"}, {"parent_command", "super\"vis\\or\n\xEF\xBF\xBD"}}),
              2);
    EXPECT_EQ(value_of(series, "reapwatch_parent_zombies",
                       {{"parent_pid", "200"}, {"parent_command", "daemon"}}),
              1);
    EXPECT_EQ(value_of(series, "reapwatch_processes"), 40);
    EXPECT_EQ(value_of(series, "reapwatch_scan_success"), 1);
    EXPECT_EQ(value_of(series, "reapwatch_scan_timestamp_seconds"), 1700000000.5);
    EXPECT_EQ(value_of(series, "reapwatch_scan_duration_seconds"), 0.00125);
    EXPECT_EQ(value_of(series, "reapwatch_visibility_partial"), 0);

    // A failed scan replaces the file; the next scrape shows it and no stale count.
    MetricsSample failed;
    // With no result set, the sample stands for a failed scan. node_exporter keeps running, as its
    // collector reads the directory again at each scrape.
    failed.timestamp_seconds = 1700000060;
    ASSERT_TRUE(write_metrics_file(work.prom_file(), failed, error)) << error;
    ASSERT_TRUE(scrape(node_exporter, series, error)) << error;
    EXPECT_EQ(value_of(series, "node_textfile_scrape_error"), 0) << node_exporter.log();
    EXPECT_EQ(value_of(series, "reapwatch_scan_success"), 0);
    EXPECT_EQ(value_of(series, "reapwatch_scan_timestamp_seconds"), 1700000060);
    // The count must be absent, not 0, which would claim a host without zombies. The reused vector
    // passes this only if parsing drops the earlier series.
    EXPECT_EQ(app_test::find_series(series, "reapwatch_zombies"), nullptr);
    EXPECT_EQ(app_test::find_series(series, "reapwatch_parent_zombies",
                                    {{"parent_pid", "200"}, {"parent_command", "daemon"}}),
              nullptr);
}

// The value of the first sample in a Prometheus instant-query answer:
// {"status":"success","data":{"resultType":"vector","result":[{"metric":{...},"value":[<t>,"<v>"]}]}}
bool query_value(const std::string& answer, std::string& value) {
    const std::string key = "\"value\":[";
    const size_t at = answer.find(key);
    // A successful answer with an empty result has no value key, so it returns false and leaves
    // value untouched; the caller then polls again.
    if (answer.find("\"status\":\"success\"") == std::string::npos || at == std::string::npos)
        return false;
    // In "value":[1700000000.1,"7"] open is at the comma and the text starts two further on, at
    // the 7. With open at 100, close is 103 and the length 103 - 100 - 2 = 1. If open is npos,
    // open + 2 wraps to 1, harmless because the check below rejects it.
    const size_t open = answer.find(",\"", at + key.size());
    const size_t close = answer.find('"', open + 2);
    if (open == std::string::npos || close == std::string::npos) return false;
    value = answer.substr(open + 2, close - open - 2);
    return true;
}

TEST(PrometheusServer, AnswersTheZombieCountThroughNodeExporter) {
    SKIP_WITHOUT("prometheus-node-exporter", "prometheus-node-exporter");
    SKIP_WITHOUT("prometheus", "prometheus");
    WorkDir work;
    const ScanResult result = two_parents(4, 3);
    MetricsSample sample;
    sample.result = &result;
    sample.timestamp_seconds = 1700000000;
    std::string error;
    ASSERT_TRUE(write_metrics_file(work.prom_file(), sample, error)) << error;

    Peer node_exporter, prometheus;
    ASSERT_TRUE(app_test::start_node_exporter(node_exporter, work.textfile_dir(),
                                              work.path.string(), error))
        << error;
    // Prometheus needs the port to scrape, so node_exporter has to be started first.
    ASSERT_TRUE(
        app_test::start_prometheus(prometheus, node_exporter.port, work.path.string(), error))
        << error;

    // The first scrape lands within a scrape interval of the start; a few are allowed.
    std::string answer, value;
    // The steady clock keeps the limit at 10 s even if the wall clock is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (app_test::http_get(prometheus.port, "/api/v1/query?query=reapwatch_zombies", answer,
                               error) &&
            query_value(answer, value))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(value.empty()) << "no sample within 10 s; last answer: " << answer << error
                                << "\nprometheus log:\n"
                                << prometheus.log();
    // Compared as text, since the API sends sample values as strings: 4 + 3 zombies.
    EXPECT_EQ(value, "7");
    // Prometheus adds the job label from its scrape configuration, so it shows which job the
    // sample came through.
    EXPECT_NE(answer.find("\"job\":\"reapwatch\""), std::string::npos) << answer;
}

} // namespace
