#include "app/diagnosis/parent_facts.hpp"

#include "toolkit/harness/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

// Files read, per parent: <root>/<pid>/stat, status, cgroup, cmdline; in state D its wchan; with
// more than one thread <root>/<pid>/task/ (listing) and task/<tid>/status; when traced the
// tracer's comm; when it is a zombie itself its parent's comm. Once per batch: <root>/uptime.
//
// Sections: reading files; status; cgroup paths; command lines; reading one parent.

namespace {

// --- Reading files --------------------------------------------------------------------------

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Reads up to size - 1 bytes of a file below `at` with one read(2), NUL-terminated; -1 when it
// cannot be opened or read. A proc file hands out all it holds in one read when the buffer is
// large enough; a second read to see the end would only cost a system call per file.
ssize_t read_file_at(int at, const char* path, char* buffer, size_t size) {
    const Fd file{openat(at, path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return -1;
    const ssize_t n = read(file.fd, buffer, size - 1);
    if (n < 0) return -1;
    buffer[n] = '\0';
    return n;
}

ssize_t read_pid_file(int at, int32_t pid, const char* leaf, char* buffer, size_t size) {
    char path[96];
    snprintf(path, sizeof path, "%" PRId32 "/%s", pid, leaf);
    return read_file_at(at, path, buffer, size);
}

// <root>/<pid>/comm without its final newline; "?" when it cannot be read.
std::string comm_of(int at, int32_t pid) {
    char name[256];
    const ssize_t n = read_pid_file(at, pid, "comm", name, sizeof name);
    if (n <= 0) return "?";
    return std::string(name, static_cast<size_t>(name[n - 1] == '\n' ? n - 1 : n));
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool parse_int64(std::string_view text, int64_t& value) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    if (i >= text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

bool parse_hex(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 16) return false;
    uint64_t v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v << 4 | static_cast<uint64_t>(digit);
    }
    value = v;
    return true;
}

// The blank-separated words of a line.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// --- status ---------------------------------------------------------------------------------

// SIGCHLD is signal 17: bit 16 of the masks, whose bit n - 1 stands for signal n.
constexpr uint64_t kSigchldBit = uint64_t{1} << 16;

// The fields of a status file this diagnosis uses; each absent until its line parses.
struct StatusFields {
    char state = '\0';
    std::optional<uint32_t> uid;
    std::optional<int32_t> threads;
    std::optional<int32_t> tracer_pid;
    std::optional<uint64_t> sig_pending, shared_pending, blocked, ignored, caught;
    std::vector<int32_t> ns_pids;
};

// "Key:\tvalue" lines.
StatusFields parse_status(std::string_view text) {
    StatusFields f;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const std::vector<std::string_view> values = words_of(line.substr(colon + 1));
        if (values.empty()) continue;
        int64_t number;
        uint64_t mask;
        const auto hex_field = [&](std::optional<uint64_t>& field) {
            if (parse_hex(values[0], mask)) field = mask;
        };
        if (key == "State") {
            f.state = values[0].size() == 1 ? values[0][0] : '\0';
        } else if (key == "Uid") {
            if (parse_int64(values[0], number) && number >= 0 && number <= UINT32_MAX)
                f.uid = static_cast<uint32_t>(number);
        } else if (key == "Threads") {
            if (parse_int64(values[0], number) && number >= 0 && number <= INT32_MAX)
                f.threads = static_cast<int32_t>(number);
        } else if (key == "TracerPid") {
            if (parse_int64(values[0], number) && number >= 0 && number <= INT32_MAX)
                f.tracer_pid = static_cast<int32_t>(number);
        } else if (key == "NSpid") {
            for (std::string_view v : values) {
                if (!parse_int64(v, number) || number <= 0 || number > INT32_MAX) {
                    f.ns_pids.clear();
                    break;
                }
                f.ns_pids.push_back(static_cast<int32_t>(number));
            }
        } else if (key == "SigPnd") {
            hex_field(f.sig_pending);
        } else if (key == "ShdPnd") {
            hex_field(f.shared_pending);
        } else if (key == "SigBlk") {
            hex_field(f.blocked);
        } else if (key == "SigIgn") {
            hex_field(f.ignored);
        } else if (key == "SigCgt") {
            hex_field(f.caught);
        }
    }
    return f;
}

// The threads' status files the blocked-mask walk reads at most: a parent with 10,000 threads
// would otherwise cost 10,000 reads a round.
constexpr int kThreadWalkCap = 64;

// Whether SIGCHLD is blocked in every live thread, in some or in none. Threads that have exited
// (a leader whose other threads run) take no signals and do not count. Stops reading as soon as
// one blocking and one open thread have been seen, or after kThreadWalkCap threads; `not_read`
// gets the live threads beyond the cap (of `threads`, the status's count).
BlockedIn blocked_in_threads(int at, int32_t pid, int32_t threads, int32_t& not_read) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/task", pid);
    const Fd task{openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (task.fd < 0) return BlockedIn::unknown;
    alignas(dirent64) char listing[4096];
    char status[16384];
    int blocking = 0, open = 0, read = 0;
    ssize_t got;
    const auto more = [&] { return (blocking == 0 || open == 0) && read < kThreadWalkCap; };
    while (more() && (got = getdents64(task.fd, listing, sizeof listing)) > 0) {
        for (ssize_t offset = 0; offset < got && more();) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + offset);
            offset += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            char leaf[300];
            snprintf(leaf, sizeof leaf, "%s/status", entry->d_name);
            const ssize_t n = read_file_at(task.fd, leaf, status, sizeof status);
            if (n <= 0) continue; // ended meanwhile
            ++read;
            const StatusFields f = parse_status({status, static_cast<size_t>(n)});
            if (f.state == 'Z' || f.state == 'X' || !f.blocked) continue;
            ++(*f.blocked & kSigchldBit ? blocking : open);
        }
    }
    // Only a walk that stopped at the cap with one answer so far leaves threads unread that
    // could change it.
    if (read >= kThreadWalkCap && !(blocking && open)) not_read = std::max(0, threads - read);
    if (blocking && open) return BlockedIn::some;
    if (blocking) return BlockedIn::every;
    if (open) return BlockedIn::none;
    return BlockedIn::unknown;
}

