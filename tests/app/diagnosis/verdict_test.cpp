// The rules on plain records, for the cases no real parent here can show (a container engine,
// a unit's freezer, a hostile cgroup name, a sleep in D with a handler pending), and the readers'
// parsers and caps on fixture files.
#include "app/diagnosis/diagnosis.hpp"
#include "app/outputs/explain.hpp"
#include "tests/support/proc_tree.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

using app_test::ProcTree;
using app_test::stat_line;

namespace {

// Has 64 hex digits, as a full container id does. The steps expected below show just its first 12,
// "0123456789ab", so a verdict that printed the whole id would fail.
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A parent that can run, sleeps, and catches SIGCHLD in its one thread.
ParentFacts sleeping_catcher() {
    // The common starting point of the rule table: each case changes only the fields it is about.
    // Left as it is, the record reaches the rule for a caught SIGCHLD, so a case that expects
    // another reason proves that its own change made the difference.
    ParentFacts f;
    f.pid = 42;
    f.seen = true;
    f.state = 'S';
    f.status_read = true;
    f.threads = 1;
    f.tracer_pid = 0;
    f.sigchld = Disposition::caught;
    f.sigchld_blocked = BlockedIn::none;
    f.sigchld_pending = false;
    // One entry means one PID namespace. The container init cases use {42, 1}: pid 42 outside, pid
    // 1 in the innermost namespace.
    f.ns_pids = {42};
    // The number that comes back in the sentences, as in "left 3 zombies".
    f.zombie_count = 3;
    return f;
}

// Its stat was read, its status not, for `error`.
void unread_status(ParentFacts& f, int error) {
    // Clears each fact that the status file would have supplied, so no rule can lean on a value
    // that was never read. The state stays 'S' because it comes from stat. The error is kept since
    // it picks the advice: EACCES leads to root, EMFILE to the open-files limit, ENOMEM to looking
    // again later, ENOENT to a rescan.
    f.status_read = false;
    f.status_error = error;
    f.threads.reset();
    f.tracer_pid.reset();
    f.sigchld = Disposition::unknown;
    f.sigchld_blocked = BlockedIn::unknown;
    f.sigchld_pending.reset();
    f.ns_pids.clear();
}

// One row of the rule table: a change to the base record and what must come out of it. The
// sentence is matched in part, the step and the cause as whole strings.
struct RuleCase {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything. They can still use
    // kId because it lives at namespace scope.
    void (*shape)(ParentFacts&);
    Reason reason;
    const char* sentence_has; // a part of the sentence
    const char* next_step;    // the whole step; null: not checked
    const char* cause;        // the nudge's no-reap cause
};

// Checks the order of the rules as well as their wording. Several records satisfy more than one
// rule on purpose, such as a stopped parent that also ignores SIGCHLD, and the expected reason
// shows which rule has to win.
TEST(VerdictRules, FirstRuleThatHoldsWins) {
    const RuleCase cases[] = {
        {"frozen docker container",
         [](ParentFacts& f) {
             // With an engine known, the step is that engine's own unpause command, not a write to
             // the freezer file.
             f.frozen = true;
             f.container_engine = "docker";
             f.container_id = kId;
             f.frozen_cgroup = "/system.slice/docker-" + kId + ".scope";
         },
         Reason::frozen, "its cgroup /system.slice/docker-", "docker unpause 0123456789ab",
         "it is frozen and cannot run until its cgroup is thawed"},
        {"frozen podman container",
         [](ParentFacts& f) {
             f.frozen = true;
             f.container_engine = "podman";
             f.container_id = kId;
         },
         Reason::frozen, "is frozen", "podman unpause 0123456789ab", nullptr},
        {"frozen unit",
         [](ParentFacts& f) {
             // The frozen cgroup ends in the unit's own name, so the unit itself is what is frozen
             // and its manager can thaw it.
             f.frozen = true;
             f.unit = "web.service";
             f.frozen_cgroup = "/system.slice/web.service";
         },
         Reason::frozen, "is frozen", "systemctl thaw web.service", nullptr},
        {"frozen user unit",
         [](ParentFacts& f) {
             f.frozen = true;
             f.unit = "app.service";
             // Adds --user to the step, since the unit belongs to a user's manager and not to the
             // system one.
             f.user_unit = true;
             f.frozen_cgroup = "/user.slice/user-1000.slice/user@1000.service/app.service";
         },
         Reason::frozen, "is frozen", "systemctl --user thaw app.service", nullptr},
        // The unit's own cgroup is not the frozen one: its manager would not thaw it.
        {"frozen below a unit",
         [](ParentFacts& f) {
             f.frozen = true;
             f.unit = "web.service";
             f.frozen_cgroup = "/system.slice/web.service/jail";
             // With the unit ruled out, the step falls back to writing to this file directly.
             f.freezer_file = "/sys/fs/cgroup/system.slice/web.service/jail/cgroup.freeze";
         },
         Reason::frozen, "is frozen",
         "echo 0 > /sys/fs/cgroup/system.slice/web.service/jail/cgroup.freeze", nullptr},
        {"frozen cgroup with a hostile name",
         [](ParentFacts& f) {
             f.frozen = true;
             // A shell would run the $(...) part if this path were pasted into an echo command.
             // The step must therefore describe the write in words and leave the path out.
             f.frozen_cgroup = "/x/$(id>&2)";
             f.freezer_file = "/sys/fs/cgroup/x/$(id>&2)/cgroup.freeze";
         },
         Reason::frozen, "is frozen", "thaw its cgroup: write 0 to its cgroup.freeze", nullptr},
        {"frozen v1 freezer",
         [](ParentFacts& f) {
             f.frozen = true;
             f.frozen_cgroup = "/jail";
             // The v1 freezer takes the word THAWED in freezer.state, where the v2 file
             // cgroup.freeze takes 0. The command has to follow the kind of file found.
             f.freezer_file = "/sys/fs/cgroup/freezer/jail/freezer.state";
         },
         Reason::frozen, "is frozen", "echo THAWED > /sys/fs/cgroup/freezer/jail/freezer.state",
         nullptr},
        // A stopped parent that would reap running: one cause.
        {"stopped catcher", [](ParentFacts& f) { f.state = 'T'; }, Reason::stopped,
         "is stopped (SIGSTOP or a terminal stop) and cannot reap", "kill -CONT 42",
         "it is stopped"},
        {"stopped ignorer",
         [](ParentFacts& f) {
             f.state = 'T';
             // Two things are wrong here, and resuming the parent mends only one. The sentence and
             // the step name both, while the nudge's cause stays with the first, "it is stopped".
             f.sigchld = Disposition::ignored;
         },
         Reason::stopped,
         "cannot reap; running, it would probably not reap either: parent 42 "
         "ignores SIGCHLD",
         "kill -CONT 42; then the parent's code must change (wait() for them), or restart it",
         "it is stopped"},
        {"traced and running",
         [](ParentFacts& f) {
             // The state is still 'S': a tracer alone does not keep the parent from running, so
             // the verdict falls through to the caught handler.
             f.tracer_pid = 77;
             f.tracer_command = "strace";
         },
         Reason::caught, "handles SIGCHLD but left 3 zombies", nullptr,
         "its SIGCHLD handler did not reap them"},
        // The zombies' tracer comes before what the parent waits in.
        {"zombies held by a tracer",
         [](ParentFacts& f) {
             // Tracer 77, named gdb, holds 2 zombies. With 3 checked, the sentence must say "2 of
             // the 3".
             f.zombie_tracers = {{77, "gdb", 2}};
             f.zombies_checked = 3;
             f.sleep_call = SleepCall::wait_for_child;
             f.awaited_pid = 50;
         },
         Reason::held_by_tracer, "2 of the 3 zombies read are held by their tracer, pid 77 (gdb)",
         "end the tracer or let it detach: quit gdb or kill 77; the zombies then pass to parent "
         "42",
         "its zombies are held by their tracer, pid 77 (gdb)"},
        {"signalfd with SIGCHLD pending",
         [](ParentFacts& f) {
             f.sigchld = Disposition::default_action;
             f.sigchld_blocked = BlockedIn::every;
             f.sigchld_pending = true;
             // In a signal mask, signal n is bit n-1, so SIGCHLD (17 on x86-64) is 0x10000. Mask
             // 0x4002 holds signals 2 and 15 only, so the verdict must name fd 5 and pass over fd
             // 4.
             f.signalfds = std::vector<SignalFd>{{4, 0x4002}, {5, 0x10000}};
             f.wchan = "do_epoll_wait";
         },
         Reason::signalfd,
         "takes SIGCHLD through signalfd 5, where it is pending: its loop is "
         "not reading it",
         "find why its loop does not read fd 5 (it waits in do_epoll_wait), or restart it",
         "its signalfd loop is not reading SIGCHLD"},
        {"blocked, signalfds without SIGCHLD",
         [](ParentFacts& f) {
             f.sigchld = Disposition::default_action;
             f.sigchld_blocked = BlockedIn::every;
             // The same mask without the SIGCHLD bit: having a signalfd is not enough, it must
             // take this signal.
             f.signalfds = std::vector<SignalFd>{{4, 0x4002}};
         },
         Reason::blocked, "blocks SIGCHLD in every thread, has no signalfd for it", nullptr,
         "it blocks SIGCHLD"},
        {"blocked in the threads read",
         [](ParentFacts& f) {
             // The base record still says the signal is caught, but a handler cannot run while
             // every thread blocks the signal, so blocked comes first.
             f.sigchld_blocked = BlockedIn::every;
             f.threads = 100;
             // 100 threads less 36 leaves 64 read. The verdict rests on those alone, hence the
             // "probably".
             f.threads_not_read = 36;
         },
         Reason::blocked, "(probably: 36 of its threads were not read)", nullptr, nullptr},
        {"handler pending in D",
         [](ParentFacts& f) {
             // A caught signal is not handled during uninterruptible sleep. The reason stays
             // caught, but the sentence has to explain the delay and not blame the handler.
             f.state = 'D';
             f.sigchld_pending = true;
             f.wchan = "nfs_wait_bit_killable";
         },
         Reason::caught,
         "its handler has not run, as it sleeps uninterruptibly in "
         "nfs_wait_bit_killable",
         nullptr, nullptr},
        {"container init that acts as one",
         [](ParentFacts& f) {
             // The handler from the base record stays, so this pid 1 looks able to reap and a
             // SIGCHLD is worth trying before a restart.
             f.ns_pids = {42, 1};
         },
         Reason::container_init, "handles SIGCHLD as an init does",
         "kill -CHLD 42 may make it reap, else restart the "
         "container",
         nullptr},
        {"container init that is a plain program",
         [](ParentFacts& f) {
             f.ns_pids = {42, 1};
             // No handler and a sleep that is not a wait: nothing suggests that this pid 1 ever
             // reaps.
             f.sigchld = Disposition::default_action;
             f.sleep_call = SleepCall::other;
         },
         Reason::container_init, "which must reap like an init but does not", nullptr, nullptr},
        // A status that could not be read: only a lack of rights is mended by root.
        {"status denied", [](ParentFacts& f) { unread_status(f, EACCES); }, Reason::unknown,
         "its status is unreadable", "run as root for the full diagnosis; else restart it",
         nullptr},
        {"status beyond the descriptor limit", [](ParentFacts& f) { unread_status(f, EMFILE); },
         Reason::unknown, "no file descriptor was left to read its status",
         "raise the open-files limit of reapwatch (ulimit -n, LimitNOFILE=) and look again; "
         "else restart it",
         nullptr},
        {"status without kernel memory", [](ParentFacts& f) { unread_status(f, ENOMEM); },
         Reason::unknown, "the kernel had no memory to read its status",
         "look again once memory is free; else restart it", nullptr},
        {"gone before its status was read", [](ParentFacts& f) { unread_status(f, ENOENT); },
         Reason::unknown, "parent 42 ended while it was being looked at",
         "rescan: its children pass to a reaper (init or a subreaper)", nullptr},
    };
    for (const RuleCase& c : cases) {
        // A fresh record for each case, so one case's changes cannot leak into the next.
        ParentFacts f = sleeping_catcher();
        c.shape(f);
        const Verdict v = decide_verdict(f);
        // Compares the words and not the enum values, so a failure prints readable reasons.
        EXPECT_STREQ(reason_word(v.reason), reason_word(c.reason)) << c.name << ": " << v.sentence;
        EXPECT_NE(v.sentence.find(c.sentence_has), std::string::npos)
            << c.name << ": " << v.sentence;
        if (c.next_step) {
            EXPECT_EQ(v.next_step, c.next_step) << c.name;
        }
        if (c.cause) {
            // The cause is worked out from the facts, not from the verdict, so this also keeps the
            // two in agreement.
            EXPECT_EQ(no_reap_cause(f), c.cause) << c.name;
        }
        // A frozen or stopped parent's step is never a signal to the parent or a restart first.
        if (v.reason == Reason::frozen) {
            // Searches the whole step, names and paths included. A new frozen case whose unit or
            // path contains "kill" or "restart" would fail here even with a correct command.
            EXPECT_EQ(v.next_step.find("kill"), std::string::npos) << c.name;
            EXPECT_EQ(v.next_step.find("restart"), std::string::npos) << c.name;
        }
    }
}

// Pins both the words and the order of kAllReasons. The 14 expected words all differ, so two
// reasons sharing a word would fail, as would a reason added to the list without its word here.
TEST(VerdictRules, EveryReasonHasItsOwnWord) {
    std::vector<std::string> words;
    for (Reason r : kAllReasons) words.push_back(reason_word(r));
    EXPECT_EQ(words, (std::vector<std::string>{"frozen", "stopped", "traced", "held_by_tracer",
                                               "waiting_for_child", "signalfd", "sigwait", "init",
                                               "container_init", "blocked", "ignored", "caught",
                                               "default", "unknown"}));
}

// --- The readers' parsers -------------------------------------------------------------------

TEST(FactParsers, SyscallLineNamesTheWait) {
    // The lines follow /proc/<pid>/syscall: the call number, six arguments in hex, then the stack
    // pointer and the program counter. A task that is running, or blocked outside a system call
    // (-1), gives none; an empty or malformed line gives unknown.
    struct Case {
        const char* line;
        SleepCall call;
        // An empty value is checked too: the parser must leave it unset. For example, 0x1f4 gives
        // pid 500, while all ones is -1, any child, and gives no pid. For waitid the first
        // argument tells how to read the second: 1 a pid, 3 a pidfd, 0 any child.
        std::optional<int32_t> pid, pidfd, fd;
    };
    // x86-64 numbers: read 0, wait4 61, rt_sigtimedwait 128, waitid 247.
    const Case cases[] = {
        {"61 0x1f4 0x7ffc 0x0 0x0 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::wait_for_child, 500, {}, {}},
        {"61 0xffffffffffffffff 0x0 0x0 0x0 0x0 0x0 0x7ffc 0x7f00\n",
         SleepCall::wait_any,
         {},
         {},
         {}},
        {"247 0x1 0x2a 0x7ffc 0x4 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::wait_for_child, 42, {}, {}},
        {"247 0x3 0x6 0x7ffc 0x4 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::wait_for_child, {}, 6, {}},
        {"247 0x0 0x0 0x7ffc 0x4 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::wait_any, {}, {}, {}},
        {"0 0x5 0x7ffc 0x80 0x0 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::other, {}, {}, 5},
        {"128 0x7ffc 0x7ffc 0x0 0x8 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::sigwait, {}, {}, {}},
        {"7 0x7ffc 0x1 0xffffffff 0x0 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::other, {}, {}, {}},
        {"running\n", SleepCall::none, {}, {}, {}},
        {"-1 0x7ffc 0x7f00\n", SleepCall::none, {}, {}, {}},
        {"", SleepCall::unknown, {}, {}, {}},
        {"61 0xzz\n", SleepCall::unknown, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const SyscallLine line = parse_syscall(c.line);
        EXPECT_EQ(line.call, c.call) << c.line;
        EXPECT_EQ(line.awaited_pid, c.pid) << c.line;
        EXPECT_EQ(line.pidfd, c.pidfd) << c.line;
        EXPECT_EQ(line.read_fd, c.fd) << c.line;
    }
}

TEST(FactParsers, UnitNamesAreOnlyWhatSystemdTakes) {
    // Names that pass may end up in a systemctl command, so shell characters and spaces are
    // refused. So are an empty stem, a .socket name and a name of 308 characters.
    struct Case {
        std::string name;
        bool unit;
    };
    const Case cases[] = {
        {"nginx.service", true},     {"getty@tty1.service", true},
        {"session-3.scope", true},   {"user@1000.service", true},
        {"$(id>&2).service", false}, {"a b.service", false},
        {"x;reboot.service", false}, {".service", false},
        {"web.socket", false},       {std::string(300, 'a') + ".service", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_unit_name(c.name), c.unit) << c.name;
    // A hostile name is no unit: the place shows the path and the step names no command.
    const CgroupPlace place = place_of_cgroup("/system.slice/$(id>&2).service");
    EXPECT_EQ(place.unit, "");
}

TEST(FactParsers, FreezerPathFromTheV1Line) {
    // Each line reads id:controllers:path. The freezer may share its line with other controllers,
    // as in "cpu,freezer", and the v2 line "0::" names none, so it gives no path.
    EXPECT_EQ(freezer_path_of("12:freezer:/jail\n0::/\n"), std::optional<std::string>("/jail"));
    EXPECT_EQ(freezer_path_of("4:cpu,freezer:/a/b\n"), std::optional<std::string>("/a/b"));
    EXPECT_EQ(freezer_path_of("0::/only.slice\n"), std::nullopt);
    // The mount is looked for next to the given proc directory, with or without a trailing slash.
    // A fixture tree thus gets its own sys/fs/cgroup and not the host's.
    EXPECT_EQ(cgroup_mount_beside("/proc"), "/sys/fs/cgroup");
    EXPECT_EQ(cgroup_mount_beside("/tmp/tree/proc/"), "/tmp/tree/sys/fs/cgroup");
}

// --- Caps on fixture files ------------------------------------------------------------------

std::string status_of(int pid, char state, int threads, const char* blocked) {
    // Only the id, state, thread count and blocked mask vary. The ignored and caught masks are
    // zero, so SIGCHLD has its default action, and the single NSpid entry keeps the container init
    // rule out.
    return "Name:\tp\nState:\t" + std::string(1, state) + " (x)\nTgid:\t" + std::to_string(pid) +
           "\nPid:\t" + std::to_string(pid) + "\nPPid:\t1\nTracerPid:\t0\nUid:\t0\t0\t0\t0\n" +
           "NSpid:\t" + std::to_string(pid) + "\nThreads:\t" + std::to_string(threads) +
           "\nSigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\nSigBlk:\t" + blocked +
           "\nSigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\n";
}

TEST(FactCaps, CgroupFileIsReadWholeUpToItsLimit) {
    ProcTree proc;
    // The filler line is 5012 bytes long, so the unit's line starts beyond the first 4096 bytes.
    const std::string filler = "13:name=x:/" + std::string(5000, 'a') + "\n";
    proc.file("42/stat", stat_line(42, "p", 'S', 1));
    proc.file("42/status", status_of(42, 'S', 1, "0000000000000000"));
    proc.file("42/cgroup", filler + "0::/system.slice/web.service\n");
    const ParentDiagnosis whole = diagnose_parent(42, 1, proc.path());
    EXPECT_EQ(whole.facts.unit, "web.service") << "the unit at the end of a file over 4 KiB";
    EXPECT_FALSE(whole.facts.cgroup_cut);

    // Grows to 71 lines of 1012 bytes, 71852 in all, so the 64 KiB limit falls in the middle of a
    // filler line. The db unit lies before the cut and the late one after it.
    std::string huge;
    while (huge.size() < 70 * 1024) huge += "13:name=x:/" + std::string(1000, 'b') + "\n";
    proc.file("42/cgroup", "0::/system.slice/db.service\n" + huge + "0::/late.service\n");
    const ParentDiagnosis cut = diagnose_parent(42, 1, proc.path());
    EXPECT_TRUE(cut.facts.cgroup_cut);
    EXPECT_EQ(cut.facts.unit, "db.service") << "whole lines only, the cut one dropped";
    // The note may stand in any of the explanation's lines, so all of them are searched.
    bool said = false;
    for (const std::string& line : explain_lines(cut))
        said |= line.find("(its cgroup file cut at 64 KiB)") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST(FactCaps, ThreadWalkStopsAtItsCapAndSaysSo) {
    ProcTree proc;
    proc.file("42/stat", stat_line(42, "p", 'S', 1));
    // Mask 0x10000 is SIGCHLD alone. The thread files below carry the same mask, so the threads
    // read all agree.
    proc.file("42/status", status_of(42, 'S', 100, "0000000000010000"));
    // Thread ids 42 to 141, the 100 that the status file announces.
    for (int tid = 42; tid < 142; ++tid)
        proc.file("42/task/" + std::to_string(tid) + "/status",
                  status_of(tid, 'S', 100, "0000000000010000"));
    const ParentDiagnosis d = diagnose_parent(42, 1, proc.path());
    // "Every" speaks for the threads that were read; the next check counts the rest, 100 - 64 =
    // 36.
    EXPECT_EQ(d.facts.sigchld_blocked, BlockedIn::every);
    EXPECT_EQ(d.facts.threads_not_read, 36);
    EXPECT_EQ(d.verdict.reason, Reason::blocked);
    EXPECT_NE(sigchld_text(d.facts).find("(of the first 64 threads read, and 36 more not read)"),
              std::string::npos)
        << sigchld_text(d.facts);
}

// A signal thread in sigwaitinfo while the main thread joins it: the other thread's call counts.
TEST(FactCaps, AnotherThreadsWaitIsFound) {
    struct Case {
        const char* main;  // the main thread's syscall
        const char* other; // thread 43's
        SleepCall call;
        // Set only when the call that counts was found in a thread other than the main one.
        std::optional<int32_t> thread;
    };
    // Call 202 is futex, the main thread waiting on thread 43 (0x2b), so 43's sigwait is reported.
    // In the second case the main thread waits for a child itself, and its own call wins over the
    // sigwait. In the third neither thread waits for a child or a signal, so no thread is named.
    const Case cases[] = {
        {"202 0x7f 0x0 0x2b 0x0 0x0 0x0 0x7ffc 0x7f00\n",
         "128 0x7ffc 0x7ffc 0x0 0x8 0x0 0x0 0x7ffc 0x7f00\n", SleepCall::sigwait, 43},
        {"61 0x1f4 0x7ffc 0x0 0x0 0x0 0x0 0x7ffc 0x7f00\n",
         "128 0x7ffc 0x7ffc 0x0 0x8 0x0 0x0 0x7ffc 0x7f00\n",
         SleepCall::wait_for_child,
         {}},
        {"202 0x7f 0x0 0x2b 0x0 0x0 0x0 0x7ffc 0x7f00\n",
         "7 0x7ffc 0x1 0xffffffff 0x0 0x0 0x0 0x7ffc 0x7f00\n",
         SleepCall::other,
         {}},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so no file of the previous one remains.
        ProcTree proc;
        proc.file("42/stat", stat_line(42, "p", 'S', 1));
        proc.file("42/status", status_of(42, 'S', 2, "0000000000000000"));
        proc.file("42/syscall", c.main);
        for (int tid : {42, 43})
            proc.file("42/task/" + std::to_string(tid) + "/status",
                      status_of(tid, 'S', 2, "0000000000000000"));
        // The main thread shows up twice, as the process and as task 42, just as in the real
        // /proc. Both files must hold the same line, or the fixture would contradict itself.
        proc.file("42/task/42/syscall", c.main);
        proc.file("42/task/43/syscall", c.other);
        const ParentDiagnosis d = diagnose_parent(42, 1, proc.path());
        EXPECT_EQ(d.facts.sleep_call, c.call) << c.main;
        EXPECT_EQ(d.facts.sleep_call_thread, c.thread) << c.main;
    }
}

} // namespace
