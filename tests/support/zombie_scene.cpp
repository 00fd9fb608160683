// zombie_scene: runs a command in a process table of its own, with zombies made to order.
//
//   zombie_scene [--proc KIND] [--manifest FILE] [--run-as UID:GID]
//                [--parent NAME COUNT [--zombie-name NAME] [--behaviour NAME]]...
//                -- COMMAND [ARG...]
//
// The scene enters a new PID and mount namespace. Its first process (pid 1 there) mounts the
// /proc that --proc asks for, starts one process per --parent named NAME (prctl PR_SET_NAME),
// each of which leaves COUNT children (named by --zombie-name, default "zombie") unreaped, waits
// until every one of those children shows state Z, writes the pids to the manifest, and runs the
// command with standard input, output and error inherited. SIGINT, SIGTERM and SIGHUP are
// passed on to the command; the scene ends as the command ended (its exit code, or the same
// signal). When the scene ends, the kernel ends everything in its namespace.
//
// --proc KIND:  own          a proc of the new PID namespace (the default)
//               own:OPTIONS  the same, mounted with OPTIONS (such as hidepid=invisible)
//               empty        an empty tmpfs over /proc: no process table at all
//               locked       a tmpfs of mode 000 over /proc: readable by root only
// --run-as UID:GID  the command runs with these ids, no supplementary groups, no capabilities.
// Manifest lines: "parent INDEX PID" and "zombie INDEX PID" (INDEX counts the --parent options
// from 0), pids as the namespace sees them; written whole (renamed into place) before the
// command starts.
//
// A parent's behaviour is a kind of the tests' real parents (test_parents.hpp: "default",
// "blocked", "caught-one", "stopped", "traced", "container-init", ...; "never-waits" is
// "default"), made with the parent's and the zombies' names. The behaviour "init" makes no
// process: PID 1 of the scene makes COUNT children of its own, leaves them unreaped and then
// becomes the command itself, which so inherits them as its table's init (manifest: "parent
// INDEX 1"). A setup failure ends the scene with status 125 and one "zombie_scene: ..." line on
// standard error. Every process of the scene ends through _exit:
// there is nothing to flush, and no exit handler of a library has any business there.
#include "tests/support/own_table.hpp"
#include "tests/support/test_parents.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kSetupFailed = 125;

// --- The command line ------------------------------------------------------------------------

struct ParentSpec {
    std::string name;
    int zombies = 0;
    std::string zombie_name = "zombie";
    app_test::ParentKind kind = app_test::ParentKind::default_action;
    bool init = false; // the zombies are PID 1's own, and PID 1 becomes the command
};

// A behaviour's name into `parent`; false for a name that is none.
bool set_behaviour(ParentSpec& parent, const std::string& name) {
    if (name == "init") return parent.init = true;
    if (name == "never-waits") return true;
    return app_test::kind_of_name(name, parent.kind);
}

struct SceneRequest {
    std::string proc_kind = "own";
    std::string proc_options;
    std::string manifest;
    bool run_as = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<ParentSpec> parents;
    std::vector<char*> command; // null-terminated
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "zombie_scene: %s\n", message.c_str());
    _exit(kSetupFailed);
}

[[noreturn]] void fail_errno(const std::string& what) {
    fail(what + ": " + std::strerror(errno));
}

