// --proc-root as a pod on a node uses it: the node's /proc mounted at another path, read from a
// PID namespace of the pod's own. A scene (a PID namespace of the test's own) stands in for the
// node and makes the zombies; pod_view.sh mounts the scene's proc again at a scratch directory
// and, for a pod, starts reapwatch in a nested PID namespace whose /proc holds none of them.
// Every output must be the node's, the view of that mount (hidepid) must be the one checked, a
// watch's rounds must be full scans, and --nudge must refuse pids of another namespace. The
// DaemonSet manifest is read by PyYAML and its container's command line run the same way.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"
#include "tests/support/metrics_peers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;
using namespace testlog;
using testscene::Pids;
using testscene::Scene;

namespace {

// The node: two parents that never reap, with 3 and 1 zombies.
Scene node_scene(const TempDir& dir) {
    Scene scene;
    scene.parents.push_back({"leaky-parent", 3, "leaked"});
    scene.parents.push_back({"other-parent", 1, "lost"});
    scene.manifest = dir / "pids";
    return scene;
}

struct Pod {
    std::string root;         // where the node's proc is mounted again
    bool nested = true;       // a PID namespace of the pod's own
    std::string root_options; // of that mount
    std::string proc_options; // of the pod's own /proc
    std::string user;         // "UID:GID"; empty: root
};

bool start_pod(AppRun& app, const Scene& scene, const Pod& pod,
               const std::vector<std::string>& args) {
    return start_in(app, scene, args,
                    {{"DISPLAY", nullptr},
                     {"POD_ROOT", pod.root.c_str()},
                     {"POD_NEST", pod.nested ? "1" : ""},
                     {"POD_ROOT_OPTIONS", pod.root_options.c_str()},
                     {"POD_PROC_OPTIONS", pod.proc_options.c_str()},
                     {"POD_USER", pod.user.c_str()}},
                    {"sh", POD_VIEW_SCRIPT});
}

struct Finished {
    int status = -1;
    std::string out, err;
};

Finished run_pod(const Scene& scene, const Pod& pod, const std::vector<std::string>& args) {
    Finished finished;
    AppRun app;
    if (!start_pod(app, scene, pod, args)) return finished;
    finished.status = wait_exit(app, 30000);
    finished.out = app.out;
    finished.err = app.err;
    return finished;
}

// SIGTERM to reapwatch itself: unshare(1), between the scene and the pod, passes no signal on.
void stop(AppRun& app) {
    kill(program_pid(app), SIGTERM);
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status;
}

// The text report of the node scene, zombies in pid order.
std::string node_report(const Pids& pids) {
    const char* names[] = {"leaky-parent", "other-parent"};
    const char* zombie_names[] = {"leaked", "lost"};
    std::string text;
    for (size_t p = 0; p < 2; ++p)
        for (int pid : pids.zombies[p])
            text += "zombie pid " + std::to_string(pid) + " (" + zombie_names[p] + ")  parent " +
                    std::to_string(pids.parents[p]) + " (" + names[p] +
                    ") - parent has not reaped it\n";
    text += "4 zombie(s) grouped by parent:\n";
    for (size_t p = 0; p < 2; ++p)
        text += "  parent " + std::to_string(pids.parents[p]) + " (" + names[p] +
                "): " + std::to_string(pids.zombies[p].size()) +
                " zombie(s) - consider SIGCHLD / restart\n";
    return text;
}

// What Python's json module reads of one JSON report: each parent as "pid:zombie_count:gone:
// state", then the number of zombies and of warnings.
std::string json_facts(const std::string& line) {
    int status = 0;
    const std::string facts =
        filter("python3 -c 'import json,sys\n"
               "r = json.loads(sys.stdin.readline())\n"
               "print(\" \".join(\"%d:%d:%s:%s\" % (p[\"pid\"], p[\"zombie_count\"], p[\"gone\"], "
               "p[\"state\"]) for p in r[\"parents\"]), len(r[\"zombies\"]), "
               "len(r[\"warnings\"]))'",
               line, status);
    return status == 0 ? facts : "python3 failed: " + facts;
}

// One warning: the scene stands in for a node but is no initial PID namespace, and its proc,
// the root, says so.
std::string expected_facts(const Pids& pids) {
    return std::to_string(pids.parents[0]) + ":3:False:S " + std::to_string(pids.parents[1]) +
           ":1:False:S 4 1\n";
}

std::string namespace_warning(const std::string& root) {
    return "warning: " + root + " shows one PID namespace only, not the host's\n";
}

std::string metric(const std::vector<Series>& all, const std::string& name) {
    const Series* s = find_series(all, name);
    return s ? s->value : "(none)";
}

} // namespace

