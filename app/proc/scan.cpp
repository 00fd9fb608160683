#include "app/proc/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

// Files read: <root>/ (listing), <root>/<pid>/stat, <root>/<pid>/comm, <root>/<pid>/task/
// (listing) and <root>/stat. Any single entry that vanishes or reads oddly is skipped silently:
// processes end while we look at them. A read that fails for want of descriptors or memory says
// nothing about the process: it fails the scan.

namespace {

struct DirCloser {
    DIR* dir;
    ~DirCloser() {
        if (dir) closedir(dir);
    }
};

// Reads a small file with one read(2), which is how proc files hand out their content; returns
// the byte count (the buffer NUL-terminated after it), or -1 when it cannot be opened or read.
ssize_t read_small_file(int at, const char* path, char* buffer, size_t size) {
    const int fd = openat(at, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, buffer, size - 1);
    close(fd);
    if (n < 0) return -1;
    buffer[n] = '\0';
    return n;
}

// <at>/<pid>/comm, relative to an open proc root (or an absolute path with AT_FDCWD); false
// when it could not be read for want of resources.
bool read_command_at(int at, const char* path, std::string& out) {
    char name[256];
    ssize_t n = read_small_file(at, path, name, sizeof name);
    if (n <= 0) {
        const bool short_of = n < 0 && short_of_resources(errno);
        out = "?";
        return !short_of;
    }
    // A name may itself hold newlines (prctl PR_SET_NAME): only the one the kernel adds goes.
    if (name[n - 1] == '\n') name[--n] = '\0';
    // As a C string: what follows a NUL byte in the file is no part of the name.
    out.assign(name, strnlen(name, static_cast<size_t>(n)));
    return true;
}

// The pid that a directory entry's name spells: its leading decimal digits. False for a name
// that does not start with a digit or whose number does not fit.
bool pid_of_name(const char* name, int32_t& pid) {
    if (name[0] < '0' || name[0] > '9') return false;
    int64_t value = 0;
    for (const char* p = name; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return false;
    }
    pid = static_cast<int32_t>(value);
    return true;
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// " %c %d" over [p, end): the state character and the parent pid that follow the command name.
bool parse_state_and_parent(const char* p, const char* end, char& state, int32_t& parent) {
    while (p < end && is_space(*p)) ++p;
    if (p >= end) return false;
    state = *p++;
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return false;
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    parent = static_cast<int32_t>(value);
    return true;
}

// Field 22 of a stat line (starttime, clock ticks after boot), counted from the state, field 3,
// which follows the command name's closing parenthesis; -1 when the line ends before it.
int64_t start_ticks_of(const char* p, const char* end) {
    for (int field = 3; field < 22; ++field) {
        while (p < end && is_space(*p)) ++p;
        if (p >= end) return -1;
        while (p < end && !is_space(*p)) ++p;
    }
    while (p < end && is_space(*p)) ++p;
    if (p >= end || *p < '0' || *p > '9') return -1;
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (value > (INT64_MAX - 9) / 10) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// The threads of a process: the entries of its task directory, 0 when it cannot be listed, -1
// when it cannot be for want of resources. A
// thread-group leader that exited while other threads run shows state Z too, but nobody can reap
// it before its last thread ends: it is no zombie of its parent's making.
int count_threads(int root_fd, int32_t pid) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/task", pid);
    const int fd = openat(root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return short_of_resources(errno) ? -1 : 0;
    // getdents64 straight into a stack buffer: fdopendir would add two system calls and a
    // 32 KiB allocation per zombie.
    alignas(dirent64) char listing[4096];
    int threads = 0;
    ssize_t got;
    while ((got = getdents64(fd, listing, sizeof listing)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.') ++threads;
        }
    }
    close(fd);
    return threads;
}

// The thread count, field 20 of a stat line, from the text after the state character's field
// (field 3); false when the line ends before it or it is no number.
bool thread_count_after_state(const char* p, const char* end, long& threads) {
    for (int field = 3; field < 20; ++field) {
        while (p < end && is_space(*p)) ++p;
        while (p < end && !is_space(*p)) ++p;
    }
    while (p < end && is_space(*p)) ++p;
    if (p >= end || *p < '0' || *p > '9') return false;
    threads = 0;
    for (; p < end && *p >= '0' && *p <= '9' && threads < 1000000000; ++p)
        threads = threads * 10 + (*p - '0');
    return true;
}

// The kernel's thread count in a stat line changes together with the thread list that task/
// shows (a thread joins both when it is made and leaves both when it is released), so on a real
// proc file system the count already in hand answers what the listing would, without four more
// system calls per zombie. Any other tree (a fixture standing in for "/proc") is asked through
// its listing.
int threads_of(int root_fd, bool real_proc, int32_t pid, const char* after_paren, const char* end) {
    long threads = 0;
    if (real_proc && thread_count_after_state(after_paren, end, threads))
        return static_cast<int>(std::min<long>(threads, INT32_MAX));
    return count_threads(root_fd, pid);
}

// The name in "pid (name) state ...": from the first '(' to the last ')', which the caller
// found. The kernel writes there the same bytes that the comm file holds before its newline.
bool name_of_stat_line(const char* line, const char* paren, std::string& out) {
    const char* open = static_cast<const char*>(memchr(line, '(', size_t(paren - line)));
    if (!open) return false;
    const size_t length = std::min(size_t(paren - open - 1), size_t{255});
    out.assign(open + 1, strnlen(open + 1, length));
    return true;
}

// A process's name as its stat line gives it on a real proc file system, else from comm; false
// when comm could not be read for want of resources.
bool name_of(int root_fd, bool real_proc, int32_t pid, const char* line, const char* paren,
             std::string& buffer) {
    if (real_proc && name_of_stat_line(line, paren, buffer)) return true;
    return read_command_of(root_fd, pid, buffer);
}

// The groups of one scan by parent pid. A parent's name is read once, when its group is made,
// and serves the group and every zombie of it: one read, so the two can never disagree.
struct ParentIndex {
    ScanResult& result;
    std::unordered_map<int32_t, size_t> group_of;

    // A result that holds groups already goes on counting in them, as count_zombie_of would.
    explicit ParentIndex(ScanResult& into) : result(into) {
        for (size_t i = 0; i < result.parents.size(); ++i)
            group_of.try_emplace(result.parents[i].parent_pid, i);
    }

    // False when a new group's name could not be read for want of resources.
    bool count(int32_t parent_pid, int root_fd, const ParentGroup*& counted) {
        const auto [at, created] = group_of.try_emplace(parent_pid, result.parents.size());
        if (!created) {
            ParentGroup& group = result.parents[at->second];
            ++group.zombie_count;
            counted = &group;
            return true;
        }
        ParentGroup& group = result.parents.emplace_back();
        group.parent_pid = parent_pid;
        group.zombie_count = 1;
        counted = &group;
        return read_command_of(root_fd, parent_pid, group.command);
    }
};

// <pid>/stat into `stat`, with its command's closing parenthesis and its end: the state and
// the parent read after it. The whole file, not its first line: a command name may hold a
// newline. Gone when there is no line to parse; failed for want of resources.
StateRead read_stat_line(int root_fd, int32_t pid, char (&stat)[2048], const char*& paren,
                         const char*& end, char& state, int32_t& parent_pid) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/stat", pid);
    const ssize_t n = read_small_file(root_fd, path, stat, sizeof stat);
    if (n < 0 && short_of_resources(errno)) return StateRead::failed;
    if (n <= 0) return StateRead::gone;
    end = stat + n;
    paren = static_cast<const char*>(memrchr(stat, ')', static_cast<size_t>(n)));
    const bool parsed =
        paren && end - paren >= 2 && parse_state_and_parent(paren + 2, end, state, parent_pid);
    return parsed ? StateRead::read : StateRead::gone;
}

} // namespace

bool short_of_resources(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

bool read_command_of(int root_fd, int32_t pid, std::string& buffer) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/comm", pid);
    return read_command_at(root_fd, path, buffer);
}

bool is_real_proc(int fd) {
    struct statfs info;
    return fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

ZombieRead read_zombie(int root_fd, bool real_proc, int32_t pid, ZombieEntry& zombie,
                       ExitedLeader& leader) {
    char state;
    return read_zombie(root_fd, real_proc, pid, zombie, leader, state);
}

ZombieRead read_zombie(int root_fd, bool real_proc, int32_t pid, ZombieEntry& zombie,
                       ExitedLeader& leader, char& state) {
    char stat[2048];
    const char* paren = nullptr;
    const char* end = nullptr;
    int32_t parent_pid;
    state = '\0';
    const StateRead read = read_stat_line(root_fd, pid, stat, paren, end, state, parent_pid);
    if (read == StateRead::failed) return ZombieRead::failed;
    if (read == StateRead::gone) state = '\0';
    if (read == StateRead::gone || state != 'Z') return ZombieRead::other;
    const int threads = threads_of(root_fd, real_proc, pid, paren + 2, end);
    if (threads < 0) return ZombieRead::failed;
    if (threads > 1) {
        leader.pid = pid;
        if (!name_of(root_fd, real_proc, pid, stat, paren, leader.command))
            return ZombieRead::failed;
        leader.parent_pid = parent_pid;
        leader.threads = threads - 1;
        return ZombieRead::exited_leader;
    }
    zombie.pid = pid;
    if (!name_of(root_fd, real_proc, pid, stat, paren, zombie.command)) return ZombieRead::failed;
    zombie.parent_pid = parent_pid;
    zombie.start_ticks = start_ticks_of(paren + 2, end);
    return ZombieRead::zombie;
}

StateRead read_process_state(int root_fd, int32_t pid, char& state) {
    char stat[2048];
    const char* paren = nullptr;
    const char* end = nullptr;
    int32_t parent_pid;
    return read_stat_line(root_fd, pid, stat, paren, end, state, parent_pid);
}

ParentGroup* ScanResult::count_zombie_of(int32_t parent_pid) {
    for (ParentGroup& group : parents) {
        if (group.parent_pid == parent_pid) {
            ++group.zombie_count;
            return nullptr;
        }
    }
    ParentGroup& group = parents.emplace_back();
    group.parent_pid = parent_pid;
    group.zombie_count = 1;
    return &group;
}

bool scan_proc(ScanResult& result, const char* proc_root, std::vector<int32_t>* listed) {
    result.read_error = 0;
    DIR* dir = opendir(proc_root);
    if (!dir) {
        if (short_of_resources(errno)) result.read_error = errno;
        return false;
    }
    DirCloser closer{dir};
    const int root_fd = dirfd(dir);
    ParentIndex grouping{result};
    const bool real_proc = is_real_proc(root_fd);

    ZombieEntry found;
    ExitedLeader leader;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) break;
        int32_t pid;
        if (!pid_of_name(entry->d_name, pid)) continue;
        ++result.processes;
        if (listed) listed->push_back(pid);
        switch (read_zombie(root_fd, real_proc, pid, found, leader)) {
        case ZombieRead::other:
            break;
        case ZombieRead::failed:
            result.read_error = errno;
            return false;
        case ZombieRead::exited_leader:
            result.exited_leaders.push_back(leader);
            break;
        case ZombieRead::zombie: {
            ZombieEntry& zombie = result.zombies.emplace_back(found);
            const ParentGroup* group = nullptr;
            if (!grouping.count(found.parent_pid, root_fd, group)) {
                result.read_error = errno;
                return false;
            }
            zombie.parent_command = group->command;
            break;
        }
        }
    }
    // readdir ends the listing with null on an error too: a listing cut short is no scan.
    if (short_of_resources(errno)) {
        result.read_error = errno;
        return false;
    }
    return true;
}

bool ScanResult::scan(const char* proc_root) {
    return scan_proc(*this, proc_root, nullptr);
}

void read_command(int32_t pid, std::string& buffer, const char* proc_root) {
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/%" PRId32 "/comm", proc_root, pid);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        buffer = "?";
        return;
    }
    (void)read_command_at(AT_FDCWD, path, buffer);
}

std::vector<std::string> sample_columns(const char* proc_root) {
    unsigned long process_count = 0;
    if (DIR* dir = opendir(proc_root)) {
        DirCloser closer{dir};
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ++process_count;
    }

    long running = 0;
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/stat", proc_root);
    if (length >= 0 && static_cast<size_t>(length) < sizeof path) {
        if (FILE* file = fopen(path, "re")) {
            char line[256];
            // A line longer than the buffer arrives in pieces; each piece is tried on its own.
            while (fgets(line, sizeof line, file))
                if (sscanf(line, "procs_running %ld", &running) == 1) break;
            fclose(file);
        }
    }
    return {std::to_string(process_count), std::to_string(running)};
}
