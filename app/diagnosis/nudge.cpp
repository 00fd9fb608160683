#include "app/diagnosis/nudge.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::string pid_text(int32_t pid) {
    return std::to_string(pid);
}

NudgeOutcome unreadable() {
    NudgeOutcome outcome;
    outcome.status = 3;
    outcome.message = "reapwatch: cannot read /proc";
    return outcome;
}

// Still the same zombie: its stat file names state Z and the same start (a pid may be reused).
bool still_zombie(const char* proc_root, int32_t pid, int64_t start_ticks) {
    char path[512];
    const int length = snprintf(path, sizeof path, "%s/%" PRId32 "/stat", proc_root, pid);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[2048];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return false;
    stat[n] = '\0';
    const char* paren = strrchr(stat, ')');
    if (!paren || paren[1] != ' ' || paren[2] != 'Z') return false;
    // Fields 3 to 21, then the start.
    const char* p = paren + 2;
    for (int field = 3; field < 22 && p; ++field) {
        p = strchr(p, ' ');
        if (p) ++p;
    }
    if (!p) return false;
    return start_ticks < 0 || strtoll(p, nullptr, 10) == start_ticks;
}

} // namespace

PendingNudge send_nudge(int32_t pid, const char* proc_root) {
    PendingNudge nudge;
    nudge.pid = pid;
    ScanResult now;
    if (!now.scan(proc_root)) {
        nudge.outcome = unreadable();
        return nudge;
    }
    for (const ZombieEntry& z : now.zombies)
        if (z.parent_pid == pid) nudge.zombies.emplace_back(z.pid, z.start_ticks);
    const auto none = [&] {
        nudge.outcome.status = 1;
        nudge.outcome.message = "pid " + pid_text(pid) + " holds no zombies; nothing sent";
    };
    if (nudge.zombies.empty() || pid <= 0) {
        none();
        return nudge;
    }
    std::vector<int32_t> zombie_pids;
    for (const auto& zombie : nudge.zombies) zombie_pids.push_back(zombie.first);
    nudge.diagnosis =
        diagnose_parent(pid, static_cast<int32_t>(nudge.zombies.size()), proc_root, &zombie_pids);
    if (kill(pid, SIGCHLD) != 0) {
        if (errno == EPERM) {
            const std::string user =
                nudge.diagnosis.facts.user.empty() ? "unknown" : nudge.diagnosis.facts.user;
            nudge.outcome.status = 3;
            nudge.outcome.message = "not permitted to signal pid " + pid_text(pid) + " (user " +
                                    user + "): run as that user or as root";
        } else {
            none(); // it ended meanwhile
        }
        return nudge;
    }
    nudge.outcome.sent = true;
    return nudge;
}

bool nudge_settled(const PendingNudge& nudge, const char* proc_root) {
    return std::none_of(nudge.zombies.begin(), nudge.zombies.end(), [&](const auto& zombie) {
        return still_zombie(proc_root, zombie.first, zombie.second);
    });
}

NudgeOutcome finish_nudge(const PendingNudge& nudge, const char* proc_root) {
    if (!nudge.outcome.sent) return nudge.outcome;
    NudgeOutcome outcome;
    outcome.sent = true;
    if (!outcome.after.scan(proc_root)) {
        NudgeOutcome failed = unreadable();
        failed.sent = true;
        return failed;
    }
    outcome.rescanned = true;
    const auto held = static_cast<int32_t>(nudge.zombies.size());
    int32_t left = 0;
    for (const ZombieEntry& z : outcome.after.zombies)
        for (const auto& [pid, start] : nudge.zombies)
            left += z.pid == pid && z.start_ticks == start;
    const int32_t reaped = held - left;
    if (reaped == 0) {
        outcome.status = 1;
        outcome.message = "parent " + pid_text(nudge.pid) + " reaped none of " + pid_text(held) +
                          ": " + no_reap_cause(nudge.diagnosis.facts);
    } else {
        outcome.status = left == 0 ? 0 : 1;
        outcome.message = "parent " + pid_text(nudge.pid) + " reaped " + pid_text(reaped) + " of " +
                          pid_text(held) + " zombies";
    }
    return outcome;
}

NudgeOutcome nudge_parent(int32_t pid, const char* proc_root, int wait_ms) {
    const PendingNudge nudge = send_nudge(pid, proc_root);
    if (!nudge.outcome.sent) return nudge.outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (!nudge_settled(nudge, proc_root) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return finish_nudge(nudge, proc_root);
}
