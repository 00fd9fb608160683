/*
 * Sends SIGCHLD to one parent that holds zombies and works out how many of them it then reaped.
 * send_nudge checks the target, pins it and signals it, and leaves in PendingNudge the pin and the
 * zombies held at that moment. nudge_settled polls that record, and finish_nudge rescans and
 * compares against it, so both need the record from send_nudge and the same proc root.
 * nudge_parent runs the steps in a row with a wait between.
 */
#include "app/diagnosis/nudge.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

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

void set_outcome(NudgeOutcome& outcome, int status, std::string message) {
    outcome.status = status;
    outcome.message = std::move(message);
}

std::string not_the_one_checked(int32_t pid) {
    return "pid " + pid_text(pid) + " is no longer the parent that was checked; nothing sent";
}

std::string namespace_refusal(PidNamespaceView view, const char* proc_root) {
    if (view == PidNamespaceView::other)
        return std::string("cannot nudge: ") + proc_root + " shows another PID namespace";
    return std::string("cannot nudge: cannot tell which PID namespace ") + proc_root + " shows";
}

// Still a zombie of `parent`: state Z, the same start (a pid may be reused) and the same parent
// (a parent's zombies pass to another when it ends).
bool zombie_of(const char* proc_root, int32_t parent, int32_t pid, int64_t start_ticks) {
    ProcStat stat;
    // A negative start means unknown and is not compared. A stat that cannot be read gives false,
    // so a zombie that has vanished counts as gone.
    return read_proc_stat(proc_root, pid, stat) && stat.state == 'Z' &&
           (start_ticks < 0 || stat.start_ticks == start_ticks) && stat.parent_pid == parent;
}

} // namespace

// The order makes the pin sound: the descriptor is taken first, then the stat line read by pid
// and the zombies' parent confirmed, then the signal sent through the descriptor. A send that
// succeeds shows that the held process still had the pid, and so was the one those readings saw.
PendingNudge send_nudge(const NudgeTarget& target, const char* proc_root) {
    PendingNudge nudge;
    const int32_t pid = target.pid;
    nudge.pid = pid;
    ScanResult now;
    if (!now.scan(proc_root)) {
        nudge.outcome = unreadable();
        return nudge;
    }
    if (const PidNamespaceView view = proc_pid_namespace(proc_root);
        view != PidNamespaceView::own) {
        set_outcome(nudge.outcome, 2, namespace_refusal(view, proc_root));
        return nudge;
    }
    for (const ZombieEntry& z : now.zombies)
        if (z.parent_pid == pid) nudge.zombies.emplace_back(z.pid, z.start_ticks);
    const std::string none = "pid " + pid_text(pid) + " holds no zombies; nothing sent";
    // A zombie whose parent lies outside the PID namespace shows parent 0, so the list can be
    // filled for a pid that names no process to signal.
    if (nudge.zombies.empty() || pid <= 0) {
        set_outcome(nudge.outcome, 1, none);
        return nudge;
    }
    std::vector<int32_t> zombie_pids;
    for (const auto& zombie : nudge.zombies) zombie_pids.push_back(zombie.first);
    nudge.diagnosis =
        diagnose_parent(pid, static_cast<int32_t>(nudge.zombies.size()), proc_root, &zombie_pids);
    // The caller's start time goes first, so that a process which took the pid after the caller's
    // scan is noticed. When neither source knows it, the ESRCH below ends the nudge before
    // `started` is dereferenced.
    const std::optional<int64_t> started =
        target.start_ticks ? target.start_ticks : nudge.diagnosis.facts.start_ticks;
    const int pinned = started ? pin_process(pid, proc_root, nudge.pin) : ESRCH;
    if (pinned != 0) {
        set_outcome(nudge.outcome, pinned == ESRCH ? 1 : 3,
                    pinned == ESRCH ? not_the_one_checked(pid)
                                    : "cannot nudge pid " + pid_text(pid) + ": " +
                                          strerror(pinned) + "; nothing sent");
        return nudge;
    }
    ProcStat stat;
    if (!read_pinned_stat(nudge.pin, proc_root, stat) || stat.start_ticks != *started) {
        set_outcome(nudge.outcome, 1, not_the_one_checked(pid));
        return nudge;
    }
    // Zombies reaped or passed on since the scan are dropped, so finish_nudge does not credit them
    // to the signal.
    std::erase_if(nudge.zombies,
                  [&](const auto& z) { return !zombie_of(proc_root, pid, z.first, z.second); });
    if (nudge.zombies.empty()) {
        set_outcome(nudge.outcome, 1, none);
        return nudge;
    }
    switch (const int error = signal_pinned(nudge.pin, SIGCHLD)) {
    case 0:
        // The status keeps its default of 1 until finish_nudge works out the real one.
        nudge.outcome.sent = true;
        break;
    case ESRCH:
        set_outcome(nudge.outcome, 1, not_the_one_checked(pid));
        break;
    case EPERM:
        set_outcome(
            nudge.outcome, 3,
            "not permitted to signal pid " + pid_text(pid) + " (user " +
                (nudge.diagnosis.facts.user.empty() ? "unknown" : nudge.diagnosis.facts.user) +
                "): run as that user or as root");
        break;
    case ENOSYS:
        // Before Linux 5.1 a signal names a process only by a pid, which may have passed to
        // another since the check.
        set_outcome(nudge.outcome, 3,
                    "cannot nudge: this kernel cannot signal a process through a descriptor "
                    "(pidfd_send_signal, Linux 5.1), and pid " +
                        pid_text(pid) +
                        " may have passed to another since the check; nothing sent");
        break;
    default:
        set_outcome(nudge.outcome, 3,
                    "cannot signal pid " + pid_text(pid) + ": " + strerror(error) +
                        "; nothing sent");
        break;
    }
    return nudge;
}

