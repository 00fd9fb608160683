// reapwatch where zombies live: without a window and without an X server (no DISPLAY), its
// report, JSON lines and metrics file, its exit statuses, and a /proc that hides processes. Each
// run reads a process table of its own (a scene) with zombies made for the test; the JSON is read
// by Python's json module and by jq, the window (for the hidepid advice) by its pixels.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace app_test;
using namespace testlog;
using testscene::Parent;
using testscene::Pids;
using testscene::Scene;

namespace {

struct Finished {
    int status = -1; // as waitpid reports it
    std::string out;
    std::string err;     // without the scene's own PID namespace warning
    std::string err_raw; // with it
};

// Runs reapwatch in `scene` to its end, with no DISPLAY and so no X server to be had; a
// `wrapper` runs it inside the scene.
Finished run_headless(const Scene& scene, const std::vector<std::string>& args,
                      const std::vector<std::string>& wrapper = {}) {
    Finished finished;
    AppRun app;
    if (!start_in(app, scene, args, {{"DISPLAY", nullptr}}, wrapper)) return finished;
    finished.status = wait_exit(app, 30000);
    finished.out = app.out;
    finished.err = app.err;
    finished.err_raw = app.err_raw;
    return finished;
}

// The scene's warning without its "warning: " and line feed, as JSON lists it.
std::string namespace_warning() {
    const std::string line = kSceneWarning;
    return line.substr(9, line.size() - 10);
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

// The report for a scene whose names print as they are: its zombies in pid order (the order of
// the listing of /proc), its parents in the order of their first zombie.
std::string report_of(const Scene& scene, const Pids& pids) {
    std::vector<std::pair<int, size_t>> zombies; // pid, parent index
    for (size_t p = 0; p < pids.zombies.size(); ++p)
        for (int pid : pids.zombies[p]) zombies.emplace_back(pid, p);
    std::sort(zombies.begin(), zombies.end());
    if (zombies.empty()) return "no zombie processes found\n";
    std::string text;
    std::vector<size_t> parent_order;
    for (const auto& [pid, p] : zombies) {
        text += "zombie pid " + std::to_string(pid) + " (" + scene.parents[p].zombie_name +
                ")  parent " + std::to_string(pids.parents[p]) + " (" + scene.parents[p].name +
                ") - parent has not reaped it\n";
        if (std::find(parent_order.begin(), parent_order.end(), p) == parent_order.end())
            parent_order.push_back(p);
    }
    text += std::to_string(zombies.size()) + " zombie(s) grouped by parent:\n";
    for (size_t p : parent_order)
        text += "  parent " + std::to_string(pids.parents[p]) + " (" + scene.parents[p].name +
                "): " + std::to_string(pids.zombies[p].size()) +
                " zombie(s) - consider SIGCHLD / restart\n";
    return text;
}

// The value of an unlabelled series in a metrics text; "" when it is not there.
std::string metric(const std::string& text, const std::string& name) {
    for (const std::string& line : lines_of(text))
        if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
    return "";
}

size_t count_lines_starting(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : lines_of(text)) count += line.rfind(prefix, 0) == 0;
    return count;
}

// A directory the unprivileged user of a scene may write to as well.
struct SharedDir : TempDir {
    SharedDir() { chmod(path.c_str(), 0777); }
};

// --- Exit statuses and the report ------------------------------------------------------------

struct StatusCase {
    const char* name;
    std::vector<Parent> parents;
    const char* proc;
    const char* run_as;
    std::vector<std::string> args;
    int status;
    bool report; // the report on standard output; otherwise nothing there
    const char* err;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class NoWindow : public testing::TestWithParam<StatusCase> {};

TEST_P(NoWindow, ReportsAndEndsWithItsStatus) {
    REQUIRE_SCENE();
    const StatusCase& c = GetParam();
    SKIP_IF_SANITIZED_WITHOUT_PROC(c.proc);
    TempDir dir;
    Scene scene;
    scene.parents = c.parents;
    scene.proc = c.proc;
    scene.run_as = c.run_as;
    scene.manifest = dir / "pids";
    std::vector<std::string> args{"--no-window"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished run = run_headless(scene, args);
    EXPECT_EQ(exit_code(run.status), c.status) << run.err;
    Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
    EXPECT_EQ(run.out, c.report ? report_of(scene, pids) : "");
    EXPECT_EQ(run.err, c.err);
}

constexpr char kCannotRead[] = "reapwatch: cannot read /proc\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWindow,
    testing::Values(
        // A scene's /proc shows its own PID namespace only: no zombie there is no all-clear.
        StatusCase{"NoZombies", {}, "own", "", {}, 4, true, ""},
        StatusCase{"ZombiesOfTwoParents",
                   {{"busy-parent", 2, "lost-child"}, {"other-parent", 1, "orphan"}},
                   "own",
                   "",
                   {},
                   1,
                   true,
                   ""},
        StatusCase{
            "ParentWithoutZombiesIsNoFinding", {{"calm-parent", 0}}, "own", "", {}, 4, true, ""},
        // Nothing mounted at /proc but an empty directory: no process table, not a healthy one.
        StatusCase{"NoProcessTable", {}, "empty", "", {}, 3, false, kCannotRead},
        StatusCase{
            "NoProcessTableJson", {}, "empty", "", {"--format", "json"}, 3, false, kCannotRead},
        StatusCase{"ProcUnreadable",
                   {{"busy-parent", 1}},
                   "locked",
                   testscene::kNobody,
                   {},
                   3,
                   false,
                   kCannotRead}),
    [](const auto& info) { return std::string(info.param.name); });

// --- JSON --------------------------------------------------------------------------------------

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

double unix_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string host_name() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

// Names as the processes set them (15 bytes at most) and as the JSON must give them back:
// valid UTF-8, each byte that starts no well-formed sequence as U+FFFD.
struct Name {
    std::string raw;
    std::string shown;
};

const Name kNames[] = {
    {"new\nline", "new\nline"},
    {"q\"uo\"te\\", "q\"uo\"te\\"},
    {"ctl\x01\x1b[2J\x7f", "ctl\x01\x1b[2J\x7f"},
    {"bad\xff\xfe"
     "end",
     "bad\xef\xbf\xbd\xef\xbf\xbd"
     "end"},
    {"caf\xc3\xa9 \xc3(", "caf\xc3\xa9 \xef\xbf\xbd("},
    {"c1\xc2\x9b"
     "x\t",
     "c1\xc2\x9b"
     "x\t"},
};

// What jq makes of the zombies, NUL after every field, for names as `shown`.
std::string jq_zombie_fields(const Pids& pids, const Name* zombie_names, const Name* parent_names) {
    std::string text;
    for (size_t p = 0; p < pids.zombies.size(); ++p)
        for (int pid : pids.zombies[p])
            text += std::to_string(pid) + '\0' + zombie_names[p].shown + '\0' +
                    std::to_string(pids.parents[p]) + '\0' + parent_names[p].shown + '\0';
    return text;
}

TEST(Json, ReadByPythonAndJqAsTheScanFoundIt) {
    REQUIRE_SCENE();
    TempDir dir;
    Scene scene;
    scene.manifest = dir / "pids";
    // Each parent's name is another's zombie name, so that every name is seen in both places.
    constexpr size_t kCount = std::size(kNames);
    for (size_t i = 0; i < kCount; ++i)
        scene.parents.emplace_back(kNames[i].raw, static_cast<int>(i % 2 + 1),
                                   kNames[(i + 1) % kCount].raw);

    const double before = unix_now();
    const Finished run = run_headless(scene, {"--no-window", "--format", "json"});
    const double after = unix_now();
    ASSERT_EQ(exit_code(run.status), 1) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(count_lines_starting(run.out, "{"), 1u) << run.out;
    Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));

