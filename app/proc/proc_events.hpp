// The kernel's process-events connector: a netlink socket (NETLINK_CONNECTOR, the CN_IDX_PROC
// group) on which the kernel reports every fork, exec, rename and exit of the whole system.
//
// It is open only to root in the initial user, PID and network namespaces: elsewhere the socket,
// its group or the listen request is refused, or the request goes unanswered. The kernel drops
// events when the socket's buffer is full; it says so (ENOBUFS) and the events' sequence numbers,
// counted per CPU, show a gap. This module opens the socket and hands out what it reads; what
// the events mean for the zombies is the watch state's (watch_state.hpp). Pids are those of the
// initial PID namespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ProcEventKind { fork, exec, comm, exit };

struct ProcEvent {
    ProcEventKind kind = ProcEventKind::exit;
    int32_t pid = 0;         // the thread that forked, exec'd, was renamed or exited
    int32_t tgid = 0;        // its thread group
    int32_t child_pid = 0;   // fork: the new thread
    int32_t child_tgid = 0;  // fork: its thread group (child_pid for a new process)
    int32_t parent_tgid = 0; // exit: the process's parent as the kernel had it then
};

struct ProcEventSource {
    int fd = -1;
    // The next sequence number expected from each CPU; `seen` says whether one came yet.
    std::vector<uint32_t> next_sequence;
    std::vector<bool> seen;
    std::vector<char> datagrams; // room for a batch of them, one recvmmsg's

    ProcEventSource() = default;
    ProcEventSource(const ProcEventSource&) = delete;
    ProcEventSource& operator=(const ProcEventSource&) = delete;
    ~ProcEventSource();
};

// Opens the connector and asks for all events. receive_buffer_bytes > 0 sets the socket's
// receive buffer (beyond the system's limit where the caller may); 0 keeps the system's default.
// False with the reason in `error` when the connector is not open to this process.
bool open_proc_events(ProcEventSource& source, int receive_buffer_bytes, std::string& error);

void close_proc_events(ProcEventSource& source);

// Reads every event waiting, without blocking, a batch of datagrams a system call, appending
// forks, execs, renames and exits to `events`. Sets `lost` when the kernel dropped events since the
// last read (ENOBUFS, or a gap in a CPU's sequence numbers). False when the socket failed
// otherwise; it is then closed.
bool read_proc_events(ProcEventSource& source, std::vector<ProcEvent>& events, bool& lost);