bool nudge_settled(const PendingNudge& nudge, const char* proc_root) {
    // An exited parent can reap nothing more, so waiting on would not change the result.
    if (pinned_exited(nudge.pin, proc_root)) return true;
    return std::none_of(nudge.zombies.begin(), nudge.zombies.end(), [&](const auto& zombie) {
        return zombie_of(proc_root, nudge.pid, zombie.first, zombie.second);
    });
}

NudgeOutcome finish_nudge(const PendingNudge& nudge, const char* proc_root) {
    // Nothing was sent, so the outcome is already final and no rescan is made.
    if (!nudge.outcome.sent) return nudge.outcome;
    NudgeOutcome outcome;
    outcome.sent = true;
    if (!outcome.after.scan(proc_root)) {
        NudgeOutcome failed = unreadable();
        // The signal did go out, and the outcome must say so even though its effect cannot be
        // read.
        failed.sent = true;
        return failed;
    }
    outcome.rescanned = true;
    // Its zombies are another's now: whatever became of them, it was not this parent's reaping.
    if (pinned_exited(nudge.pin, proc_root)) {
        outcome.status = 1;
        outcome.message = "parent " + pid_text(nudge.pid) +
                          " exited after the signal; its zombies pass to init or a subreaper";
        return outcome;
    }
    const auto held = static_cast<int32_t>(nudge.zombies.size());
    int32_t left = 0;
    for (const ZombieEntry& z : outcome.after.zombies)
        for (const auto& [pid, start] : nudge.zombies)
            left += z.pid == pid && z.start_ticks == start;
    // With 3 held and 1 left this is 2: the message says "reaped 2 of 3 zombies" and the status is
    // 1, since 0 needs all of them gone.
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
    const PendingNudge nudge = send_nudge({pid, std::nullopt}, proc_root);
    if (!nudge.outcome.sent) return nudge.outcome;
    // The steady clock keeps the wait right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // Looks before it sleeps, so zombies already gone cost no wait. Running out of time is not an
    // error: finish_nudge reports whatever was reaped by then.
    while (!nudge_settled(nudge, proc_root) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return finish_nudge(nudge, proc_root);
}