// --- Cgroup paths ---------------------------------------------------------------------------

bool is_hex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

struct EnginePrefix {
    const char* prefix;
    const char* engine;
};

// How the runtimes name a container's cgroup under systemd: "<prefix><id>.scope".
constexpr EnginePrefix kEnginePrefixes[] = {
    {"docker-", "docker"},         {"cri-containerd-", "containerd"},
    {"containerd-", "containerd"}, {"crio-", "cri-o"},
    {"libpod-", "podman"},
};

// --- Command lines --------------------------------------------------------------------------

constexpr size_t kCommandLineLimit = 200;

// --- Reading one parent ---------------------------------------------------------------------

struct UserCache {
    std::unordered_map<uint32_t, std::string> names;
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

void read_status(int at, int32_t pid, ParentFacts& d, UserCache* users) {
    char status[16384];
    const ssize_t n = read_pid_file(at, pid, "status", status, sizeof status);
    if (n <= 0) return;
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
}

// A cgroup file is read whole up to this; beyond it the file is cut, and said to be.
constexpr size_t kCgroupFileLimit = 64 * 1024;

// The paths a freezer can hold the parent in: its v2 cgroup and its v1 freezer cgroup. A root
// cannot be frozen, and is left out.
struct FreezerPaths {
    std::optional<std::string> unified, freezer;
};

// The cgroup file's lines; `freezers` gets the paths a freezer could hold it in.
void read_cgroup(int at, int32_t pid, ParentFacts& d, FreezerPaths& freezers) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/cgroup", pid);
    const Fd file{openat(at, path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return;
    // Most cgroup files are a few hundred bytes: start small, grow up to one byte past the limit.
    std::string text(4096, '\0');
    size_t size = 0;
    for (;;) {
        if (size == text.size()) {
            if (text.size() > kCgroupFileLimit) break;
            text.resize(std::min(text.size() * 2, kCgroupFileLimit + 1));
        }
        const ssize_t n = read(file.fd, text.data() + size, text.size() - size);
        if (n < 0) return;
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    if (size > kCgroupFileLimit) {
        // A line cut in the middle would name a cgroup that does not exist: keep whole lines.
        d.cgroup_cut = true;
        const size_t last = text.rfind('\n', kCgroupFileLimit - 1);
        size = last == std::string::npos ? 0 : last + 1;
    }
    text.resize(size);
    if (text.empty()) return;
    d.cgroup = cgroup_path_of(text);
    freezers.freezer = freezer_path_of(text);
    if (freezers.freezer == "/") freezers.freezer.reset();
    // The unified line, "0::/path".
    for (size_t at_line = 0; at_line < text.size();) {
        const size_t end = std::min(text.find('\n', at_line), text.size());
        if (text.compare(at_line, 3, "0::") == 0 && end > at_line + 4)
            freezers.unified = text.substr(at_line + 3, end - at_line - 3);
        at_line = end + 1;
    }
    if (!d.cgroup) return;
    CgroupPlace place = place_of_cgroup(*d.cgroup);
    d.unit = std::move(place.unit);
    d.user_unit = place.user_unit;
    d.container_engine = std::move(place.container_engine);
    d.container_id = std::move(place.container_id);
}

// Where the cgroup hierarchies are mounted beside the proc root, found once per batch.
struct CgroupMounts {
    std::string unified; // the v2 hierarchy; empty: none
    std::string freezer; // the v1 freezer hierarchy; empty: none
};

bool has_file(const std::string& dir, const char* leaf) {
    return access((dir + "/" + leaf).c_str(), F_OK) == 0;
}

CgroupMounts find_cgroup_mounts(const char* proc_root) {
    CgroupMounts mounts;
    const std::string base = cgroup_mount_beside(proc_root);
    // Unified: the v2 hierarchy at the base; hybrid: under "unified", v1 beside it.
    if (has_file(base, "cgroup.controllers"))
        mounts.unified = base;
    else if (has_file(base + "/unified", "cgroup.controllers"))
        mounts.unified = base + "/unified";
    if (has_file(base + "/freezer", "freezer.state") || has_file(base + "/freezer", "tasks"))
        mounts.freezer = base + "/freezer";
    return mounts;
}

// The first word after "<key> " on a line of a flat-keyed file.
std::optional<std::string> keyed_value(const std::string& path, std::string_view key) {
    char text[1024];
    const ssize_t n = read_file_at(AT_FDCWD, path.c_str(), text, sizeof text);
    if (n < 0) return std::nullopt;
    std::string_view rest(text, static_cast<size_t>(n));
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        const std::vector<std::string_view> words = words_of(rest.substr(0, newline));
        if (words.size() >= 2 && words[0] == key) return std::string(words[1]);
        if (key.empty() && !words.empty()) return std::string(words[0]);
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    return std::nullopt;
}

// The parent's freezer: v2 first (cgroup.events "frozen"), then v1 (freezer.state). A frozen v2
// cgroup may be frozen by an ancestor: the one whose cgroup.freeze holds 1 is the one to thaw.
void read_freezer(ParentFacts& d, const CgroupMounts& mounts, const FreezerPaths& paths) {
    const std::optional<std::string>& freezer = paths.freezer;
    if (!mounts.unified.empty() && paths.unified && paths.unified->front() == '/') {
        const std::string& cgroup = *paths.unified;
        const std::optional<std::string> frozen =
            keyed_value(mounts.unified + cgroup + "/cgroup.events", "frozen");
        if (frozen) {
            d.frozen = *frozen == "1";
            if (*d.frozen) {
                d.frozen_cgroup = cgroup;
                for (std::string at = cgroup; !at.empty() && at != "/"; at.resize(at.rfind('/'))) {
                    if (keyed_value(mounts.unified + at + "/cgroup.freeze", "") ==
                        std::optional<std::string>("1")) {
                        d.frozen_cgroup = at;
                        break;
                    }
                }
                d.freezer_file = mounts.unified + d.frozen_cgroup + "/cgroup.freeze";
                return;
            }
        }
    }
    if (!mounts.freezer.empty() && freezer) {
        const std::string dir = mounts.freezer + *freezer;
        const std::optional<std::string> state = keyed_value(dir + "/freezer.state", "");
        if (!state) return;
        if (*state == "FROZEN" || *state == "FREEZING") {
            d.frozen = true;
            d.frozen_cgroup = *freezer;
            d.freezer_file = dir + "/freezer.state";
        } else if (!d.frozen) {
            d.frozen = false;
        }
    }
}

void read_cmdline(int at, int32_t pid, ParentFacts& d) {
    // Enough to tell a line longer than the limit, however its NULs fall.
    char bytes[kCommandLineLimit * 2 + 8];
    const ssize_t n = read_pid_file(at, pid, "cmdline", bytes, sizeof bytes);
    if (n < 0) return;
    std::string text = command_line_text(bytes, static_cast<size_t>(n));
    // A kernel thread or a zombie has no command line: nothing to show, rather than a blank.
    if (!text.empty()) d.command_line = std::move(text);
}

void read_wchan(int at, int32_t pid, ParentFacts& d) {
    char text[256];
    const ssize_t n = read_pid_file(at, pid, "wchan", text, sizeof text);
    if (n <= 0) return;
    std::string_view name(text, static_cast<size_t>(n));
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    // "0": the kernel does not say (no symbol, or hidden from this reader).
    if (!name.empty() && name != "0") d.wchan = std::string(name);
}

// The syscall file: what its main thread sleeps in.
bool waits_for_children(const SyscallLine& line) {
    return line.call == SleepCall::wait_for_child || line.call == SleepCall::wait_any ||
           line.call == SleepCall::sigwait;
}

// The syscall file of the main thread; where that waits for nothing of interest and there are
// more threads, the first of the others (up to kThreadWalkCap) that waits for children or
// signals, else the first that reads a descriptor (a signalfd, perhaps).
void read_syscall(int at, int32_t pid, ParentFacts& d, SyscallLine& line) {
    char text[512];
    const ssize_t n = read_pid_file(at, pid, "syscall", text, sizeof text);
    if (n > 0) line = parse_syscall({text, static_cast<size_t>(n)});
    if (!waits_for_children(line) && d.threads.value_or(1) > 1) {
        char path[64];
        snprintf(path, sizeof path, "%" PRId32 "/task", pid);
        const Fd task{openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        alignas(dirent64) char listing[4096];
        std::optional<std::pair<int32_t, SyscallLine>> reader;
        int read_threads = 0;
        bool found = false;
        ssize_t got;
        while (task.fd >= 0 && !found && read_threads < kThreadWalkCap &&
               (got = getdents64(task.fd, listing, sizeof listing)) > 0) {
            for (ssize_t offset = 0; offset < got && !found && read_threads < kThreadWalkCap;) {
                const auto* entry = reinterpret_cast<const dirent64*>(listing + offset);
                offset += entry->d_reclen;
                int64_t tid;
                if (!parse_int64(entry->d_name, tid) || tid == pid) continue;
                char leaf[300];
                snprintf(leaf, sizeof leaf, "%s/syscall", entry->d_name);
                const ssize_t m = read_file_at(task.fd, leaf, text, sizeof text);
                if (m <= 0) continue;
                ++read_threads;
                const SyscallLine other = parse_syscall({text, static_cast<size_t>(m)});
                if (waits_for_children(other)) {
                    line = other;
                    d.sleep_call_thread = static_cast<int32_t>(tid);
                    found = true;
                } else if (other.read_fd && !line.read_fd && !reader) {
                    reader.emplace(static_cast<int32_t>(tid), other);
                }
            }
        }
        if (!found && reader) {
            line = reader->second;
            d.sleep_call_thread = reader->first;
        }
    }
    if (n <= 0 && !d.sleep_call_thread) return;
    d.sleep_call = line.call;
    d.awaited_pid = line.awaited_pid;
}

// The descriptors the walk reads at most: a parent with 100,000 open files would cost as many
// readlinks a round.
constexpr int kFdWalkCap = 1024;

enum class FdKind { other, signalfd, pidfd };

FdKind kind_of_fd(int fd_dir, const char* name) {
    char target[128];
    const ssize_t n = readlinkat(fd_dir, name, target, sizeof target - 1);
    if (n <= 0) return FdKind::other;
    const std::string_view link(target, static_cast<size_t>(n));
    if (link == "anon_inode:[signalfd]") return FdKind::signalfd;
    // Before pidfs (6.9) pidfds were anonymous inodes; since then "pidfd:[inode]".
    if (link == "anon_inode:[pidfd]" || starts_with(link, "pidfd:")) return FdKind::pidfd;
    return FdKind::other;
}

// Reads one descriptor's fdinfo into the lists; false when it is neither kind.
bool read_fd_info(int at, int32_t pid, int32_t fd, FdKind kind, ParentFacts& d) {
    char leaf[64], text[2048];
    snprintf(leaf, sizeof leaf, "fdinfo/%" PRId32, fd);
    const ssize_t n = read_pid_file(at, pid, leaf, text, sizeof text);
    if (n <= 0) return false;
    std::string_view rest(text, static_cast<size_t>(n));
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view key = line.substr(0, colon);
            const std::vector<std::string_view> values = words_of(line.substr(colon + 1));
            uint64_t mask;
            int64_t number;
            if (kind == FdKind::signalfd && key == "sigmask" && !values.empty() &&
                parse_hex(values[0], mask)) {
                if (!d.signalfds) d.signalfds.emplace();
                d.signalfds->push_back({fd, mask});
                return true;
            }
            if (kind == FdKind::pidfd && key == "Pid" && !values.empty() &&
                parse_int64(values[0], number) && number >= -1 && number <= INT32_MAX) {
                if (!d.pidfds) d.pidfds.emplace();
                d.pidfds->push_back({fd, static_cast<int32_t>(number)});
                return true;
            }
        }
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    return false;
}

// Every signalfd and pidfd among its descriptors, up to kFdWalkCap descriptors.
void read_fds(int at, int32_t pid, ParentFacts& d) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/fd", pid);
    const Fd dir{openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return;
    d.signalfds.emplace();
    d.pidfds.emplace();
    alignas(dirent64) char listing[8192];
    int walked = 0;
    ssize_t got;
    while ((got = getdents64(dir.fd, listing, sizeof listing)) > 0) {
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + offset);
            offset += entry->d_reclen;
            int64_t fd;
            if (!parse_int64(entry->d_name, fd) || fd < 0 || fd > INT32_MAX) continue;
            if (walked >= kFdWalkCap) {
                ++d.fds_not_read;
                continue;
            }
            ++walked;
            const FdKind kind = kind_of_fd(dir.fd, entry->d_name);
            if (kind != FdKind::other) read_fd_info(at, pid, static_cast<int32_t>(fd), kind, d);
        }
    }
}

// One descriptor the call names: a signalfd for a read, a pidfd for a wait.
void read_named_fd(int at, int32_t pid, int32_t fd, ParentFacts& d) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/fd", pid);
    const Fd dir{openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return;
    char name[16];
    snprintf(name, sizeof name, "%" PRId32, fd);
    const FdKind kind = kind_of_fd(dir.fd, name);
    if (kind == FdKind::other) return;
    // The list holds what was read: this one descriptor.
    if (kind == FdKind::signalfd && !d.signalfds) d.signalfds.emplace();
    if (kind == FdKind::pidfd && !d.pidfds) d.pidfds.emplace();
    read_fd_info(at, pid, fd, kind, d);
}

// The zombies of the parent that name another process as their tracer, up to 64 of them.
constexpr int kZombieTracerCap = 64;

void read_zombie_tracers(int at, ParentFacts& d, const std::vector<int32_t>& zombies) {
    char status[16384];
    for (int32_t zombie : zombies) {
        if (d.zombies_checked >= kZombieTracerCap) break;
        const ssize_t n = read_pid_file(at, zombie, "status", status, sizeof status);
        if (n <= 0) continue;
        const StatusFields f = parse_status({status, static_cast<size_t>(n)});
        if (f.state != 'Z' || !f.tracer_pid) continue;
        ++d.zombies_checked;
        const int32_t tracer = *f.tracer_pid;
        if (tracer == 0 || tracer == d.pid) continue;
        auto found = std::find_if(d.zombie_tracers.begin(), d.zombie_tracers.end(),
                                  [&](const ZombieTracer& t) { return t.pid == tracer; });
        if (found == d.zombie_tracers.end()) {
            d.zombie_tracers.push_back({tracer, comm_of(at, tracer), 0});
            found = d.zombie_tracers.end() - 1;
        }
        ++found->zombies;
    }
}

ParentFacts read_parent(int at, int32_t pid, int32_t zombie_count, const ProcClock& clock,
                        UserCache* users, const CgroupMounts& mounts,
                        const std::vector<int32_t>* zombies) {
    ParentFacts d;
    d.pid = pid;
    d.zombie_count = zombie_count;
    d.seen = read_stat(at, pid, d);
    if (!d.seen) return d;
    read_status(at, pid, d, users);
    FreezerPaths freezers;
    read_cgroup(at, pid, d, freezers);
    read_cmdline(at, pid, d);
    if (d.tracer_pid && *d.tracer_pid > 0) d.tracer_command = comm_of(at, *d.tracer_pid);
    if (d.state == 'Z' && d.own_parent_pid) d.own_parent_command = comm_of(at, *d.own_parent_pid);
    if (d.start_ticks) d.running_seconds = age_of(*d.start_ticks, clock);
    if (!d.live()) return d;
    // A running process is neither frozen nor waiting; the rest only matter for one that is not.
    const bool asleep = d.state == 'S' || d.state == 'D';
    if (d.state != 'R') {
        read_wchan(at, pid, d);
        read_freezer(d, mounts, freezers);
    }
    SyscallLine line;
    if (asleep) read_syscall(at, pid, d, line);
    if (d.sigchld_blocked == BlockedIn::every)
        read_fds(at, pid, d);
    else if (line.read_fd)
        read_named_fd(at, pid, *line.read_fd, d);
    if (line.pidfd) {
        if (!d.pidfds) read_named_fd(at, pid, *line.pidfd, d);
        for (const PidFd& p : d.pidfds.value_or(std::vector<PidFd>{}))
            if (p.fd == *line.pidfd && p.pid > 0) d.awaited_pid = p.pid;
    }
    if (line.read_fd) {
        for (const SignalFd& s : d.signalfds.value_or(std::vector<SignalFd>{}))
            if (s.fd == *line.read_fd) {
                d.sleep_call = SleepCall::signalfd_read;
                d.signalfd_read_fd = s.fd;
            }
        if (d.sleep_call != SleepCall::signalfd_read) d.sleep_call = SleepCall::other;
    }
    if (d.awaited_pid) d.awaited_command = comm_of(at, *d.awaited_pid);
    // The zombies' tracers matter where the parent would reap what reaches it.
    const bool would_reap =
        d.sigchld == Disposition::caught || d.sleep_call == SleepCall::wait_for_child ||
        d.sleep_call == SleepCall::wait_any || d.sleep_call == SleepCall::sigwait ||
        (d.signalfds && std::any_of(d.signalfds->begin(), d.signalfds->end(),
                                    [](const SignalFd& f) { return f.takes_sigchld(); }));
    if (zombies && would_reap) read_zombie_tracers(at, d, *zombies);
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

ProcClock read_proc_clock(const char* proc_root) {
    ProcClock clock;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks > 0) clock.ticks_per_second = ticks;
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/uptime", proc_root);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return clock;
    char text[128];
    const ssize_t n = read_file_at(AT_FDCWD, path, text, sizeof text);
    double seconds;
    if (n > 0 && sscanf(text, "%lf", &seconds) == 1 && seconds >= 0) clock.uptime = seconds;
    // The uptime file is cut to hundredths: a process that started within the last 10 ms would
    // seem to start after the moment it was seen. The host's own /proc counts on the same clock
    // as CLOCK_BOOTTIME (time namespaces shift both), which has nanoseconds.
    timespec now;
    if (clock.uptime && strcmp(proc_root, "/proc") == 0 && clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        clock.uptime = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return clock;
}

std::optional<double> age_of(int64_t start_ticks, const ProcClock& clock) {
    if (!clock.uptime || start_ticks < 0) return std::nullopt;
    const double age = *clock.uptime - static_cast<double>(start_ticks) /
                                           static_cast<double>(clock.ticks_per_second);
    // The uptime is read after the start; rounding may put a fresh start a tick ahead of it.
    return age < 0 ? 0 : age;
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
                       zombies);
}

std::vector<ParentFacts> read_parents_facts(const ScanResult& scan, const char* proc_root,
                                            const ProcClock* given_clock) {
    std::vector<ParentFacts> out;
    out.reserve(scan.parents.size());
    const ProcClock clock = given_clock ? *given_clock : read_proc_clock(proc_root);
    const Fd root{open(proc_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const CgroupMounts mounts = find_cgroup_mounts(proc_root);
    UserCache users;
    std::unordered_map<int32_t, size_t> index;
    std::vector<std::vector<int32_t>> zombies_of(scan.parents.size());
    for (size_t i = 0; i < scan.parents.size(); ++i) index.emplace(scan.parents[i].parent_pid, i);
    for (const ZombieEntry& zombie : scan.zombies)
        if (const auto found = index.find(zombie.parent_pid); found != index.end())
            zombies_of[found->second].push_back(zombie.pid);
    for (size_t i = 0; i < scan.parents.size(); ++i) {
        const ParentGroup& group = scan.parents[i];
        if (root.fd >= 0) {
            out.push_back(read_parent(root.fd, group.parent_pid, group.zombie_count, clock, &users,
                                      mounts, &zombies_of[i]));
        } else {
            ParentFacts& d = out.emplace_back();
            d.pid = group.parent_pid;
            d.zombie_count = group.zombie_count;
        }
    }
    for (const ZombieEntry& zombie : scan.zombies) {
        const auto found = index.find(zombie.parent_pid);
        if (found == index.end() || zombie.start_ticks < 0) continue;
        const std::optional<double> age = age_of(zombie.start_ticks, clock);
        std::optional<double>& oldest = out[found->second].oldest_zombie_age;
        if (age && (!oldest || *age > *oldest)) oldest = age;
    }
    return out;
}

bool SignalFd::takes_sigchld() const {
    return (mask & kSigchldBit) != 0;
}

// --- Pieces ---------------------------------------------------------------------------------

std::optional<std::string> cgroup_path_of(const std::string& content) {
    std::optional<std::string> unified, named, other;
    bool any = false;
    std::string_view text(content);
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // hierarchy-ID:controller-list:cgroup-path; the path may itself hold ':'.
        const size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        const size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (path.empty() || path[0] != '/') continue;
        any = true;
        if (path == "/") continue;
        if (id == "0" && controllers.empty())
            unified = path;
        else if (controllers == "name=systemd")
            named = path;
        else if (!other)
            other = path;
    }
    if (unified) return unified;
    if (named) return named;
    if (other) return other;
    if (any) return std::string("/");
    return std::nullopt;
}

CgroupPlace place_of_cgroup(const std::string& path) {
    CgroupPlace place;
    std::vector<std::string_view> parts;
    for (std::string_view rest(path); !rest.empty();) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const bool kubepods = path.find("kubepods") != std::string::npos;
    bool under_user_manager = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        std::string_view base = part;
        if (ends_with(base, ".scope")) base.remove_suffix(6);
        std::string engine;
        std::string_view id;
        for (const EnginePrefix& e : kEnginePrefixes) {
            if (starts_with(base, e.prefix) && is_hex64(base.substr(strlen(e.prefix)))) {
                engine = e.engine;
                id = base.substr(strlen(e.prefix));
                break;
            }
        }
        if (id.empty() && is_hex64(base)) {
            id = base;
            if (i > 0 && parts[i - 1] == "docker")
                engine = "docker";
            else if (path.find("libpod") != std::string::npos)
                engine = "podman";
            else if (kubepods)
                engine = "kubepods";
        }
        if (!id.empty()) {
            // The innermost container wins; its scope is the runtime's, not a service.
            place.container_engine = engine;
            place.container_id = std::string(id);
            continue;
        }
        // A name systemd would not take is no unit: it came from whoever named the cgroup.
        if (is_unit_name(part)) {
            place.unit = std::string(part);
            place.user_unit = under_user_manager;
            if (starts_with(part, "user@") && ends_with(part, ".service"))
                under_user_manager = true;
        }
    }
    return place;
}

std::string command_line_text(const char* bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == '\0') --size;
    std::string line(bytes, size);
    for (char& c : line)
        if (c == '\0') c = ' ';
    std::string text = terminal_safe(line);
    if (text.size() <= kCommandLineLimit) return text;
    size_t cut = kCommandLineLimit;
    // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "...";
}

