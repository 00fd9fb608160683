// The proc mount's options as mountinfo lists them, and which of them hide anything. What the
// kernel and the program make of a real hidepid mount is checked end to end (headless_test).
#include "app/proc/visibility.hpp"
#include "tests/support/proc_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHostProc = "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - "
                              "proc proc rw\n";
const std::string kSys = "23 28 0:22 / /sys rw,relatime shared:2 - sysfs sysfs rw\n";
const std::string kBinfmt =
    "40 22 0:35 / /proc/sys/fs/binfmt_misc rw,relatime shared:14 - binfmt_misc binfmt_misc rw\n";

struct MountCase {
    const char* name;
    std::string mountinfo;
    bool found;
    const char* hidepid;
    long gid;
};

void PrintTo(const MountCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcMount : public testing::TestWithParam<MountCase> {};

TEST_P(ProcMount, OptionsOfTheMountOnTop) {
    const MountCase& c = GetParam();
    std::string hidepid = "unset";
    long gid = -2;
    EXPECT_EQ(proc_mount_options(c.mountinfo, hidepid, gid), c.found);
    EXPECT_EQ(hidepid, c.hidepid);
    EXPECT_EQ(gid, c.gid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcMount,
    testing::Values(
        MountCase{"Plain", kSys + kHostProc + kBinfmt, true, "", -1},
        MountCase{"HidepidAndGid",
                  "22 28 0:21 / /proc rw,relatime - proc proc rw,gid=27,hidepid=invisible\n", true,
                  "invisible", 27},
        MountCase{"NumericHidepidNoOptionalFields",
                  "22 28 0:21 / /proc rw - proc proc rw,hidepid=2\n", true, "2", -1},
        // A namespace's own proc mounted over the host's: the later line is the one on top.
        MountCase{"OwnProcOverTheHosts",
                  kHostProc + "67 49 0:41 / /proc rw,relatime - proc proc rw,hidepid=noaccess\n",
                  true, "noaccess", -1},
        MountCase{"PlainProcOverAHidingOne",
                  "22 28 0:21 / /proc rw - proc proc rw,hidepid=invisible\n" + kHostProc, true, "",
                  -1},
        MountCase{"TmpfsOverProc",
                  kHostProc + "67 22 0:41 / /proc rw,relatime - tmpfs tmpfs rw,mode=755\n", false,
                  "", -1},
        MountCase{"NoProcAtAll", kSys + kBinfmt, false, "", -1},
        MountCase{"BadGidIgnored", "22 28 0:21 / /proc rw - proc proc rw,gid=x1,hidepid=1\n", true,
                  "1", -1},
        MountCase{"CutShortLine", "22 28 0:21 / /proc rw - proc\n", false, "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hidepid, OnlyOffAndZeroHideNothing) {
    for (const char* value : {"", "0", "off"}) EXPECT_FALSE(hidepid_hides(value)) << value;
    for (const char* value : {"1", "2", "4", "noaccess", "invisible", "ptraceable"})
        EXPECT_TRUE(hidepid_hides(value)) << value;
}

TEST(ProcMount, AtAnotherMountPointWithEscapes) {
    const std::string mountinfo =
        kHostProc + "70 22 0:50 / /srv/host\\040proc rw - proc proc rw,hidepid=invisible,gid=4\n";
    std::string hidepid;
    long gid = -1;
    EXPECT_TRUE(proc_mount_options(mountinfo, hidepid, gid, "/srv/host proc"));
    EXPECT_EQ(hidepid, "invisible");
    EXPECT_EQ(gid, 4);
    EXPECT_TRUE(proc_mount_options(mountinfo, hidepid, gid, "/proc"));
    EXPECT_EQ(hidepid, "");
}

// Where pid 1's namespace is closed to the caller, its pid 2 tells: the kernel's kthreadd
// exists in the initial namespace only. A tree stands in for the mount, whose pid 1 and pid 2
// a real table shows or hides as the caller's rights have it.
struct NamespaceCase {
    const char* name;
    const char* pid_2_stat; // null: no pid 2
    const char* self;       // where "self" leads; null: nowhere
    PidNamespaceShown view;
};

void PrintTo(const NamespaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PidNamespaceOfAMount : public testing::TestWithParam<NamespaceCase> {};

TEST_P(PidNamespaceOfAMount, FromPidTwoOrTheCallersOwnEntry) {
    const NamespaceCase& c = GetParam();
    app_test::ProcTree tree;
    if (c.pid_2_stat) tree.file("2/stat", c.pid_2_stat);
    if (c.self) tree.link("self", c.self);
    EXPECT_EQ(pid_namespace_shown(tree.root.string()), c.view);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PidNamespaceOfAMount,
    testing::Values(
        NamespaceCase{"Kthreadd",
                      "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 2 0 0\n", nullptr,
                      PidNamespaceShown::initial},
        // Its parent outside the namespace shows as 0, as a kernel thread's does; its flags
        // tell it is none.
        NamespaceCase{"ProcessEnteredFromOutside",
                      "2 (kthreadd) S 0 0 0 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 2 0 0\n", nullptr,
                      PidNamespaceShown::other},
        NamespaceCase{"ChildOfInit", "2 (sh) S 1 2 2 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 2 0 0\n",
                      nullptr, PidNamespaceShown::other},
        // The initial namespace shows every process, the caller too.
        NamespaceCase{"CallerNotInIt", nullptr, nullptr, PidNamespaceShown::other},
        NamespaceCase{"CallerUnderAnotherPid", nullptr, "999999999", PidNamespaceShown::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
