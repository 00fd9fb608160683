// Sending SIGCHLD to a parent at the user's request, and telling what came of it.
//
// SIGCHLD is the one signal reapwatch ever sends, and only when the user asks for one parent
// that holds zombies right now. A parent whose handler missed a coalesced signal reaps on the
// next; one that never handles SIGCHLD reaps nothing, which the outcome says. The three steps
// are apart so that a window can rescan from its timer; nudge_parent does all three, waiting.
//
// The signal reaches only the parent that was checked. The check holds the process by a
// descriptor (process_pin.hpp), confirms that it started when the scan that named it says, and
// that the zombies it found still name it as their parent, and sends through the descriptor: a
// parent that ended meanwhile, and any process that took its pid since, gets nothing. Nor is
// anything sent when the proc root shows another PID namespace than the caller's, whose pids
// are not the ones a signal reaches.
#pragma once

#include "app/diagnosis/diagnosis.hpp"
#include "app/proc/process_pin.hpp"
#include "app/proc/scan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct NudgeOutcome {
    // 0: all its zombies went; 1: some stayed, none to nudge, the parent is not the one checked
    // or exited after the signal; 2: refused for the proc root's PID namespace; 3: refused by
    // the kernel, or /proc unreadable
    int status = 1;
    std::string message; // "parent 42 reaped 3 of 3 zombies", ...
    bool sent = false;   // SIGCHLD was sent
    bool rescanned = false;
    ScanResult after; // the rescan, when there was one
};

// The parent a nudge is for, as the scan that named it read it.
struct NudgeTarget {
    int32_t pid = 0;
    std::optional<int64_t> start_ticks; // unknown: taken from the nudge's own scan
};

struct PendingNudge {
    int32_t pid = 0;
    ProcessPin pin;                                   // the parent, held from the check on
    std::vector<std::pair<int32_t, int64_t>> zombies; // pid and start ticks of each, when sent
    ParentDiagnosis diagnosis;                        // the parent as it was when sent
    NudgeOutcome outcome; // final when nothing was sent (none to nudge, refused, unreadable)
};

// Scans, and sends SIGCHLD to the target when it holds zombies and is still the process that
// started at the target's start (else "pid N is no longer the parent that was checked; nothing
// sent").
PendingNudge send_nudge(const NudgeTarget& target, const char* proc_root = "/proc");

// Whether every zombie the parent held when it was sent the signal has gone from it, or the
// parent has exited.
bool nudge_settled(const PendingNudge& nudge, const char* proc_root = "/proc");

// Rescans and tells how many of its zombies the parent reaped, or that it exited after the
// signal (when its zombies pass to init or a subreaper, whoever reaps them).
NudgeOutcome finish_nudge(const PendingNudge& nudge, const char* proc_root = "/proc");

// All three: sends, waits up to `wait_ms` for the zombies to go, rescans.
NudgeOutcome nudge_parent(int32_t pid, const char* proc_root = "/proc", int wait_ms = 1000);
