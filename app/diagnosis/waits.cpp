/*
 * Reads from /proc where a process sleeps and which of its descriptors could tell it that a child
 * ended. read_sleeping_call reduces a thread's syscall line to the call and the child, pidfd or
 * descriptor it names; read_wait_fds and read_named_fd then show what such a descriptor number
 * stands for, by a capped walk or a single lookup. Paths are opened relative to the directory
 * descriptor `at`. Whatever cannot be read leaves its result empty instead of raising an error,
 * since a process may end at any moment.
 */
#include "app/diagnosis/waits.hpp"

#include "app/diagnosis/proc_files.hpp"
#include "app/diagnosis/status_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

// sigwait counts because the thread may be waiting for SIGCHLD there; the set it waits for is not
// looked at.
bool waits_for_children(const SyscallLine& line) {
    return line.call == SleepCall::wait_for_child || line.call == SleepCall::wait_any ||
           line.call == SleepCall::sigwait;
}

// The descriptors the walk reads at most: a parent with 100,000 open files would cost as many
// readlinks a round.
constexpr int kFdWalkCap = 1024;

enum class FdKind { other, signalfd, pidfd };

FdKind kind_of_fd(int fd_dir, const char* name) {
    char target[128];
    // readlinkat writes no terminator, so the view below takes its length from `n`. Links to
    // ordinary files start with '/', so a file's name cannot pass for one of the kinds compared
    // here.
    const ssize_t n = readlinkat(fd_dir, name, target, sizeof target - 1);
    if (n <= 0) return FdKind::other;
    const std::string_view link(target, static_cast<size_t>(n));
    if (link == "anon_inode:[signalfd]") return FdKind::signalfd;
    // Before pidfs (6.9) pidfds were anonymous inodes; since then "pidfd:[inode]".
    if (link == "anon_inode:[pidfd]" || link.starts_with("pidfd:")) return FdKind::pidfd;
    return FdKind::other;
}

// Reads one descriptor's fdinfo into the lists; false when it is neither kind.
bool read_fd_info(int at, int32_t pid, int32_t fd, FdKind kind, WaitFds& fds) {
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
                if (!fds.signalfds) fds.signalfds.emplace();
                fds.signalfds->push_back({fd, mask});
                return true;
            }
            // -1 is let through because the kernel reports it once the process behind the pidfd
            // has been reaped. The range check must precede the cast to 32 bits.
            if (kind == FdKind::pidfd && key == "Pid" && !values.empty() &&
                parse_int64(values[0], number) && number >= -1 && number <= INT32_MAX) {
                if (!fds.pidfds) fds.pidfds.emplace();
                fds.pidfds->push_back({fd, static_cast<int32_t>(number)});
                return true;
            }
        }
        // Ends on a last line without a newline. Without this test npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    return false;
}

} // namespace

// A sigmask line of 0000000000010000 has bit 16 set and gives true.
bool SignalFd::takes_sigchld() const {
    return (mask & kSigchldBit) != 0;
}

// Every early return before the arguments are parsed leaves `call` at its initial value, so a
// malformed line is not mistaken for a sleep in some other call.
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
    // Six arguments are the most a system call takes; the stack pointer and program counter that
    // follow them on the line are not collected.
    for (size_t i = 1; i < words.size() && args.size() < 6; ++i) {
        std::string_view word = words[i];
        if (word.substr(0, 2) == "0x") word.remove_prefix(2);
        uint64_t value;
        if (!parse_hex(word, value)) return line;
        args.push_back(value);
    }
    if (args.size() < 4) return line;
    line.call = SleepCall::other;
    // Keeps the low 32 bits, as the kernel does for a pid_t: both 0xffffffff and
    // 0xffffffffffffffff become -1.
    const auto as_pid = [](uint64_t value) {
        return static_cast<int32_t>(static_cast<int64_t>(value));
    };
    if (number == SYS_wait4) {
        const int32_t target = as_pid(args[0]);
        // Only a positive pid names one child. -1 (any child), 0 and other negative values
        // (process groups) all count as wait_any.
        line.call = target > 0 ? SleepCall::wait_for_child : SleepCall::wait_any;
        if (target > 0) line.awaited_pid = target;
    } else if (number == SYS_waitid) {
        // waitid(idtype, id, ...): P_ALL 0, P_PID 1, P_PGID 2, P_PIDFD 3.
        if (args[0] == 1 && as_pid(args[1]) > 0) {
            line.call = SleepCall::wait_for_child;
            line.awaited_pid = as_pid(args[1]);
        } else if (args[0] == 3 && args[1] <= INT32_MAX) {
            line.call = SleepCall::wait_for_child;
            // A descriptor number in the sleeping process's own table, not a pid; the child behind
            // it has to be looked up through fdinfo.
            line.pidfd = static_cast<int32_t>(args[1]);
        } else {
            line.call = SleepCall::wait_any;
        }
    } else if (number == SYS_read) {
        // The call stays `other`, but the descriptor is kept, since a thread reading a signalfd is
        // waiting for signals.
        if (args[0] <= INT32_MAX) line.read_fd = static_cast<int32_t>(args[0]);
    } else if (number == SYS_rt_sigtimedwait) {
        line.call = SleepCall::sigwait;
    }
    return line;
}