    // Python: every field against the scene.
    std::string expected = "host " + hex(host_name()) + "\n";
    size_t zombies = 0;
    for (size_t p = 0; p < kCount; ++p) zombies += pids.zombies[p].size();
    // The scene's first process, the parents, their zombies and reapwatch itself.
    expected += "processes " + std::to_string(1 + kCount + zombies + 1) + "\n";
    expected += "between " + std::to_string(before) + " " + std::to_string(after) + "\n";
    for (size_t p = 0; p < kCount; ++p)
        for (int pid : pids.zombies[p])
            expected += "zombie " + std::to_string(pid) + " " + hex(kNames[(p + 1) % kCount].raw) +
                        " " + std::to_string(pids.parents[p]) + " " + hex(kNames[p].raw) + "\n";
    for (size_t p = 0; p < kCount; ++p)
        expected += "parent " + std::to_string(pids.parents[p]) + " " + hex(kNames[p].raw) + " " +
                    std::to_string(pids.zombies[p].size()) + "\n";
    // The scene's own PID namespace is rightly no account of the host.
    expected += "warning " + hex(namespace_warning()) + "\n";
    write_file(dir / "expected", expected);
    int status = -1;
    const std::string python =
        filter(std::string("python3 ") + JSON_CHECK_SCRIPT + " '" + dir / "expected" + "'", run.out,
               status);
    EXPECT_EQ(status, 0) << python;
    EXPECT_EQ(python, "ok 1\n");

