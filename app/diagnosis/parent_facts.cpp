#include "app/diagnosis/parent_facts.hpp"

#include "app/diagnosis/proc_files.hpp"

#include <fcntl.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

// Files read, per parent: <root>/<pid>/stat (unless the scan read it), status, cgroup, cmdline
// (unless no output shows it); in state D its wchan; with more than one thread <root>/<pid>/task/
// (listing) and task/<tid>/status; when traced the tracer's comm; when it is a zombie itself its
// parent's comm. Once per batch: <root>/uptime.

namespace {

struct UserCache {
    std::unordered_map<uint32_t, std::string> names;
};

// A batch's freezer states by cgroup: the parents of one service share its cgroup, and a
// freezer holds all of them or none, so the files are read once per cgroup a batch.
struct FreezerCache {
    std::unordered_map<std::string, FreezerState> by_cgroups;
};

FreezerState freezer_of(const CgroupMounts& mounts, const FreezerPaths& paths,
                        FreezerCache* cache) {
    if (!cache) return read_freezer(mounts, paths);
    std::string key = paths.unified.value_or("") + '\n' + paths.freezer.value_or("");
    const auto found = cache->by_cgroups.find(key);
    if (found != cache->by_cgroups.end()) return found->second;
    return cache->by_cgroups.emplace(std::move(key), read_freezer(mounts, paths)).first->second;
}

// What a batch reads once for all its parents.
struct BatchCaches {
    UserCache users;
    FreezerCache freezers;
};

std::string user_name(uint32_t uid, UserCache* cache) {
    if (cache) {
        const auto found = cache->names.find(uid);
        if (found != cache->names.end()) return found->second;
    }
    passwd record;
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    std::string name;
    if (getpwuid_r(uid, &record, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_name && result->pw_name[0])
        name = result->pw_name;
    else
        name = std::to_string(uid);
    if (cache) cache->names.emplace(uid, name);
    return name;
}

// stat: "pid (comm) state ppid ...", the name may hold ')' and blanks: the last ')' closes it.
bool read_stat(int at, int32_t pid, ParentFacts& d) {
    char stat[2048];
    const ssize_t n = read_pid_file(at, pid, "stat", stat, sizeof stat);
    if (n <= 0) return false;
    const char* open = static_cast<const char*>(memchr(stat, '(', static_cast<size_t>(n)));
    const char* close = static_cast<const char*>(memrchr(stat, ')', static_cast<size_t>(n)));
    if (!open || !close || close < open) return false;
    d.comm.assign(open + 1, static_cast<size_t>(close - open - 1));
    const std::vector<std::string_view> fields =
        words_of({close + 1, static_cast<size_t>(stat + n - close - 1)});
    // fields[0] is field 3 of the line.
    if (fields.empty() || fields[0].size() != 1) return true;
    d.state = fields[0][0];
    int64_t number;
    if (fields.size() > 1 && parse_int64(fields[1], number) && number >= 0 && number <= INT32_MAX)
        d.own_parent_pid = static_cast<int32_t>(number);
    if (fields.size() > 19 && parse_int64(fields[19], number) && number >= 0)
        d.start_ticks = number;
    return true;
}

// Returns the state its State line gives; '\0' when unread.
char read_status(int at, int32_t pid, ParentFacts& d, UserCache* users) {
    char status[16384];
    const ssize_t n = read_pid_file(at, pid, "status", status, sizeof status);
    if (n <= 0) {
        d.status_error = n < 0 ? errno : EIO;
        return '\0';
    }
    d.status_read = true;
    const StatusFields f = parse_status({status, static_cast<size_t>(n)});
    if (f.uid) {
        d.uid = f.uid;
        d.user = user_name(*f.uid, users);
    }
    d.threads = f.threads;
    d.tracer_pid = f.tracer_pid;
    d.ns_pids = f.ns_pids;
    if (f.caught && f.ignored) {
        d.sigchld = *f.caught & kSigchldBit    ? Disposition::caught
                    : *f.ignored & kSigchldBit ? Disposition::ignored
                                               : Disposition::default_action;
    }
    if (f.sig_pending && f.shared_pending)
        d.sigchld_pending = ((*f.sig_pending | *f.shared_pending) & kSigchldBit) != 0;
    // One thread: its own mask is the process's. More: each live thread's mask counts.
    if (f.blocked && d.threads && *d.threads <= 1 && f.state != 'Z')
        d.sigchld_blocked = *f.blocked & kSigchldBit ? BlockedIn::every : BlockedIn::none;
    else if (f.blocked)
        d.sigchld_blocked = blocked_in_threads(at, pid, d.threads.value_or(0), d.threads_not_read);
    return f.state;
}

void take_cgroup(CgroupFile cgroup, ParentFacts& d) {
    d.cgroup = std::move(cgroup.path);
    d.cgroup_cut = cgroup.cut;
    d.unit = std::move(cgroup.place.unit);
    d.user_unit = cgroup.place.user_unit;
    d.container_engine = std::move(cgroup.place.container_engine);
    d.container_id = std::move(cgroup.place.container_id);
}

// What it waits in: the call its syscall file names, made precise by the descriptors. A read is
// a signalfd read only on one of its signalfds; a wait through a pidfd waits for the pidfd's Pid.
void read_waits(int at, int32_t pid, bool asleep, ParentFacts& d) {
    SyscallLine line;
    if (asleep) {
        const SleepingCall call = read_sleeping_call(at, pid, d.threads.value_or(1));
        line = call.line;
        d.sleep_call_thread = call.thread;
        if (call.read) {
            d.sleep_call = line.call;
            d.awaited_pid = line.awaited_pid;
        }
    }
    WaitFds fds;
    if (d.sigchld_blocked == BlockedIn::every)
        read_wait_fds(at, pid, fds);
    else if (line.read_fd)
        read_named_fd(at, pid, *line.read_fd, fds);
    if (line.pidfd) {
        if (!fds.pidfds) read_named_fd(at, pid, *line.pidfd, fds);
        for (const PidFd& p : fds.pidfds.value_or(std::vector<PidFd>{}))
            if (p.fd == *line.pidfd && p.pid > 0) d.awaited_pid = p.pid;
    }
    if (line.read_fd) {
        for (const SignalFd& s : fds.signalfds.value_or(std::vector<SignalFd>{}))
            if (s.fd == *line.read_fd) {
                d.sleep_call = SleepCall::signalfd_read;
                d.signalfd_read_fd = s.fd;
            }
        if (d.sleep_call != SleepCall::signalfd_read) d.sleep_call = SleepCall::other;
    }
    d.signalfds = std::move(fds.signalfds);
    d.pidfds = std::move(fds.pidfds);
    d.fds_not_read = fds.not_read;
    if (d.awaited_pid) d.awaited_command = comm_of(at, *d.awaited_pid);
}

// What the scan read of the parent's stat line: a proc file system's line names it with the same
// bytes as its comm file, which a tree standing in for one was read for.
bool take_scanned_stat(const ParentGroup& group, ParentFacts& d) {
    if (group.state == '\0') return false;
    d.comm = group.command;
    d.state = group.state;
    if (group.own_parent_pid >= 0) d.own_parent_pid = group.own_parent_pid;
    if (group.start_ticks >= 0) d.start_ticks = group.start_ticks;
    return true;
}

// `group`: the scan's, whose stat fields stand in for a read of the stat file when it has them.
ParentFacts read_parent(int at, int32_t pid, int32_t zombie_count, const ProcClock& clock,
                        BatchCaches* batch, const CgroupMounts& mounts,
                        const std::vector<int32_t>* zombies, const ParentGroup* group,
                        const FactsReading& reading) {
    ParentFacts d;
    d.pid = pid;
    d.zombie_count = zombie_count;
    const bool scanned = group && take_scanned_stat(*group, d);
    d.seen = scanned || read_stat(at, pid, d);
    if (!d.seen) return d;
    const char status_state = read_status(at, pid, d, batch ? &batch->users : nullptr);
    // The scan read the stat line a whole listing ago; the status file's state is as fresh as
    // the rest of what follows.
    if (scanned && status_state != '\0') d.state = status_state;
    CgroupFile cgroup = read_cgroup(at, pid);
    const FreezerPaths freezers = std::move(cgroup.freezers);
    take_cgroup(std::move(cgroup), d);
    if (reading.command_lines) d.command_line = read_command_line(at, pid);
    if (d.tracer_pid && *d.tracer_pid > 0) d.tracer_command = comm_of(at, *d.tracer_pid);
    if (d.state == 'Z' && d.own_parent_pid) d.own_parent_command = comm_of(at, *d.own_parent_pid);
    if (d.start_ticks) d.running_seconds = age_of(*d.start_ticks, clock);
    if (!d.live()) return d;
    // A running process is neither frozen nor waiting; the rest only matter for one that is not.
    if (d.state != 'R') {
        d.wchan = wchan_of(at, pid);
        FreezerState freezer = freezer_of(mounts, freezers, batch ? &batch->freezers : nullptr);
        d.frozen = freezer.frozen;
        d.frozen_cgroup = std::move(freezer.cgroup);
        d.freezer_file = std::move(freezer.file);
    }
    read_waits(at, pid, d.state == 'S' || d.state == 'D', d);
    // The zombies' tracers matter where the parent would reap what reaches it.
    const bool would_reap =
        d.sigchld == Disposition::caught || d.sleep_call == SleepCall::wait_for_child ||
        d.sleep_call == SleepCall::wait_any || d.sleep_call == SleepCall::sigwait ||
        (d.signalfds && std::any_of(d.signalfds->begin(), d.signalfds->end(),
                                    [](const SignalFd& f) { return f.takes_sigchld(); }));
    if (zombies && would_reap) {
        ZombieTracers tracers = read_zombie_tracers(at, pid, *zombies);
        d.zombie_tracers = std::move(tracers.tracers);
        d.zombies_checked = tracers.checked;
    }
    return d;
}

} // namespace

bool ParentFacts::container_init() const {
    return ns_pids.size() > 1 && ns_pids.back() == 1;
}

bool ParentFacts::own_init() const {
    return pid == 1;
}

bool ParentFacts::live() const {
    return seen && !(state == 'Z' && (!threads || *threads <= 1));
}

ParentFacts read_parent_facts(int32_t pid, int32_t zombie_count, const char* proc_root,
                              const ProcClock* given_clock, const std::vector<int32_t>* zombies) {
    const ProcClock clock = given_clock ? *given_clock : read_proc_clock(proc_root);
    const Fd root{open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) {
        ParentFacts d;
        d.pid = pid;
        d.zombie_count = zombie_count;
        return d;
    }
    return read_parent(root.fd, pid, zombie_count, clock, nullptr, find_cgroup_mounts(proc_root),
                       zombies, nullptr, FactsReading{});
}

void read_some_parents_facts(const ScanResult& scan, const std::vector<size_t>& which,
                             const char* proc_root, const ProcClock& clock,
                             const FactsReading& reading,
                             const std::function<void(size_t, ParentFacts&&)>& take) {
    if (which.empty()) return;
    const Fd root{open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const CgroupMounts mounts = find_cgroup_mounts(proc_root);
    BatchCaches batch;
    // Their zombies, for the tracers: slot k for which[k].
    std::unordered_map<int32_t, size_t> slot;
    slot.reserve(which.size());
    for (size_t k = 0; k < which.size(); ++k) slot.emplace(scan.parents[which[k]].parent_pid, k);
    std::vector<std::vector<int32_t>> zombies_of(which.size());
    std::vector<std::optional<double>> oldest(which.size());
    for (const ZombieEntry& zombie : scan.zombies) {
        const auto found = slot.find(zombie.parent_pid);
        if (found == slot.end()) continue;
        zombies_of[found->second].push_back(zombie.pid);
        const std::optional<double> age = age_of(zombie.start_ticks, clock);
        std::optional<double>& into = oldest[found->second];
        if (age && (!into || *age > *into)) into = age;
    }
    for (size_t k = 0; k < which.size(); ++k) {
        const ParentGroup& group = scan.parents[which[k]];
        ParentFacts d;
        if (root.fd >= 0) {
            d = read_parent(root.fd, group.parent_pid, group.zombie_count, clock, &batch, mounts,
                            &zombies_of[k], &group, reading);
        } else {
            d.pid = group.parent_pid;
            d.zombie_count = group.zombie_count;
        }
        d.oldest_zombie_age = oldest[k];
        take(k, std::move(d));
    }
}

std::vector<ParentFacts> read_parents_facts(const ScanResult& scan, const char* proc_root,
                                            const ProcClock* given_clock,
                                            const FactsReading& reading) {
    const ProcClock clock = given_clock ? *given_clock : read_proc_clock(proc_root);
    std::vector<size_t> every(scan.parents.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = i;
    std::vector<ParentFacts> out(every.size());
    read_some_parents_facts(scan, every, proc_root, clock, reading,
                            [&](size_t k, ParentFacts&& d) { out[k] = std::move(d); });
    return out;
}
