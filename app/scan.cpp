#include "app/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

// Files read: <root>/ (listing), <root>/<pid>/stat, <root>/<pid>/comm, <root>/<pid>/task/
// (listing) and <root>/stat. Any single entry that vanishes or reads oddly is skipped silently:
// processes end while we look at them.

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

// <at>/<pid>/comm, relative to an open proc root (or an absolute path with AT_FDCWD).
void read_command_at(int at, const char* path, char (&buffer)[256]) {
    char name[256];
    const ssize_t n = read_small_file(at, path, name, sizeof name);
    if (n <= 0) {
        strcpy(buffer, "?");
        return;
    }
    // A name may itself hold newlines (prctl PR_SET_NAME): only the one the kernel adds goes.
    if (name[n - 1] == '\n') name[n - 1] = '\0';
    memcpy(buffer, name, sizeof name);
}

void read_command_of(int root_fd, int32_t pid, char (&buffer)[256]) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/comm", pid);
    read_command_at(root_fd, path, buffer);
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

// The threads of a process: the entries of its task directory, 0 when it cannot be listed. A
// thread-group leader that exited while other threads run shows state Z too, but nobody can reap
// it before its last thread ends: it is no zombie of its parent's making.
int count_threads(int root_fd, int32_t pid) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/task", pid);
    const int fd = openat(root_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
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

} // namespace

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

bool ScanResult::scan(const char* proc_root) {
    DIR* dir = opendir(proc_root);
    if (!dir) return false;
    DirCloser closer{dir};
    const int root_fd = dirfd(dir);

    char path[512];
    char stat[2048];
    while (const dirent* entry = readdir(dir)) {
        int32_t pid;
        if (!pid_of_name(entry->d_name, pid)) continue;
        ++processes;
        snprintf(path, sizeof path, "%" PRId32 "/stat", pid);
        // The whole file, not its first line: a command name may hold a newline.
        const ssize_t n = read_small_file(root_fd, path, stat, sizeof stat);
        if (n <= 0) continue;
        const char* end = stat + n;
        const char* paren = static_cast<const char*>(memrchr(stat, ')', static_cast<size_t>(n)));
        if (!paren || end - paren < 2) continue;
        char state;
        int32_t parent_pid;
        if (!parse_state_and_parent(paren + 2, end, state, parent_pid)) continue;
        if (state != 'Z') continue;
        if (const int threads = count_threads(root_fd, pid); threads > 1) {
            ExitedLeader& leader = exited_leaders.emplace_back();
            leader.pid = pid;
            read_command_of(root_fd, pid, leader.command);
            leader.parent_pid = parent_pid;
            leader.threads = threads - 1;
            continue;
        }

        ZombieEntry& zombie = zombies.emplace_back();
        zombie.pid = pid;
        read_command_of(root_fd, pid, zombie.command);
        zombie.parent_pid = parent_pid;
        zombie.start_ticks = start_ticks_of(paren + 2, end);
        read_command_of(root_fd, parent_pid, zombie.parent_command);
        if (ParentGroup* group = count_zombie_of(parent_pid))
            read_command_of(root_fd, parent_pid, group->command);
    }
    return true;
}

void read_command(int32_t pid, char (&buffer)[256], const char* proc_root) {
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/%" PRId32 "/comm", proc_root, pid);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        strcpy(buffer, "?");
        return;
    }
    read_command_at(AT_FDCWD, path, buffer);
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
