#include "app/proc/watch_state.hpp"

#include "app/proc/process_pin.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// Index: pidfds and their epoll set; the known zombies and parents; events into pending work;
// the round.

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd >= 0) close(fd);
}

void PidSet::insert(int32_t pid) {
    if (pid < 0) return;
    const auto word = static_cast<size_t>(pid) / 64;
    if (word >= bits.size()) bits.resize(word + 1, 0);
    const uint64_t bit = uint64_t{1} << (pid % 64);
    if (!(bits[word] & bit)) ++count_held;
    bits[word] |= bit;
}

void PidSet::erase(int32_t pid) {
    if (!count(pid)) return;
    bits[static_cast<size_t>(pid) / 64] &= ~(uint64_t{1} << (pid % 64));
    --count_held;
}

bool PidSet::count(int32_t pid) const {
    if (pid < 0) return false;
    const auto word = static_cast<size_t>(pid) / 64;
    return word < bits.size() && (bits[word] >> (pid % 64) & 1);
}

void PidSet::clear() {
    std::fill(bits.begin(), bits.end(), 0);
    count_held = 0;
}

std::vector<int32_t> PidSet::pids() const {
    std::vector<int32_t> out;
    out.reserve(count_held);
    for (size_t word = 0; word < bits.size(); ++word)
        for (uint64_t w = bits[word]; w != 0; w &= w - 1)
            out.push_back(
                static_cast<int32_t>(word * 64 + static_cast<size_t>(__builtin_ctzll(w))));
    return out;
}

namespace {

double now_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// ---- pidfds ----

int pidfd_of(int32_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Whether a pidfd in an epoll set reports the reaping of its zombie (EPOLLHUP once the process
// is gone; older kernels report only the exit, which a zombie has behind it already).
bool pidfds_report_reaping(int epoll_fd) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) _exit(0);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    OwnedFd pidfd(pidfd_of(child));
    epoll_event watch{};
    watch.data.u64 = 0;
    const bool added = pidfd.fd >= 0 && epoll_ctl(epoll_fd, EPOLL_CTL_ADD, pidfd.fd, &watch) == 0;
    epoll_event seen;
    const bool quiet_before = added && epoll_wait(epoll_fd, &seen, 1, 0) == 0;
    waitpid(child, nullptr, 0);
    const bool told = added && epoll_wait(epoll_fd, &seen, 1, 0) == 1 && (seen.events & EPOLLHUP);
    if (added) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, pidfd.fd, nullptr);
    return quiet_before && told;
}

// The kernel gives its initial namespaces fixed inode numbers (PROC_USER_INIT_INO, then
// PROC_PID_INIT_INO). Outside them the connector never answers a listen request: knowing it
// here spares the wait for that answer. Empty when both are the initial ones (or unknown).
std::string outside_initial_namespaces(int root_fd) {
    struct stat ns {};
    if (fstatat(root_fd, "self/ns/user", &ns, 0) == 0 && ns.st_ino != 0xEFFFFFFDu)
        return "this process is not in the initial user namespace";
    if (fstatat(root_fd, "self/ns/pid", &ns, 0) == 0 && ns.st_ino != 0xEFFFFFFCu)
        return "this process is not in the initial PID namespace";
    return "";
}

long soft_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

// A read of this round failed for want of resources: the round fails and the next one scans in
// full, since what was not read may have changed in any way.
void read_failed(WatchState& w) {
    if (w.read_error == 0) w.read_error = errno != 0 ? errno : EMFILE;
}

// ---- known zombies and parents ----

// A parent whose diagnosis may have changed: this round's, or, for an event read between
// rounds, the next one's.
void touch(WatchState& w, int32_t parent_pid) {
    (w.in_round ? w.touched_parents : w.touched_between).insert(parent_pid);
}

void link_parent(WatchState& w, KnownZombie& z) {
    const int32_t parent_pid = z.entry.parent_pid;
    KnownParent& parent = w.parents[parent_pid];
    if (parent.zombies.empty() && !read_command_of(w.root.fd, parent_pid, parent.command))
        read_failed(w);
    z.slot = static_cast<uint32_t>(parent.zombies.size());
    parent.zombies.push_back(z.entry.pid);
    touch(w, parent_pid);
}

