// The facts of a parent that holds zombies, read from /proc with no judgement.
//
// One record per parent, read once per parent (never per zombie, never per process) from its
// stat (or what the scan read of it), status, cgroup and cmdline (for the outputs that show it)
// files and, where needed, its wchan, its threads' status and its tracer's comm. A parent that
// vanishes mid-read keeps what was read: every field read from a file that could not be read
// stays unknown. What the facts mean is verdict.hpp's.
//
// Namespaces are seen from the proc root: "the caller's PID 1" is pid 1 of the PID namespace
// that the proc root shows.
//
// The record, the order of the reads and what ties their answers together are this module's;
// each source's reading is its own module's (status_file, cgroup_place, command_line, waits,
// zombie_tracers, proc_clock).
#pragma once

#include "app/diagnosis/cgroup_place.hpp"
#include "app/diagnosis/command_line.hpp"
#include "app/diagnosis/proc_clock.hpp"
#include "app/diagnosis/status_file.hpp"
#include "app/diagnosis/waits.hpp"
#include "app/diagnosis/zombie_tracers.hpp"
#include "app/proc/scan.hpp"
#include "toolkit/harness/compact_text.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// From a watch's rounds: how the parent's zombie count grew over the last rounds.
struct ZombieGrowth {
    int32_t from = 0;   // its count that many rounds ago (0: it held none)
    int32_t to = 0;     // its count now
    int32_t rounds = 0; // over how many rounds, never falling on the way
};

// From a watch's rounds: zombies this parent took over from a parent that exited (the kernel
// hands orphans to the nearest child subreaper, else to the namespace's init).
struct Adoption {
    int32_t from_pid = 0;
    std::string from_command;
    int32_t zombies = 0;
};

struct ParentFacts {
    int32_t pid = 0;
    bool seen = false; // its stat was read; false when it was gone before the first read

    // From stat.
    char state = '\0';                     // the state letter; '\0' unknown
    std::optional<int32_t> own_parent_pid; // its parent, who must reap it if it is a zombie
    std::optional<int64_t> start_ticks;    // when it started, clock ticks after boot
    std::string comm;                      // its command name from stat; empty when unknown

    // From status.
    bool status_read = false;
    // Why it could not be read (errno; 0: read, or not tried). EMFILE, ENFILE and ENOMEM are
    // this reader short of resources, ENOENT and ESRCH the parent gone meanwhile: no lack of
    // rights, which "run as root" would mend.
    int status_error = 0;
    std::optional<uint32_t> uid; // real uid
    std::optional<int32_t> threads;
    std::optional<int32_t> tracer_pid; // 0: not traced
    Disposition sigchld = Disposition::unknown;
    BlockedIn sigchld_blocked = BlockedIn::unknown;
    std::optional<bool> sigchld_pending; // in SigPnd or ShdPnd
    std::vector<int32_t> ns_pids;        // NSpid: its pid in each namespace, outermost first

    // Where needed.
    CompactText wchan; // asleep or stopped: where it waits in the kernel, when the kernel says
    CompactText tracer_command;     // the tracer's comm; "?" when unreadable
    CompactText own_parent_command; // in state Z: its parent's comm

    // From cgroup.
    std::optional<CompactText> cgroup; // the path that names its service or container
    std::string unit;                  // a systemd unit, e.g. "nginx.service"; empty: none
    bool user_unit = false;            // the unit belongs to a user's manager (systemctl --user)
    CompactText container_engine;      // "docker", "containerd", "cri-o", "podman", "kubepods"
    CompactText container_id;          // the 64 hex digits; empty: none
    bool cgroup_cut = false;           // its cgroup file held more than the reader takes (64 KiB)

    // Whether it can run at all: the freezer of its cgroup (v2 cgroup.events "frozen 1", v1
    // freezer.state FROZEN or FREEZING); unknown when not asleep or the files are unreadable.
    std::optional<bool> frozen;
    CompactText frozen_cgroup; // frozen: the cgroup whose freezer holds it
    // frozen: the file that thaws it, "<mount><cgroup>/cgroup.freeze" (write 0) or, for a v1
    // freezer, "<mount><cgroup>/freezer.state" (write THAWED).
    CompactText freezer_file;

