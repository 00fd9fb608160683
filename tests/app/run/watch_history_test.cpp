// What a watch knows of its earlier rounds: a parent's growing zombie count, and zombies that
// passed to a subreaper when their parent exited. Plain rounds for the counting, and a real
// subreaper in a process table of the test's own for the adoption.
// gtest first: the run's headers bring in Xlib, whose None is a name in gtest.
#include <gtest/gtest.h>

#include "app/run/host_watch.hpp"
#include "app/run/watch_history.hpp"
#include "tests/support/private_table.hpp"
#include "tests/support/test_parents.hpp"

#include <signal.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace app_test;

namespace {

// One round: `zombies` as (pid, start, parent pid), each parent diagnosed as one that never
// handles SIGCHLD.
HostScan round_of(const std::vector<std::tuple<int32_t, int64_t, int32_t>>& zombies) {
    HostScan scan;
    scan.ok = true;
    for (const auto& [pid, start, parent] : zombies) {
        ZombieEntry& z = scan.result.zombies.emplace_back();
        z.pid = pid;
        z.start_ticks = start;
        z.parent_pid = parent;
        z.parent_command = "p" + std::to_string(parent);
        if (ParentGroup* group = scan.result.count_zombie_of(parent))
            group->command = "p" + std::to_string(parent);
    }
    scan.diagnosed = true;
    for (const ParentGroup& group : scan.result.parents) {
        ParentDiagnosis& d = scan.diagnoses.emplace_back();
        d.facts.pid = group.parent_pid;
        d.facts.seen = true;
        d.facts.state = 'S';
        d.facts.threads = 1;
        d.facts.sigchld = Disposition::default_action;
        d.facts.sigchld_blocked = BlockedIn::none;
        d.facts.zombie_count = group.zombie_count;
        d.verdict = decide_verdict(d.facts);
    }
    return scan;
}

const ParentDiagnosis* diagnosis_of(const HostScan& scan, int32_t pid) {
    for (const ParentDiagnosis& d : scan.diagnoses)
        if (d.facts.pid == pid) return &d;
    return nullptr;
}

TEST(WatchHistory, GrowthIsCountedBackWhileItNeverFell) {
    WatchHistory history;
    std::vector<std::tuple<int32_t, int64_t, int32_t>> zombies;
    HostScan first = round_of({});
    note_watch_round(history, first);
    // Round by round: 2, then 5 zombies of parent 10; parent 20 holds 1 throughout.
    for (int32_t pid : {100, 101}) zombies.emplace_back(pid, pid, 10);
    zombies.emplace_back(200, 200, 20);
    HostScan second = round_of(zombies);
    note_watch_round(history, second);
    for (int32_t pid : {102, 103, 104}) zombies.emplace_back(pid, pid, 10);
    HostScan third = round_of(zombies);
    note_watch_round(history, third);
    const ParentDiagnosis* ten = diagnosis_of(third, 10);
    ASSERT_NE(ten, nullptr);
    ASSERT_TRUE(ten->facts.growth.has_value());
    EXPECT_EQ(ten->facts.growth->from, 0);
    EXPECT_EQ(ten->facts.growth->to, 5);
    EXPECT_EQ(ten->facts.growth->rounds, 2);
    EXPECT_NE(ten->verdict.sentence.find("; it is leaking: its zombies grew from 0 to 5 in 2 "
                                         "rounds"),
              std::string::npos)
        << ten->verdict.sentence;
    const ParentDiagnosis* twenty = diagnosis_of(third, 20);
    ASSERT_NE(twenty, nullptr);
    EXPECT_FALSE(twenty->facts.growth.has_value()) << "a steady count is no leak";

    // One reaped: the count fell, and growth starts again from there.
    zombies.erase(zombies.begin());
    HostScan fourth = round_of(zombies);
    note_watch_round(history, fourth);
    EXPECT_FALSE(diagnosis_of(fourth, 10)->facts.growth.has_value());
    zombies.emplace_back(105, 105, 10);
    HostScan fifth = round_of(zombies);
    note_watch_round(history, fifth);
    ASSERT_TRUE(diagnosis_of(fifth, 10)->facts.growth.has_value());
    EXPECT_EQ(diagnosis_of(fifth, 10)->facts.growth->from, 4);
    EXPECT_EQ(diagnosis_of(fifth, 10)->facts.growth->rounds, 1);
}

TEST(WatchHistory, AZombieUnderANewParentIsAdoptedOnlyIfItIsTheSameZombie) {
    WatchHistory history;
    HostScan first = round_of({{100, 7, 10}, {101, 8, 10}});
    note_watch_round(history, first);
    // 100 passed to 1 when 10 exited; 101's pid now names another zombie (another start).
    HostScan second = round_of({{100, 7, 1}, {101, 99, 1}});
    note_watch_round(history, second);
    const ParentDiagnosis* init = diagnosis_of(second, 1);
    ASSERT_NE(init, nullptr);
    ASSERT_EQ(init->facts.adopted.size(), 1u);
    EXPECT_EQ(init->facts.adopted[0].from_pid, 10);
    EXPECT_EQ(init->facts.adopted[0].from_command, "p10");
    EXPECT_EQ(init->facts.adopted[0].zombies, 1);
    // Still known as adopted a round later.
    HostScan third = round_of({{100, 7, 1}, {101, 99, 1}});
    note_watch_round(history, third);
    ASSERT_EQ(diagnosis_of(third, 1)->facts.adopted.size(), 1u);
}

// A real subreaper takes a middle child's three zombies when that exits; the watch's next round
// names them adopted, with the subreaper that took them.
TEST(WatchHistory, SubreaperIsNamedWithTheOrphansItAdopted) {
    const PrivateRun run = run_in_private_table([] {
        TestParent parent = make_parent(ParentKind::subreaper);
        if (!parent.error.empty()) return "error: " + parent.error;
        HostWatch watch;
        start_host_watch(watch, false);
        HostScan before = host_watch_round(watch, true);
        end_host_watch_round(watch, before);
        kill(parent.middle, SIGTERM);
        // The orphans pass to the subreaper when the middle has exited.
        if (!wait_for_state(parent.middle, 'Z')) return std::string("error: middle lives");
        HostScan after = host_watch_round(watch, true);
        std::string out = std::to_string(parent.pid) + " " + std::to_string(parent.middle) + "\n";
        for (const ParentDiagnosis& d : after.diagnoses)
            if (d.facts.pid == parent.pid) out += d.verdict.sentence;
        end_host_watch_round(watch, after);
        return out;
    });
    if (!run.ran) GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.output.rfind("error", 0), std::string::npos) << run.output;
    const size_t blank = run.output.find(' '), newline = run.output.find('\n');
    const std::string p = run.output.substr(0, blank);
    const std::string m = run.output.substr(blank + 1, newline - blank - 1);
    const std::string sentence = run.output.substr(newline + 1);
    EXPECT_NE(sentence.find("; 3 of its zombies were adopted from pid " + m +
                            " (zp-middle), which exited: parent " + p +
                            " is the child subreaper that took them"),
              std::string::npos)
        << sentence;
    EXPECT_NE(sentence.find("; it is leaking: its zombies grew from 0 to 4 in 1 round"),
              std::string::npos)
        << sentence;
}

} // namespace
