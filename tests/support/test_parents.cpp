#include "tests/support/test_parents.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace app_test {
namespace {

struct KindName {
    ParentKind kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {ParentKind::default_action, "default"},
    {ParentKind::blocked, "blocked"},
    {ParentKind::blocked_some, "blocked-some"},
    {ParentKind::ignored_after, "ignored-after"},
    {ParentKind::caught_one, "caught-one"},
    {ParentKind::stopped, "stopped"},
    {ParentKind::traced, "traced"},
    {ParentKind::container_init, "container-init"},
    {ParentKind::exited_leader, "exited-leader"},
    {ParentKind::signalfd_one, "signalfd-one"},
    {ParentKind::sigwait_one, "sigwait-one"},
    {ParentKind::waiting_child, "waiting-child"},
    {ParentKind::seized_zombie, "seized-zombie"},
    {ParentKind::straced, "straced"},
    {ParentKind::frozen_v2, "frozen-v2"},
    {ParentKind::frozen_v1, "frozen-v1"},
    {ParentKind::subreaper, "subreaper"},
    {ParentKind::exits_on_chld, "exits-on-chld"},
    {ParentKind::replaceable, "replaceable"},
    {ParentKind::on_cue, "on-cue"},
};

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void* sleep_forever(void*) {
    for (;;) pause();
    return nullptr;
}

// One child per signal, whatever the signal stands for.
void reap_one(int) {
    const int saved = errno;
    waitpid(-1, nullptr, WNOHANG);
    errno = saved;
}

void exit_now(int) {
    _exit(0);
}

volatile sig_atomic_t cue_block = 0;
volatile sig_atomic_t cue_ignore = 0;
volatile sig_atomic_t cue_zombies = 0;

void take_cue(int signal) {
    if (signal == SIGUSR1) cue_block = 1;
    if (signal == SIGUSR2) cue_ignore = 1;
    if (signal == SIGHUP) cue_zombies = cue_zombies + 1;
}

// Takes a pending `signal` (blocked) without acting on it.
void drop_pending(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    const timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) == signal) {
    }
}

// Waits (bounded) until `signal` is no longer pending for the whole process.
void wait_until_taken(int signal) {
    const unsigned long long bit = 1ull << (signal - 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("ShdPnd:", 0) != 0) continue;
            if ((std::stoull(line.substr(7), nullptr, 16) & bit) == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<pid_t> ended_children(int count);

// The parent's own code: children made, waited for without reaping, the kind's state taken,
// then the children's pids reported as "count, pids...". Never returns.
[[noreturn]] void parent_body(ParentKind kind, int count, int ready_fd, const ParentNames& names) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string name =
        names.parent.empty() ? std::string("zp-") + kind_name(kind) : names.parent;
    prctl(PR_SET_NAME, name.substr(0, 15).c_str());
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    if (kind == ParentKind::blocked_some) {
        // The second thread starts with the mask of its creator, before the block.
        pthread_t thread;
        pthread_create(&thread, nullptr, sleep_forever, nullptr);
    }
    if (kind == ParentKind::caught_one) {
        struct sigaction action {};
        action.sa_handler = reap_one;
        action.sa_flags = SA_RESTART;
        sigaction(SIGCHLD, &action, nullptr);
    }
    if (kind == ParentKind::blocked || kind == ParentKind::blocked_some ||
        kind == ParentKind::caught_one || kind == ParentKind::exits_on_chld)
        pthread_sigmask(SIG_BLOCK, &chld, nullptr);

    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            const char* child_name = kind == ParentKind::exited_leader ? "zc-leader" : "zc-child";
            prctl(PR_SET_NAME, names.child.empty() ? child_name : names.child.c_str());
            if (kind == ParentKind::exited_leader) {
                pthread_t thread;
                pthread_create(&thread, nullptr, sleep_forever, nullptr);
                syscall(SYS_exit, 0); // ends the main thread only
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        if (kind == ParentKind::exited_leader) {
            wait_for_state(child, 'Z');
            continue;
        }
        // Exited, and left for the parent to reap: a zombie now.
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    }
    if (kind == ParentKind::ignored_after) signal(SIGCHLD, SIG_IGN);
    // The exits wait in the shared set until the open thread takes them (and, at the default,
    // drops them).
    if (kind == ParentKind::blocked_some) wait_until_taken(SIGCHLD);
    // The three exits are one pending SIGCHLD: unblocked, it runs the handler once, before
    // sigprocmask returns, which reaps one child of the three.
    if (kind == ParentKind::caught_one) pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
    // Only a SIGCHLD that comes after its children's ends makes it exit.
    if (kind == ParentKind::exits_on_chld) {
        drop_pending(SIGCHLD);
        signal(SIGCHLD, exit_now);
        pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
    }

    if (kind == ParentKind::on_cue) {
        for (const int cue : {SIGUSR1, SIGUSR2, SIGHUP}) signal(cue, take_cue);
    }
    const int n = static_cast<int>(children.size());
    if (!write_all(ready_fd, &n, sizeof n) ||
        !write_all(ready_fd, children.data(), children.size() * sizeof(pid_t)))
        _exit(1);
    close(ready_fd);
    for (;;) {
        pause();
        // A handler's own mask ends with it: the block is made here, by the thread itself.
        if (cue_block) pthread_sigmask(SIG_BLOCK, &chld, nullptr);
        if (cue_ignore) signal(SIGCHLD, SIG_IGN);
        while (cue_zombies > 0) {
            cue_zombies = cue_zombies - 1;
            ended_children(1);
        }
    }
}

// Every child that has ended, per signal.
void reap_all(int) {
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

bool report_children(int ready_fd, const std::vector<pid_t>& children) {
    const int n = static_cast<int>(children.size());
    const bool ok = write_all(ready_fd, &n, sizeof n) &&
                    write_all(ready_fd, children.data(), children.size() * sizeof(pid_t));
    close(ready_fd);
    return ok;
}

// Children that end at once, each a zombie before the parent goes on (its SIGCHLDs are one).
std::vector<pid_t> ended_children(int count) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_NAME, "zc-child");
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    }
    return children;
}