// Takes the zombie out of its parent's list, where the last one takes its place.
void unlink_parent(WatchState& w, const KnownZombie& z) {
    const int32_t parent_pid = z.entry.parent_pid;
    touch(w, parent_pid);
    const auto it = w.parents.find(parent_pid);
    if (it == w.parents.end()) return;
    std::vector<int32_t>& theirs = it->second.zombies;
    if (z.slot < theirs.size() && theirs[z.slot] == z.entry.pid) {
        const int32_t last = theirs.back();
        theirs[z.slot] = last;
        theirs.pop_back();
        if (last != z.entry.pid) w.zombies.find(last)->second.slot = z.slot;
    }
    if (theirs.empty()) w.parents.erase(it);
}

// A report names the pid and the serial of its registration: a pidfd that another process
// still holds (one forked meanwhile) stays in the set after it is closed here, and must not be
// taken for a later zombie of the same pid. One report each (EPOLLONESHOT).
uint64_t report_key(int32_t pid, uint32_t serial) {
    return uint64_t{serial} << 32 | static_cast<uint32_t>(pid);
}

// Within the budget a zombie gets a pidfd; beyond it (or where none can be opened) it is
// checked each round by kill(pid, 0) and, in turn, by its start time (check_start_times).
void watch_reaping(WatchState& w, KnownZombie& z) {
    if (w.reapings.fd >= 0 && w.pidfds < w.most_pidfds) {
        z.pidfd = OwnedFd(pidfd_of(z.entry.pid));
        z.serial = w.next_serial++;
        epoll_event watch{};
        watch.events = EPOLLONESHOT;
        watch.data.u64 = report_key(z.entry.pid, z.serial);
        if (z.pidfd.fd >= 0 && epoll_ctl(w.reapings.fd, EPOLL_CTL_ADD, z.pidfd.fd, &watch) == 0) {
            ++w.pidfds;
            return;
        }
        z.pidfd = OwnedFd();
    }
    ++w.unwatched;
}

void forget_zombie(WatchState& w, int32_t pid) {
    const auto it = w.zombies.find(pid);
    if (it == w.zombies.end()) return;
    if (it->second.pidfd.fd < 0)
        --w.unwatched;
    else
        --w.pidfds;
    unlink_parent(w, it->second);
    w.zombies.erase(it); // closing the pidfd takes it out of the epoll set
    w.changed = true;
}

// `found` is a zombie now: known already (perhaps under a new parent) or new.
void know_zombie(WatchState& w, const ZombieEntry& found) {
    const auto it = w.zombies.find(found.pid);
    if (it != w.zombies.end()) {
        KnownZombie& known = it->second;
        if (known.entry.parent_pid == found.parent_pid) return;
        unlink_parent(w, known);
        known.entry.parent_pid = found.parent_pid;
        link_parent(w, known);
        w.changed = true;
        return;
    }
    KnownZombie& z = w.zombies[found.pid];
    z.entry = found;
    link_parent(w, z);
    watch_reaping(w, z);
    w.changed = true;
}

void count_leader_of(WatchState& w, int32_t parent_pid, int change) {
    int& count = w.leader_parents[parent_pid];
    count += change;
    if (count <= 0) w.leader_parents.erase(parent_pid);
    touch(w, parent_pid);
}

void know_leader(WatchState& w, const ExitedLeader& found) {
    const auto [it, created] = w.leaders.try_emplace(found.pid, found);
    ExitedLeader& known = it->second;
    if (created) {
        count_leader_of(w, found.parent_pid, 1);
    } else {
        if (known.parent_pid == found.parent_pid && known.threads == found.threads &&
            known.command == found.command)
            return;
        if (known.parent_pid != found.parent_pid) {
            count_leader_of(w, known.parent_pid, -1);
            count_leader_of(w, found.parent_pid, 1);
        }
        known = found;
    }
    w.leaders_changed = true;
}

void forget_leader(WatchState& w, int32_t pid) {
    const auto it = w.leaders.find(pid);
    if (it == w.leaders.end()) return;
    count_leader_of(w, it->second.parent_pid, -1);
    w.leaders.erase(it);
    w.leaders_changed = true;
}

// Looks at `pid` again: a zombie (known or new), an exited leader, or neither any more; gone
// altogether when it has no stat line to read. True when it has exited (or is gone); a process
// whose state cannot be read for want of resources counts as still on its way.
bool look_at(WatchState& w, int32_t pid) {
    ZombieEntry found;
    ExitedLeader leader;
    char state;
    switch (read_zombie(w.root.fd, w.real_proc, pid, found, leader, state)) {
    case ZombieRead::failed:
        read_failed(w);
        return false;
    case ZombieRead::zombie:
        forget_leader(w, pid);
        know_zombie(w, found);
        return true;
    case ZombieRead::exited_leader:
        forget_zombie(w, pid);
        know_leader(w, leader);
        return true;
    case ZombieRead::other:
        forget_zombie(w, pid);
        forget_leader(w, pid);
        // X is a process already reaped whose entry the kernel is taking away: its exit event
        // has come, so no later event would ever take it out of the count.
        if (state == '\0' || state == 'X') {
            w.live.erase(pid);
            return true;
        }
        return false;
    }
    return false;
}

