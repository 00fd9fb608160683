// The --explain text: lines under each parent line of the report, the exited leaders after it,
// and the pieces of the window's detail line. Without notes the report is unchanged (the console
// report's own tests hold it byte for byte).
#include "app/outputs/explain.hpp"
#include "tests/support/report_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A parent as the readers would leave it: sleeping, SIGCHLD caught, in a service.
ParentDiagnosis caught_parent(int pid, int zombies) {
    // The facts hold fixed values so that the expected texts below can be exact; only the pid and
    // the zombie count vary between tests.
    ParentDiagnosis d;
    d.facts.pid = pid;
    d.facts.seen = true;
    d.facts.state = 'S';
    d.facts.status_read = true;
    d.facts.uid = 33;
    d.facts.user = "www-data";
    d.facts.threads = 1;
    d.facts.tracer_pid = 0;
    d.facts.sigchld = Disposition::caught;
    d.facts.sigchld_blocked = BlockedIn::none;
    d.facts.sigchld_pending = false;
    d.facts.ns_pids = {pid};
    d.facts.cgroup = "/system.slice/web.service";
    d.facts.unit = "web.service";
    // The escape byte must come out as '?', so a process cannot send control codes to the terminal
    // through its arguments. The space after \x1b also ends the hex escape, which would otherwise
    // take in the 4.
    d.facts.command_line = "/usr/sbin/web --workers\x1b 4";
    d.facts.zombie_count = zombies;
    // 3725 s is 1 h 2 min 5 s and shows as "1h 2m": the seconds are dropped once there are hours.
    d.facts.running_seconds = 3725;
    d.facts.oldest_zombie_age = 61;
    // The verdict is derived from the facts, so this has to follow every assignment above; a fact
    // set later would not count in it.
    d.verdict = decide_verdict(d.facts);
    return d;
}

// Compares the whole report, so the order of the sections, the indents and the singular and plural
// forms are all held at once.
TEST(Explain, LinesGoUnderTheirParentLine) {
    ScanResult result;
    add_zombie(result, 4711, "worker", 42, "web");
    add_zombie(result, 4712, "worker", 42, "web");
    add_zombie(result, 5000, "helper", 43, "batch");
    // The reference points into the result's own list, so the fields set through it are what the
    // report prints.
    ExitedLeader& leader = result.exited_leaders.emplace_back();
    leader.pid = 88;
    // The tab must show as '?', as the escape byte in the command line does: a raw one would upset
    // the line.
    leader.command = "lead\ter";
    leader.parent_pid = 42;
    leader.threads = 2;
    // Only the pid and the count are set. With the other facts at their defaults the parent counts
    // as gone, and its block shrinks to why, next and state.
    ParentDiagnosis gone;
    gone.facts.pid = 43;
    gone.facts.zombie_count = 1;
    gone.verdict = decide_verdict(gone.facts);
    const ReportNotes notes = explain_notes(result, {caught_parent(42, 2), gone});
    EXPECT_EQ(report_through_pipe_with(result, notes),
              "zombie pid 4711 (worker)  parent 42 (web) - parent has not reaped it\n"
              "zombie pid 4712 (worker)  parent 42 (web) - parent has not reaped it\n"
              "zombie pid 5000 (helper)  parent 43 (batch) - parent has not reaped it\n"
              "3 zombie(s) grouped by parent:\n"
              "  parent 42 (web): 2 zombie(s) - consider SIGCHLD / restart\n"
              "    why: parent 42 handles SIGCHLD but left 2 zombies: a lost or coalesced signal "
              "is likely\n"
              "    next: kill -CHLD 42 may make it reap, else systemctl restart web.service\n"
              "    state: sleeping (S); 1 thread; user www-data; running for 1h 2m\n"
              "    SIGCHLD: caught, not blocked, not pending\n"
              "    runs in: unit web.service\n"
              "    command line: /usr/sbin/web --workers? 4\n"
              "    zombies: 2, the oldest started 1m 1s ago\n"
              "  parent 43 (batch): 1 zombie(s) - consider SIGCHLD / restart\n"
              "    why: parent 43 is gone: it ended after its zombies were listed\n"
              "    next: rescan: its children pass to a reaper (init or a subreaper)\n"
              "    state: gone, nothing could be read\n"
              "1 exited thread-group leader(s), not zombies:\n"
              "  pid 88 (lead?er)  parent 42: exited; 2 threads still running; becomes reapable "
              "when they end\n");
}