// The kinds that wait for SIGCHLD in a call of their own, and the ones whose children end on a
// word from the test (seized_zombie, frozen_*: `go_fd` is the read end of that word).
[[noreturn]] void waiting_body(ParentKind kind, int count, int ready_fd, int go_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const std::string name = std::string("zp-") + kind_name(kind);
    prctl(PR_SET_NAME, name.substr(0, 15).c_str());
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    std::vector<pid_t> children;
    switch (kind) {
    case ParentKind::signalfd_one: {
        sigprocmask(SIG_BLOCK, &chld, nullptr);
        const int fd = signalfd(-1, &chld, SFD_CLOEXEC);
        children = ended_children(count);
        // One read for the coalesced exits, one child reaped; then the same for every signal.
        signalfd_siginfo info;
        if (read(fd, &info, sizeof info) == sizeof info) waitpid(-1, nullptr, WNOHANG);
        if (!report_children(ready_fd, children)) _exit(1);
        for (;;) {
            if (read(fd, &info, sizeof info) == sizeof info) waitpid(-1, nullptr, WNOHANG);
        }
    }
    case ParentKind::sigwait_one: {
        sigprocmask(SIG_BLOCK, &chld, nullptr);
        children = ended_children(count);
        siginfo_t info{};
        if (sigwaitinfo(&chld, &info) == SIGCHLD) waitpid(info.si_pid, nullptr, WNOHANG);
        if (!report_children(ready_fd, children)) _exit(1);
        for (;;) {
            if (sigwaitinfo(&chld, &info) == SIGCHLD) waitpid(info.si_pid, nullptr, WNOHANG);
        }
    }
    case ParentKind::waiting_child: {
        const pid_t sleeper = fork();
        if (sleeper == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            prctl(PR_SET_NAME, "zc-sleeper");
            for (;;) pause();
        }
        children.push_back(sleeper);
        for (pid_t child : ended_children(count - 1)) children.push_back(child);
        if (!report_children(ready_fd, children)) _exit(1);
        // Synchronous: nothing else is reaped before the sleeper ends; then everything is.
        waitpid(sleeper, nullptr, 0);
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        for (;;) pause();
    }
    default: { // seized_zombie, frozen_v2, frozen_v1
        struct sigaction action {};
        action.sa_handler = reap_all;
        action.sa_flags = SA_RESTART;
        sigaction(SIGCHLD, &action, nullptr);
        for (int i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_NAME, "zc-child");
                char word;
                // Ends on the test's word, or when the test goes.
                if (read(go_fd, &word, 1) < 0) _exit(1);
                _exit(0);
            }
            children.push_back(child);
        }
        close(go_fd);
        if (!report_children(ready_fd, children)) _exit(1);
        for (;;) pause();
    }
    }
}

