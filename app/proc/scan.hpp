// The zombie scan and the load sample: the two readers of the process table.
//
// A scan lists the proc root, picks the processes in state Z and groups them by the parent that
// failed to reap them; the load sample counts processes for the CSV log. Neither keeps state
// between calls: every call reads the table afresh. Both take the proc root as an argument so
// that fixture trees can stand in for "/proc"; the program always reads "/proc".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Names are a process's comm as the kernel gives it (at most 15 bytes on a real proc file
// system, 64 for a kernel thread; up to 255 from a tree that stands in for "/proc"), each held
// at its own size: a short one inside the string, without an allocation of its own.
struct ZombieEntry {
    int32_t pid = 0;
    std::string command = "?";
    int32_t parent_pid = 0;
    std::string parent_command = "?";
    // When it started, in clock ticks after boot (stat field 22); -1 when the line did not hold
    // it. The kernel records no time of death: this is all there is to say how old it is.
    int64_t start_ticks = -1;
};

struct ParentGroup {
    int32_t parent_pid = 0;
    std::string command = "?";
    int32_t zombie_count = 0;
};

// A thread-group leader that has exited while other threads of its process still run. It shows
// state Z, but nobody can reap it before its last thread ends: no zombie, and never counted as one.
struct ExitedLeader {
    int32_t pid = 0;
    std::string command = "?";
    int32_t parent_pid = 0;
    int32_t threads = 0; // still running, the leader not counted
};

// Lines the report prints beyond its own: after each parent line (indexed as `parents`) and at
// its end. Printed as they are, each followed by a newline.
struct ReportNotes {
    std::vector<std::vector<std::string>> under_parent;
    std::vector<std::string> after;
};

struct ScanResult {
    std::vector<ZombieEntry> zombies; // in the order the listing of the proc root returned them
    std::vector<ParentGroup> parents; // in the order of each parent's first zombie
    int32_t processes = 0;            // pid entries the listing held, zombies among them
    std::vector<ExitedLeader> exited_leaders; // apart from the zombies, in listing order
    // Why the last scan failed when a read of it did for want of descriptors or memory (EMFILE,
    // ENFILE, ENOMEM): such a process was not read, which says nothing about it. 0 otherwise.
    int read_error = 0;

    // Appends every zombie found; false when the proc root cannot be opened or a read fails
    // for want of resources (read_error).
    bool scan(const char* proc_root = "/proc");
    // Counts one more zombie of `parent_pid` in its group. A new group (count 1) is appended and
    // returned for the caller to name; for a parent already grouped the result is null.
    ParentGroup* count_zombie_of(int32_t parent_pid);
    // The console report on standard output, flushed; with notes, their lines too. 0, or the
    // errno of a write that failed (as write_report).
    int print_report(const ReportNotes* notes = nullptr) const;
    // The same report, appended to `out`.
    void format_report(std::string& out, const ReportNotes* notes = nullptr) const;
};

// Writes a formatted report to standard output and flushes it; 0, or the errno of the write
// that failed. A reader that has gone (SIGPIPE is ignored) or a full disk leaves it unwritten:
// it is dropped, not kept to be sent before the next one.
int write_report(std::string_view text);

// Whether a failed open or read was for want of descriptors or memory rather than about the
// process: it is then a failed read, never "not a zombie" and never "gone".
bool short_of_resources(int error_number);

// Reads <proc_root>/<pid>/comm (at most 255 bytes of it); `name` always ends up holding a name or
// "?".
void read_command(int32_t pid, std::string& name, const char* proc_root = "/proc");

// ScanResult::scan, also handing out the pid of every entry of the listing, in its order.
bool scan_proc(ScanResult& result, const char* proc_root, std::vector<int32_t>* listed);

// Readers of single entries of an open proc root (root_fd: the root directory), as the scan uses
// them; the incremental watch reads the processes that changed through them too.
//
// Whether the root is a real proc file system, where a stat line's name and thread count stand
// in for the comm file and the task/ listing.
bool is_real_proc(int root_fd);
// What <pid>/stat shows, as the scan sorts it: a zombie its parent can reap (state Z, no thread
// of it still running: pid, command, parent_pid and start_ticks filled in, parent_command left
// as it was), an exited leader with threads still running (`leader` filled in), or neither;
// `failed` when it could not be read for want of resources (errno tells which).
enum class ZombieRead { other, zombie, exited_leader, failed };
ZombieRead read_zombie(int root_fd, bool real_proc, int32_t pid, ZombieEntry& zombie,
                       ExitedLeader& leader);
// The same, with the state character it read in `state` ('\0' when there was no stat line).
ZombieRead read_zombie(int root_fd, bool real_proc, int32_t pid, ZombieEntry& zombie,
                       ExitedLeader& leader, char& state);
// The state character of <pid>/stat: `gone` when there is none to read, `failed` when it could
// not be read for want of resources (errno tells which).
enum class StateRead { read, gone, failed };
StateRead read_process_state(int root_fd, int32_t pid, char& state);
// <pid>/comm as read_command reads it; false when it could not be read for want of resources
// (`name` then holds "?", errno tells which).
bool read_command_of(int root_fd, int32_t pid, std::string& name);

// "process_count" and "procs_running" as decimal text, in that order; what cannot be read is 0.
std::vector<std::string> sample_columns(const char* proc_root = "/proc");
