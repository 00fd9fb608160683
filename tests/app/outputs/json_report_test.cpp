// The JSON line's diagnosis fields for the cases a real process table cannot show here: a parent
// gone before its diagnosis, one whose status vanished mid-read, one in uninterruptible sleep
// under a systemd unit with a uid no user has, and an exited thread-group leader. Fixture trees
// stand in for /proc; the line is read back by Python's json module. And the line of thousands
// of parents handed out in pieces.
// GoogleTest first: Xlib, reached through the options, defines None, Bool and Status.
#include <gtest/gtest.h>

#include "app/outputs/json_report.hpp"
#include "tests/support/proc_tree.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

using app_test::ProcTree;
using app_test::stat_line;

namespace {

// Every field of every parent and zombie as json.dumps writes it, one object per line in pid
// order (the listing's order is the file system's), so that null, true and numbers are told
// apart from their texts.
constexpr char kFields[] = R"(
import json, sys
scan = json.load(open(sys.argv[1]))
for p in sorted(scan["parents"], key=lambda p: p["pid"]):
    print("parent " + " ".join(json.dumps(p[k]) for k in [
        "pid", "gone", "reason", "state", "wchan", "threads", "tracer_pid", "tracer_command",
        "sigchld", "ns_pids", "container_init", "init", "unit", "user_unit", "container_engine",
        "container_id", "cgroup", "user", "uid", "command_line", "running_seconds",
        "oldest_zombie_start"]))
for z in sorted(scan["zombies"], key=lambda z: z["pid"]):
    print("zombie " + " ".join(json.dumps(z.get(k)) for k in [
        "pid", "start_time", "seen_seconds", "first_seen_round"]))
print("leaders " + json.dumps(scan["exited_leaders"]))
)";

std::string read_back(const std::string& line) {
    char path[] = "/tmp/reapwatch-json-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    close(fd);
    std::ofstream(path, std::ios::binary) << line;
    const std::string command = "python3 -c '" + std::string(kFields) + "' " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe) pclose(pipe);
    unlink(path);
    return out;
}

TEST(JsonDiagnosis, UnknownFactsAreNullNeverGuessed) {
    ASSERT_EQ(sysconf(_SC_CLK_TCK), 100) << "the expected times count 100 ticks a second";
    ProcTree proc;
    proc.file("uptime", "1000.50 400.00\n");
    // Zombies of three parents (start 100 ticks after boot, stat_line's field 22).
    proc.file("100/stat", stat_line(100, "z1", 'Z', 42));
    proc.file("101/stat", stat_line(101, "z2", 'Z', 44));
    proc.file("102/stat", stat_line(102, "z3", 'Z', 50));
    // 42: its stat read, gone before its status.
    proc.file("42/stat", stat_line(42, "half", 'S', 1));
    // 44: gone before anything of it was read.
    // 50: in uninterruptible sleep, under a unit, with a uid no user has.
    proc.file("50/stat", stat_line(50, "sleeper", 'D', 1));
    proc.file("50/status", "Name:\tsleeper\nState:\tD (disk sleep)\nTracerPid:\t0\n"
                           "Uid:\t4242\t4242\t4242\t4242\nNSpid:\t50\nThreads:\t1\n"
                           "SigPnd:\t0000000000000000\nShdPnd:\t0000000000010000\n"
                           "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"
                           "SigCgt:\t0000000000010000\n");
    proc.file("50/cgroup", "0::/system.slice/nginx.service\n");
    proc.file("50/cmdline", std::string("nginx: worker\0", 14));
    proc.file("50/wchan", "pipe_read");
    // 60: a leader that exited while two more threads run.
    proc.file("60/stat", stat_line(60, "leader", 'Z', 50));
    for (const char* task : {"60", "61", "62"}) proc.directory(std::string("60/task/") + task);

    HostScan scan;
    ASSERT_TRUE(scan.result.scan(proc.path()));
    scan.ok = true;
    scan.started = 1700000000.0;
    scan.clock = read_proc_clock(proc.path());
    // Booted 1000.5 s before 1700000000, as the uptime file says.
    scan.boot = BootClock{1700000000.0 - 1000.5, 100};
    scan.diagnoses = diagnose_parents(scan.result, proc.path(), &scan.clock);
    scan.diagnosed = true;
    for (const ZombieEntry& z : scan.result.zombies)
        scan.seen.push_back(z.pid == 100   ? ZombieSeen{12.25, 1}
                            : z.pid == 101 ? ZombieSeen{0, 3}
                                           : ZombieSeen{4, 2});
    std::string line;
    append_json_report(line, scan, "host", {});

    // A user name for 4242 would come from this host's user database.
    EXPECT_EQ(
        read_back(line),
        "parent 42 false \"unknown\" \"S\" null null null null {\"disposition\": null, "
        "\"blocked\": null, \"pending\": null} null null false null null null null null null null "
        "null 999.5 \"2023-11-14T21:56:40.500Z\"\n"
        "parent 44 true \"unknown\" null null null null null {\"disposition\": null, \"blocked\": "
        "null, \"pending\": null} null null false null null null null null null null null null "
        "\"2023-11-14T21:56:40.500Z\"\n"
        "parent 50 false \"caught\" \"D\" \"pipe_read\" 1 0 null {\"disposition\": \"caught\", "
        "\"blocked\": \"none\", \"pending\": true} [50] false false \"nginx.service\" false null "
        "null \"/system.slice/nginx.service\" \"4242\" 4242 \"nginx: worker\" 999.5 "
        "\"2023-11-14T21:56:40.500Z\"\n"
        "zombie 100 \"2023-11-14T21:56:40.500Z\" 12.25 1\n"
        "zombie 101 \"2023-11-14T21:56:40.500Z\" 0 3\n"
        "zombie 102 \"2023-11-14T21:56:40.500Z\" 4 2\n"
        "leaders [{\"pid\": 60, \"command\": \"?\", \"parent_pid\": 50, \"threads\": 2}]\n");
}

