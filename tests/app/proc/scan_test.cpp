/*
 * Checks the scan, read_command and sample_columns twice over: against small trees written to a
 * temporary directory, where odd stat and comm contents can be set at will, and against real
 * zombies in the host's own /proc. The fixture tests write their files first and then pass the
 * tree's path as the proc root. The real ones fork a parent that leaves its children unreaped,
 * learn through a pipe that the forks are done, and scan repeatedly until the expected states show
 * up. Both sides compare the results with values worked out separately from the scan.
 */
#include "app/proc/scan.hpp"
#include "tests/support/report_capture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A directory tree that stands in for "/proc" where the real table cannot show a case.
struct FakeProc {
    // The destructor deletes this directory with all that was put in it, so an object must outlive
    // the scans that read its tree.
    fs::path root;

    FakeProc() {
        // A writable array, since mkdtemp replaces the X's in place; root then takes its own copy
        // of the finished name.
        char pattern[] = "/tmp/reapwatch-proc-XXXXXX";
        root = mkdtemp(pattern);
    }
    ~FakeProc() { fs::remove_all(root); }

    // Makes the missing directories on the way, so writing "10/stat" also creates the entry "10"
    // that a listing will show. The stream is a temporary: it is flushed and closed at the end of
    // the statement, before a scan can open the file.
    void file(const std::string& relative, const std::string& content) const {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Both texts are written as given, with no newline added. A null comm leaves that file out, as
    // for a process whose name cannot be read.
    void process(int pid, const std::string& stat, const char* comm) const {
        file(std::to_string(pid) + "/stat", stat);
        if (comm) file(std::to_string(pid) + "/comm", comm);
    }
    // The pointer belongs to root and is good only while this object lives.
    const char* path() const { return root.c_str(); }
};

// Builds a stat line whose fields 1 to 4 are the arguments. The fixed tail starts at field 5,
// which puts the 100 at field 22, the start time that ZombieStartIsStatField22 expects.
std::string stat_line(int pid, const std::string& name, char state, int parent) {
    return std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(parent) +
           " 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n";
}

TEST(ScanFixture, MissingProcRootFailsAndStaysEmpty) {
    ScanResult result;
    EXPECT_FALSE(result.scan("/nonexistent/proc"));
    EXPECT_TRUE(result.zombies.empty());
    EXPECT_TRUE(result.parents.empty());
}

// An empty result alone does not mean failure: here the scan returns true, whereas a missing root
// gives the same empty lists with false.
TEST(ScanFixture, NoZombiesSucceedsEmpty) {
    FakeProc proc;
    proc.process(1, stat_line(1, "init", 'S', 0), "init\n");
    ScanResult result;
    EXPECT_TRUE(result.scan(proc.path()));
    EXPECT_TRUE(result.zombies.empty());
    EXPECT_TRUE(result.parents.empty());
}

TEST(ScanFixture, OnlyStateCapitalZOfDigitEntriesIsListed) {
    struct Case {
        const char* entry;
        std::string stat;
        bool listed;
    };
    // Three entries are to be listed. For 21 the name ends at the last ')', so "two) words" does
    // not hide the state; 22 shows that a negative parent is taken as read. 23 is dropped because
    // its parent does not fit an int, and 18 because its line ends before a parent. Twelve of the
    // fourteen entries have numeric names, the count checked at the end.
    const Case cases[] = {
        {"10", stat_line(10, "zombie", 'Z', 1), true},
        {"11", stat_line(11, "lower", 'z', 1), false},
        {"12", stat_line(12, "dead", 'X', 1), false},
        {"13", stat_line(13, "sleeper", 'S', 1), false},
        {"self", stat_line(14, "self", 'Z', 1), false},
        {"net", stat_line(15, "net", 'Z', 1), false},
        {"16", "16 no parenthesis Z 1\n", false},
        {"17", "17 (ends at paren)", false},
        {"18", "18 (only state) Z", false},
        {"19", "19 (bad parent) Z x1\n", false},
        {"20", "", false},
        {"21", "21 (two) words) Z 1\n", true},
        {"22", "22 (a) Z -7\n", true},
        {"23", "23 (a) Z 99999999999\n", false},
    };
    FakeProc proc;
    for (const Case& c : cases) proc.file(std::string(c.entry) + "/stat", c.stat);
    ScanResult result;
    // Malformed lines must cost only their own entry, not the whole scan, so success is required
    // here.
    ASSERT_TRUE(result.scan(proc.path()));
    for (const Case& c : cases) {
        bool found = false;
        // The pid is compared as text so that entries such as "self", which have no number, can
        // share the loop; they simply never match.
        for (const ZombieEntry& z : result.zombies) found |= std::to_string(z.pid) == c.entry;
        EXPECT_EQ(found, c.listed) << "entry " << c.entry << " with stat '" << c.stat << "'";
    }
    for (const ZombieEntry& z : result.zombies) {
        if (z.pid == 22) {
            EXPECT_EQ(z.parent_pid, -7);
        }
    }
    // Every digit entry is a process seen, whatever its stat file holds.
    EXPECT_EQ(result.processes, 12);
}

TEST(ScanFixture, GroupsByParentInOrderOfFirstZombie) {
    FakeProc proc;
    proc.process(100, stat_line(100, "supervisor", 'S', 1), "supervisor\n");
    // This comm has no closing newline, yet the name must come out the same as for the others.
    proc.process(200, stat_line(200, "daemon", 'S', 1), "daemon");
    proc.process(301, stat_line(301, "worker", 'Z', 100), "worker\n");
    proc.process(302, stat_line(302, "helper", 'Z', 200), "helper\n");
    proc.process(303, stat_line(303, "worker", 'Z', 100), "worker\n");
    ScanResult result;
    ASSERT_TRUE(result.scan(proc.path()));
    ASSERT_EQ(result.zombies.size(), 3u);
    // The listing order of a directory is the file system's; compare against it.
    std::vector<int> listed;
    for (const ZombieEntry& z : result.zombies) listed.push_back(z.pid);
    std::vector<int> parents_seen;
    for (int pid : listed) {
        // Rebuilds the expected group order from the zombies as listed. If the listing gives 302,
        // 301, 303, the parents are first met as 200, 100, and the groups must follow with counts
        // 1 and 2.
        const int parent = pid == 302 ? 200 : 100;
        if (std::find(parents_seen.begin(), parents_seen.end(), parent) == parents_seen.end())
            parents_seen.push_back(parent);
    }
    ASSERT_EQ(result.parents.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(result.parents[i].parent_pid, parents_seen[i]);
        EXPECT_EQ(result.parents[i].zombie_count, parents_seen[i] == 100 ? 2 : 1);
        EXPECT_EQ(result.parents[i].command, parents_seen[i] == 100 ? "supervisor" : "daemon");
    }
    for (const ZombieEntry& z : result.zombies) {
        EXPECT_EQ(z.command, z.pid == 302 ? "helper" : "worker");
        EXPECT_EQ(z.parent_command, z.parent_pid == 100 ? "supervisor" : "daemon");
    }
}

TEST(ScanFixture, ZombieStartIsStatField22) {
    struct Case {
        int pid;
        std::string stat;
        int64_t start;
    };
    const Case cases[] = {
        {30, stat_line(30, "full", 'Z', 1), 100},
        {31, "31 (a) b) Z 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 987654321012 0 0\n",
         987654321012},
        {32, "32 (cut) Z 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0\n", -1},
        {33, "33 (odd) Z 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 x7 0\n", -1},
    };
    FakeProc proc;
    for (const Case& c : cases) proc.file(std::to_string(c.pid) + "/stat", c.stat);
    ScanResult result;
    ASSERT_TRUE(result.scan(proc.path()));
    // A start that is missing or unreadable does not drop the zombie: all four are still listed.
    ASSERT_EQ(result.zombies.size(), std::size(cases));
    for (const ZombieEntry& z : result.zombies) {
        for (const Case& c : cases) {
            if (c.pid == z.pid) {
                EXPECT_EQ(z.start_ticks, c.start) << c.stat;
            }
        }
    }
}

// Process 40 is in state Z but has tasks 41 and 42 besides its own, so it goes to exited_leaders
// and adds nothing to the parent's count. Process 50 has only its own task and is an ordinary
// zombie.
TEST(ScanFixture, ExitedLeaderIsKeptApart) {
    FakeProc proc;
    proc.process(40, stat_line(40, "leader", 'Z', 1), "leader\n");
    proc.file("40/task/40/stat", stat_line(40, "leader", 'Z', 1));
    proc.file("40/task/41/stat", stat_line(41, "worker", 'S', 1));
    proc.file("40/task/42/stat", stat_line(42, "worker", 'S', 1));
    proc.process(50, stat_line(50, "single", 'Z', 1), "single\n");
    proc.file("50/task/50/stat", stat_line(50, "single", 'Z', 1));
    ScanResult result;
    ASSERT_TRUE(result.scan(proc.path()));
    ASSERT_EQ(result.zombies.size(), 1u);
    EXPECT_EQ(result.zombies[0].pid, 50);
    ASSERT_EQ(result.parents.size(), 1u);
    EXPECT_EQ(result.parents[0].zombie_count, 1);
    ASSERT_EQ(result.exited_leaders.size(), 1u);
    EXPECT_EQ(result.exited_leaders[0].pid, 40);
    EXPECT_EQ(result.exited_leaders[0].command, "leader");
    EXPECT_EQ(result.exited_leaders[0].parent_pid, 1);
    // The leader's own task is left out: three task entries give 2.
    EXPECT_EQ(result.exited_leaders[0].threads, 2);
}

// There is no directory for 399 at all, as when a parent ends before its name is read. The zombie
// and its group are kept, with "?" for the name.
TEST(ScanFixture, ParentWithoutCommIsQuestionMark) {
    FakeProc proc;
    proc.process(400, stat_line(400, "orphan", 'Z', 399), "orphan\n");
    ScanResult result;
    ASSERT_TRUE(result.scan(proc.path()));
    ASSERT_EQ(result.zombies.size(), 1u);
    EXPECT_EQ(result.zombies[0].command, "orphan");
    EXPECT_EQ(result.zombies[0].parent_command, "?");
    ASSERT_EQ(result.parents.size(), 1u);
    EXPECT_EQ(result.parents[0].command, "?");
}

TEST(ReadCommand, TrailingNewlineOnlyIsCut) {
    struct Case {
        const char* comm; // null: no comm file
        const char* expected;
    };
    // An empty file and a lone newline differ: the first gives "?", as does a missing file, while
    // the second is a real but empty name. Of two closing newlines just one is removed.
    const Case cases[] = {
        {"name\n", "name"},     {"name", "name"}, {"two\nlines\n", "two\nlines"},
        {"ends\n\n", "ends\n"}, {"\n", ""},       {"", "?"},
        {nullptr, "?"},
    };
    FakeProc proc;
    int pid = 500;
    for (const Case& c : cases) {
        if (c.comm) proc.file(std::to_string(pid) + "/comm", c.comm);
        // Filled beforehand so that old contents left in the buffer would show up in the
        // comparison.
        std::string buffer = "garbage";
        read_command(pid, buffer, proc.path());
        EXPECT_EQ(buffer, c.expected) << "comm '" << (c.comm ? c.comm : "(none)") << "'";
        // A new pid for each case keeps the one without a comm file from finding the file of an
        // earlier case.
        ++pid;
    }
}

TEST(ReadCommand, LongNameIsCutTo255Bytes) {
    FakeProc proc;
    proc.file("600/comm", std::string(400, 'n'));
    std::string buffer;
    read_command(600, buffer, proc.path());
    EXPECT_EQ(buffer, std::string(255, 'n'));
}

TEST(SampleColumns, CountsDigitEntriesAndReadsProcsRunning) {
    FakeProc proc;
    proc.process(1, stat_line(1, "init", 'S', 0), "init\n");
    proc.process(2, stat_line(2, "kthreadd", 'S', 0), "kthreadd\n");
    proc.file("3x", "a file whose name begins with a digit is counted too");
    proc.file("self/stat", "");
    // A line longer than the read buffer comes first, as "intr" does on a real host.
    proc.file("stat", "cpu  1 2 3\nintr " + std::string(1000, '7') +
                          "\nprocs_running 5\nprocs_blocked 0\n");
    // The 3 comes from the entries "1", "2" and "3x"; "self" and "stat" do not begin with a digit.
    EXPECT_EQ(sample_columns(proc.path()), (std::vector<std::string>{"3", "5"}));
}

struct RunningCase {
    const char* what;
    const char* stat;
    const char* running;
};

// The kernel writes one procs_running line; of several, the first that carries a number counts.
TEST(SampleColumns, TakesTheFirstProcsRunningLineWithANumber) {
    const RunningCase cases[] = {
        {"two lines", "procs_running 5\nprocs_running 9\n", "5"},
        {"three lines, the last the largest",
         "procs_running 2\nprocs_running 3\nprocs_running 40\n", "2"},
        {"after other lines", "cpu  1 2 3\nprocs_blocked 7\nprocs_running 4\nprocs_running 8\n",
         "4"},
        {"a line without a number is passed over", "procs_running\nprocs_running 6\n", "6"},
        {"a longer name is another field", "procs_runningx 3\nprocs_running 1\n", "1"},
        {"no line feed at the end", "procs_running 12", "12"},
    };
    for (const RunningCase& c : cases) {
        // A fresh tree for each case, holding nothing but the stat file, hence the "0" for
        // processes.
        FakeProc proc;
        proc.file("stat", c.stat);
        EXPECT_EQ(sample_columns(proc.path()), (std::vector<std::string>{"0", c.running}))
            << c.what;
    }
}

// A missing line and a missing root both give "0" instead of an error, and a negative number is
// passed on as it stands.
TEST(SampleColumns, MissingValuesCountAsZero) {
    FakeProc proc;
    proc.file("stat", "cpu  1 2 3\nprocs_blocked 1\n");
    EXPECT_EQ(sample_columns(proc.path()), (std::vector<std::string>{"0", "0"}));
    FakeProc negative;
    negative.file("stat", "procs_running -2\n");
    EXPECT_EQ(sample_columns(negative.path()), (std::vector<std::string>{"0", "-2"}));
    EXPECT_EQ(sample_columns("/nonexistent/proc"), (std::vector<std::string>{"0", "0"}));
}

TEST(SampleColumns, RealProcHasProcessesAndARunningOne) {
    const std::vector<std::string> values = sample_columns();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_GT(std::stoul(values[0]), 0u);
    EXPECT_GE(std::stol(values[1]), 1); // this test is running
}

// --- Real zombies ---------------------------------------------------------------------------

// On a real proc file system the scan takes a zombie's name from its stat line, where these
// must come out as the comm file has them: a ')' inside, a newline inside or last, none at all.
const char* const kZombieNames[] = {"plain",      "we ird) name", "new\nline",
                                    "\x1b[2Jesc", "ends\n",       ""};
constexpr int kZombieCount = std::size(kZombieNames);

// The loop is needed because pause returns once a signal handler has run.
void* sleep_forever(void*) {
    for (;;) pause();
    return nullptr;
}

// The zombie parent: forks children that name themselves and exit, never reaps them, then
// starts a thread-group leader that exits while its second thread lives on.
[[noreturn]] void zombie_parent(int ready_fd) {
    prctl(PR_SET_NAME, "zparent");
    for (const char* name : kZombieNames) {
        if (fork() == 0) {
            // Set in the child, after the fork, because the child starts with its parent's name.
            // The kernel keeps at most 15 bytes of it, and the names in the table are all shorter.
            prctl(PR_SET_NAME, name);
            _exit(0);
        }
    }
    const pid_t leader = fork();
    if (leader == 0) {
        prctl(PR_SET_NAME, "leader");
        pthread_t thread;
        pthread_create(&thread, nullptr, sleep_forever, nullptr);
        // A plain _exit would end the whole thread group. The raw call ends one thread, so the
        // process shows state Z while its second thread sleeps on.
        syscall(SYS_exit, 0); // ends the leader thread only
    }
    // Sent after the last fork, so the reader knows that the children have been started, though
    // not that they have exited yet.
    if (write(ready_fd, &leader, sizeof leader) < 0) _exit(1);
    // The parent has to stay alive: once it ended, its zombies would pass to another process and
    // no longer be listed under it.
    for (;;) pause();
}

// Reads the state without help from the scan, as an independent check. In "7 (a)b) Z 1" the last
// ')' is at index 6, so the state is at index 8. A file that is missing or too short gives '?'.
char state_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

class RealZombies : public ::testing::Test {
  protected:
    void SetUp() override {
        // Orphans of the parent come back to this process, so that killing it leaves nothing
        // for a container's init, which may never reap.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        parent = fork();
        // zombie_parent does not return, so the forked copy never goes on into the rest of the
        // test.
        if (parent == 0) zombie_parent(fds[1]);
        // With this copy of the write end closed, the read below meets end of file if the child
        // dies before it reports, instead of blocking forever.
        close(fds[1]);
        ASSERT_EQ(read(fds[0], &leader, sizeof leader), static_cast<ssize_t>(sizeof leader));
        close(fds[0]);
    }
    void TearDown() override {
        // The checks matter when SetUp stopped early: kill with a pid of -1 would signal every
        // process this one may signal. The leader needs its own kill because its second thread
        // would outlive the parent, and the wait loop below would then never end.
        if (leader > 0) kill(leader, SIGKILL);
        if (parent > 0) kill(parent, SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
    }

    // The children exit on their own schedule: scan until all of them are zombies (bounded).
    ScanResult scan_when_settled() const {
        // Up to 500 rounds with 10 ms between them, so at least five seconds pass before giving
        // up.
        for (int attempt = 0; attempt < 500; ++attempt) {
            ScanResult result;
            EXPECT_TRUE(result.scan());
            size_t mine = 0;
            // Counts only this parent's children, since the host may have zombies of its own.
            for (const ZombieEntry& z : result.zombies) mine += z.parent_pid == parent;
            if (mine >= kZombieCount && state_of(leader) == 'Z') return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // ASSERT macros return without a value and so cannot be used in a function that returns a
        // result; the failure is recorded and an empty result handed back.
        ADD_FAILURE() << "the zombies did not appear";
        return {};
    }

    // Both stay -1 until the process is known, which TearDown relies on.
    pid_t parent = -1;
    pid_t leader = -1;
};

TEST_F(RealZombies, ScanListsThemUnderTheirParent) {
    const ScanResult result = scan_when_settled();
    std::vector<std::string> names;
    for (const ZombieEntry& z : result.zombies) {
        if (z.parent_pid != parent) continue;
        names.push_back(z.command);
        EXPECT_EQ(z.parent_command, "zparent");
        EXPECT_EQ(state_of(z.pid), 'Z');
        EXPECT_NE(z.pid, leader) << "a leader whose thread still runs is no zombie";
        // Its start, as a reader of the test's own finds it in field 22.
        std::ifstream file("/proc/" + std::to_string(z.pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        // Skipping ") " makes the state, field 3, the first word. The loop then consumes fields 3
        // to 21 and leaves field 22 as the next one to read.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 22; ++i) fields >> field;
        // Not -1, which the scan uses for a start it could not read: a line that ends early here
        // must not pass as equal to that.
        int64_t start = -2;
        fields >> start;
        EXPECT_EQ(z.start_ticks, start);
    }
    int leaders = 0;
    for (const ExitedLeader& l : result.exited_leaders) {
        if (l.pid != leader) continue;
        ++leaders;
        EXPECT_EQ(l.command, "leader");
        EXPECT_EQ(l.parent_pid, parent);
        // Only the sleeping thread is counted, not the exited leader.
        EXPECT_EQ(l.threads, 1);
    }
    EXPECT_EQ(leaders, 1);
    // Children are listed in no promised order, so both sides are sorted. Comparing whole vectors
    // also catches a name that is missing or listed twice.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected(std::begin(kZombieNames), std::end(kZombieNames));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    int groups = 0;
    for (const ParentGroup& g : result.parents) {
        if (g.parent_pid != parent) continue;
        ++groups;
        // The exited leader has the same parent but must not raise this number above the six named
        // children.
        EXPECT_EQ(g.zombie_count, kZombieCount);
        EXPECT_EQ(g.command, "zparent");
    }
    EXPECT_EQ(groups, 1);

    // Searched for fragments instead of compared whole, because zombies of other parents on the
    // host may be in the report too. The newline and the escape byte must appear as '?', while the
    // ')' in a name stays.
    const std::string report = report_through_pipe(result);
    EXPECT_NE(report.find(" (new?line)  parent " + std::to_string(parent) + " (zparent)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(" (?[2Jesc)  parent "), std::string::npos) << report;
    EXPECT_NE(report.find(" (we ird) name)  parent "), std::string::npos) << report;
}

} // namespace