// A process whose state cannot be read for want of resources counts as still on its way.
bool gone_or_exited(WatchState& w, int32_t pid) {
    char state;
    switch (read_process_state(w.root.fd, pid, state)) {
    case StateRead::gone:
        return true;
    case StateRead::failed:
        read_failed(w);
        return false;
    case StateRead::read:
        break;
    }
    return state == 'Z' || state == 'X';
}

// A process that exited hands its zombies (and exited leaders) to the reaper that inherits
// them: each is read again.
void look_at_children_of(WatchState& w, int32_t parent_pid) {
    std::vector<int32_t> theirs;
    if (const auto it = w.parents.find(parent_pid); it != w.parents.end())
        theirs = it->second.zombies;
    if (w.leader_parents.count(parent_pid))
        for (const auto& [pid, leader] : w.leaders)
            if (leader.parent_pid == parent_pid) theirs.push_back(pid);
    touch(w, parent_pid);
    for (int32_t pid : theirs) look_at(w, pid);
}

bool has_children_known(const WatchState& w, int32_t pid) {
    return w.parents.count(pid) || w.leader_parents.count(pid);
}

// Replaces everything known by a full scan's result. A zombie the scan finds again (its pid and
// its start) keeps its pidfd: closing and opening tens of thousands of them would cost about a
// third of the scan again. Were that pid reaped and handed out again meanwhile, the fork that
// handed it out is an event still to come, which forgets it.
bool full_scan(WatchState& w, double now) {
    std::map<int32_t, KnownZombie> before;
    before.swap(w.zombies);
    w.parents.clear();
    w.leaders.clear();
    w.leader_parents.clear();
    w.live.clear();
    w.renamed.clear();
    w.relook.clear();
    w.handed_on.clear();
    w.all_parents_touched = true;
    w.unwatched = 0;
    w.pidfds = 0;
    w.last_full_scan = now;
    w.lost = false;
    ++w.counts.full_scans;
    ++w.result_version;
    w.result = ScanResult{};
    w.changed = false;
    w.leaders_changed = false;
    std::vector<int32_t> listed;
    if (!scan_proc(w.result, w.config.proc_root, &listed)) {
        const int error = w.result.read_error;
        w.result = ScanResult{};
        w.result.read_error = error;
        w.read_error = error;
        w.lost = true; // nothing is known now: the next round scans again
        return false;
    }
    w.result.zombies.shrink_to_fit();
    w.result.parents.shrink_to_fit();
    if (w.full_scans_only.empty()) {
        for (const ParentGroup& g : w.result.parents) {
            KnownParent& parent = w.parents[g.parent_pid];
            parent.command = g.command;
            parent.zombies.reserve(static_cast<size_t>(g.zombie_count));
        }
        for (const ZombieEntry& found : w.result.zombies) {
            const auto old = before.find(found.pid);
            const bool same = old != before.end() && old->second.pidfd.fd >= 0 &&
                              old->second.entry.start_ticks == found.start_ticks;
            // The listing runs in pid order: each one goes at the end.
            auto at = same ? w.zombies.insert(w.zombies.end(), before.extract(old))
                           : w.zombies.emplace_hint(w.zombies.end(), found.pid, KnownZombie{});
            KnownZombie& z = at->second;
            z.entry = found;
            std::vector<int32_t>& theirs = w.parents[found.parent_pid].zombies;
            z.slot = static_cast<uint32_t>(theirs.size());
            theirs.push_back(found.pid);
            if (same)
                ++w.pidfds;
            else
                watch_reaping(w, z);
        }
        for (const ExitedLeader& leader : w.result.exited_leaders) {
            w.leaders[leader.pid] = leader;
            ++w.leader_parents[leader.parent_pid];
        }
        for (int32_t pid : listed) w.live.insert(pid);
    }
    return true;
}

// ---- events into pending work ----