bool read_int(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

SceneRequest parse(int argc, char** argv) {
    SceneRequest request;
    int i = 1;
    const auto value = [&](const char* option) {
        if (i + 1 >= argc) fail(std::string(option) + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--proc") {
            const std::string kind = value("--proc");
            const size_t colon = kind.find(':');
            request.proc_kind = kind.substr(0, colon);
            if (colon != std::string::npos) request.proc_options = kind.substr(colon + 1);
            if (request.proc_kind != "own" && request.proc_kind != "empty" &&
                request.proc_kind != "locked")
                fail("unknown --proc kind " + request.proc_kind);
        } else if (arg == "--manifest") {
            request.manifest = value("--manifest");
        } else if (arg == "--run-as") {
            long uid = 0, gid = 0;
            const std::string ids = value("--run-as");
            const size_t colon = ids.find(':');
            if (colon == std::string::npos || !read_int(ids.substr(0, colon).c_str(), uid) ||
                !read_int(ids.substr(colon + 1).c_str(), gid) || uid < 0 || gid < 0)
                fail("--run-as wants UID:GID, not " + ids);
            request.run_as = true;
            request.uid = static_cast<uid_t>(uid);
            request.gid = static_cast<gid_t>(gid);
        } else if (arg == "--parent") {
            ParentSpec parent;
            parent.name = value("--parent");
            long count = 0;
            if (!read_int(value("--parent"), count) || count < 0 || count > 100000)
                fail("--parent NAME COUNT wants a count from 0 to 100000");
            parent.zombies = static_cast<int>(count);
            request.parents.push_back(parent);
        } else if (arg == "--zombie-name" || arg == "--behaviour") {
            if (request.parents.empty()) fail(std::string(arg) + " must follow a --parent");
            const char* text = value(argv[i]);
            if (arg == "--zombie-name") {
                request.parents.back().zombie_name = text;
            } else if (!set_behaviour(request.parents.back(), text)) {
                fail(std::string("unknown behaviour ") + text);
            }
        } else {
            fail("unknown option " + std::string(arg));
        }
    }
    if (i >= argc) fail("no command after --");
    request.command.assign(argv + i, argv + argc);
    request.command.push_back(nullptr);
    return request;
}

// --- Signals ---------------------------------------------------------------------------------

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_forward_to = -1;

void forward_signal(int number) {
    const int saved = errno;
    if (g_forward_to > 0) kill(static_cast<pid_t>(g_forward_to), number);
    errno = saved;
}

void install_forwarding() {
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kForwarded) sigaction(number, &action, nullptr);
}

void block_forwarded(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (int number : kForwarded) sigaddset(&set, number);
    sigprocmask(how, &set, nullptr);
}

// What a freshly started program expects: default dispositions, nothing blocked.
void reset_signals() {
    for (int number : kForwarded) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Waits for `pid`, riding out the interruptions of forwarded signals.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Ends this process the way `status` says the child ended.
[[noreturn]] void end_like(int status) {
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(number);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kSetupFailed);
}

// --- Inside the namespace --------------------------------------------------------------------

// The scene's own proc, mounted before its parents are made so that they can be watched
// settling; "empty" and "locked" cover it once they have.
void mount_proc(const SceneRequest& request) {
    std::string error;
    if (!app_test::mount_own_proc(request.proc_options, error)) fail(error);
}

void cover_proc(const SceneRequest& request) {
    if (request.proc_kind == "own") return;
    const char* options = request.proc_kind == "empty" ? "mode=0755" : "mode=0000";
    if (mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options) != 0)
        fail_errno("mounting a tmpfs over /proc");
}

// PID 1's own children, which it leaves unreaped, named `name`.
std::vector<pid_t> own_zombies(const ParentSpec& request) {
    prctl(PR_SET_NAME, request.name.c_str());
    std::vector<pid_t> children;
    for (int i = 0; i < request.zombies; ++i) {
        const pid_t child = fork();
        if (child < 0) fail_errno("fork");
        if (child == 0) {
            prctl(PR_SET_NAME, request.zombie_name.c_str());
            _exit(0);
        }
        // Returns once the child has exited, and leaves it unreaped.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        children.push_back(child);
    }
    return children;
}