SleepingCall read_sleeping_call(int at, int32_t pid, int32_t threads) {
    SleepingCall out;
    SyscallLine& line = out.line;
    char text[512];
    const ssize_t n = read_pid_file(at, pid, "syscall", text, sizeof text);
    if (n > 0) line = parse_syscall({text, static_cast<size_t>(n)});
    // The main thread's own wait settles the matter. Otherwise the other threads are searched, up
    // to kThreadWalkCap that could be read, and the first one waiting for children replaces the
    // main thread's line.
    if (!waits_for_children(line) && threads > 1) {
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
                // Skips "." and "..", which are no numbers, and the main thread, which was read
                // above.
                if (!parse_int64(entry->d_name, tid) || tid == pid) continue;
                char leaf[300];
                snprintf(leaf, sizeof leaf, "%s/syscall", entry->d_name);
                const ssize_t m = read_file_at(task.fd, leaf, text, sizeof text);
                // A thread that ended after the listing is passed over and does not use up the
                // cap.
                if (m <= 0) continue;
                ++read_threads;
                const SyscallLine other = parse_syscall({text, static_cast<size_t>(m)});
                if (waits_for_children(other)) {
                    line = other;
                    out.thread = static_cast<int32_t>(tid);
                    found = true;
                } else if (other.read_fd && !line.read_fd && !reader) {
                    // The first thread found in a read is only a fallback, kept when the main
                    // thread is not in a read itself. The walk goes on, because a thread in a real
                    // wait outranks it.
                    reader.emplace(static_cast<int32_t>(tid), other);
                }
            }
        }
        if (!found && reader) {
            line = reader->second;
            out.thread = reader->first;
        }
    }
    out.read = n > 0 || out.thread;
    return out;
}

std::string wchan_of(int at, int32_t pid) {
    char text[256];
    const ssize_t n = read_pid_file(at, pid, "wchan", text, sizeof text);
    if (n <= 0) return {};
    std::string_view name(text, static_cast<size_t>(n));
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    // "0": the kernel does not say (no symbol, or hidden from this reader).
    if (name.empty() || name == "0") return {};
    return std::string(name);
}

void read_wait_fds(int at, int32_t pid, WaitFds& fds) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/fd", pid);
    const Fd dir{openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return;
    // Set as soon as the directory opens, so an empty list means "looked, found none" and an
    // absent one "not read"; the verdicts word the two cases differently.
    fds.signalfds.emplace();
    fds.pidfds.emplace();
    alignas(dirent64) char listing[8192];
    int walked = 0;
    ssize_t got;
    while ((got = getdents64(dir.fd, listing, sizeof listing)) > 0) {
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + offset);
            offset += entry->d_reclen;
            int64_t fd;
            if (!parse_int64(entry->d_name, fd) || fd < 0 || fd > INT32_MAX) continue;
            // Entries beyond the cap are counted without a readlink: 1500 descriptors give 1024
            // looked at and 476 in not_read.
            if (walked >= kFdWalkCap) {
                ++fds.not_read;
                continue;
            }
            ++walked;
            const FdKind kind = kind_of_fd(dir.fd, entry->d_name);
            if (kind != FdKind::other) read_fd_info(at, pid, static_cast<int32_t>(fd), kind, fds);
        }
    }
}

void read_named_fd(int at, int32_t pid, int32_t fd, WaitFds& fds) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/fd", pid);
    const Fd dir{openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return;
    char name[16];
    snprintf(name, sizeof name, "%" PRId32, fd);
    const FdKind kind = kind_of_fd(dir.fd, name);
    // Leaves both lists as they were, so a descriptor of another kind does not turn "not read"
    // into "none found".
    if (kind == FdKind::other) return;
    // The list holds what was read: this one descriptor.
    if (kind == FdKind::signalfd && !fds.signalfds) fds.signalfds.emplace();
    if (kind == FdKind::pidfd && !fds.pidfds) fds.pidfds.emplace();
    read_fd_info(at, pid, fd, kind, fds);
}
