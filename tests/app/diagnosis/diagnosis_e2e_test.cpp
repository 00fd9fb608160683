// The diagnosis through the built program, on real parents in a process table of the program's
// own: the scene (tests/support/scene.hpp) makes one parent of each kind in a fresh PID
// namespace; with "own" its PID 1 leaves zombies of its own and becomes reapwatch, which so
// inherits them as that table's init. JSON read by jq and Python's json module, metrics by
// promtool, --explain as text, and --nudge's statuses and outcomes; a nudge held under ptrace
// between its check and its signal while the test gives the parent's pid to another process.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"
#include "tests/support/private_table.hpp"
#include "tests/support/test_parents.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace app_test;
using namespace testlog;

namespace {

struct ParentsRun {
    int status = -1; // the exit code, -1 when it did not end by itself
    std::string out, err;
    std::map<std::string, int> pid; // by kind, as the scene's namespace sees them
};

std::string skip_reason() {
    if (geteuid() != 0) return "needs root for a process table of its own";
    return testscene::unavailable_reason();
}

// Starts a scene with (kind, children) pairs, then `command` (reapwatch when it starts with an
// option; another program finds it in $REAPWATCH) in the scene.
ParentsRun run_with_parents(const std::vector<std::pair<std::string, int>>& kinds,
                            std::vector<std::string> command, int timeout_ms = 20000) {
    TempDir dir;
    testscene::Scene scene;
    scene.manifest = dir / "manifest";
    for (const auto& [kind, count] : kinds)
        scene.parents.push_back(testscene::parent_of_kind(kind, count));
    std::vector<std::string> wrapper;
    if (!command.empty() && command[0].rfind("--", 0) != 0) {
        wrapper = command;
        wrapper.push_back("--");
        command.clear();
    }
    ParentsRun run;
    AppRun app;
    if (!start_in(app, scene, command, {{"DISPLAY", nullptr}, {"REAPWATCH", REAPWATCH_BINARY}},
                  wrapper))
        return run;
    const int status = wait_exit(app, timeout_ms);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = app.out;
    run.err = app.err;
    testscene::Pids pids;
    if (testscene::read_manifest(scene.manifest, pids, 0))
        for (size_t i = 0; i < kinds.size() && i < pids.parents.size(); ++i)
            run.pid[kinds[i].first] = pids.parents[i];
    return run;
}

// The label value `name` of a metrics sample line; "<none>" when it has no such label.
std::string label(const std::string& line, const std::string& name) {
    const std::string key = name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "<none>";
    const size_t end = line.find('"', at + key.size());
    return line.substr(at + key.size(), end - at - key.size());
}

struct KindCase {
    const char* kind;
    int children;
    // pid reason state disposition blocked pending container_init init traced zombie_count
    const char* fields;
};

// Three children that end together leave two zombies with the one-per-signal handler.
constexpr KindCase kKinds[] = {
    {"stopped", 2, "stopped T default none false false false false 2"},
    {"traced", 2, "traced t default none false false false true 2"},
    {"blocked", 2, "blocked S default every true false false false 2"},
    {"ignored-after", 2, "ignored S ignored none false false false false 2"},
    {"caught-one", 3, "caught S caught none false false false false 2"},
    {"default", 2, "default S default none false false false false 2"},
    {"container-init", 2, "container_init S default none false true false false 2"},
};

TEST(DiagnosisOutputs, JsonAndMetricsNameWhyEachParentDoesNotReap) {
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    std::vector<std::pair<std::string, int>> kinds;
    for (const KindCase& c : kKinds) kinds.emplace_back(c.kind, c.children);
    kinds.emplace_back("own", 2);
    const ParentsRun run = run_with_parents(
        kinds, {"--no-window", "--format", "json", "--metrics-file", dir / "m.prom"});
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_EQ(run.pid.size(), kinds.size()) << run.out << run.err;

    int status = 0;
    const std::string fields =
        filter(R"J(jq -r '.parents[] | "\(.pid) \(.reason) \(.state) \(.sigchld.disposition) )J"
               R"J(\(.sigchld.blocked) \(.sigchld.pending) \(.container_init) \(.init) )J"
               R"J(\(.tracer_pid > 0) \(.zombie_count)"')J",
               run.out, status);
    ASSERT_EQ(status, 0) << fields;
    std::map<int, std::string> by_pid;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);)
        by_pid[std::stoi(line)] = line.substr(line.find(' ') + 1);
    for (const KindCase& c : kKinds) EXPECT_EQ(by_pid[run.pid.at(c.kind)], c.fields) << c.kind;
    // reapwatch itself is the table's PID 1 here, with the zombies it inherited; it runs (or
    // sleeps in a read) while it scans.
    const std::string own = by_pid[1];
    EXPECT_EQ(own.substr(0, 5), "init ") << own;
    EXPECT_NE(own.find(" default none false false true false 2"), std::string::npos) << own;

    // The rest through Python's json module: who, what and when, against the scan's own time.
    const std::string python = filter(R"J(python3 -c '
import datetime, json, sys
def t(s):
    return datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
scan = json.loads(sys.stdin.read())
now = t(scan["time"])
for p in scan["parents"]:
    assert p["user"] == "root" and p["uid"] == 0 and p["gone"] is False, p
    assert p["command_line"] and p["cgroup"].startswith("/"), p
    assert 0 <= p["running_seconds"] < 600, p
    assert 0 <= now - t(p["oldest_zombie_start"]) < 600, p
    assert p["verdict"] and p["next_step"], p
for z in scan["zombies"]:
    assert 0 <= now - t(z["start_time"]) < 600, z
    assert "seen_seconds" not in z, z
print(len(scan["parents"]), len(scan["zombies"]), scan["exited_leaders"])
')J",
                                      run.out, status);
    EXPECT_EQ(status, 0) << python;
    EXPECT_EQ(python, "8 16 []\n");

    // The metrics: read by promtool, each parent's info series with its reason, a unit label
    // exactly where the JSON names a unit; its count series with neither.
    const std::string metrics = read_file(dir / "m.prom");
    if (std::system("command -v promtool >/dev/null") == 0) {
        const std::string said = filter("promtool check metrics", metrics, status);
        EXPECT_EQ(status, 0) << said;
    }
    const std::string units =
        filter(R"J(jq -r '.parents[] | "\(.pid) \(.unit // "<none>")"')J", run.out, status);
    std::map<int, std::string> unit_of;
    std::istringstream unit_lines(units);
    for (std::string line; std::getline(unit_lines, line);)
        unit_of[std::stoi(line)] = line.substr(line.find(' ') + 1);
    size_t infos = 0, counts = 0;
    for (const std::string& line : lines_of(metrics)) {
        if (line.rfind("reapwatch_parent_zombies{", 0) == 0) {
            ++counts;
            EXPECT_EQ(label(line, "reason"), "<none>") << line;
            EXPECT_EQ(label(line, "unit"), "<none>") << line;
            continue;
        }
        if (line.rfind("reapwatch_parent_info{", 0) != 0) continue;
        ++infos;
        const int pid = std::stoi(label(line, "parent_pid"));
        const std::string expected_reason = by_pid[pid].substr(0, by_pid[pid].find(' '));
        EXPECT_EQ(label(line, "reason"), expected_reason) << line;
        EXPECT_EQ(label(line, "unit"), unit_of[pid]) << line;
        EXPECT_TRUE(line.ends_with("} 1")) << line;
    }
    EXPECT_EQ(infos, kinds.size());
    EXPECT_EQ(counts, kinds.size());
}

// --explain adds each parent's lines under its line of the report and nothing else: taken away,
// what is left is the plain report byte for byte.
// The parents whose cause lies in what they wait in, through the built program: each fact in
// its JSON, read by jq, the reason word in its metrics series, and the --explain lines.
TEST(DiagnosisOutputs, WhatAParentWaitsInReachesJsonMetricsAndExplain) {
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::vector<std::pair<std::string, int>> kinds = {
        {"signalfd-one", 3}, {"sigwait-one", 3}, {"waiting-child", 3}, {"seized-zombie", 3}};
    const ParentsRun run = run_with_parents(
        kinds, {"--no-window", "--format", "json", "--metrics-file", dir / "m.prom"});
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    int status = 0;
    const std::string fields = filter(
        R"J(jq -r '.parents[] | "\(.pid) \(.reason) \(.sleep_call) )J"
        R"J(\([.signalfds // [] | .[] | select(.sigchld)] | length) \(.awaited_command) )J"
        R"J(\([.zombie_tracers[] | .zombies] | add) \(.zombies_checked) \(.zombie_count)"')J",
        run.out, status);
    ASSERT_EQ(status, 0) << fields;
    std::map<int, std::string> by_pid;
    std::istringstream lines(fields);
    for (std::string line; std::getline(lines, line);)
        by_pid[std::stoi(line)] = line.substr(line.find(' ') + 1);
    EXPECT_EQ(by_pid[run.pid.at("signalfd-one")], "signalfd signalfd_read 1 null null 2 2");
    EXPECT_EQ(by_pid[run.pid.at("sigwait-one")], "sigwait sigwait 0 null null 2 2");
    EXPECT_EQ(by_pid[run.pid.at("waiting-child")],
              "waiting_for_child wait_for_child 0 zc-sleeper null 2 2");
    EXPECT_EQ(by_pid[run.pid.at("seized-zombie")], "held_by_tracer other 0 null 3 3 3")
        << "a handler that reaps all, asleep in pause: no call of interest";

    const std::string metrics = read_file(dir / "m.prom");
    size_t series = 0;
    for (const std::string& line : lines_of(metrics)) {
        if (line.rfind("reapwatch_parent_info{", 0) != 0) continue;
        const int pid = std::stoi(label(line, "parent_pid"));
        if (pid == 1) continue;
        ++series;
        EXPECT_EQ(label(line, "reason"), by_pid[pid].substr(0, by_pid[pid].find(' '))) << line;
    }
    EXPECT_EQ(series, kinds.size()) << metrics;
    if (std::system("command -v promtool >/dev/null") == 0) {
        const std::string said = filter("promtool check metrics", metrics, status);
        EXPECT_EQ(status, 0) << said;
    }

    const ParentsRun explained =
        run_with_parents({{"waiting-child", 3}, {"signalfd-one", 3}}, {"--no-window", "--explain"});
    ASSERT_EQ(explained.status, 1) << explained.err;
    EXPECT_NE(explained.out.find("    waits in: a wait for child "), std::string::npos)
        << explained.out;
    EXPECT_NE(explained.out.find(" (zc-sleeper)\n"), std::string::npos) << explained.out;
    EXPECT_NE(explained.out.find("    descriptors: signalfd "), std::string::npos) << explained.out;
    EXPECT_NE(explained.out.find(" (mask 0000000000010000, takes SIGCHLD)"), std::string::npos)
        << explained.out;
}