bool read_all(int fd, void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// State Z as /proc/<pid>/stat shows it (the field after the last ')').
bool shows_zombie(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[1024];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return false;
    stat[n] = '\0';
    const char* paren = std::strrchr(stat, ')');
    return paren && paren[1] == ' ' && paren[2] == 'Z';
}

void write_manifest(const SceneRequest& request, const std::vector<pid_t>& parents,
                    const std::vector<std::vector<pid_t>>& zombies) {
    if (request.manifest.empty()) return;
    std::string text;
    for (size_t i = 0; i < parents.size(); ++i) {
        text += "parent " + std::to_string(i) + " " + std::to_string(parents[i]) + "\n";
        for (pid_t pid : zombies[i])
            text += "zombie " + std::to_string(i) + " " + std::to_string(pid) + "\n";
    }
    const std::string temporary = request.manifest + ".partial";
    FILE* file = std::fopen(temporary.c_str(), "we");
    if (!file) fail_errno("writing " + temporary);
    std::fputs(text.c_str(), file);
    if (std::fclose(file) != 0 || std::rename(temporary.c_str(), request.manifest.c_str()) != 0)
        fail_errno("writing " + request.manifest);
}

[[noreturn]] void exec_command(const SceneRequest& request) {
    reset_signals();
    if (request.run_as) {
        if (setgroups(0, nullptr) != 0 || setgid(request.gid) != 0 || setuid(request.uid) != 0)
            fail_errno("dropping to " + std::to_string(request.uid) + ":" +
                       std::to_string(request.gid));
    }
    execvp(request.command[0], request.command.data());
    fail_errno(std::string("running ") + request.command[0]);
}

// Pid 1 of the namespace: sets the scene up, runs the command, hands its wait status back
// through `status_fd` and ends; with an "init" parent it becomes the command instead.
[[noreturn]] void init_main(const SceneRequest& request, int status_fd) {
    mount_proc(request);
    // Kept for the scene's life: the records' ends would kill the parents.
    auto* made = new std::vector<app_test::TestParent>;
    std::vector<pid_t> parents;
    std::vector<std::vector<pid_t>> zombies;
    bool becomes_command = false;
    for (const ParentSpec& parent : request.parents) {
        if (parent.init) {
            becomes_command = true;
            parents.push_back(getpid());
            zombies.push_back(own_zombies(parent));
            continue;
        }
        app_test::TestParent& one = made->emplace_back(
            app_test::make_parent(parent.kind, parent.zombies, {parent.name, parent.zombie_name}));
        if (!one.error.empty()) fail("parent " + parent.name + ": " + one.error);
        parents.push_back(one.pid);
        // A parent of its kind is settled when made: its children that show Z now are the
        // zombies it keeps (a handler may have reaped some). A container's first process names
        // its children by the pids of its own namespace, which this table cannot show.
        std::vector<pid_t>& kept = zombies.emplace_back();
        if (parent.kind != app_test::ParentKind::container_init)
            for (pid_t child : one.children)
                if (shows_zombie(child)) kept.push_back(child);
    }
    // PID 1's own children show Z once they have exited, which waitid has seen already.
    for (size_t i = 0; i < request.parents.size(); ++i)
        if (request.parents[i].init)
            for (pid_t child : zombies[i])
                for (int tries = 0; !shows_zombie(child); ++tries) {
                    if (tries > 5000) fail("child " + std::to_string(child) + " never showed Z");
                    usleep(1000);
                }
    cover_proc(request);
    write_manifest(request, parents, zombies);
    if (becomes_command) exec_command(request);

    block_forwarded(SIG_BLOCK);
    install_forwarding();
    const pid_t command = fork();
    if (command < 0) fail_errno("fork");
    if (command == 0) exec_command(request);
    g_forward_to = command;
    block_forwarded(SIG_UNBLOCK);
    const int status = wait_for(command);
    [[maybe_unused]] const ssize_t ignored = write(status_fd, &status, sizeof status);
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    const SceneRequest request = parse(argc, argv);
    std::string error;
    if (!app_test::unshare_own_table(error)) fail(error);
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) fail_errno("pipe");

    block_forwarded(SIG_BLOCK);
    install_forwarding();
    const pid_t init = fork();
    if (init < 0) fail_errno("fork");
    if (init == 0) {
        close(status_pipe[0]);
        // The namespace goes when this process goes, whatever ends the scene outside it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(kSetupFailed);
        init_main(request, status_pipe[1]);
    }
    close(status_pipe[1]);
    g_forward_to = init;
    block_forwarded(SIG_UNBLOCK);

    const int init_status = wait_for(init);
    int command_status = 0;
    if (read_all(status_pipe[0], &command_status, sizeof command_status)) end_like(command_status);
    // No word from pid 1: its own failure (already reported) is the scene's.
    end_like(init_status);
}
