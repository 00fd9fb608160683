// The diagnosis where a real process table cannot show the case here: systemd units, container
// ids, uninterruptible sleep, files that vanish mid-read, odd command lines. Fixture trees stand
// in for "/proc".
#include "app/diagnosis/diagnosis.hpp"
#include "app/outputs/explain.hpp"
#include "tests/support/proc_tree.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using app_test::ProcTree;
using app_test::stat_line;

namespace {

// Two distinct ids of 64 lower-case hex digits, the only shape the cgroup cases below accept as a
// container id. They differ so that a path holding both can show which one is picked.
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kId2 = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// What a test varies in a status file. The defaults describe a sleeping, single-threaded root
// process with no tracer and no signal pending, blocked, ignored or caught. Tests set fields with
// designated initializers, which must follow the declaration order, so moving a member breaks the
// cases that name several.
struct Status {
    char state = 'S';
    long long uid = 0;
    int threads = 1;
    int tracer = 0;
    // Pids from the outermost namespace to the innermost, parted by spaces or tabs. Left empty, it
    // becomes the process's own pid, as for a process outside any nested pid namespace.
    std::string nspid = "";
    const char* pending = "0000000000000000";
    const char* shared = "0000000000000000";
    const char* blocked = "0000000000000000";
    const char* ignored = "0000000000000000";
    const char* caught = "0000000000000000";
};

// A status file as the kernel writes it, the fields of interest filled in.
std::string status_text(int pid, const Status& s) {
    // NStgid gets the same list as NSpid, and Tgid and Pid are both the given pid, so the text
    // describes a thread group leader even when it is written for another thread under task/.
    const std::string nspid = s.nspid.empty() ? std::to_string(pid) : s.nspid;
    // The uid goes into the first two Uid columns, real and effective, while the saved and
    // filesystem ones stay 0. PPid is fixed at 1 whatever parent the stat file names, so a test
    // that expects another parent shows that it was taken from stat.
    return "Name:\tp\nUmask:\t0022\nState:\t" + std::string(1, s.state) + " (x)\nTgid:\t" +
           std::to_string(pid) + "\nNgid:\t0\nPid:\t" + std::to_string(pid) +
           "\nPPid:\t1\nTracerPid:\t" + std::to_string(s.tracer) + "\nUid:\t" +
           std::to_string(s.uid) + "\t" + std::to_string(s.uid) + "\t0\t0\nGid:\t0\t0\t0\t0\n" +
           "FDSize:\t64\nGroups:\t \nNStgid:\t" + nspid + "\nNSpid:\t" + nspid +
           "\nVmRSS:\t  1616 kB\nThreads:\t" + std::to_string(s.threads) +
           "\nSigQ:\t0/96345\nSigPnd:\t" + s.pending + "\nShdPnd:\t" + s.shared + "\nSigBlk:\t" +
           s.blocked + "\nSigIgn:\t" + s.ignored + "\nSigCgt:\t" + s.caught +
           "\nCapInh:\t0000000000000000\n";
}

// SIGCHLD alone (bit 16), and SIGCHLD among others (SIGINT, SIGTERM, SIGUSR1).
constexpr char kChld[] = "0000000000010000";
// Hex 14202 has bits 1, 9, 14 and 16 set. Signal n sits at bit n-1, so these are SIGINT (2),
// SIGUSR1 (10), SIGTERM (15) and SIGCHLD (17).
constexpr char kChldAndMore[] = "0000000000014202";
// The same mask without bit 16: a reader that only asks whether the mask is nonzero would take
// this for SIGCHLD.
constexpr char kOthers[] = "0000000000004202";

// Writes the files of one process into a fixture tree. It keeps a reference to the tree, so the
// tree must outlive it. Each file is written on its own, which lets a test leave some out or give
// stat and status different states.
struct Parent {
    const ProcTree& proc;
    int pid;