TEST(DiagnosisOutputs, ExplainAddsLinesUnderEachParentOnly) {
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    const ParentsRun run = run_with_parents({{"stopped", 2}, {"caught-one", 3}},
                                            {"/bin/sh", "-c",
                                             "\"$REAPWATCH\" --no-window; echo ==; "
                                             "\"$REAPWATCH\" --no-window --explain"});
    ASSERT_EQ(run.status, 1) << run.err;
    const size_t split = run.out.find("==\n");
    ASSERT_NE(split, std::string::npos) << run.out;
    const std::string plain = run.out.substr(0, split);
    const std::string explained = run.out.substr(split + 3);
    std::string stripped;
    for (const std::string& line : lines_of(explained))
        if (line.rfind("    ", 0) != 0) stripped += line + "\n";
    EXPECT_EQ(stripped, plain);

    const std::string s = std::to_string(run.pid.at("stopped"));
    const std::string c = std::to_string(run.pid.at("caught-one"));
    EXPECT_NE(explained.find("  parent " + s +
                             " (zp-stopped): 2 zombie(s) - consider SIGCHLD / restart\n"
                             "    why: parent " +
                             s +
                             " is stopped (SIGSTOP or a terminal stop) and cannot reap; "
                             "running, it would probably not reap either: parent " +
                             s +
                             " never handles SIGCHLD and must call wait() itself\n"
                             "    next: kill -CONT " +
                             s +
                             "; then fix its code or restart it\n"
                             "    state: stopped (T) in do_signal_stop; 1 thread; user root; "
                             "running for "),
              std::string::npos)
        << explained;
    EXPECT_NE(explained.find("    why: parent " + c +
                             " handles SIGCHLD but left 2 zombies: a lost or coalesced signal "
                             "is likely\n    next: kill -CHLD " +
                             c + " may make it reap, else "),
              std::string::npos)
        << explained;
    EXPECT_NE(explained.find("    SIGCHLD: caught, not blocked, not pending\n"), std::string::npos)
        << explained;
    EXPECT_EQ(explained.find("    seen: "), std::string::npos) << "one scan sees nothing twice";
}