    // What it waits in.
    SleepCall sleep_call = SleepCall::unknown;
    std::optional<int32_t> sleep_call_thread; // the thread it is, when not the main one
    std::optional<int32_t> awaited_pid; // wait_for_child: the child (through a pidfd, its Pid)
    CompactText awaited_command;        // its comm; "?" when unreadable
    std::optional<int32_t> signalfd_read_fd;
    // Its signalfds and pidfds: read when SIGCHLD is blocked in every thread (a signalfd is the
    // one reader of a blocked signal) or its call names the descriptor; else not read (nullopt).
    std::optional<std::vector<SignalFd>> signalfds;
    std::optional<std::vector<PidFd>> pidfds;
    int32_t fds_not_read = 0; // descriptors beyond the walk's cap (1,024)

    // Threads whose status the blocked-mask walk did not read, beyond its cap (64).
    int32_t threads_not_read = 0;

    // From a watch's earlier rounds (run/watch_history.hpp); none in a single scan.
    std::optional<ZombieGrowth> growth; // set only while the count grew
    std::vector<Adoption> adopted;

    // Its zombies' own TracerPid, read when the parent would reap them if they reached it (it
    // catches SIGCHLD, or waits for it): the tracers other than itself that hold some, and
    // how many zombies were read (up to 64).
    std::vector<ZombieTracer> zombie_tracers;
    int32_t zombies_checked = 0;

    // From cmdline and the user database.
    std::optional<CompactText> command_line; // printable, cut at 200 bytes with "..."
    std::string user;                        // the user name, else the uid as a number

    // From the scan and the clock.
    int32_t zombie_count = 0;
    std::optional<double> running_seconds;   // how long it has run
    std::optional<double> oldest_zombie_age; // seconds since its oldest zombie started

    bool container_init() const; // PID 1 of a PID namespace below the proc root's
    bool own_init() const;       // PID 1 of the proc root's PID namespace
    // Seen, and not exited for good: a zombie itself counts only while other threads run.
    bool live() const;
};

// Reads the facts of one parent; `zombie_count` is the caller's (its oldest zombie's age too,
// left unknown here), `zombie_pids` its zombies when the caller knows them. The ages against
// `clock` when given, else against one read here.
ParentFacts read_parent_facts(int32_t pid, int32_t zombie_count, const char* proc_root = "/proc",
                              const ProcClock* clock = nullptr,
                              const std::vector<int32_t>* zombie_pids = nullptr);

// What a batch reads and keeps beyond the facts every output uses: the command line, and the
// verdict's sentence and next step, only for an output that shows them (JSON, --explain, the
// window). The metrics show the reason word alone; at 10,000 parents the two texts are 2 MB
// that a watch would hold for nothing.
struct FactsReading {
    bool command_lines = true;
    bool verdict_texts = true;
};

// One record per entry of scan.parents, in that order, with the zombie counts and the oldest
// zombie's age from the scan; the ages against `clock` when given, else against one read here.
// A parent's state, own parent, start and name come from the scan's group where it read the
// parent's stat line (ParentGroup::state), else from the stat file.
std::vector<ParentFacts> read_parents_facts(const ScanResult& scan, const char* proc_root = "/proc",
                                            const ProcClock* clock = nullptr,
                                            const FactsReading& reading = {});

// The same for the entries of scan.parents at `which`: each record handed to `take` as it is
// read, with its place in `which`, so that the caller keeps one record per parent, not two.
void read_some_parents_facts(const ScanResult& scan, const std::vector<size_t>& which,
                             const char* proc_root, const ProcClock& clock,
                             const FactsReading& reading,
                             const std::function<void(size_t, ParentFacts&&)>& take);
