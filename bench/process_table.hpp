// A process table grown for the benchmarks: parents that keep zombies, and sleepers up to a
// total. Every member dies with the benchmark (PR_SET_PDEATHSIG); remove_table kills and reaps
// them sooner.
#pragma once

#include "app/proc/scan.hpp"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace bench_table {

struct Table {
    std::vector<pid_t> members;
    std::vector<pid_t> parents;
};

[[noreturn]] inline void zombie_parent(int children, int ready_fd) {
    prctl(PR_SET_NAME, "zparent");
    for (int i = 0; i < children; ++i) {
        if (fork() == 0) {
            prctl(PR_SET_NAME, "zchild");
            _exit(0);
        }
    }
    char byte = 1;
    if (write(ready_fd, &byte, 1) < 0) _exit(1);
    for (;;) pause();
}

inline pid_t fork_member(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        body();
        for (;;) pause();
    }
    return pid;
}

inline int count_processes() {
    int count = 0;
    if (DIR* dir = opendir("/proc")) {
        while (const dirent* e = readdir(dir)) count += e->d_name[0] >= '0' && e->d_name[0] <= '9';
        closedir(dir);
    }
    return count;
}

inline bool build_table(Table& table, int total, int zombies, int parents) {
    // Orphaned zombies come back to us rather than to a container's init, which may not reap.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ready[2];
    if (pipe(ready) != 0) return false;
    const int per_parent = zombies / parents;
    for (int i = 0; i < parents; ++i) {
        const pid_t pid = fork_member([&] { zombie_parent(per_parent, ready[1]); });
        if (pid < 0) return false;
        table.members.push_back(pid);
        table.parents.push_back(pid);
    }
    for (int i = 0; i < parents; ++i) {
        char byte;
        if (read(ready[0], &byte, 1) != 1) return false;
    }
    close(ready[0]);
    close(ready[1]);
    const int sleepers = total - count_processes();
    for (int i = 0; i < sleepers; ++i) {
        const pid_t pid = fork_member([] { prctl(PR_SET_NAME, "zsleeper"); });
        if (pid < 0) {
            perror("fork");
            return false;
        }
        table.members.push_back(pid);
    }
    return true;
}

inline void remove_table(const Table& table) {
    for (pid_t pid : table.members) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
}

// build_table with its progress on standard error, then the table's size as a scan sees it on
// standard output, `note` after it; false, the table removed and the failure said, when it could
// not be built.
inline bool grow_table(Table& table, int total, int zombies, int parents, const char* note = "") {
    std::fprintf(stderr, "building a table of about %d processes...\n", total);
    if (!build_table(table, total, zombies, parents)) {
        remove_table(table);
        std::fprintf(stderr, "could not build the process table\n");
        return false;
    }
    ScanResult probe;
    probe.scan();
    std::printf("table: %d processes, %zu zombies of %zu parents%s\n", count_processes(),
                probe.zombies.size(), probe.parents.size(), note);
    return true;
}

// Moves the rest of the run into a process table of its own, so that the host's processes and
// zombies do not change what is timed: a new PID namespace, whose first process (this run, from
// here on) gets /proc mounted for it in a mount namespace of its own. The process that made it
// waits and exits with the run's status. False (the run goes on in the host's table) when that
// is not permitted; root only.
inline bool enter_private_table() {
    if (geteuid() != 0 || unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const pid_t first = fork();
    if (first < 0) return false;
    if (first > 0) {
        int status = 0;
        waitpid(first, &status, 0);
        std::fflush(nullptr);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

// A process that makes `per_second` children a second, each exiting at once and reaped.
inline pid_t start_churner(int per_second) {
    return fork_member([per_second] {
        prctl(PR_SET_NAME, "zchurner");
        const auto period = std::chrono::microseconds(1000000 / per_second);
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            const pid_t child = fork();
            if (child == 0) _exit(0);
            if (child > 0) waitpid(child, nullptr, 0);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

} // namespace bench_table