// A watch keeps count of the rounds: each zombie is first seen at round 1, and said to be seen
// longer in each round, in the text and in JSON.
TEST(DiagnosisOutputs, WatchTellsHowLongEachZombieHasBeenSeen) {
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    // Rounds come every 0.4 s; 2.5 s leaves room for the first two on a loaded host. A watch
    // still running 5 s after its SIGTERM is killed and said to have been. --foreground: else
    // timeout follows the SIGTERM with a SIGCONT, and a SIGCONT that lands while the leak
    // checker of a sanitizer build stops the threads at exit hangs that build for good (the
    // checker waits for the SIGSTOP the SIGCONT discarded).
    const ParentsRun run = run_with_parents(
        {{"default", 2}},
        {"/bin/sh", "-c",
         "run_watch() { timeout --foreground -k 5 --preserve-status -s TERM 2.5 \"$REAPWATCH\" "
         "--no-window --watch 0.4 \"$@\"; s=$?; "
         "[ $s = 0 ] || echo \"the watch with $* ended with $s\" >&2; return $s; }; "
         "run_watch --explain || exit; echo ==; run_watch --format json"},
        60000);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const size_t split = run.out.find("==\n");
    ASSERT_NE(split, std::string::npos) << run.out;
    std::vector<std::string> seen;
    for (const std::string& line : lines_of(run.out.substr(0, split)))
        if (line.rfind("    seen: ", 0) == 0) seen.push_back(line);
    ASSERT_GE(seen.size(), 2u) << run.out;
    EXPECT_EQ(seen[0], "    seen: for 0s (first seen at round 1)");
    EXPECT_EQ(seen[1].substr(seen[1].size() - 23), "(first seen at round 1)") << seen[1];

    int status = 0;
    const std::string rounds =
        filter(R"J(jq -c '[.zombies[] | [.first_seen_round, (.seen_seconds >= 0.35)]]')J",
               run.out.substr(split + 3), status);
    EXPECT_EQ(status, 0) << rounds;
    EXPECT_EQ(rounds.substr(0, 42), "[[1,false],[1,false]]\n[[1,true],[1,true]]\n") << rounds;
}