    // jq: the raw text of every zombie's fields, and the parents' counts.
    Name zombie_names[kCount], parent_names[kCount];
    for (size_t p = 0; p < kCount; ++p) {
        zombie_names[p] = kNames[(p + 1) % kCount];
        parent_names[p] = kNames[p];
    }
    const std::string fields = filter(
        R"(jq -j '.zombies[] | "\(.pid)\u0000\(.command)\u0000\(.parent_pid)\u0000\(.parent_command)\u0000"')",
        run.out, status);
    EXPECT_EQ(status, 0) << fields;
    EXPECT_EQ(fields, jq_zombie_fields(pids, zombie_names, parent_names));
    std::string counts = "[";
    for (size_t p = 0; p < kCount; ++p)
        counts += std::string(p ? "," : "") + "[" + std::to_string(pids.parents[p]) + "," +
                  std::to_string(pids.zombies[p].size()) + "]";
    counts += "]\n";
    EXPECT_EQ(filter("jq -c '[.parents[] | [.pid, .zombie_count]]'", run.out, status), counts);
    EXPECT_EQ(filter("jq -c '.warnings'", run.out, status), "[\"" + namespace_warning() + "\"]\n");
}

// In the window, standard output holds JSON lines only: one per scan of the host, none for the
// example set, no selftest line.
TEST(Json, WindowPrintsOneLinePerScanOfTheHost) {
    REQUIRE_SCENE();
    Scene scene;
    scene.parents.emplace_back("busy-parent", 2);
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, {"--format", "json"}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "]}\n"));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    ASSERT_TRUE(click(app, kSelftestX, kButtonY));
    ASSERT_TRUE(expect_output(app, "]}\n"));
    ASSERT_TRUE(click(app, kRescanX, kButtonY));
    ASSERT_TRUE(expect_output(app, "]}\n"));
    EXPECT_EQ(pending_output(app, 200), "");
    int status = -1;
    EXPECT_EQ(filter("jq -c '[.zombies[].command, .parents[0].command]'", app.out, status),
              "[\"zombie\",\"zombie\",\"busy-parent\"]\n"
              "[\"zombie\",\"zombie\",\"busy-parent\"]\n"
              "[\"zombie\",\"zombie\",\"busy-parent\"]\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(app.err, "");
}

// --- The metrics file --------------------------------------------------------------------------

TEST(Metrics, WrittenAfterTheScanWithoutAWindow) {
    REQUIRE_SCENE();
    TempDir dir;
    Scene scene;
    scene.parents.emplace_back("busy-parent", 2);
    const std::string path = dir / "reapwatch.prom";
    const Finished run = run_headless(scene, {"--no-window", "--metrics-file", path});
    EXPECT_EQ(exit_code(run.status), 1) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string text = read_file(path);
    EXPECT_EQ(metric(text, "reapwatch_zombies"), "2") << text;
    EXPECT_EQ(metric(text, "reapwatch_scan_success"), "1") << text;
}

TEST(Metrics, FailedScanIsWrittenToo) {
    REQUIRE_SCENE();
    SKIP_IF_SANITIZED_WITHOUT_PROC("empty");
    TempDir dir;
    Scene scene;
    scene.proc = "empty";
    const std::string path = dir / "reapwatch.prom";
    const Finished run = run_headless(scene, {"--no-window", "--metrics-file", path});
    EXPECT_EQ(exit_code(run.status), 3);
    EXPECT_EQ(run.err, kCannotRead);
    EXPECT_EQ(metric(read_file(path), "reapwatch_scan_success"), "0") << read_file(path);
}

