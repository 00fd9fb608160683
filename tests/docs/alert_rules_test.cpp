// docs/reapwatch-alerts.yml as Prometheus takes it: promtool checks the rules and runs their unit
// tests (docs/reapwatch-alerts.test.yml), and every series a rule names is one the program
// writes, so that a renamed series cannot leave a rule that never fires.
#include "app/outputs/metrics.hpp"
#include "tests/support/metrics_peers.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kDocs = REAPWATCH_DOCS_DIR;

// The exit status of `command` run in docs/, and what it printed.
int run_in_docs(const std::string& command, std::string& said) {
    said.clear();
    FILE* pipe = popen(("cd '" + kDocs + "' && " + command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define SKIP_WITHOUT_PROMTOOL()                                                                    \
    if (app_test::peer_program("promtool").empty())                                                \
    GTEST_SKIP() << "promtool not installed (Debian package prometheus)"

TEST(AlertRules, PromtoolChecksThemAndTheirUnitTestsPass) {
    SKIP_WITHOUT_PROMTOOL();
    std::string said;
    EXPECT_EQ(run_in_docs("promtool check rules reapwatch-alerts.yml", said), 0) << said;
    EXPECT_NE(said.find("SUCCESS: 5 rules found"), std::string::npos) << said;
    EXPECT_EQ(run_in_docs("promtool test rules reapwatch-alerts.test.yml", said), 0) << said;
    EXPECT_NE(said.find("SUCCESS"), std::string::npos) << said;
}

// The control: a unit test that expects what the rules do not do must fail, so that the pass
// above means promtool ran the tests rather than found none.
TEST(AlertRules, PromtoolFailsATestTheRulesDoNotMeet) {
    SKIP_WITHOUT_PROMTOOL();
    std::ifstream in(kDocs + "/reapwatch-alerts.test.yml");
    std::stringstream text;
    text << in.rdbuf();
    std::string tests = text.str();
    const std::string reason = "reason stopped;";
    const size_t at = tests.find(reason);
    ASSERT_NE(at, std::string::npos);
    tests.replace(at, reason.size(), "reason default;");
    char dir[] = "/tmp/reapwatch-rules-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::ofstream(std::string(dir) + "/t.yml") << tests;
    std::string said;
    const int status = run_in_docs("cp reapwatch-alerts.yml '" + std::string(dir) + "/' && cd '" +
                                       dir + "' && promtool test rules t.yml",
                                   said);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(said.find("ReapwatchParentHoldsZombies"), std::string::npos) << said;
}

TEST(AlertRules, NameOnlySeriesTheProgramWrites) {
    std::ifstream in(kDocs + "/reapwatch-alerts.yml");
    std::stringstream text;
    text << in.rdbuf();
    std::set<std::string> named;
    const std::string rules = text.str();
    for (size_t at = 0; (at = rules.find("reapwatch_", at)) != std::string::npos;) {
        size_t end = at;
        while (end < rules.size() &&
               (std::islower(static_cast<unsigned char>(rules[end])) || rules[end] == '_'))
            ++end;
        named.insert(rules.substr(at, end - at));
        at = end;
    }
    ASSERT_GE(named.size(), 5u);

    // A scan with everything in it, as a watch writes it.
    ScanResult result;
    ZombieEntry& zombie = result.zombies.emplace_back();
    zombie.parent_pid = 10;
    zombie.start_ticks = 100;
    result.parents.push_back(ParentGroup{.parent_pid = 10, .command = "p", .zombie_count = 1});
    result.processes = 3;
    const std::vector<ParentDiagnosis> diagnoses(1);
    MetricsSample sample;
    sample.result = &result;
    sample.diagnoses = &diagnoses;
    sample.boot = BootClock{1699990000, 100};
    sample.zombies_reaped = 0;
    const std::string written = metrics_text(sample);
    for (const std::string& name : named)
        EXPECT_NE(written.find("\n# TYPE " + name + " "), std::string::npos)
            << name << " is named by a rule but never written";
}

} // namespace