// --nudge through the built program: the outcomes and statuses the issue names.
TEST(DiagnosisOutputs, NudgeStatusesAndOutcomes) {
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    // The shell finds each parent by its name; "|N" after each outcome is its status.
    const char* script = R"J(
pid_of() { for d in /proc/[0-9]*; do [ "$(cat $d/comm 2>/dev/null)" = "$1" ] && echo ${d#/proc/}; done; }
c=$(pid_of zp-caught-one); d=$(pid_of zp-default)
nudge() { "$REAPWATCH" --no-window --nudge "$@"; echo "|$?"; }
nudge $c; nudge $c; nudge $c; nudge $d; nudge 4000
setpriv --reuid 65534 --regid 65534 --clear-groups "$REAPWATCH" --no-window --nudge $d 2>&1
echo "|$?"
"$REAPWATCH" --no-window --nudge $d --format json; echo "|$?"
out=$("$REAPWATCH" --nudge $d 2>&1); s=$?; echo "$out" | head -1; echo "|$s"
)J";
    const ParentsRun run =
        run_with_parents({{"caught-one", 3}, {"default", 2}}, {"/bin/sh", "-c", script});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string c = std::to_string(run.pid.at("caught-one"));
    const std::string d = std::to_string(run.pid.at("default"));
    EXPECT_EQ(run.out,
              "parent " + c +
                  " reaped 1 of 2 zombies\n|1\n"
                  "parent " +
                  c +
                  " reaped 1 of 1 zombies\n|0\n"
                  "pid " +
                  c +
                  " holds no zombies; nothing sent\n|1\n"
                  "parent " +
                  d +
                  " reaped none of 2: it does not handle SIGCHLD\n|1\n"
                  "pid 4000 holds no zombies; nothing sent\n|1\n"
                  "not permitted to signal pid " +
                  d +
                  " (user root): run as that user or as root\n|3\n"
                  "{\"nudge_pid\":" +
                  d + ",\"sent\":true,\"status\":1,\"message\":\"parent " + d +
                  " reaped none of 2: it does not handle SIGCHLD\"}\n|1\n"
                  "error: --nudge needs --no-window (in the window, select the parent and press "
                  "Send SIGCHLD)\n|2\n");
}

// --nudge where /proc is another PID namespace's: inside `unshare --pid --fork` without a /proc of
// its own, the table it reads holds the outer pids, and pid 1 there (the shell, which holds the
// zombies of "own") is the program itself as a signal would name it.
TEST(DiagnosisOutputs, NudgeRefusedWhereProcShowsAnotherPidNamespace) {
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    const char* script = R"J(
b=$(for d in /proc/[0-9]*; do [ "$(cat $d/comm 2>/dev/null)" = zp-default ] && echo ${d#/proc/}; done)
nudge() { unshare --pid --fork "$REAPWATCH" --no-window --nudge "$@" 2>&1; echo "|$?"; }
nudge $b; nudge 1; nudge $b --format json
)J";
    const ParentsRun run =
        run_with_parents({{"default", 2}, {"own", 2}}, {"/bin/sh", "-c", script});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string b = std::to_string(run.pid.at("default"));
    EXPECT_EQ(run.out, "cannot nudge: /proc shows another PID namespace\n|2\n"
                       "cannot nudge: /proc shows another PID namespace\n|2\n"
                       "{\"nudge_pid\":" +
                           b +
                           ",\"sent\":false,\"status\":2,\"message\":\"cannot nudge: /proc shows "
                           "another PID namespace\"}\n|2\n");
}

// The first syscall-stop of the tracee, as PTRACE_GET_SYSCALL_INFO hands it out (the kernel's
// struct ptrace_syscall_info up to the call's number).
struct SyscallStop {
    uint8_t op; // 1: entry
    uint8_t pad[3];
    uint32_t arch;
    uint64_t instruction_pointer;
    uint64_t stack_pointer;
    uint64_t nr;
};

// Lets the tracee (stopped, and to be traced) run until it first enters one of `calls`, calls
// `at_hold` there and lets it go on untraced. False when it ended first (`status` then holds
// how).
bool hold_at_first(pid_t tracee, const std::vector<long>& calls,
                   const std::function<void()>& at_hold, int& status) {
    if (waitpid(tracee, &status, 0) != tracee || !WIFSTOPPED(status)) return false;
    ptrace(PTRACE_SETOPTIONS, tracee, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, tracee, nullptr, deliver) != 0) return false;
        deliver = 0;
        if (waitpid(tracee, &status, 0) != tracee || !WIFSTOPPED(status)) return false;
        const int signal = WSTOPSIG(status);
        if (signal != (SIGTRAP | 0x80)) {
            // The SIGTRAP after its exec is ptrace's own; any other signal is passed on.
            if (signal != SIGTRAP) deliver = signal;
            continue;
        }
        SyscallStop stop{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, tracee, sizeof stop, &stop) <= 0 || stop.op != 1)
            continue;
        for (const long call : calls) {
            if (stop.nr != static_cast<uint64_t>(call)) continue;
            at_hold();
            ptrace(PTRACE_DETACH, tracee, nullptr, nullptr);
            return true;
        }
    }
}