// The report still comes; the one-shot run ends with status 3 since the file is its job too.
TEST(Metrics, UnwritableFileIsOneErrorAndStatusThree) {
    REQUIRE_SCENE();
    TempDir dir;
    write_file(dir / "blocker", "not a directory\n");
    Scene scene;
    scene.parents.emplace_back("busy-parent", 1);
    scene.manifest = dir / "pids";
    const Finished run =
        run_headless(scene, {"--no-window", "--metrics-file", dir / "blocker/reapwatch.prom"});
    EXPECT_EQ(exit_code(run.status), 3);
    EXPECT_EQ(count_lines_starting(run.err, "error: "), 1u) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
    EXPECT_EQ(run.out, report_of(scene, pids));
}

// A directory link planted in a sticky, world-writable directory by somebody else is not
// followed, also where it is reached through a link of the caller's own; the caller's own link
// straight to the directory is.
struct PlantedCase {
    const char* name;
    uid_t planted_by; // the owner of the link in the sticky directory
    bool through_own_link;
    bool followed;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedLink : public testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedLink, InTheMetricsFilesDirectories) {
    REQUIRE_SCENE();
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user's is made by root only";
    const PlantedCase& c = GetParam();
    TempDir dir;
    const std::string sticky = dir / "sticky", target = dir / "target";
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const std::string planted = sticky + "/d";
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), c.planted_by, c.planted_by), 0);
    std::string via = planted;
    if (c.through_own_link) {
        via = dir / "own";
        ASSERT_EQ(symlink(planted.c_str(), via.c_str()), 0);
    }
    Scene scene;
    scene.parents.emplace_back("busy-parent", 1);
    const std::string path = via + "/reapwatch.prom";
    const Finished run = run_headless(scene, {"--no-window", "--metrics-file", path});
    const bool written = access((target + "/reapwatch.prom").c_str(), F_OK) == 0;
    EXPECT_EQ(written, c.followed);
    if (c.followed) {
        EXPECT_EQ(exit_code(run.status), 1) << run.err;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(exit_code(run.status), 3);
        EXPECT_EQ(run.err, "error: metrics file " + path + ": " + planted +
                               " is a symbolic link in a sticky world-writable directory, owned "
                               "by neither you nor the directory's owner; refusing to follow it\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLink,
                         testing::Values(PlantedCase{"OfAnotherUser", 65534, false, false},
                                         PlantedCase{"OfAnotherUserBehindOwnLink", 65534, true,
                                                     false},
                                         PlantedCase{"OwnLink", 0, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each write puts a new file in place (a temporary one renamed over the old), so a new inode
// number says the file was written again.
ino_t inode_of(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Waits (bounded) until the file at `path` is another than `previous`; its inode, or 0.
ino_t rewritten(AppRun& app, const std::string& path, ino_t previous) {
    for (int i = 0; i < 500; ++i) {
        const ino_t now = inode_of(path);
        if (now != 0 && now != previous) return now;
        pending_output(app, 10);
    }
    return 0;
}

// First scan, Rescan and selftest each rewrite the file; the example set never reaches it.
TEST(Metrics, WindowWritesAfterEveryScanOfTheHost) {
    REQUIRE_SCENE();
    TempDir dir;
    Scene scene;
    scene.parents.emplace_back("busy-parent", 3);
    const std::string path = dir / "reapwatch.prom";
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, {"--metrics-file", path}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "consider SIGCHLD / restart\n"));
    const ino_t first = rewritten(app, path, 0);
    ASSERT_NE(first, 0u) << "no file after the first scan";
    EXPECT_EQ(metric(read_file(path), "reapwatch_zombies"), "3");

    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    ASSERT_TRUE(
        expect_output(app, "  parent 200 (daemon): 2 zombie(s) - consider SIGCHLD / restart\n"));
    pending_output(app, 200);
    EXPECT_EQ(inode_of(path), first) << "the example set was written";
    EXPECT_EQ(metric(read_file(path), "reapwatch_zombies"), "3");

    ASSERT_TRUE(click(app, kRescanX, kButtonY));
    const ino_t rescanned = rewritten(app, path, first);
    EXPECT_NE(rescanned, 0u) << "Rescan did not rewrite the file";
    ASSERT_TRUE(click(app, kSelftestX, kButtonY));
    ASSERT_TRUE(expect_output(app, "selftest: ok (scan completed, 3 zombies)\n"));
    EXPECT_NE(rewritten(app, path, rescanned), 0u) << "the selftest did not rewrite the file";
    EXPECT_EQ(app.err, "");
}

TEST(Metrics, WindowGoesOnWhenTheFileCannotBeWritten) {
    REQUIRE_SCENE();
    TempDir dir;
    write_file(dir / "blocker", "not a directory\n");
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--metrics-file", dir / "blocker/m.prom"}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    ASSERT_TRUE(click(app, kRescanX, kButtonY));
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    pending_output(app, 200);
    // One line per scan, each an error line.
    EXPECT_EQ(lines_of(app.err).size(), 2u) << app.err;
    EXPECT_EQ(count_lines_starting(app.err, "error: "), 2u) << app.err;
}

// --- A /proc that hides processes ----------------------------------------------------------

struct HidepidCase {
    const char* name;
    const char* proc;
    const char* run_as;
    std::vector<std::string> wrapper; // runs the program inside the scene
    bool sees_zombies;
    const char* hidepid; // in the warning; null: no hidepid warning
    long group;          // the group the warning names; -1: none
};

void PrintTo(const HidepidCase& c, std::ostream* os) {
    *os << c.name;
}

std::string warning_text(const HidepidCase& c) {
    std::string text = std::string("/proc is mounted with hidepid=") + c.hidepid +
                       "; only processes you may see were scanned: needs CAP_SYS_PTRACE";
    if (c.group >= 0) text += " or group " + std::to_string(c.group);
    return text;
}

// The zombies belong to root; the program runs as root or as nobody.
Scene hidepid_scene(const HidepidCase& c, const TempDir& dir, int zombies = 2) {
    Scene scene;
    scene.proc = c.proc;
    scene.run_as = c.run_as;
    scene.manifest = dir / "pids";
    scene.parents.emplace_back("root-parent", zombies, "root-zombie");
    return scene;
}

// A wrapper that cannot do its part here (user namespaces closed to the user) says so on
// standard error before the program runs.
std::string wrapper_refusal(const HidepidCase& c, const Finished& run) {
    if (c.wrapper.empty()) return "";
    const std::string prefix = c.wrapper.front() + ": ";
    if (run.err.rfind(prefix, 0) == 0) return run.err;
    return "";
}

class Hidepid : public testing::TestWithParam<HidepidCase> {};

// In a scene the PID namespace is the scene's own: its warning follows any hidepid one, and the
// view is partial either way.
TEST_P(Hidepid, TextWarnsOnStandardErrorAndMetricsSayPartial) {
    REQUIRE_SCENE();
    const HidepidCase& c = GetParam();
    SharedDir dir;
    const Scene scene = hidepid_scene(c, dir);
    const std::string path = dir / "reapwatch.prom";
    const Finished run = run_headless(scene, {"--no-window", "--metrics-file", path}, c.wrapper);
    if (const std::string refused = wrapper_refusal(c, run); !refused.empty())
        GTEST_SKIP() << refused;
    Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
    EXPECT_EQ(exit_code(run.status), c.sees_zombies ? 1 : 4) << run.err_raw;
    Pids seen = pids;
    if (!c.sees_zombies) seen.zombies = {{}};
    EXPECT_EQ(run.out, report_of(scene, seen));
    const std::string hidepid_line = c.hidepid ? "warning: " + warning_text(c) + "\n" : "";
    EXPECT_EQ(run.err, hidepid_line);
    EXPECT_EQ(run.err_raw, hidepid_line + kSceneWarning);
    EXPECT_EQ(metric(read_file(path), "reapwatch_visibility_partial"), "1") << read_file(path);
}

TEST_P(Hidepid, JsonListsTheWarning) {
    REQUIRE_SCENE();
    const HidepidCase& c = GetParam();
    SharedDir dir;
    const Finished run =
        run_headless(hidepid_scene(c, dir), {"--no-window", "--format=json"}, c.wrapper);
    if (const std::string refused = wrapper_refusal(c, run); !refused.empty())
        GTEST_SKIP() << refused;
    EXPECT_EQ(run.err, "");
    int status = -1;
    std::string expected = "[";
    if (c.hidepid) expected += "\"" + warning_text(c) + "\",";
    expected += "\"" + namespace_warning() + "\"]\n";
    EXPECT_EQ(filter("jq -c '.warnings'", run.out, status), expected);
    EXPECT_EQ(filter("jq -c '.zombies | length'", run.out, status), c.sees_zombies ? "2\n" : "0\n");
}

// The non-background pixels of the advice line, as the span from the first to the last.
int advice_ink_width(const AppRun& app) {
    XImage* strip = settled_image(app, 20, 498, 920, 30);
    if (!strip) return -1;
    int first = -1, last = -1;
    for (int x = 0; x < strip->width; ++x)
        for (int y = 0; y < strip->height; ++y)
            if ((XGetPixel(strip, x, y) & 0xFFFFFF) != 0xFFFFFF) {
                if (first < 0) first = x;
                last = x;
            }
    XDestroyImage(strip);
    return first < 0 ? 0 : last - first + 1;
}

TEST_P(Hidepid, WindowAdviceSaysSoInsteadOfHealthy) {
    REQUIRE_SCENE();
    const HidepidCase& c = GetParam();
    SharedDir dir;
    AppRun app;
    // No zombies anywhere: with zombies the advice names their parents.
    ASSERT_TRUE(start_in(app, hidepid_scene(c, dir, 0), {}, {}, c.wrapper));
    if (!find_window(app)) {
        if (!c.wrapper.empty() && app.err.rfind(c.wrapper.front() + ": ", 0) == 0)
            GTEST_SKIP() << app.err;
        FAIL() << app.err;
    }
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    // Never "healthy box": the scene's PID namespace is not the host's.
    const std::string advice = c.hidepid ? warning_text(c) : namespace_warning();
    XFontStruct* font = XLoadQueryFont(app.display, "-misc-fixed-medium-r-normal--13-*");
    ASSERT_NE(font, nullptr);
    const int width = XTextWidth(font, advice.c_str(), static_cast<int>(advice.size()));
    XFreeFont(app.display, font);
    // The ink of the first and last glyph lies within their cells.
    const int ink = advice_ink_width(app);
    EXPECT_LE(ink, width) << advice;
    EXPECT_GE(ink, width - 8) << advice;
}

// Without gid= the kernel lets group 0 see through hidepid; capabilities count only in the
// initial user namespace, so the root of a user namespace of nobody's sees what nobody sees.
const std::vector<std::string> kWithoutCapabilities{"setpriv", "--inh-caps=-all",
                                                    "--bounding-set=-all"};
const std::vector<std::string> kUserNamespace{"unshare", "--user", "--map-root-user"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Hidepid,
    testing::Values(
        HidepidCase{"InvisibleAsNobody",
                    "own:hidepid=invisible",
                    testscene::kNobody,
                    {},
                    false,
                    "invisible",
                    0},
        // The pid directories are listed, their files closed to others.
        HidepidCase{"NoaccessAsNobody",
                    "own:hidepid=noaccess",
                    testscene::kNobody,
                    {},
                    false,
                    "noaccess",
                    0},
        // No group sees through "ptraceable".
        HidepidCase{"PtraceableAsNobody",
                    "own:hidepid=ptraceable",
                    testscene::kNobody,
                    {},
                    false,
                    "ptraceable",
                    -1},
        HidepidCase{"InvisibleAsRoot", "own:hidepid=invisible", "", {}, true, nullptr, -1},
        HidepidCase{"InvisibleAsRootWithoutCapabilities", "own:hidepid=invisible", "",
                    kWithoutCapabilities, true, nullptr, -1},
        HidepidCase{"InvisibleToGroupZeroWithoutGid",
                    "own:hidepid=invisible",
                    "65534:0",
                    {},
                    true,
                    nullptr,
                    -1},
        HidepidCase{"InvisibleToTheRootOfAUserNamespace", "own:hidepid=invisible",
                    testscene::kNobody, kUserNamespace, false, "invisible", 0},
        // The mount's group sees through it.
        HidepidCase{"InvisibleToItsGroup",
                    "own:hidepid=invisible,gid=65534",
                    testscene::kNobody,
                    {},
                    true,
                    nullptr,
                    -1},
        HidepidCase{"NoHidepidAsNobody", "own", testscene::kNobody, {}, true, nullptr, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The PID namespace of /proc -----------------------------------------------------------

struct NamespaceCase {
    const char* name;
    int zombies;
    int status;
};

void PrintTo(const NamespaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PidNamespace : public testing::TestWithParam<NamespaceCase> {};

// A scene's /proc is a PID namespace of its own, as a container's is: every output says the
// view is partial, and no zombie seen there is status 4, not an all-clear.
TEST_P(PidNamespace, EveryOutputSaysTheViewIsPartial) {
    REQUIRE_SCENE();
    const NamespaceCase& c = GetParam();
    TempDir dir;
    Scene scene;
    if (c.zombies > 0) scene.parents.emplace_back("busy-parent", c.zombies);
    const std::string path = dir / "reapwatch.prom";
    const Finished text = run_headless(scene, {"--no-window", "--metrics-file", path});
    EXPECT_EQ(exit_code(text.status), c.status) << text.err_raw;
    EXPECT_EQ(text.err_raw, kSceneWarning);
    EXPECT_EQ(metric(read_file(path), "reapwatch_visibility_partial"), "1") << read_file(path);
    EXPECT_EQ(metric(read_file(path), "reapwatch_scan_success"), "1") << read_file(path);

    const Finished json = run_headless(scene, {"--no-window", "--format", "json"});
    EXPECT_EQ(exit_code(json.status), c.status) << json.err_raw;
    EXPECT_EQ(json.err_raw, "");
    int status = -1;
    EXPECT_EQ(filter("jq -c '.warnings'", json.out, status), "[\"" + namespace_warning() + "\"]\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PidNamespace,
                         testing::Values(NamespaceCase{"NoZombieSeen", 0, 4},
                                         NamespaceCase{"ZombiesSeen", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A report that cannot be written ----------------------------------------------------------

// The program with its standard output on /dev/full, inside the scene.
const std::vector<std::string> kOntoAFullDisk{"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
constexpr char kFullDisk[] = "error: cannot write the report: No space left on device";

// Standard output into a pipe whose reader has gone before the program starts.
const std::vector<std::string> kIntoAClosedPipe{
    "python3", "-c",
    "import os, sys\nr, w = os.pipe()\nos.close(r)\nos.dup2(w, 1)\n"
    "os.execvp(sys.argv[1], sys.argv[1:])"};

TEST(UnwritableReport, OnceIsAnErrorAndStatusThree) {
    REQUIRE_SCENE();
    Scene scene;
    scene.parents.emplace_back("busy-parent", 1);
    const struct {
        const std::vector<std::string>* wrapper;
        std::string err;
    } cases[] = {{&kOntoAFullDisk, std::string(kFullDisk) + "\n"},
                 {&kIntoAClosedPipe, "error: cannot write the report: Broken pipe\n"}};
    for (const auto& c : cases) {
        for (const char* format : {"text", "json"}) {
            const Finished run =
                run_headless(scene, {"--no-window", "--format", format}, *c.wrapper);
            EXPECT_EQ(exit_code(run.status), 3) << format << ": " << run.err;
            EXPECT_EQ(run.err, c.err) << format;
        }
    }
}

// A watch whose report finds no room goes on writing its metrics file, and says so once; with
// no metrics file it has nothing left to do.
TEST(UnwritableReport, WatchSaysSoOnceAndKeepsWritingTheMetrics) {
    REQUIRE_SCENE();
    TempDir dir;
    Scene scene;
    scene.parents.emplace_back("busy-parent", 1);
    const std::string path = dir / "reapwatch.prom";
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, {"--no-window", "--watch", "0.05", "--metrics-file", path},
                         {{"DISPLAY", nullptr}}, kOntoAFullDisk));
    ino_t last = 0;
    for (int round = 0; round < 5; ++round) {
        last = rewritten(app, path, last);
        ASSERT_NE(last, 0u) << "the metrics file was not rewritten; stderr: " << app.err;
    }
    kill(app.pid, SIGTERM);
    EXPECT_EQ(exit_code(wait_exit(app)), 0);
    EXPECT_EQ(app.err, std::string(kFullDisk) + "; the watch goes on writing the metrics file\n");
    EXPECT_EQ(metric(read_file(path), "reapwatch_zombies"), "1");

    const Finished alone = run_headless(scene, {"--no-window", "--watch", "0.05"}, kOntoAFullDisk);
    EXPECT_EQ(exit_code(alone.status), 3);
    EXPECT_EQ(alone.err, std::string(kFullDisk) + "\n");
}

} // namespace
