// The scan over "/proc" entries that vanish or change between the listing and the reads: a
// process that ends leaves a directory without its files, or files that cannot be read. Fixture
// trees show each such moment, which the real table only shows by chance.
#include "app/proc/scan.hpp"
#include "tests/support/proc_tree.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using app_test::ProcTree;
using app_test::stat_line;

struct Listed {
    int pid;
    std::string command;
    int parent_pid;
    std::string parent_command;

    bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& z, std::ostream* os) {
    *os << z.pid << " (" << z.command << ") parent " << z.parent_pid << " (" << z.parent_command
        << ")";
}

struct VanishCase {
    const char* name;
    std::function<void(const ProcTree&)> make;
    std::vector<Listed> listed;
};

void PrintTo(const VanishCase& c, std::ostream* os) {
    *os << c.name;
}

// Every case also holds pid 1 ("init") as the parent, so that only the entry under test varies.
void init(const ProcTree& proc) {
    proc.file("1/stat", stat_line(1, "init", 'S', 0));
    proc.file("1/comm", "init\n");
}

const VanishCase kCases[] = {
    {"DirectoryWithoutStat", [](const ProcTree& p) { p.directory("70"); }, {}},
    {"EmptyStat", [](const ProcTree& p) { p.file("70/stat", ""); }, {}},
    {"StatIsADirectory", [](const ProcTree& p) { p.directory("70/stat"); }, {}},
    {"StatDangles", [](const ProcTree& p) { p.link("70/stat", "gone"); }, {}},
    {"StatLinksToItself", [](const ProcTree& p) { p.link("70/stat", "stat"); }, {}},
    {"EntryIsAFile", [](const ProcTree& p) { p.file("70", stat_line(70, "file", 'Z', 1)); }, {}},
    {"StatCutAfterTheName", [](const ProcTree& p) { p.file("70/stat", "70 (cut) "); }, {}},
    {"StatCutAfterTheState", [](const ProcTree& p) { p.file("70/stat", "70 (cut) Z "); }, {}},
    {"ZombieWithoutComm",
     [](const ProcTree& p) { p.file("70/stat", stat_line(70, "nocomm", 'Z', 1)); },
     {{70, "?", 1, "init"}}},
    {"CommIsADirectory",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "x", 'Z', 1));
         p.directory("70/comm");
     },
     {{70, "?", 1, "init"}}},
    {"CommDangles",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "x", 'Z', 1));
         p.link("70/comm", "gone");
     },
     {{70, "?", 1, "init"}}},
    {"EmptyComm",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "x", 'Z', 1));
         p.file("70/comm", "");
     },
     {{70, "?", 1, "init"}}},
    // Without a thread listing nothing shows the zombie to be a leader with live threads.
    {"ZombieWithoutTaskDirectory",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "notask", 'Z', 1));
         p.file("70/comm", "notask\n");
     },
     {{70, "notask", 1, "init"}}},
    {"TaskIsAFile",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "taskfile", 'Z', 1));
         p.file("70/comm", "taskfile\n");
         p.file("70/task", "");
     },
     {{70, "taskfile", 1, "init"}}},
    {"OnlyThreadLeft",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "single", 'Z', 1));
         p.file("70/comm", "single\n");
         p.directory("70/task/70");
     },
     {{70, "single", 1, "init"}}},
    {"LeaderWithALiveThread",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "leader", 'Z', 1));
         p.directory("70/task/70");
         p.directory("70/task/71");
     },
     {}},
    {"ParentGoneMeanwhile",
     [](const ProcTree& p) {
         p.file("70/stat", stat_line(70, "orphan", 'Z', 69));
         p.file("70/comm", "orphan\n");
         p.directory("69");
     },
     {{70, "orphan", 69, "?"}}},
};

class VanishedEntries : public testing::TestWithParam<VanishCase> {};

TEST_P(VanishedEntries, AreSkippedOrNamedQuestionMark) {
    const VanishCase& c = GetParam();
    ProcTree proc;
    ASSERT_FALSE(proc.root.empty());
    init(proc);
    c.make(proc);
    ScanResult result;
    ASSERT_TRUE(result.scan(proc.path()));
    std::vector<Listed> listed;
    for (const ZombieEntry& z : result.zombies)
        listed.push_back({z.pid, z.command, z.parent_pid, z.parent_command});
    EXPECT_EQ(listed, c.listed);
    ASSERT_EQ(result.parents.size(), c.listed.empty() ? 0u : 1u);
    if (!c.listed.empty()) {
        EXPECT_EQ(result.parents[0].parent_pid, c.listed[0].parent_pid);
        EXPECT_EQ(result.parents[0].command, c.listed[0].parent_command);
        EXPECT_EQ(result.parents[0].zombie_count, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Scan, VanishedEntries, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Out of descriptors, a zombie's stat line cannot be opened: that says nothing about it, and the
// scan fails instead of reporting a table without it. The child's limit leaves room for the
// listing of the root and not one descriptor more.
TEST(ShortOfDescriptors, AReadThatCannotBeOpenedFailsTheScan) {
    ProcTree proc;
    init(proc);
    proc.file("70/stat", stat_line(70, "zombie", 'Z', 1));
    proc.file("70/comm", "zombie\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int lowest_free = dup(0);
        close(lowest_free);
        const rlimit limit{static_cast<rlim_t>(lowest_free + 1),
                           static_cast<rlim_t>(lowest_free + 1)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
        ScanResult result;
        const bool scanned = result.scan(proc.path());
        if (scanned) _exit(result.zombies.empty() ? 11 : 12);
        _exit(result.read_error == EMFILE ? 0 : 13);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 11: the zombie was read as no zombie; 12: it was read at all (the limit gave it room).
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