// A scan that was not diagnosed (the plain report's) carries nothing of a diagnosis.
TEST(JsonDiagnosis, UndiagnosedScanHasNoDiagnosisFields) {
    ProcTree proc;
    proc.file("100/stat", stat_line(100, "z1", 'Z', 42));
    proc.file("100/comm", "z1\n");
    HostScan scan;
    ASSERT_TRUE(scan.result.scan(proc.path()));
    std::string line;
    append_json_report(line, scan, "h", {});
    EXPECT_NE(line.find("\"zombies\":[{\"pid\":100,\"command\":\"z1\",\"parent_pid\":42,"
                        "\"parent_command\":\"?\"}],\"parents\":[{\"pid\":42,\"command\":\"?\","
                        "\"zombie_count\":1}],\"exited_leaders\":[]"),
              std::string::npos)
        << line;
}

// Times to the nearest millisecond: a time that is a whole number of milliseconds, as the double
// nearest to it, prints as itself, not as the millisecond before; .9996 carries into the second.
TEST(JsonTimes, RoundedToTheMillisecond) {
    const struct {
        double unix_seconds;
        const char* text;
    } cases[] = {
        {1700000000.0, "2023-11-14T22:13:20.000Z"},
        {1700000000.123, "2023-11-14T22:13:20.123Z"},
        {1700000000.5004, "2023-11-14T22:13:20.500Z"},
        {1700000059.9996, "2023-11-14T22:14:20.000Z"},
        {0.001, "1970-01-01T00:00:00.001Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_time_text(c.unix_seconds), c.text) << c.text;
}

// A report of thousands of parents handed out in pieces: the pieces make the line the whole
// report would be, none far beyond 64 KiB, and a failure ends the handing out with its errno.
std::vector<std::string> pieces;
int failing_after = -1; // the pieces taken before put fails with ENOSPC; -1: never

int keep_piece(std::string_view piece) {
    if (failing_after >= 0 && static_cast<int>(pieces.size()) >= failing_after) return ENOSPC;
    pieces.emplace_back(piece);
    return 0;
}

TEST(JsonPieces, MakeTheWholeLineAndStopAtAFailure) {
    HostScan scan;
    for (int parent = 0; parent < 3000; ++parent) {
        ParentGroup& group = scan.result.parents.emplace_back();
        group.parent_pid = 10000 + parent;
        group.command = "parent-" + std::to_string(parent);
        group.zombie_count = 3;
        for (int z = 0; z < 3; ++z) {
            ZombieEntry& zombie = scan.result.zombies.emplace_back();
            zombie.pid = 20000 + parent * 3 + z;
            zombie.command = "zombie";
            zombie.parent_pid = group.parent_pid;
            zombie.parent_command = group.command;
        }
    }
    scan.result.processes = 20000;
    std::string whole;
    append_json_report(whole, scan, "h", {"a warning"});
    ASSERT_GT(whole.size(), 200000u);

    pieces.clear();
    failing_after = -1;
    EXPECT_EQ(put_json_report(scan, "h", {"a warning"}, keep_piece), 0);
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), (64u << 10) + 512u);
        joined += piece;
    }
    EXPECT_GT(pieces.size(), 3u);
    EXPECT_EQ(joined, whole);

    pieces.clear();
    failing_after = 2;
    EXPECT_EQ(put_json_report(scan, "h", {}, keep_piece), ENOSPC);
    EXPECT_EQ(pieces.size(), 2u) << "pieces were taken after the failure";
}

} // namespace
