#include "app/proc/process_pin.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

// The numbers every architecture's table gives them (C libraries older than the calls lack the
// names).
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace {

// Reads what one read(2) gives of a file below `at` (a proc file hands out all it holds in one
// when the buffer is large enough), NUL-terminated; -1 with errno set when it cannot.
ssize_t read_small_file(int at, const char* path, char* buffer, size_t size) {
    const int fd = openat(at, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, buffer, size - 1);
    const int saved = errno;
    close(fd);
    errno = saved;
    if (n < 0) return -1;
    buffer[n] = '\0';
    return n;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The next field of a stat line as a number; false when the line ends first or it is none.
bool next_number(const char*& p, int64_t& value) {
    while (is_blank(*p)) ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Fields 3 (state), 4 (parent), 20 (threads) and 22 (start) of a stat line. The command name
// before them may hold blanks and parentheses of its own: the last ')' ends it.
bool parse_stat(const char* line, ProcStat& stat) {
    const char* p = strrchr(line, ')');
    if (!p || p[1] != ' ' || p[2] == '\0') return false;
    stat.state = p[2];
    p += 3;
    int64_t value = 0;
    for (int field = 4; field <= 22; ++field) {
        if (!next_number(p, value)) return false;
        if (field == 4) stat.parent_pid = static_cast<int32_t>(value);
        if (field == 20) stat.threads = static_cast<long>(value);
    }
    stat.start_ticks = value;
    return true;
}

bool read_stat_at(int at, const char* path, ProcStat& stat) {
    char line[1024];
    return read_small_file(at, path, line, sizeof line) > 0 && parse_stat(line, stat);
}

// Exited for good: a zombie, or dead, with no thread of it still running (a leader that exited
// before its other threads shows Z too).
bool exited(const ProcStat& stat) {
    return (stat.state == 'Z' || stat.state == 'X') && stat.threads <= 1;
}

} // namespace

bool read_proc_stat(const char* proc_root, int32_t pid, ProcStat& stat) {
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/%" PRId32 "/stat", proc_root, pid);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path || pid <= 0) return false;
    return read_stat_at(AT_FDCWD, path, stat);
}

ProcessPin::ProcessPin(ProcessPin&& other) noexcept
    : fd(other.fd), from_pidfd_open(other.from_pidfd_open), pid(other.pid) {
    other.fd = -1;
}

ProcessPin& ProcessPin::operator=(ProcessPin&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) close(fd);
        fd = other.fd;
        from_pidfd_open = other.from_pidfd_open;
        pid = other.pid;
        other.fd = -1;
    }
    return *this;
}

ProcessPin::~ProcessPin() {
    if (fd >= 0) close(fd);
}

int pin_process(int32_t pid, const char* proc_root, ProcessPin& pin) {
    pin = ProcessPin();
    if (pid <= 0) return ESRCH;
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        pin.fd = static_cast<int>(fd);
        pin.from_pidfd_open = true;
        pin.pid = pid;
        return 0;
    }
    if (errno != ENOSYS) return errno;
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/%" PRId32, proc_root, pid);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return ENAMETOOLONG;
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno == ENOENT ? ESRCH : errno;
    pin.fd = dir;
    pin.pid = pid;
    return 0;
}

bool read_pinned_stat(const ProcessPin& pin, const char* proc_root, ProcStat& stat) {
    if (!pin.held()) return false;
    if (!pin.from_pidfd_open) return read_stat_at(pin.fd, "stat", stat);
    return read_proc_stat(proc_root, pin.pid, stat);
}

int signal_pinned(const ProcessPin& pin, int signal) {
    if (!pin.held()) return EBADF;
    if (syscall(SYS_pidfd_send_signal, pin.fd, signal, nullptr, 0) == 0) return 0;
    return errno;
}

bool pinned_exited(const ProcessPin& pin, const char* proc_root) {
    if (!pin.held()) return false;
    if (pin.from_pidfd_open) {
        // Readable once every thread of the process has exited.
        pollfd p{pin.fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
    }
    ProcStat stat;
    // The directory of a process that has been reaped reads nothing any more.
    return !read_pinned_stat(pin, proc_root, stat) || exited(stat);
}

PidNamespaceView proc_pid_namespace(const char* proc_root) {
    struct statfs fs {};
    if (statfs(proc_root, &fs) != 0) return PidNamespaceView::unknown;
    if (fs.f_type != PROC_SUPER_MAGIC) return PidNamespaceView::other;
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/self/status", proc_root);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return PidNamespaceView::unknown;
    char status[8192];
    const ssize_t n = read_small_file(AT_FDCWD, path, status, sizeof status);
    // "self" leads nowhere in the proc file system of a namespace this process is not in.
    if (n < 0) return errno == ENOENT ? PidNamespaceView::other : PidNamespaceView::unknown;
    const std::string_view text(status, static_cast<size_t>(n));
    constexpr std::string_view kKey = "\nNStgid:";
    const size_t at = text.find(kKey);
    if (at == std::string_view::npos) return PidNamespaceView::unknown; // before Linux 4.1
    const char* p = status + at + kKey.size();
    int entries = 0;
    for (int64_t pid = 0; next_number(p, pid);) ++entries;
    if (entries == 0) return PidNamespaceView::unknown;
    return entries == 1 ? PidNamespaceView::own : PidNamespaceView::other;
}
