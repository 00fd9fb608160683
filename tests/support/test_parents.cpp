#include "tests/support/test_parents.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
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
        kind == ParentKind::caught_one)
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

    const int n = static_cast<int>(children.size());
    if (!write_all(ready_fd, &n, sizeof n) ||
        !write_all(ready_fd, children.data(), children.size() * sizeof(pid_t)))
        _exit(1);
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

void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, __WALL);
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
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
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

TestParent::TestParent(TestParent&& other) noexcept
    : kind(other.kind), pid(other.pid), children(std::move(other.children)), tracer(other.tracer),
      holder(other.holder), error(std::move(other.error)) {
    other.pid = other.tracer = other.holder = -1;
}

TestParent::~TestParent() {
    kill_and_reap(tracer);
    kill_and_reap(pid);
    kill_and_reap(holder);
    // What the parent left has come back to this subreaper.
    for (pid_t child : children)
        if (kind != ParentKind::container_init) kill_and_reap(child);
}

TestParent make_parent(ParentKind kind, int count, const ParentNames& names) {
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
    } else {
        parent.pid = fork();
        if (parent.pid == 0) {
            close(ready[0]);
            parent_body(kind == ParentKind::stopped || kind == ParentKind::traced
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
    return parent;
}

} // namespace app_test
