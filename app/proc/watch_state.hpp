// The incremental watch: the result of a full scan, kept up to date round by round at the cost
// of what changed.
//
// Where the kernel's process-events connector is open (proc_events.hpp), a round looks only at
// the processes that exited since the last one and at the zombies already known: an exit makes
// a new zombie or an exited leader (or, for a parent, moves its zombies to the process that
// inherits them), a fork that hands out a known zombie's pid means that zombie was reaped, a new
// thread of an exited leader changes its count, and a rename or exec of a parent changes its
// name. A zombie is watched through a pidfd, which reports when its parent reaps it, while the
// pidfds stay within a budget well below the descriptor limit; the others are checked by
// kill(pid, 0) and their start time. A read that fails for want of descriptors or memory fails
// the round, never reads as "gone" or "no zombie", and the next round scans in full. The
// processes are counted from the forks and from the exits of processes that are gone. A full scan
// is made at the start, when the kernel reports that events were dropped, when a round's exits
// would cost more than one (a mass exit of parents), and once a minute as a safety net. The known
// zombies are indexed by parent, so that a parent's exit costs a read of its own zombies. Where the
// connector is not open, every round is a full scan. Either way a round's result is what
// ScanResult::scan would give at that moment.
//
// Everything here runs on one thread; take_watch_events may be called between rounds, whenever
// watch_event_fd is readable, so that the kernel's buffer does not fill up.
#pragma once

#include "app/proc/proc_events.hpp"
#include "app/proc/scan.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A file descriptor owned by one record, closed with it.
struct OwnedFd {
    int fd = -1;

    OwnedFd() = default;
    explicit OwnedFd(int value) : fd(value) {}
    OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
};

// A set of pids as one bit each, grown to the largest pid held: at most half a megabyte at the
// largest pid_max (2^22), a few kilobytes at the common 32,768, where a hash set of 30,000 pids
// takes a megabyte.
struct PidSet {
    std::vector<uint64_t> bits;
    size_t count_held = 0;

    void insert(int32_t pid);
    void erase(int32_t pid);
    bool count(int32_t pid) const;
    size_t size() const { return count_held; }
    void clear();
    std::vector<int32_t> pids() const; // in increasing order
};

struct WatchConfig {
    const char* proc_root = "/proc";
    bool use_events = true; // false: full scans only
    // false: known zombies are checked with kill(pid, 0) each round, as on kernels whose pidfds
    // do not report the reaping
    bool use_pidfds = true;
    // At most this many pidfds (the other known zombies are checked by kill(pid, 0) each round
    // and by their start time, a slice of them a round); -1: pidfd_budget of the descriptor
    // limit in force.
    long most_pidfds = -1;
    int receive_buffer_bytes = 8 << 20;    // room for the events of a busy second or more
    double full_scan_every_seconds = 60.0; // the safety net
    double exit_settle_seconds = 1.0;      // how long an exit still under way is waited for
    // What a read of an exit's costs beside a unit of a full scan's: a round whose exits would cost
    // more than a full scan makes one instead (0: never; see exits_cost_more_than_a_scan).
    double exit_read_cost = 2.0;
};

struct WatchCounts {
    long rounds = 0;
    long full_scans = 0;
    long full_scans_after_loss = 0; // of those, after the kernel dropped events
    long full_scans_for_exits = 0;  // of those, for more exits than a full scan would cost
    long events = 0;
    long exits_looked_at = 0;
};

struct KnownZombie {
    ZombieEntry entry;   // parent_command unused: the parent's name is kept once, in `parents`
    OwnedFd pidfd;       // reports the reaping; -1 where none could be opened
    uint32_t serial = 0; // tells this pidfd's reports from those of an earlier one of the pid
    uint32_t slot = 0;   // where its pid stands in its parent's `zombies`
};

// A parent of known zombies, with their pids (in no order): when it exits, its own zombies are
// read again, not every zombie known.
struct KnownParent {
    std::string command = "?";
    std::vector<int32_t> zombies;
};

// An exit reported by the kernel and not yet looked at.
struct PendingExit {
    int32_t pid = 0;  // the thread that exited
    int32_t tgid = 0; // its process
    double since = 0; // when the round first saw it, seconds on the monotonic clock
};

struct WatchState {
    WatchConfig config;
    ProcEventSource events;
    std::string full_scans_only; // why every round is a full scan; empty while events serve
    OwnedFd root;                // the proc root, open
    bool real_proc = false;
    OwnedFd reapings; // epoll set of the zombies' pidfds; -1 when pidfds cannot report reaping
    std::map<int32_t, KnownZombie> zombies; // by pid: the order of the proc root's listing
    std::unordered_map<int32_t, KnownParent> parents;
    std::map<int32_t, ExitedLeader> leaders; // exited leaders whose threads still run, by pid
    std::unordered_map<int32_t, int> leader_parents; // how many of the leaders each parent has
    PidSet live;                                     // every process the listing would show
    std::vector<PendingExit> pending;
    std::unordered_set<int32_t> renamed;   // parents whose name is to be read again
    std::unordered_set<int32_t> relook;    // processes to be read again (a leader's new thread)
    std::unordered_set<int32_t> handed_on; // known parents whose pid a new process or thread took
    std::vector<ProcEvent> received;
    // Parents whose diagnosis may have changed in the last round: an event for them or their
    // children, a zombie of theirs added or reaped, a new name; all of them after a full scan.
    std::unordered_set<int32_t> touched_parents;
    bool all_parents_touched = true;
    std::unordered_set<int32_t> touched_between; // by events read between rounds, for the next
    bool in_round = false;
    int unwatched = 0; // known zombies without a pidfd, checked by kill(pid, 0)
    long pidfds = 0;   // known zombies with one
    long most_pidfds = 0;
    int32_t start_times_from = 0; // where the next round's slice of start-time checks begins
    int read_error = 0;           // a read of this round failed for want of resources (its errno)
    uint32_t next_serial = 1;
    bool lost = true; // a full scan is due: at the start, and after events were dropped
    double last_full_scan = 0;
    bool changed = true; // the zombies or their parents
    bool leaders_changed = true;
    bool readable = false; // the last round could read the proc root
    ScanResult result;
    // Grows whenever result's zombies or parents are made anew: two rounds of the same version
    // list the same zombies and parents (0: none made yet).
    uint64_t result_version = 0;
    WatchCounts counts;
};

// Raises the soft limit of open descriptors to the hard limit, once at the start of the
// program (a watch holds one pidfd per zombie, up to its budget); returns the soft limit then in
// force, or -1 when it cannot be read.
long raise_descriptor_limit();

// The pidfds a watch may hold under a soft limit of `descriptor_limit`: well below it, so that a
// reserve is left for the scan's opens, the metrics file, the outputs and the window.
long pidfd_budget(long descriptor_limit);

// Opens the proc root and, with config.use_events, the connector. False only when the proc root
// cannot be opened. Where events cannot serve, full_scans_only says why.
bool start_watch(WatchState& watch, const WatchConfig& config);

// The connector's socket, to wait on between rounds; -1 while rounds are full scans.
int watch_event_fd(const WatchState& watch);

// Reads the events waiting, keeping what the next round needs of them.
void take_watch_events(WatchState& watch);

// One round: afterwards watch.result is what a full scan would give. False when the proc root
// could not be read, or a read failed for want of resources (result.read_error says which; the
// next round scans in full): the result is then no account of the table.
bool watch_round(WatchState& watch);
