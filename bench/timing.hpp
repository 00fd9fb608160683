// What the side-by-side comparisons share: a wall clock in milliseconds, the median, and
// commands started with their output thrown away or sent into a pipe.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

extern char** environ;

namespace bench_timing {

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

// Starts a command with its standard output on `out_fd` (or /dev/null when -1) and its standard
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

} // namespace bench_timing