// A child subreaper that never reaps; its child (the middle) makes `count` zombies, reports
// "middle, count, pids..." and exits on SIGTERM, so that they pass to the subreaper.
[[noreturn]] void subreaper_body(int count, int ready_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "zp-subreaper");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t middle = fork();
    if (middle == 0) {
        prctl(PR_SET_NAME, "zp-middle");
        const std::vector<pid_t> children = ended_children(count);
        const pid_t self = getpid();
        if (!write_all(ready_fd, &self, sizeof self) || !report_children(ready_fd, children))
            _exit(1);
        for (;;) pause();
    }
    close(ready_fd);
    for (;;) pause();
}

// Whether /proc/<pid>/status names a tracer (TracerPid not 0).
bool has_tracer(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    return false;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

std::string first_word_of(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    file >> word;
    return word;
}

// Whether `path`'s flat-keyed "key value" file says `value` for `key`.
bool keyed_is(const std::string& path, const std::string& key, const std::string& value) {
    std::ifstream file(path);
    std::string k, v;
    while (file >> k >> v)
        if (k == key) return v == value;
    return false;
}

bool wait_until(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Puts `pid` alone into a new cgroup of the kind's freezer and freezes it; "" or why not.
std::string freeze_alone(ParentKind kind, pid_t pid, std::string& dir) {
    const bool v2 = kind == ParentKind::frozen_v2;
    std::string mount;
    if (v2) {
        for (const char* m : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
            if (access((std::string(m) + "/cgroup.controllers").c_str(), F_OK) == 0) mount = m;
    } else if (access("/sys/fs/cgroup/freezer/freezer.state", F_OK) == 0 ||
               access("/sys/fs/cgroup/freezer/tasks", F_OK) == 0) {
        mount = "/sys/fs/cgroup/freezer";
    }
    if (mount.empty()) return v2 ? "no cgroup v2 hierarchy here" : "no v1 freezer hierarchy here";
    const std::string made =
        mount + "/reapwatch-test-" + std::to_string(getpid()) + "-" + std::to_string(pid);
    if (mkdir(made.c_str(), 0755) != 0)
        return "cannot make a cgroup in " + mount + ": " + strerror(errno);
    dir = made;
    if (!write_text(made + "/cgroup.procs", std::to_string(pid)))
        return "cannot move a process into " + made;
    if (v2) {
        if (!write_text(made + "/cgroup.freeze", "1")) return "cannot freeze " + made;
        if (!wait_until([&] { return keyed_is(made + "/cgroup.events", "frozen", "1"); }))
            return made + " did not freeze";
    } else {
        if (!write_text(made + "/freezer.state", "FROZEN")) return "cannot freeze " + made;
        if (!wait_until([&] { return first_word_of(made + "/freezer.state") == "FROZEN"; }))
            return made + " did not freeze";
    }
    return "";
}

// Seizes each of `pids` and never waits for them: their exits stay the tracer's to collect.
[[noreturn]] void seizing_tracer_body(const std::vector<pid_t>& pids, int ready_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "zseizer");
    int result = 0;
    for (pid_t pid : pids)
        if (result == 0 && ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) result = errno;
    if (!write_all(ready_fd, &result, sizeof result)) _exit(1);
    close(ready_fd);
    for (;;) pause();
}

bool read_children(int fd, std::vector<pid_t>& children) {
    int n = 0;
    if (!read_all(fd, &n, sizeof n) || n < 0 || n > 100000) return false;
    children.resize(static_cast<size_t>(n));
    return read_all(fd, children.data(), children.size() * sizeof(pid_t));
}

// Attaches to `pid`, waits for the attach stop, reports, and then holds it stopped.
[[noreturn]] void tracer_body(pid_t pid, int ready_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "ztracer");
    int result = 0;
    if (ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
        result = errno;
    } else {
        int status;
        if (waitpid(pid, &status, __WALL) != pid) result = errno ? errno : EINVAL;
    }
    if (!write_all(ready_fd, &result, sizeof result)) _exit(1);
    close(ready_fd);
    for (;;) pause();
}

void write_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    write_all(fd, text.data(), text.size());
}

// The newcomer: `count` children ended and left as zombies, their SIGCHLD taken, so that one
// pending from now on was sent by someone. Never returns.
[[noreturn]] void newcomer_body(int count, int ready_fd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        if (child > 0) children.push_back(child);
    }
    for (pid_t child : children) {
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    }
    drop_pending(SIGCHLD);
    // Named only now, settled: whoever finds it by name meets it so.
    prctl(PR_SET_NAME, "zn-newcomer");
    const char ready = '+';
    if (!write_all(ready_fd, &ready, 1)) _exit(1);
    close(ready_fd);
    for (;;) pause();
}