std::string cgroup_mount_beside(const char* proc_root) {
    std::string root(proc_root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const size_t slash = root.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : root.substr(0, slash);
    return dir + "/sys/fs/cgroup";
}

std::optional<std::string> freezer_path_of(const std::string& content) {
    std::string_view text(content);
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        const size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        const size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        // The controller list may name several, comma-separated.
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        bool freezer = false;
        for (std::string_view rest = controllers; !rest.empty();) {
            const size_t comma = rest.find(',');
            freezer |= rest.substr(0, comma) == "freezer";
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        const std::string_view path = line.substr(second + 1);
        if (freezer && !path.empty() && path[0] == '/') return std::string(path);
    }
    return std::nullopt;
}

bool is_unit_name(std::string_view name) {
    if (name.size() > 255) return false;
    std::string_view stem;
    if (ends_with(name, ".service"))
        stem = name.substr(0, name.size() - 8);
    else if (ends_with(name, ".scope"))
        stem = name.substr(0, name.size() - 6);
    else
        return false;
    if (stem.empty()) return false;
    for (char c : stem) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.' ||
                        c == '\\' || c == '@';
        if (!ok) return false;
    }
    return true;
}

SyscallLine parse_syscall(std::string_view text) {
    SyscallLine line;
    const std::vector<std::string_view> words = words_of(text);
    if (words.empty()) return line;
    // "running": on a CPU; "-1 sp pc": asleep outside a system call (a stop, a fault).
    if (words[0] == "running" || words[0] == "-1") {
        line.call = SleepCall::none;
        return line;
    }
    int64_t number;
    if (!parse_int64(words[0], number) || number < 0) return line;
    // The arguments follow as 0x-prefixed hex.
    std::vector<uint64_t> args;
    for (size_t i = 1; i < words.size() && args.size() < 6; ++i) {
        std::string_view word = words[i];
        if (word.substr(0, 2) == "0x") word.remove_prefix(2);
        uint64_t value;
        if (!parse_hex(word, value)) return line;
        args.push_back(value);
    }
    if (args.size() < 4) return line;
    line.call = SleepCall::other;
    const auto as_pid = [](uint64_t value) {
        return static_cast<int32_t>(static_cast<int64_t>(value));
    };
    if (number == SYS_wait4) {
        const int32_t target = as_pid(args[0]);
        line.call = target > 0 ? SleepCall::wait_for_child : SleepCall::wait_any;
        if (target > 0) line.awaited_pid = target;
    } else if (number == SYS_waitid) {
        // waitid(idtype, id, ...): P_ALL 0, P_PID 1, P_PGID 2, P_PIDFD 3.
        if (args[0] == 1 && as_pid(args[1]) > 0) {
            line.call = SleepCall::wait_for_child;
            line.awaited_pid = as_pid(args[1]);
        } else if (args[0] == 3 && args[1] <= INT32_MAX) {
            line.call = SleepCall::wait_for_child;
            line.pidfd = static_cast<int32_t>(args[1]);
        } else {
            line.call = SleepCall::wait_any;
        }
    } else if (number == SYS_read) {
        if (args[0] <= INT32_MAX) line.read_fd = static_cast<int32_t>(args[0]);
    } else if (number == SYS_rt_sigtimedwait) {
        line.call = SleepCall::sigwait;
    }
    return line;
}
