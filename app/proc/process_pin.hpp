// One process held by a descriptor, so that a signal sent through it reaches that process or
// fails, and never reaches another that took its pid after it ended; and whether a proc root
// shows the PID namespace this process lives in, where its pids are the ones such a descriptor
// and kill(2) reach.
//
// The descriptor comes from pidfd_open(2) (Linux 5.3); a kernel without it (ENOSYS) gets the
// process's <proc root>/<pid> directory instead, which pidfd_send_signal(2) (Linux 5.1) takes
// as well and through which the stat file read is always the held process's own. Both calls
// are made as raw system calls, so that their absence shows as ENOSYS whatever the C library.
#pragma once

#include <cstdint>

// A stat line's facts that tell one process from another that later took its pid.
struct ProcStat {
    char state = '\0';
    int32_t parent_pid = 0;
    int64_t start_ticks = -1; // field 22: clock ticks after boot
    long threads = 0;         // field 20
};

// Reads <proc_root>/<pid>/stat; false when there is none (no such process) or it does not parse.
bool read_proc_stat(const char* proc_root, int32_t pid, ProcStat& stat);

struct ProcessPin {
    int fd = -1;
    bool from_pidfd_open = false; // else a proc directory, which poll(2) cannot watch
    int32_t pid = 0;

    ProcessPin() = default;
    ProcessPin(ProcessPin&& other) noexcept;
    ProcessPin& operator=(ProcessPin&& other) noexcept;
    ProcessPin(const ProcessPin&) = delete;
    ProcessPin& operator=(const ProcessPin&) = delete;
    ~ProcessPin();

    bool held() const { return fd >= 0; }
};

// Holds the process that has `pid` now. 0, or the errno: ESRCH when there is none.
int pin_process(int32_t pid, const char* proc_root, ProcessPin& pin);

// The held process's stat line: through its directory when that is the pin, else by its pid, in
// which case the reading is the held process's only while it is still there (a signal sent
// through the pin afterwards tells). False when it cannot be read.
bool read_pinned_stat(const ProcessPin& pin, const char* proc_root, ProcStat& stat);

// Sends `signal` through the pin. 0, or the errno: ESRCH when the process has ended and been
// reaped, EPERM when the caller may not signal it, ENOSYS when the kernel cannot signal through a
// descriptor (and nothing was sent).
int signal_pinned(const ProcessPin& pin, int signal);

// Whether the held process has exited, all of its threads (reaped or not).
bool pinned_exited(const ProcessPin& pin, const char* proc_root);

// What PID namespace a proc root shows, against the one this process lives in. Told from
// <proc_root>/self/status: its NStgid line lists this process's pid in each namespace from the
// one the proc file system was mounted for down to its own, so a single entry means the two are
// one. A proc root that is no proc file system, or in which this process has no pid (a
// namespace below its own), shows another.
enum class PidNamespaceView { own, other, unknown };
PidNamespaceView proc_pid_namespace(const char* proc_root = "/proc");
