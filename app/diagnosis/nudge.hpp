// Sending SIGCHLD to a parent at the user's request, and telling what came of it.
//
// SIGCHLD is the one signal reapwatch ever sends, and only when the user asks for one parent
// that holds zombies right now. A parent whose handler missed a coalesced signal reaps on the
// next; one that never handles SIGCHLD reaps nothing, which the outcome says. The three steps
// are apart so that a window can rescan from its timer; nudge_parent does all three, waiting.
#pragma once

#include "app/diagnosis/diagnosis.hpp"
#include "app/proc/scan.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct NudgeOutcome {
    // 0: all its zombies went; 1: some stayed, or none to nudge; 2: the proc root shows another
    // PID namespace, whose pids name other processes here; 3: refused by the kernel
    int status = 1;
    std::string message; // "parent 42 reaped 3 of 3 zombies", ...
    bool sent = false;   // SIGCHLD was sent
    bool rescanned = false;
    ScanResult after; // the rescan, when there was one
};

struct PendingNudge {
    int32_t pid = 0;
    std::vector<std::pair<int32_t, int64_t>> zombies; // pid and start ticks of each, when sent
    ParentDiagnosis diagnosis;                        // the parent as it was when sent
    NudgeOutcome outcome; // final when nothing was sent (none to nudge, refused, unreadable)
};

// Scans, and sends SIGCHLD to `pid` when it holds zombies and the proc root shows this
// process's own PID namespace.
PendingNudge send_nudge(int32_t pid, const char* proc_root = "/proc");

// Whether every zombie the parent held when it was sent the signal has gone.
bool nudge_settled(const PendingNudge& nudge, const char* proc_root = "/proc");

// Rescans and tells how many of its zombies the parent reaped.
NudgeOutcome finish_nudge(const PendingNudge& nudge, const char* proc_root = "/proc");

// All three: sends, waits up to `wait_ms` for the zombies to go, rescans.
NudgeOutcome nudge_parent(int32_t pid, const char* proc_root = "/proc", int wait_ms = 1000);