// The report, JSON and metrics of a run in the pod are those of the node, diagnosis included:
// read from the pod's own /proc, the node's pids would be nobody there (or "gone").
TEST(ProcRoot, EveryOutputIsTheNodes) {
    REQUIRE_SCENE();
    TempDir dir;
    Scene scene = node_scene(dir);
    Pod pod;
    pod.root = dir / "host-proc";
    ASSERT_EQ(mkdir(pod.root.c_str(), 0755), 0);

    AppRun text;
    ASSERT_TRUE(start_pod(text, scene, pod, {"--no-window", "--proc-root", pod.root}));
    Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
    const int status = wait_exit(text, 30000);
    EXPECT_EQ(exit_code(status), 1) << text.err;
    EXPECT_EQ(text.out, node_report(pids));
    EXPECT_EQ(text.err, namespace_warning(pod.root));

    const Finished json = run_pod(scene, pod,
                                  {"--no-window", "--format", "json", "--proc-root", pod.root,
                                   "--metrics-file", dir / "m.prom"});
    EXPECT_EQ(exit_code(json.status), 1) << json.err;
    // A scene of its own each run: its pids are the same, pid 1 being the scene's first process.
    EXPECT_EQ(json_facts(json.out), expected_facts(pids));
    std::vector<Series> series;
    std::string error;
    ASSERT_TRUE(parse_exposition(read_file(dir / "m.prom"), series, error)) << error;
    EXPECT_EQ(metric(series, "reapwatch_zombies"), "4");
    EXPECT_EQ(metric(series, "reapwatch_zombie_parents"), "2");
    EXPECT_EQ(metric(series, "reapwatch_scan_success"), "1");
    EXPECT_EQ(metric(series, "reapwatch_visibility_partial"), "1");
}

// hidepid is checked on the mount at the proc root, not on the caller's /proc: a pod's own /proc
// that hides nothing must not hide that the node's does, nor the other way round.
TEST(ProcRoot, HidepidOfTheRootsMount) {
    REQUIRE_SCENE();
    struct Case {
        const char* root_options;
        const char* proc_options;
        bool warned;
        const char* report; // the start of what nobody sees of the node's zombies
    } cases[] = {
        {"hidepid=invisible", "", true, "no zombie processes found\n"},
        {"", "hidepid=invisible", false, "zombie pid "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("root ") + c.root_options + ", /proc " + c.proc_options);
        TempDir dir;
        Scene scene = node_scene(dir);
        Pod pod;
        pod.root = dir / "host-proc";
        ASSERT_EQ(mkdir(pod.root.c_str(), 0755), 0);
        pod.root_options = c.root_options;
        pod.proc_options = c.proc_options;
        pod.user = testscene::kNobody;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0); // for nobody to reach the root
        const Finished run = run_pod(scene, pod, {"--no-window", "--proc-root", pod.root});
        const std::string hidden = "warning: " + pod.root +
                                   " is mounted with hidepid=invisible; only processes you may "
                                   "see were scanned: needs CAP_SYS_PTRACE or group 0\n";
        // Behind hidepid the root's pid 1 and 2 are hidden too: which namespace it shows is
        // not known, and not said.
        EXPECT_EQ(run.err, c.warned ? hidden : namespace_warning(pod.root));
        EXPECT_EQ(run.out.rfind(c.report, 0), 0u) << run.out;
    }
}

// The PID-namespace check, too, is of the mount at the root: the host's /proc mounted again (in
// a mount namespace of the test's own) and read from a pod's PID namespace is the initial
// namespace, no partial view; the pod's own /proc is one. Only the warnings and the status are
// looked at: the host's table is the host's, with whatever zombies it holds.
TEST(ProcRoot, TheHostsNamespaceThroughTheRootIsWhole) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces and mounts";
    TempDir dir;
    Pod pod;
    pod.root = dir / "host-proc";
    ASSERT_EQ(mkdir(pod.root.c_str(), 0755), 0);
    const std::vector<std::string> in_own_mounts{"unshare", "--mount", "--propagation",
                                                 "private", "sh",      POD_VIEW_SCRIPT};
    struct Case {
        bool given;
        std::string err;
        bool partial; // status 4: no zombie seen, but a partial view
    } cases[] = {
        {true, "", false},
        {false, namespace_warning("/proc"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? "--proc-root the host's" : "the pod's own /proc");
        std::vector<std::string> args{"--no-window"};
        if (c.given) args.insert(args.end(), {"--proc-root", pod.root});
        AppRun app;
        ASSERT_TRUE(start(app, args,
                          {{"DISPLAY", nullptr},
                           {"POD_ROOT", pod.root.c_str()},
                           {"POD_NEST", "1"},
                           {"POD_ROOT_OPTIONS", ""},
                           {"POD_PROC_OPTIONS", ""},
                           {"POD_USER", ""}},
                          in_own_mounts));
        const int status = exit_code(wait_exit(app, 30000));
        if (status == 125 || app.err.find("unshare: ") == 0)
            GTEST_SKIP() << "no namespaces here: " << app.err;
        EXPECT_EQ(app.err, c.err);
        if (c.partial)
            EXPECT_EQ(status, 4);
        else
            EXPECT_TRUE(status == 0 || status == 1) << status;
    }
}

