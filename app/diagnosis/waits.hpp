// What a process waits in: the system call it sleeps in, from <pid>/syscall (its own thread's or,
// with more threads, the first other's that waits for children or signals), where it waits in
// the kernel (wchan), and the signalfds and pidfds among its descriptors, from their links and
// fdinfo: what a read(2) or a waitid(P_PIDFD) names only by its descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system call it sleeps in, from <root>/<pid>/syscall (or, with more threads, the first
// other thread's that waits for children or signals), as far as it bears on reaping.
enum class SleepCall {
    unknown,        // not read: unreadable, or not asleep (the kernel reads it only for S and D)
    none,           // not inside a system call ("running", or a trap)
    wait_for_child, // wait4 or waitid for one child: awaited_pid
    wait_any,       // wait4 or waitid for any child, or a process group
    signalfd_read,  // read(2) on one of its signalfds: signalfd_read_fd
    sigwait,        // rt_sigtimedwait: sigwaitinfo, sigtimedwait, sigwait
    other,          // any other call
};

// A signalfd among its descriptors, from fdinfo: the signals it takes.
struct SignalFd {
    int32_t fd = 0;
    uint64_t mask = 0; // bit n - 1 for signal n, as the kernel prints "sigmask:"
    bool takes_sigchld() const;
};

// A pidfd among its descriptors and the process it refers to, from fdinfo "Pid:" (-1: the
// process has been reaped; 0: it lives in a namespace the reader cannot see).
struct PidFd {
    int32_t fd = 0;
    int32_t pid = 0;
};

// What a syscall file says: the call, and for a wait its target, for a read its descriptor.
struct SyscallLine {
    SleepCall call = SleepCall::unknown;
    std::optional<int32_t> awaited_pid; // wait_for_child by pid
    std::optional<int32_t> pidfd;       // wait_for_child through waitid(P_PIDFD)
    std::optional<int32_t> read_fd;     // a read(2): its descriptor (signalfd or not, unknown)
};
SyscallLine parse_syscall(std::string_view text);

// The call a process sleeps in: its main thread's syscall file; where that waits for nothing of
// interest and there are more `threads`, the first of the others (up to kThreadWalkCap) that
// waits for children or signals, else the first that reads a descriptor (a signalfd, perhaps).
struct SleepingCall {
    SyscallLine line;
    bool read = false; // the main thread's syscall file was read, or another thread's taken
    std::optional<int32_t> thread; // the thread it is, when not the main one
};
SleepingCall read_sleeping_call(int at, int32_t pid, int32_t threads);

// <pid>/wchan: where it waits in the kernel; empty when the kernel does not say.
std::string wchan_of(int at, int32_t pid);

// The signalfds and pidfds read among a process's descriptors; each list nullopt until read.
struct WaitFds {
    std::optional<std::vector<SignalFd>> signalfds;
    std::optional<std::vector<PidFd>> pidfds;
    int32_t not_read = 0; // descriptors beyond the walk's cap (1,024)
};
// Every signalfd and pidfd among <pid>/fd, up to 1,024 descriptors; both lists read, unless the
// directory cannot be opened.
void read_wait_fds(int at, int32_t pid, WaitFds& fds);
// The one descriptor a call names (a signalfd for a read, a pidfd for a wait): its list holds
// what was read of it.
void read_named_fd(int at, int32_t pid, int32_t fd, WaitFds& fds);
