// Captures the console report as a program reading reapwatch's standard output sees it.
#pragma once

#include "app/proc/scan.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// One zombie more, grouped under its parent as the scan groups it.
inline void add_zombie(ScanResult& result, int pid, const char* command, int parent_pid,
                       const char* parent_command) {
    ZombieEntry& zombie = result.zombies.emplace_back();
    zombie.pid = pid;
    zombie.command = command;
    zombie.parent_pid = parent_pid;
    zombie.parent_command = parent_command;
    if (ParentGroup* group = result.count_zombie_of(parent_pid)) group->command = parent_command;
}

constexpr char kMarker[] = "\x01end-of-report\n";

// Runs print_report in a child whose standard output is a pipe, as when a log collector reads
// it. The child then writes a marker unbuffered and waits to be killed, so the report is seen
// only if print_report itself flushed it.
inline std::string report_through_pipe(const ScanResult& result,
                                       const ReportNotes* notes = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        result.print_report(notes);
        if (write(STDOUT_FILENO, kMarker, sizeof kMarker - 1) < 0) _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    while (text.find(kMarker) == std::string::npos && poll(&p, 1, 10000) > 0) {
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const size_t marker = text.find(kMarker);
    if (marker == std::string::npos) return "no marker in: " + text;
    return text.substr(0, marker);
}

// The same with the lines --explain adds.
inline std::string report_through_pipe_with(const ScanResult& result, const ReportNotes& notes) {
    return report_through_pipe(result, &notes);
}

} // namespace