// Starts the newcomer with pid `pid`: the namespace's last pid set just below it, then a fork.
pid_t start_newcomer(pid_t pid, int count, std::string& error) {
    const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    const std::string below = std::to_string(pid - 1);
    if (last < 0 || !write_all(last, below.data(), below.size())) {
        error = std::string("cannot write ns_last_pid: ") + strerror(errno);
        if (last >= 0) close(last);
        return -1;
    }
    close(last);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return -1;
    }
    const pid_t newcomer = fork();
    if (newcomer == 0) {
        close(ready[0]);
        newcomer_body(count, ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = newcomer > 0 && read_all(ready[0], &byte, 1);
    close(ready[0]);
    if (!started) {
        error = "the newcomer did not start";
    } else if (newcomer != pid) {
        error = "the newcomer got pid " + std::to_string(newcomer) + ", not " + std::to_string(pid);
        kill(newcomer, SIGKILL);
    }
    return error.empty() ? newcomer : -1;
}

// The keeper of a replaceable parent (test_parents.hpp). It takes its signals one at a time,
// SIGCHLD among them to reap what it is left. Never returns.
[[noreturn]] void keeper_body(int count, int ready_fd, int report_fd, const ParentNames& names) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "zk-keeper");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t taken, before;
    sigemptyset(&taken);
    for (int signal : {SIGUSR1, SIGUSR2, SIGCHLD}) sigaddset(&taken, signal);
    sigprocmask(SIG_BLOCK, &taken, &before);
    const pid_t parent = fork();
    if (parent == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        parent_body(ParentKind::default_action, count, ready_fd, names);
    }
    close(ready_fd);
    pid_t newcomer = -1;
    for (;;) {
        const int signal = sigwaitinfo(&taken, nullptr);
        if (signal == SIGCHLD) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        } else if (signal == SIGUSR1 && newcomer < 0) {
            kill(parent, SIGKILL);
            waitpid(parent, nullptr, 0);
            // Its zombies came here as it ended.
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            std::string error;
            newcomer = start_newcomer(parent, count, error);
            write_line(report_fd, error.empty() ? "newcomer " + std::to_string(newcomer)
                                                : "newcomer failed: " + error);
        } else if (signal == SIGUSR2 && newcomer > 0) {
            write_line(report_fd, "newcomer " + std::to_string(newcomer) +
                                      (sigchld_pending(newcomer) ? ": SIGCHLD pending"
                                                                 : ": no SIGCHLD pending"));
        }
    }
}

void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, __WALL);
}

// The replaceable parent, whose keeper writes its lines to `report_fd`.
TestParent make_replaceable_parent(int count, int report_fd, const ParentNames& names) {
    TestParent parent;
    parent.kind = ParentKind::replaceable;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        parent.error = "pipe failed";
        return parent;
    }
    parent.holder = fork();
    if (parent.holder == 0) {
        close(ready[0]);
        // Its own copy, whatever the caller does with report_fd meanwhile (or across an exec).
        const int report = fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
        keeper_body(count, ready[1], report, names);
    }
    close(ready[1]);
    // The parent is the keeper's first and only child.
    const bool started = parent.holder > 0 && read_children(ready[0], parent.children);
    close(ready[0]);
    if (!started) {
        parent.error = "the parent did not start";
        return parent;
    }
    std::ifstream list("/proc/" + std::to_string(parent.holder) + "/task/" +
                       std::to_string(parent.holder) + "/children");
    if (!(list >> parent.pid) || !wait_for_state(parent.pid, 'S'))
        parent.error = "the parent did not settle";
    return parent;
}

} // namespace

const char* kind_name(ParentKind kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "?";
}