// The process-events connector names pids of this process's own namespace; in a pod those are
// not the node's, so every round is a full scan of the root, said in verbose mode, and counts
// what the node holds.
TEST(ProcRoot, WatchRoundsAreFullScansOfTheRoot) {
    REQUIRE_SCENE();
    TempDir dir;
    Scene scene = node_scene(dir);
    Pod pod;
    pod.root = dir / "host-proc";
    ASSERT_EQ(mkdir(pod.root.c_str(), 0755), 0);
    AppRun app;
    ASSERT_TRUE(start_pod(app, scene, pod,
                          {"--no-window", "--watch", "0.2", "--format", "json", "--verbose",
                           "--proc-root", pod.root}));
    Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
    std::vector<std::string> rounds;
    for (int i = 0; i < 100 && (rounds = lines_of(app.out)).size() < 3; ++i)
        pending_output(app, 100);
    ASSERT_GE(rounds.size(), 3u) << app.err;
    for (size_t round = 0; round < 3; ++round)
        EXPECT_EQ(json_facts(rounds[round]), expected_facts(pids)) << "round " << round + 1;
    stop(app);
    EXPECT_EQ(exit_code(wait_exit(app)), 0);
    EXPECT_EQ(app.err, "reapwatch: process events unavailable (" + pod.root +
                           " shows another PID namespace than this process's); watching with "
                           "full scans\n");
}

// A nudge signals a pid read at the root: refused when that pid is another process here (a pod),
// sent when the root is a second mount of this process's own namespace.
TEST(ProcRoot, NudgeOnlyInTheRootsOwnNamespace) {
    REQUIRE_SCENE();
    struct Case {
        bool nested;
        int status;
        bool on_stderr;
        const char* said; // after the root or the parent's pid
    } cases[] = {
        {true, 2, true, " shows another PID namespace\n"},
        {false, 1, false, " reaped none of 3: it does not handle SIGCHLD\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nested ? "in a pod's own PID namespace" : "in the root's namespace");
        TempDir dir;
        Scene scene = node_scene(dir);
        Pod pod;
        pod.root = dir / "host-proc";
        ASSERT_EQ(mkdir(pod.root.c_str(), 0755), 0);
        pod.nested = c.nested;
        AppRun app;
        // The scene's first parent is its pid 2 in every scene.
        ASSERT_TRUE(
            start_pod(app, scene, pod, {"--no-window", "--proc-root", pod.root, "--nudge", "2"}));
        Pids pids;
        ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
        ASSERT_EQ(pids.parents[0], 2);
        EXPECT_EQ(exit_code(wait_exit(app, 30000)), c.status);
        const std::string expected =
            c.on_stderr ? "cannot nudge: " + pod.root + c.said : std::string("parent 2") + c.said;
        EXPECT_EQ(c.on_stderr ? app.err : app.out, expected);
        EXPECT_EQ(c.on_stderr ? app.out : app.err, "");
    }
}

// The shipped DaemonSet: PyYAML reads it, daemonset_command.py checks what the pod is given and
// maps its hostPath mounts to the test's directories; its container's command line then runs in
// a pod view of the scene and writes the node's metrics into the textfile directory.
TEST(ProcRoot, DaemonSetCommandLine) {
    REQUIRE_SCENE();
    if (std::system("python3 -c 'import yaml' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 has no yaml module (Debian package python3-yaml)";
    if (peer_program("promtool").empty())
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    TempDir dir;
    Pod pod;
    pod.root = dir / "host-proc";
    const std::string textfile = dir / "textfile";
    ASSERT_EQ(mkdir(pod.root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(textfile.c_str(), 0755), 0);
    int status = 0;
    const std::string words = filter(std::string("python3 ") + DAEMONSET_SCRIPT + " " +
                                         DAEMONSET_MANIFEST + " PROGRAM /proc=" + pod.root +
                                         " /var/lib/node_exporter/textfile_collector=" + textfile,
                                     "", status);
    ASSERT_EQ(status, 0) << words;
    std::vector<std::string> args = lines_of(words);
    ASSERT_FALSE(args.empty());
    ASSERT_EQ(args.front(), "PROGRAM");
    args.erase(args.begin());

    Scene scene = node_scene(dir);
    AppRun app;
    ASSERT_TRUE(start_pod(app, scene, pod, args));
    ASSERT_TRUE(expect_output(app, "\n", 10000)) << app.err;
    const std::string prom = textfile + "/reapwatch.prom";
    for (int i = 0; i < 500 && access(prom.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop(app);
    EXPECT_EQ(exit_code(wait_exit(app)), 0) << app.err;
    Pids pids;
    ASSERT_TRUE(testscene::read_manifest(scene.manifest, pids));
    EXPECT_EQ(json_facts(app.out), expected_facts(pids));
    const std::string text = read_file(prom);
    std::vector<Series> series;
    std::string error;
    ASSERT_TRUE(parse_exposition(text, series, error)) << error;
    EXPECT_EQ(metric(series, "reapwatch_zombies"), "4");
    std::string said;
    EXPECT_EQ(promtool_check(text, said), 0) << said;
}