void take(WatchState& w, const ProcEvent& e) {
    switch (e.kind) {
    case ProcEventKind::exit:
        w.pending.push_back({e.pid, e.tgid, 0});
        if (has_children_known(w, e.tgid)) touch(w, e.tgid);
        // A child's exit is news of its parent, whether it leaves a zombie or is reaped at once.
        if (has_children_known(w, e.parent_tgid)) touch(w, e.parent_tgid);
        break;
    case ProcEventKind::fork:
        if (has_children_known(w, e.tgid)) touch(w, e.tgid);
        // A known zombie's pid handed out again: the zombie was reaped.
        forget_zombie(w, e.child_pid);
        if (e.child_pid == e.child_tgid) {
            forget_leader(w, e.child_tgid);
            w.live.insert(e.child_tgid);
        } else {
            // A thread's id is no process's: whatever held it before is gone.
            w.live.erase(e.child_pid);
            if (w.leaders.count(e.child_tgid)) w.relook.insert(e.child_tgid);
        }
        // A known parent's pid handed out again: that parent is gone, and its zombies have
        // passed to another, however long ago its exit was looked at.
        if (has_children_known(w, e.child_pid)) {
            w.handed_on.insert(e.child_pid);
            touch(w, e.child_pid);
        }
        break;
    case ProcEventKind::exec:
        // A thread of an exited leader that execs takes the leader's place.
        if (w.leaders.count(e.tgid)) w.relook.insert(e.tgid);
        [[fallthrough]];
    case ProcEventKind::comm:
        if (w.parents.count(e.tgid)) {
            w.renamed.insert(e.tgid);
            touch(w, e.tgid);
        }
        break;
    }
}

// Whether looking at the pending exits would cost more than a full scan. Counted in reads of a
// stat file: a full scan reads one per process listed and, per zombie, opens a pidfd and
// registers it (a unit each, with the closing of the old ones); an exit reads its process (and
// first its thread, for a thread's exit), then, for a parent, each of its zombies and leaders
// again. Reads out of the listing's order, each with its own updates of the known zombies and
// parents, cost about twice a unit of the scan's (WatchConfig::exit_read_cost, from
// bench/scan_compare --mass-exit: 13 µs a read beside 6.4 to 7.5 µs a unit, with 3,000 parents
// of 6,000 zombies in 12,000 processes and 10,000 of 10,000 in 26,000). Below kFewestExits a
// round costs a few milliseconds either way.
bool exits_cost_more_than_a_scan(const WatchState& w) {
    constexpr size_t kFewestExits = 1000;
    const double cost = w.config.exit_read_cost;
    if (cost <= 0 || w.pending.size() < kFewestExits) return false;
    const double scan = static_cast<double>(w.live.size() + 2 * w.zombies.size());
    double exits = 0;
    for (const PendingExit& p : w.pending) {
        exits += p.pid == p.tgid ? 1 : 2;
        if (const auto it = w.parents.find(p.tgid); it != w.parents.end())
            exits += static_cast<double>(it->second.zombies.size());
        if (const auto it = w.leader_parents.find(p.tgid); it != w.leader_parents.end())
            exits += it->second;
        if (exits * cost > scan) return true;
    }
    return false;
}

// After a full scan in place of the exits: what the scan saw of them is final, but for a thread
// that is still on its way out (its process still listed, not yet a zombie).
void keep_unsettled_exits(WatchState& w) {
    std::vector<PendingExit> still;
    for (const PendingExit& p : w.pending)
        if (w.live.count(p.tgid) && !w.zombies.count(p.tgid)) still.push_back(p);
    w.pending.swap(still);
}

// The exits: a thread still on its way out is waited for (at most exit_settle_seconds); once
// it is through, its process may be a zombie, and if it was a parent that is gone now, its
// zombies have another parent.
void look_at_exits(WatchState& w, double now) {
    std::vector<PendingExit> still;
    std::unordered_set<int32_t> looked;
    for (PendingExit& p : w.pending) {
        if (p.since == 0) p.since = now;
        const bool settling = now - p.since < w.config.exit_settle_seconds;
        // A thread of a process that runs on is read apart; a process's main thread is its
        // process, whose one read tells whether it is through.
        if (p.pid != p.tgid && settling && !gone_or_exited(w, p.pid)) {
            still.push_back(p);
            continue;
        }
        if (looked.count(p.tgid)) continue;
        const bool exited = look_at(w, p.tgid);
        if (w.read_error != 0) return;
        if (!exited && p.pid == p.tgid && settling) {
            still.push_back(p);
            continue;
        }
        looked.insert(p.tgid);
        ++w.counts.exits_looked_at;
        if (exited && has_children_known(w, p.tgid)) look_at_children_of(w, p.tgid);
    }
    w.pending.swap(still);
    for (int32_t pid : w.handed_on)
        if (has_children_known(w, pid)) look_at_children_of(w, pid);
    w.handed_on.clear();
    for (int32_t pid : w.relook)
        if (!looked.count(pid)) look_at(w, pid);
    w.relook.clear();
}