// A kernel without these calls, as the program meets it: each fails with ENOSYS. (The program
// makes only calls of its own architecture.)
bool without_calls(const std::vector<long>& calls) {
    std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return calls.empty() || (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                             prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0);
}

struct HeldNudge {
    const char* what;
    const char* kind;          // the parent, two zombies
    bool replaced;             // its pid given to a newcomer while the program is held
    std::vector<long> without; // the calls the kernel lacks
    const char* expected;      // output, "|status", the keeper's lines; %P the parent's pid
};

// --nudge of a parent of `c.kind`, held at its first pidfd_open, pidfd_send_signal or kill: the
// moment between the check (its scan) and the signal. Old code holds at its kill.
std::string held_nudge(const HeldNudge& c) {
    ParentKind kind{};
    if (!kind_of_name(c.kind, kind)) return "error: no kind " + std::string(c.kind);
    TestParent parent = make_parent(kind, 2);
    if (!parent.error.empty()) return "error: " + parent.error;
    std::string out = std::to_string(parent.pid) + "\n";
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return "error: pipe";
    const std::string pid = std::to_string(parent.pid);
    const pid_t program = fork();
    if (program == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || !without_calls(c.without))
            _exit(126);
        raise(SIGSTOP);
        execl(REAPWATCH_BINARY, "reapwatch", "--no-window", "--nudge", pid.c_str(), nullptr);
        _exit(127);
    }
    close(output[1]);
    std::string keeper;
    int status = 0;
    const bool held = hold_at_first(
        program, {SYS_pidfd_open, SYS_pidfd_send_signal, SYS_kill},
        [&] {
            if (!c.replaced) return;
            kill(parent.holder, SIGUSR1);
            keeper += read_line(parent.reports) + "\n";
        },
        status);
    if (held) waitpid(program, &status, 0);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    if (!held && WIFEXITED(status) && WEXITSTATUS(status) == 126)
        return "skip: ptrace or a seccomp filter is not permitted here";
    if (!held) out += "(never held) ";
    out += said + "|" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
    if (c.replaced) {
        // Whatever the program sent is pending by now: its signal was queued before it exited.
        kill(parent.holder, SIGUSR2);
        keeper += read_line(parent.reports) + "\n";
    }
    return out + keeper;
}