    // The parent given here is the process's own parent, pid 1 unless a test needs another.
    void stat(char state, int parent = 1, const std::string& name = "p") const {
        proc.file(std::to_string(pid) + "/stat", stat_line(pid, name, state, parent));
    }
    void status(const Status& s) const {
        proc.file(std::to_string(pid) + "/status", status_text(pid, s));
    }
    void file(const std::string& leaf, const std::string& content) const {
        proc.file(std::to_string(pid) + "/" + leaf, content);
    }
};

// The usual parent: sleeping, SIGCHLD at its default, in a plain cgroup.
Parent usual(const ProcTree& proc, int pid, Status s = {}) {
    Parent p{proc, pid};
    p.stat(s.state);
    p.status(s);
    p.file("cgroup", "0::/\n");
    // The length is explicit because a string built from the bare literal would end at the first
    // NUL: 10 bytes of path, a NUL, 7 bytes of argument and a NUL make 19.
    p.file("cmdline", std::string("/usr/bin/p\0--serve\0", 19));
    return p;
}

// Reason and disposition are checked apart because they can differ: with SIGCHLD both blocked and
// caught, the reason is blocked while the disposition stays caught.
TEST(DiagnosisFixture, SigchldMasksPickTheDisposition) {
    struct Case {
        const char* name;
        Status status;
        Reason reason;
        Disposition disposition;
        BlockedIn blocked;
        bool pending;
    };
    // SIGCHLD counts as pending whether its bit is in SigPnd or in ShdPnd. The trees have no task
    // directory and one thread, so the mask in the process's own status file is enough for
    // BlockedIn::every. The cases with kOthers show that bits of other signals change nothing.
    const Case cases[] = {
        {"default",
         {},
         Reason::default_action,
         Disposition::default_action,
         BlockedIn::none,
         false},
        {"caught among others",
         {.caught = kChldAndMore},
         Reason::caught,
         Disposition::caught,
         BlockedIn::none,
         false},
        {"others caught only",
         {.caught = kOthers},
         Reason::default_action,
         Disposition::default_action,
         BlockedIn::none,
         false},
        {"ignored",
         {.ignored = kChld},
         Reason::ignored,
         Disposition::ignored,
         BlockedIn::none,
         false},
        {"blocked, pending shared",
         {.shared = kChld, .blocked = kChldAndMore},
         Reason::blocked,
         Disposition::default_action,
         BlockedIn::every,
         true},
        {"blocked, pending private",
         {.pending = kChld, .blocked = kChld, .caught = kChld},
         Reason::blocked,
         Disposition::caught,
         BlockedIn::every,
         true},
        {"other signals blocked",
         {.blocked = kOthers, .caught = kChld},
         Reason::caught,
         Disposition::caught,
         BlockedIn::none,
         false},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so no file of an earlier one can leak into it.
        ProcTree proc;
        usual(proc, 42, c.status);
        const ParentDiagnosis d = diagnose_parent(42, 2, proc.path());
        EXPECT_EQ(d.verdict.reason, c.reason) << c.name << ": " << d.verdict.sentence;
        EXPECT_EQ(d.facts.sigchld, c.disposition) << c.name;
        EXPECT_EQ(d.facts.sigchld_blocked, c.blocked) << c.name;
        EXPECT_EQ(d.facts.sigchld_pending, c.pending) << c.name;
    }
}

// Blocking is a property of each thread, so the answer comes from the masks under task/: every
// when all counted threads block SIGCHLD, some when only part of them do, none otherwise.
TEST(DiagnosisFixture, BlockedCountsEveryLiveThread) {
    struct Thread {
        int tid;
        char state;
        const char* blocked;
    };
    struct Case {
        const char* name;
        std::vector<Thread> threads;
        BlockedIn expected;
    };
    const Case cases[] = {
        {"all three",
         {{42, 'S', kChld}, {43, 'S', kChld}, {44, 'R', kChldAndMore}},
         BlockedIn::every},
        {"one of three", {{42, 'S', "0"}, {43, 'S', kChld}, {44, 'S', "0"}}, BlockedIn::some},
        {"none", {{42, 'S', "0"}, {43, 'S', kOthers}}, BlockedIn::none},
        // An exited leader takes no signals: its mask does not count.
        {"exited leader open", {{42, 'Z', "0"}, {43, 'S', kChld}}, BlockedIn::every},
        {"a thread's status gone", {{42, 'S', kChld}}, BlockedIn::every},
    };
    for (const Case& c : cases) {
        ProcTree proc;
        // The process's own status file blocks SIGCHLD in each case. The cases that expect some or
        // none therefore pass only if the thread files decide and this mask does not.
        usual(proc, 42, {.threads = 3, .blocked = kChld});
        for (const Thread& t : c.threads)
            proc.file("42/task/" + std::to_string(t.tid) + "/status",
                      status_text(t.tid, {.state = t.state, .blocked = t.blocked}));
        // The directory has no status file, so thread 45 must be left out of the count. Taken as
        // not blocking, it would turn every into some.
        proc.directory("42/task/45"); // a thread that ended between listing and reading
        const ParentDiagnosis d = diagnose_parent(42, 1, proc.path());
        EXPECT_EQ(d.facts.sigchld_blocked, c.expected) << c.name;
    }
}

// The wchan text is added to the state when there is one. Without a usable name, D still says "in
// unknown", since where it hangs is the point of that state, while S just drops the part.
TEST(DiagnosisFixture, WchanIsReadInEveryStateButRunning) {
    struct Case {
        char state;
        const char* wchan; // null: no wchan file
        std::string expected_state;
    };
    // The kernel writes "0" in wchan when it has no symbol to show, so for D this must read the
    // same as a missing file.
    const Case cases[] = {
        {'D', "io_schedule", "uninterruptible sleep (D) in io_schedule"},
        {'D', "0", "uninterruptible sleep (D) in unknown"},
        {'D', nullptr, "uninterruptible sleep (D) in unknown"},
        {'S', "do_wait", "sleeping (S) in do_wait"},
        {'S', nullptr, "sleeping (S)"},
        {'T', "do_signal_stop", "stopped (T) in do_signal_stop"},
        // On a CPU it waits nowhere: a wchan file would be stale by the time it is read.
        {'R', "do_wait", "running (R)"},
    };
    for (const Case& c : cases) {
        ProcTree proc;
        usual(proc, 42, {.state = c.state});
        // Without this test a null pointer would reach the file writer. Skipping the write is what
        // makes the file missing.
        if (c.wchan) proc.file("42/wchan", c.wchan);
        const ParentDiagnosis d = diagnose_parent(42, 1, proc.path());
        EXPECT_EQ(state_text(d.facts), c.expected_state);
        // A snapshot in D is no verdict: the disposition still decides.
        if (c.state != 'T') {
            // T is left out because a stopped parent gets a reason of its own, Reason::stopped,
            // ahead of its disposition.
            EXPECT_EQ(d.verdict.reason, Reason::default_action) << c.state;
        }
    }
}

TEST(DiagnosisFixture, CgroupPathNamesUnitAndContainer) {
    struct Case {
        std::string path;
        std::string unit;
        bool user_unit;
        std::string engine;
        std::string id;
    };
    // A scope or directory that carries a container id yields the engine and the id but no unit,
    // as the scope is the container's wrapper. With nested containers the last id wins, here kId2.
    // An id below containerd.service keeps that service as the unit and leaves the engine empty.
    // The 63-digit id gives nothing, while the scope with 64 capital letters stays an ordinary
    // unit.
    const Case cases[] = {
        {"/system.slice/nginx.service", "nginx.service", false, "", ""},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service", "foo.service", true,
         "", ""},
        {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope", false, "", ""},
        {"/init.scope", "init.scope", false, "", ""},
        {"/", "", false, "", ""},
        {"/system.slice/docker-" + kId + ".scope", "", false, "docker", kId},
        {"/docker/" + kId, "", false, "docker", kId},
        {"/docker/" + kId + "/docker/" + kId2, "", false, "docker", kId2},
        {"/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod12_34.slice/"
         "cri-containerd-" +
             kId + ".scope",
         "", false, "containerd", kId},
        {"/kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod5.slice/crio-" + kId +
             ".scope",
         "", false, "cri-o", kId},
        {"/kubepods/besteffort/pod1234-5678/" + kId, "", false, "kubepods", kId},
        {"/machine.slice/libpod-" + kId + ".scope/container", "", false, "podman", kId},
        {"/system.slice/containerd.service/default/" + kId, "containerd.service", false, "", kId},
        // Hex of the wrong length, or not lower case, is no container id.
        {"/docker/" + kId.substr(1), "", false, "", ""},
        {"/system.slice/docker-" + std::string(64, 'A') + ".scope",
         "docker-" + std::string(64, 'A') + ".scope", false, "", ""},
    };
    for (const Case& c : cases) {
        const CgroupPlace place = place_of_cgroup(c.path);
        EXPECT_EQ(place.unit, c.unit) << c.path;
        EXPECT_EQ(place.user_unit, c.user_unit) << c.path;
        EXPECT_EQ(place.container_engine, c.engine) << c.path;
        EXPECT_EQ(place.container_id, c.id) << c.path;
    }
}

// A cgroup file has lines of the form id:controllers:path. The unified line, 0::, is taken if its
// path is more than "/". Failing that, the name=systemd path is used, then another controller's
// path that is not "/".
TEST(DiagnosisFixture, CgroupFileLinePicksTheTellingPath) {
    struct Case {
        std::string content;
        std::optional<std::string> path;
    };
    // With only root paths the answer is "/", which is a known place, unlike the nullopt for an
    // empty or unreadable file. The path is everything after the second colon, so "/with:colon"
    // keeps its own colon.
    const Case cases[] = {
        {"0::/system.slice/a.service\n", "/system.slice/a.service"},
        {"1:name=systemd:/user.slice/b.service\n0::/system.slice/a.service\n",
         "/system.slice/a.service"},
        {"9:name=systemd:/system.slice/a.service\n4:memory:/other\n0::/\n",
         "/system.slice/a.service"},
        {"9:name=systemd:/\n4:memory:/process_api/51d4\n3:cpuset:/\n0::/\n", "/process_api/51d4"},
        {"0::/\n", "/"},
        {"0::/with:colon\n", "/with:colon"},
        {"", std::nullopt},
        {"garbage\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cgroup_path_of(c.content), c.path) << c.content;
}

// The advice names systemctl only for a service, with --user when it belongs to a user manager. A
// scope holds processes that systemd did not start, so it has no command to start again and the
// text falls back to "restart it".
TEST(DiagnosisFixture, RestartStepNamesTheUnit) {
    struct Case {
        std::string cgroup;
        std::string step;
    };
    const Case cases[] = {
        {"0::/system.slice/nginx.service\n",
         "kill -CHLD 42 may make it reap, else systemctl restart nginx.service"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service\n",
         "kill -CHLD 42 may make it reap, else systemctl --user restart foo.service"},
        {"0::/user.slice/user-1000.slice/session-3.scope\n",
         "kill -CHLD 42 may make it reap, else restart it"},
        {"0::/user.slice/user-1000.slice/user@1000.service/init.scope\n",
         "kill -CHLD 42 may make it reap, else restart it"},
    };
    for (const Case& c : cases) {
        ProcTree proc;
        // A caught SIGCHLD is what brings in the kill -CHLD part: with a handler in place, another
        // signal may start the reaping. The case's cgroup is written last, since usual() has
        // already written a plain "/".
        usual(proc, 42, {.caught = kChld}).file("cgroup", c.cgroup);
        EXPECT_EQ(diagnose_parent(42, 2, proc.path()).verdict.next_step, c.step) << c.cgroup;
    }
}

// NULs between arguments become spaces and those at the end are dropped, so an empty argument in
// the middle shows as two spaces. Control characters become "?", which keeps an escape sequence in
// a command line from acting on the terminal that prints it.
TEST(DiagnosisFixture, CommandLineAsOneLine) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Exactly the limit: 200 bytes pass uncut, and a closing NUL does not count as more text. One
    // further letter brings the "...".
    const std::string two_hundred(200, 'a');
    // Strings with NULs inside need an explicit length. A literal is split after a hex escape when
    // the next letter is a hex digit, as "\x9b" followed by "c" would otherwise be read as one
    // longer escape. The two bytes C2 9B give one "?", as does a lone 9B. For the cut, 199 letters
    // and a two-byte character would end at byte 201, so the whole character goes.
    const Case cases[] = {
        {std::string("a\0b\0", 4), "a b"},
        {std::string("a\0\0b", 4), "a  b"},
        {"", ""},
        {std::string("\0\0", 2), ""},
        {"x\ty\x1b[2J\x7fz", "x?y?[2J?z"},
        // C1 controls, encoded and as raw bytes (0x9B is CSI to an 8-bit terminal).
        {"a\xc2\x9b"
         "b\x9b"
         "c",
         "a?b?c"},
        {two_hundred + std::string(1, '\0'), two_hundred},
        {two_hundred + "b", two_hundred + "..."},
        {std::string(250, 'c'), std::string(200, 'c') + "..."},
        // "é" is two bytes: cut before it, not inside it.
        {std::string(199, 'a') + "\xc3\xa9" + "zz", std::string(199, 'a') + "..."},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command_line_text(c.bytes.data(), c.bytes.size()), c.text) << c.bytes;
}

// A parent that ends while it is read keeps what was read before, and nothing more.
TEST(DiagnosisFixture, VanishingMidReadKeepsWhatWasRead) {
    ProcTree proc;
    proc.file("uptime", "1000.50 400.00\n");
    // Only stat: gone before status.
    Parent only_stat{proc, 42};
    // Built by hand and not with usual(), which would also write the files that have to be
    // missing.
    only_stat.stat('S');
    // stat and status, gone before cgroup and cmdline.
    Parent no_cgroup{proc, 43};
    no_cgroup.stat('S');
    no_cgroup.status({.caught = kChld});
    // A directory without files: gone before the first read.
    proc.directory("44");
    // An empty cmdline: a kernel thread or a process past exit has none.
    Parent empty_cmdline = usual(proc, 45);
    // Replaces the command line usual() wrote. An empty file must come out as no command line at
    // all, not as an empty text.
    empty_cmdline.file("cmdline", "");

    const ParentDiagnosis a = diagnose_parent(42, 1, proc.path());
    EXPECT_TRUE(a.facts.seen);
    EXPECT_EQ(a.facts.state, 'S');
    EXPECT_EQ(a.facts.start_ticks, 100);
    ASSERT_TRUE(a.facts.running_seconds.has_value());
    // Age is uptime minus start time, with the start in clock ticks after boot. At 100 ticks a
    // second, 1000.5 - 1 gives 999.5 seconds, which the line checked below shows as 16m 39s.
    EXPECT_NEAR(*a.facts.running_seconds, 1000.5 - 100.0 / double(sysconf(_SC_CLK_TCK)), 1e-6);
    EXPECT_FALSE(a.facts.status_read);
    EXPECT_FALSE(a.facts.uid || a.facts.threads || a.facts.tracer_pid || a.facts.sigchld_pending ||
                 a.facts.cgroup || a.facts.command_line);
    EXPECT_EQ(a.facts.user, "");
    EXPECT_EQ(a.facts.sigchld, Disposition::unknown);
    EXPECT_EQ(a.facts.sigchld_blocked, BlockedIn::unknown);
    // The state is known, but without the status file there are no signal masks, so the verdict
    // must stay unknown and not fall back to the default action.
    EXPECT_EQ(a.verdict.reason, Reason::unknown);
    EXPECT_EQ(sigchld_text(a.facts), "disposition unknown, blocking unknown, pending unknown");
    const std::vector<std::string> lines = explain_lines(a);
    EXPECT_EQ(lines[2],
              "    state: sleeping (S); threads unknown; user unknown; running for 16m 39s");
    // Counted from the end, so lines added in the middle of the explanation do not shift these
    // two.
    EXPECT_EQ(lines[lines.size() - 3], "    runs in: cgroup unknown");
    EXPECT_EQ(lines[lines.size() - 2], "    command line: unknown");

    const ParentDiagnosis b = diagnose_parent(43, 1, proc.path());
    EXPECT_TRUE(b.facts.status_read);
    // The masks came from status, which was read in time, so the missing cgroup and cmdline cost
    // only those two facts and not the verdict.
    EXPECT_EQ(b.verdict.reason, Reason::caught);
    EXPECT_FALSE(b.facts.cgroup || b.facts.command_line);

    const ParentDiagnosis c = diagnose_parent(44, 1, proc.path());
    // The reason is unknown here as for 42. What tells the two apart is seen: for 44 not even stat
    // could be read.
    EXPECT_FALSE(c.facts.seen);
    EXPECT_EQ(c.verdict.reason, Reason::unknown);

    const ParentDiagnosis d = diagnose_parent(45, 1, proc.path());
    EXPECT_FALSE(d.facts.command_line.has_value());

    // No uptime: no age, rather than one counted from 0.
    ProcTree no_clock;
    Parent{no_clock, 42}.stat('S');
    EXPECT_FALSE(diagnose_parent(42, 1, no_clock.path()).facts.running_seconds.has_value());
}

// A parent the scan read: its state, start and name come from the scan's group, not from a stat
// file read again (here gone since), but a state its status file shows since wins; the metrics'
// reading leaves the command line unread.
TEST(DiagnosisFixture, ScannedParentsStatLineIsTakenFromTheScan) {
    ProcTree proc;
    proc.file("uptime", "1000.50 400.00\n");
    // usual() writes T into both files, then stat alone is set back to S, as if the process had
    // been stopped between the two reads.
    usual(proc, 42, {.state = 'T'}).stat('S');
    proc.file("42/comm", "p\n");
    // The zombie child is what makes 42 a parent in the scan. Without it scan.parents would be
    // empty.
    proc.file("43/stat", stat_line(43, "z", 'Z', 42));
    ScanResult scan;
    ASSERT_TRUE(scan.scan(proc.path()));
    // An ASSERT, as the next line indexes the vector and must not run if it is empty.
    ASSERT_EQ(scan.parents.size(), 1u);
    ASSERT_EQ(scan.parents[0].state, 'S');
    // With stat gone, the start ticks and the parent pid checked below can only come from the
    // scan.
    std::filesystem::remove(proc.root / "42/stat");
    FactsReading metrics;
    metrics.command_lines = false;
    // The same scan is diagnosed twice, first with the default reading and then with command lines
    // switched off. Apart from the command line, the results must agree.
    for (const bool command_lines : {true, false}) {
        const std::vector<ParentDiagnosis> d =
            diagnose_parents(scan, proc.path(), nullptr, command_lines ? FactsReading{} : metrics);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_TRUE(d[0].facts.seen);
        // The scan said S and status says T. The newer reading wins and also decides the reason,
        // which is stopped.
        EXPECT_EQ(d[0].facts.state, 'T');
        EXPECT_EQ(d[0].facts.start_ticks, 100);
        EXPECT_EQ(d[0].facts.own_parent_pid, 1);
        EXPECT_EQ(d[0].facts.comm, "p");
        EXPECT_EQ(d[0].facts.command_line.has_value(), command_lines);
        EXPECT_EQ(d[0].verdict.reason, Reason::stopped);
    }
}

TEST(DiagnosisFixture, ZombieParentPointsAtItsOwnParent) {
    ProcTree proc;
    Parent dead{proc, 42};
    // Only stat names 77. The status file written next says PPid 1, so the sentence below needs
    // the parent from stat and the name from 77/comm.
    dead.stat('Z', 77);
    dead.status({.state = 'Z'});
    proc.file("77/comm", "bash\n");
    const ParentDiagnosis d = diagnose_parent(42, 1, proc.path());
    EXPECT_EQ(d.verdict.reason, Reason::unknown);
    EXPECT_EQ(d.facts.own_parent_command, "bash");
    EXPECT_EQ(d.verdict.sentence,
              "parent 42 has exited and is a zombie itself: its own parent 77 (bash) has not "
              "reaped it");
    EXPECT_EQ(state_text(d.facts), "zombie (Z), its own parent 77 (bash) has not reaped it");

    // An exited leader whose other thread runs can still reap: its disposition decides.
    ProcTree leader_tree;
    Parent leader{leader_tree, 42};
    leader.stat('Z', 77);
    // Two threads with state Z mean that only the leader has exited. Signal handlers are shared by
    // the whole process, so the caught mask in the leader's status still holds for the thread that
    // runs.
    leader.status({.state = 'Z', .threads = 2, .caught = kChld});
    leader_tree.file("42/task/42/status", status_text(42, {.state = 'Z'}));
    leader_tree.file("42/task/43/status", status_text(43, {}));
    const ParentDiagnosis l = diagnose_parent(42, 1, leader_tree.path());
    EXPECT_EQ(l.verdict.reason, Reason::caught);
    // Only thread 43 counts here, since the exited leader takes no signals, and 43 blocks nothing.
    EXPECT_EQ(l.facts.sigchld_blocked, BlockedIn::none);
    EXPECT_EQ(state_text(l.facts), "exited, its other threads running (Z)");
}

// One tree with several processes, each differing from the usual parent in one respect, so each
// verdict can be traced to that one field.
TEST(DiagnosisFixture, NamespacesTracerAndUser) {
    ProcTree proc;
    usual(proc, 1, {.nspid = "1"});
    // The last number is the pid in the innermost namespace. It is 1 here, so 50 is the init of a
    // container nested two levels deep.
    usual(proc, 50, {.nspid = "50 7 1"});
    // Pid 1 in the middle namespace but 4 in the innermost one, so it is not the init where it
    // lives. A check for a 1 anywhere in the list would get this wrong.
    usual(proc, 51, {.nspid = "51 1 4"});
    usual(proc, 60, {.state = 'S', .tracer = 61});
    proc.file("61/comm", "gdb\n");
    // Above 2147483647, the largest signed 32-bit value, but within an unsigned one: a uid read
    // into a signed int would come out negative or fail.
    usual(proc, 62, {.uid = 3999999999});

    const ParentDiagnosis init = diagnose_parent(1, 1, proc.path());
    EXPECT_TRUE(init.facts.own_init());
    EXPECT_EQ(init.verdict.reason, Reason::init);
    const ParentDiagnosis nested = diagnose_parent(50, 1, proc.path());
    EXPECT_TRUE(nested.facts.container_init());
    EXPECT_EQ(nested.verdict.reason, Reason::container_init);
    EXPECT_EQ(nested.facts.ns_pids, (std::vector<int32_t>{50, 7, 1}));
    const ParentDiagnosis inside = diagnose_parent(51, 1, proc.path());
    EXPECT_FALSE(inside.facts.container_init());
    EXPECT_EQ(inside.verdict.reason, Reason::default_action);

    // A tracer that lets its tracee run (strace) is no cause: the tracee's own rules decide.
    const ParentDiagnosis traced = diagnose_parent(60, 1, proc.path());
    EXPECT_EQ(traced.facts.tracer_pid, 61);
    EXPECT_EQ(traced.verdict.reason, Reason::default_action);
    // The tracer pid is kept as a fact, yet the sentence must not mention tracing, since the
    // tracee is asleep and not held in a tracing stop.
    EXPECT_EQ(traced.verdict.sentence.find("trace"), std::string::npos);

    const ParentDiagnosis stranger = diagnose_parent(62, 1, proc.path());
    // A uid without an entry in the user database is shown as its number. Both user checks look
    // names up on the machine that runs the test, not in the fixture tree.
    EXPECT_EQ(stranger.facts.user, "3999999999");
    EXPECT_EQ(diagnose_parent(1, 1, proc.path()).facts.user, "root");
}

} // namespace