bool kind_of_name(const std::string& name, ParentKind& kind) {
    for (const KindName& k : kKindNames) {
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

char state_of(pid_t pid) {
    // A process reaped between the open and the read fails the read (ESRCH): no state, no throw.
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

bool wait_for_state(pid_t pid, char state) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (state_of(pid) == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string freeze_process(pid_t pid, std::string& cgroup) {
    const bool v2 = access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0 ||
                    access("/sys/fs/cgroup/unified/cgroup.controllers", F_OK) == 0;
    return freeze_alone(v2 ? ParentKind::frozen_v2 : ParentKind::frozen_v1, pid, cgroup);
}

void thaw_and_remove(const std::string& cgroup) {
    if (cgroup.empty()) return;
    write_text(cgroup + "/cgroup.freeze", "0");
    write_text(cgroup + "/freezer.state", "THAWED");
    // The processes go back to the root cgroup first: a cgroup with members cannot go.
    const std::string root = cgroup.substr(0, cgroup.rfind('/'));
    std::ifstream members(cgroup + "/cgroup.procs");
    std::string pid;
    while (members >> pid) write_text(root + "/cgroup.procs", pid);
    rmdir(cgroup.c_str());
}

TestParent::TestParent(TestParent&& other) noexcept
    : kind(other.kind), pid(other.pid), children(std::move(other.children)), tracer(other.tracer),
      holder(other.holder), reports(other.reports), cgroup(std::move(other.cgroup)),
      middle(other.middle), error(std::move(other.error)) {
    other.pid = other.tracer = other.holder = other.reports = other.middle = -1;
}

TestParent::~TestParent() {
    if (reports >= 0) close(reports);
    if (kind == ParentKind::replaceable) {
        // The parent or the newcomer ends with it, and whatever they leave is the keeper's.
        kill_and_reap(holder);
        return;
    }
    // A frozen process takes SIGKILL only once thawed.
    if (!cgroup.empty()) {
        write_text(cgroup + "/cgroup.freeze", "0");
        write_text(cgroup + "/freezer.state", "THAWED");
    }
    kill_and_reap(tracer);
    if (middle > 0) kill(middle, SIGKILL);
    kill_and_reap(pid);
    // With the subreaper gone, its middle comes back here to be reaped.
    kill_and_reap(middle);
    kill_and_reap(holder);
    // What the parent left has come back to this subreaper.
    for (pid_t child : children)
        if (kind != ParentKind::container_init) kill_and_reap(child);
    if (!cgroup.empty()) rmdir(cgroup.c_str());
}

namespace {

TestParent make_waiting_parent(TestParent parent, int count, int ready[2]) {
    const ParentKind kind = parent.kind;
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        parent.error = "pipe failed";
        return parent;
    }
    parent.pid = fork();
    if (parent.pid == 0) {
        close(ready[0]);
        close(go[1]);
        waiting_body(kind, count, ready[1], go[0]);
    }
    close(ready[1]);
    close(go[0]);
    if (!read_children(ready[0], parent.children)) parent.error = "the parent did not start";
    close(ready[0]);
    if (parent.error.empty() && !wait_for_state(parent.pid, 'S'))
        parent.error = "the parent did not settle";
    if (parent.error.empty() && kind == ParentKind::seized_zombie) {
        int seized[2];
        if (pipe2(seized, O_CLOEXEC) != 0) {
            parent.error = "pipe failed";
        } else {
            parent.tracer = fork();
            if (parent.tracer == 0) {
                close(seized[0]);
                close(go[1]);
                seizing_tracer_body(parent.children, seized[1]);
            }
            close(seized[1]);
            int result = -1;
            if (!read_all(seized[0], &result, sizeof result) || result != 0)
                parent.error = std::string("cannot seize the child: ") + strerror(result);
            close(seized[0]);
        }
    }
    if (parent.error.empty() && (kind == ParentKind::frozen_v2 || kind == ParentKind::frozen_v1))
        parent.error = freeze_alone(kind, parent.pid, parent.cgroup);
    // The word: the children end now, while the parent is frozen or the child seized.
    close(go[1]);
    if (parent.error.empty() && kind != ParentKind::signalfd_one &&
        kind != ParentKind::sigwait_one && kind != ParentKind::waiting_child) {
        for (pid_t child : parent.children)
            if (!wait_for_state(child, 'Z')) parent.error = "a child did not end";
    }
    return parent;
}

} // namespace

TestParent make_parent(ParentKind kind, int count, const ParentNames& names) {
    if (kind == ParentKind::replaceable) {
        int reports[2];
        if (pipe2(reports, O_CLOEXEC) != 0) {
            TestParent parent;
            parent.kind = kind;
            parent.error = "pipe failed";
            return parent;
        }
        TestParent parent = make_replaceable_parent(count, reports[1], names);
        close(reports[1]);
        parent.reports = reports[0];
        return parent;
    }
    TestParent parent;
    parent.kind = kind;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (kind == ParentKind::exited_leader) count = 1;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        parent.error = "pipe failed";
        return parent;
    }
    if (kind == ParentKind::container_init) {
        // The holder makes the namespace; its next child is that namespace's PID 1.
        int made[2];
        if (pipe2(made, O_CLOEXEC) != 0) {
            parent.error = "pipe failed";
            return parent;
        }
        parent.holder = fork();
        if (parent.holder == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(made[0]);
            pid_t init = -errno;
            if (unshare(CLONE_NEWPID) != 0) {
                init = -errno;
            } else {
                init = fork();
                if (init == 0) parent_body(ParentKind::default_action, count, ready[1], names);
            }
            if (!write_all(made[1], &init, sizeof init)) _exit(1);
            for (;;) pause();
        }
        close(made[1]);
        close(ready[1]);
        pid_t init = 0;
        if (!read_all(made[0], &init, sizeof init) || init <= 0) {
            parent.error = std::string("cannot make a PID namespace: ") + strerror(-init);
            close(made[0]);
            close(ready[0]);
            return parent;
        }
        close(made[0]);
        parent.pid = init;
    } else if (kind == ParentKind::subreaper) {
        parent.pid = fork();
        if (parent.pid == 0) {
            close(ready[0]);
            subreaper_body(count, ready[1]);
        }
        close(ready[1]);
        if (!read_all(ready[0], &parent.middle, sizeof parent.middle) ||
            !read_children(ready[0], parent.children))
            parent.error = "the subreaper did not start";
        close(ready[0]);
        if (parent.error.empty() && !wait_for_state(parent.middle, 'S'))
            parent.error = "the middle did not settle";
        return parent;
    } else if (kind == ParentKind::signalfd_one || kind == ParentKind::sigwait_one ||
               kind == ParentKind::waiting_child || kind == ParentKind::seized_zombie ||
               kind == ParentKind::frozen_v2 || kind == ParentKind::frozen_v1) {
        return make_waiting_parent(std::move(parent), count, ready);
    } else {
        parent.pid = fork();
        if (parent.pid == 0) {
            close(ready[0]);
            parent_body(kind == ParentKind::stopped || kind == ParentKind::traced ||
                                kind == ParentKind::straced
                            ? ParentKind::default_action
                            : kind,
                        count, ready[1], names);
        }
        close(ready[1]);
    }
    if (!read_children(ready[0], parent.children)) parent.error = "the parent did not start";
    close(ready[0]);
    if (!parent.error.empty()) return parent;
    // Ready is written just before the parent goes to sleep for good.
    if (!wait_for_state(parent.pid, 'S')) parent.error = "the parent did not settle";

    if (kind == ParentKind::stopped) {
        kill(parent.pid, SIGSTOP);
        if (!wait_for_state(parent.pid, 'T')) parent.error = "the parent did not stop";
    }
    if (kind == ParentKind::traced) {
        int traced[2];
        if (pipe2(traced, O_CLOEXEC) != 0) {
            parent.error = "pipe failed";
            return parent;
        }
        parent.tracer = fork();
        if (parent.tracer == 0) {
            close(traced[0]);
            tracer_body(parent.pid, traced[1]);
        }
        close(traced[1]);
        int result = -1;
        if (!read_all(traced[0], &result, sizeof result) || result != 0)
            parent.error = std::string("cannot attach a tracer: ") + strerror(result);
        close(traced[0]);
        if (parent.error.empty() && !wait_for_state(parent.pid, 't'))
            parent.error = "the traced parent did not stop";
    }
    if (kind == ParentKind::straced) {
        if (access("/usr/bin/strace", X_OK) != 0) {
            parent.error = "no strace here (/usr/bin/strace)";
            return parent;
        }
        parent.tracer = fork();
        if (parent.tracer == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string pid = std::to_string(parent.pid);
            execl("/usr/bin/strace", "strace", "-qq", "-o", "/dev/null", "-p", pid.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!wait_until([&] { return has_tracer(parent.pid); }))
            parent.error = "strace did not attach";
        // strace lets its tracee run: it sleeps again once strace has set up.
        else if (!wait_for_state(parent.pid, 'S'))
            parent.error = "the straced parent did not settle";
    }
    return parent;
}

std::string read_line(int fd, int timeout_ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return "";
        char c = 0;
        if (read(fd, &c, 1) != 1) return "";
        if (c == '\n') return line;
        line += c;
    }
}

bool sigchld_pending(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (SIGCHLD - 1);
    for (std::string line; std::getline(status, line);)
        if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
            (std::stoull(line.substr(7), nullptr, 16) & bit) != 0)
            return true;
    return false;
}

} // namespace app_test