// The parent killed and its pid given to a newcomer with zombies of its own while the program is
// held before its signal: nothing reaches the newcomer, whether the kernel has pidfd_open or the
// program falls back to the parent's /proc directory; that fallback still sends, and sees the
// parent exit; a kernel without pidfd_send_signal gets a refusal that says why.
TEST(DiagnosisOutputs, NudgeReachesOnlyTheParentItChecked) {
    const HeldNudge cases[] = {
        {"replaced",
         "replaceable",
         true,
         {},
         "pid %P is no longer the parent that was checked; nothing sent\n|1\n"
         "newcomer %P\nnewcomer %P: no SIGCHLD pending\n"},
        {"replaced, no pidfd_open",
         "replaceable",
         true,
         {SYS_pidfd_open},
         "pid %P is no longer the parent that was checked; nothing sent\n|1\n"
         "newcomer %P\nnewcomer %P: no SIGCHLD pending\n"},
        {"no pidfd_open",
         "default",
         false,
         {SYS_pidfd_open},
         "parent %P reaped none of 2: it does not handle SIGCHLD\n|1\n"},
        {"exits on the signal, no pidfd_open",
         "exits-on-chld",
         false,
         {SYS_pidfd_open},
         "parent %P exited after the signal; its zombies pass to init or a subreaper\n|1\n"},
        {"no pidfd calls at all",
         "default",
         false,
         {SYS_pidfd_open, SYS_pidfd_send_signal},
         "cannot nudge: this kernel cannot signal a process through a descriptor "
         "(pidfd_send_signal, Linux 5.1), and pid %P may have passed to another since the "
         "check; nothing sent\n|3\n"},
    };
    for (const HeldNudge& c : cases) {
        SCOPED_TRACE(c.what);
        const PrivateRun run = run_in_private_table([&] { return held_nudge(c); });
        if (!run.ran) GTEST_SKIP() << run.skip;
        if (run.output.rfind("skip: ", 0) == 0) GTEST_SKIP() << run.output.substr(6);
        const size_t newline = run.output.find('\n');
        ASSERT_NE(newline, std::string::npos) << run.output;
        std::string expected = c.expected;
        const std::string pid = run.output.substr(0, newline);
        for (size_t at; (at = expected.find("%P")) != std::string::npos;)
            expected.replace(at, 2, pid);
        EXPECT_EQ(run.output.substr(newline + 1), expected);
    }
}

} // namespace