// With no zombies there is no parent to diagnose, hence the empty list; the leaders must not
// depend on either. One thread also checks the singular "1 thread".
TEST(Explain, ExitedLeadersShowAlsoWithoutZombies) {
    ScanResult result;
    ExitedLeader& leader = result.exited_leaders.emplace_back();
    leader.pid = 88;
    leader.command = "leader";
    leader.parent_pid = 1;
    leader.threads = 1;
    EXPECT_EQ(report_through_pipe_with(result, explain_notes(result, {})),
              "no zombie processes found\n"
              "1 exited thread-group leader(s), not zombies:\n"
              "  pid 88 (leader)  parent 1: exited; 1 thread still running; becomes reapable when "
              "they end\n");
    // Without --explain they are not reported at all.
    EXPECT_EQ(report_through_pipe(result), "no zombie processes found\n");
}

TEST(Explain, AgesAreShortAndRoundDown) {
    // At most two units show and the rest is cut, not rounded: 59.9 gives "59s", and 90061 = 86400
    // + 3600 + 61 gives "1d 1h". A negative age, as a clock step could cause, becomes "0s". The
    // pairs 59.9/60, 3599/3600 and 86399/86400 sit on either side of a change of unit.
    const std::pair<double, const char*> cases[] = {
        {-3, "0s"},      {0, "0s"},          {59.9, "59s"},    {60, "1m 0s"},    {3599, "59m 59s"},
        {3600, "1h 0m"}, {86399, "23h 59m"}, {86400, "1d 0h"}, {90061, "1d 1h"}, {864000, "10d 0h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_age(seconds), text) << seconds;
}

TEST(Explain, DetailPiecesPutTheVerdictFirst) {
    ScanResult result;
    add_zombie(result, 4711, "worker", 42, "web");
    ExitedLeader& leader = result.exited_leaders.emplace_back();
    leader.pid = 88;
    leader.command = "leader";
    leader.parent_pid = 42;
    leader.threads = 3;
    const ParentDiagnosis d = caught_parent(42, 1);
    const std::vector<std::string> pieces = parent_detail(d, result);
    // An assertion that stops the test, since pieces[0] is read next.
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0],
              "Parent 42 handles SIGCHLD but left 1 zombie: a lost or coalesced signal is likely. "
              "Next: kill -CHLD 42 may make it reap, else systemctl restart web.service.");
    // A bar follows each piece, so a search for "|text|" matches only a whole piece, and never the
    // first, which has no bar before it.
    const std::string all = [&] {
        std::string text;
        for (const std::string& p : pieces) text += p + "|";
        return text;
    }();
    EXPECT_NE(all.find("|Pid 88 (leader) exited; 3 threads still running; becomes reapable when "
                       "they end.|"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("|User www-data, running for 1h 2m.|"), std::string::npos) << all;

    // The age of 75 s becomes "1m 15s"; the last argument carries the 12 s seen and the round 3.
    const std::vector<std::string> zombie =
        zombie_detail(result.zombies[0], d, 75.0, ZombieSeen{12.0, 3});
    ASSERT_EQ(zombie.size(), 2u);
    EXPECT_EQ(zombie[0], "Zombie 4711 (worker): parent 42 handles SIGCHLD but left 1 zombie: a "
                         "lost or coalesced signal is likely. Next: kill -CHLD 42 may make it "
                         "reap, else systemctl restart web.service.");
    EXPECT_EQ(zombie[1],
              "It started 1m 15s ago and has been seen for 12s (first seen at round 3).");
    // Without an age and a sighting the second piece is still there, but says only that the start
    // is unknown.
    EXPECT_EQ(zombie_detail(result.zombies[0], d, std::nullopt, std::nullopt)[1],
              "It started at an unknown time.");
}

} // namespace
