// A real process table of a chosen size for the benchmarks: parents that each leave their share
// of zombies unreaped, and sleepers up to the total; plus the timing helpers the comparisons
// share. Every member dies with the benchmark (PR_SET_PDEATHSIG) or when the table is removed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

extern char** environ;

namespace bench_table {

inline double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double time_ms(const std::function<void()>& work) {
    const double start = now_ms();
    work();
    return now_ms() - start;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Starts a command with its standard output on `out_fd` (or /dev/null when -1) and standard
// input on `in_fd` (unchanged when -1); its pid, or -1.
inline pid_t spawn(const std::vector<const char*>& argv, int out_fd = -1, int in_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a command with its output thrown away and waits for it.
inline void run_quietly(const std::vector<const char*>& argv) {
    const pid_t pid = spawn(argv);
    if (pid > 0) waitpid(pid, nullptr, 0);
}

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

// Grows the process table to about `total` processes, `zombies` of them zombies of `parents`
// parents.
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

} // namespace bench_table