// kill(pid, 0) tells that a pid is free; that it is still taken says less: it may have been
// handed to another process. The fork that hands it out is an event, which forgets the zombie;
// the start time is the check that needs no event. A stat read costs what a full scan pays per
// process, so each round reads it for a slice of the zombies without a pidfd, in pid order from
// where the last round stopped: every one is read again within a bounded number of rounds.
void check_start_times(WatchState& w) {
    constexpr int kStartTimesPerRound = 256;
    std::vector<int32_t> taken;
    auto it = w.zombies.lower_bound(w.start_times_from);
    int checked = 0;
    for (size_t visited = 0; visited < w.zombies.size() && checked < kStartTimesPerRound;
         ++visited, ++it) {
        if (it == w.zombies.end()) it = w.zombies.begin();
        const auto& [pid, z] = *it;
        if (z.pidfd.fd >= 0) continue;
        ++checked;
        ZombieEntry found;
        ExitedLeader leader;
        const ZombieRead read = read_zombie(w.root.fd, w.real_proc, pid, found, leader);
        if (read == ZombieRead::failed) {
            read_failed(w);
            return;
        }
        if (read != ZombieRead::zombie || found.start_ticks != z.entry.start_ticks)
            taken.push_back(pid);
    }
    w.start_times_from = it == w.zombies.end() ? 0 : it->first;
    for (int32_t pid : taken) {
        forget_zombie(w, pid);
        look_at(w, pid);
    }
}

void look_at_reapings(WatchState& w) {
    if (w.reapings.fd >= 0) {
        epoll_event seen[256];
        int n;
        do {
            n = epoll_wait(w.reapings.fd, seen, 256, 0);
            for (int i = 0; i < n; ++i) {
                const auto pid = static_cast<int32_t>(static_cast<uint32_t>(seen[i].data.u64));
                const auto it = w.zombies.find(pid);
                if (it == w.zombies.end() || report_key(pid, it->second.serial) != seen[i].data.u64)
                    continue;
                forget_zombie(w, pid);
                w.live.erase(pid);
            }
        } while (n == 256);
    }
    if (w.unwatched == 0) return;
    std::vector<int32_t> reaped;
    for (const auto& [pid, z] : w.zombies)
        if (z.pidfd.fd < 0 && kill(pid, 0) != 0 && errno == ESRCH) reaped.push_back(pid);
    for (int32_t pid : reaped) {
        forget_zombie(w, pid);
        w.live.erase(pid);
    }
    check_start_times(w);
}

void read_renamed(WatchState& w) {
    for (int32_t pid : w.renamed) {
        const auto it = w.parents.find(pid);
        if (it == w.parents.end()) continue;
        std::string name;
        if (!read_command_of(w.root.fd, pid, name)) {
            read_failed(w);
            break;
        }
        if (name == it->second.command) continue;
        it->second.command = std::move(name);
        touch(w, pid);
        w.changed = true;
    }
    w.renamed.clear();
}

// The known zombies as a scan gives them: in pid order, grouped by parent in the order of each
// parent's first zombie, the parent's one name in the group and in each of its zombies.
void make_zombies(WatchState& w) {
    ScanResult& r = w.result;
    ++w.result_version;
    // Made to their size: a round's result is lent out whole, and a scan's growth may have left
    // room for half as many again.
    r.zombies = std::vector<ZombieEntry>();
    r.parents = std::vector<ParentGroup>();
    r.zombies.reserve(w.zombies.size());
    r.parents.reserve(w.parents.size());
    std::unordered_map<int32_t, size_t> group_of;
    static const KnownParent unknown;
    for (const auto& [pid, z] : w.zombies) {
        const auto known = w.parents.find(z.entry.parent_pid);
        const KnownParent& parent = known != w.parents.end() ? known->second : unknown;
        ZombieEntry& out = r.zombies.emplace_back(z.entry);
        out.parent_command = parent.command;
        const auto [at, created] = group_of.try_emplace(z.entry.parent_pid, r.parents.size());
        if (!created) {
            ++r.parents[at->second].zombie_count;
            continue;
        }
        ParentGroup& g = r.parents.emplace_back();
        g.parent_pid = z.entry.parent_pid;
        g.command = parent.command;
        g.zombie_count = 1;
    }
    w.changed = false;
}

} // namespace

long raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return soft_descriptor_limit();
}

long pidfd_budget(long descriptor_limit) {
    constexpr long kLeastReserve = 128;
    if (descriptor_limit <= 0) return 0;
    return std::max(0L, descriptor_limit - std::max(kLeastReserve, descriptor_limit / 4));
}

bool start_watch(WatchState& w, const WatchConfig& config) {
    w.config = config;
    w.root = OwnedFd(open(config.proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (w.root.fd < 0) return false;
    w.real_proc = is_real_proc(w.root.fd);
    w.full_scans_only.clear();
    if (!config.use_events) {
        w.full_scans_only = "asked for full scans";
    } else if (!w.real_proc) {
        w.full_scans_only = std::string(config.proc_root) + " is no proc file system";
    } else {
        // The connector's pids are those of this process's PID namespace (which must be the
        // initial one): a proc root of another namespace (the host's /proc in a container)
        // lists other pids, and its rounds would count the wrong processes.
        std::string error;
        if (proc_pid_namespace(config.proc_root) != PidNamespaceView::own)
            w.full_scans_only =
                std::string(config.proc_root) + " shows another PID namespace than this process's";
        else if (const std::string outside = outside_initial_namespaces(w.root.fd);
                 !outside.empty())
            w.full_scans_only = outside;
        else if (!open_proc_events(w.events, config.receive_buffer_bytes, error))
            w.full_scans_only = error;
    }
    w.most_pidfds =
        config.most_pidfds >= 0 ? config.most_pidfds : pidfd_budget(soft_descriptor_limit());
    if (w.full_scans_only.empty() && config.use_pidfds) {
        w.reapings = OwnedFd(epoll_create1(EPOLL_CLOEXEC));
        if (w.reapings.fd >= 0 && !pidfds_report_reaping(w.reapings.fd)) w.reapings = OwnedFd();
    }
    w.lost = true;
    return true;
}

int watch_event_fd(const WatchState& w) {
    return w.full_scans_only.empty() ? w.events.fd : -1;
}

void take_watch_events(WatchState& w) {
    if (!w.full_scans_only.empty()) return;
    w.received.clear();
    bool lost = false;
    if (!read_proc_events(w.events, w.received, lost)) {
        w.full_scans_only = "reading the process-events connector failed";
        return;
    }
    if (lost) w.lost = true;
    w.counts.events += static_cast<long>(w.received.size());
    for (const ProcEvent& e : w.received) take(w, e);
}

namespace {

// The round itself: events taken, a full scan where one is due, else the changes read.
bool round_of_changes(WatchState& w) {
    const double now = now_seconds();
    take_watch_events(w);
    if (!w.full_scans_only.empty()) {
        w.readable = full_scan(w, now);
        return w.readable;
    }
    const bool due = w.lost || now - w.last_full_scan >= w.config.full_scan_every_seconds;
    if (due || exits_cost_more_than_a_scan(w)) {
        if (w.lost && w.counts.full_scans > 0) ++w.counts.full_scans_after_loss;
        if (!due) ++w.counts.full_scans_for_exits;
        w.readable = full_scan(w, now);
        if (!w.readable) return false;
        if (!due) keep_unsettled_exits(w);
    }
    look_at_reapings(w);
    if (w.read_error == 0) look_at_exits(w, now);
    if (w.read_error == 0) read_renamed(w);
    if (w.read_error != 0) {
        // Nothing of this round is an account of the table: the next one starts afresh.
        ++w.result_version;
        w.result = ScanResult{};
        w.result.read_error = w.read_error;
        w.lost = true;
        w.changed = true;
        w.leaders_changed = true;
        return false;
    }
    if (w.changed) make_zombies(w);
    if (w.leaders_changed) {
        w.result.exited_leaders.clear();
        for (const auto& [pid, leader] : w.leaders) w.result.exited_leaders.push_back(leader);
        w.leaders_changed = false;
    }
    w.result.processes = static_cast<int32_t>(w.live.size());
    return w.readable;
}

} // namespace

bool watch_round(WatchState& w) {
    ++w.counts.rounds;
    w.read_error = 0;
    w.touched_parents.swap(w.touched_between);
    w.touched_between.clear();
    w.all_parents_touched = false;
    w.in_round = true;
    const bool read = round_of_changes(w);
    w.in_round = false;
    if (!read) w.all_parents_touched = true;
    return read;
}
