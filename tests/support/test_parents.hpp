// Real parents that leave zombies, each for one reason a parent does not reap: made by the tests,
// killed with everything they made when their record goes out of scope. The one maker of real
// parents: in-process tests call make_parent (in a table of their own, private_table.hpp), and
// the zombie_scene helper makes the parents of a program's scene through it (scene.hpp).
//
// Every parent forks its children, waits (without reaping) until each has exited, takes on its
// kind's state and only then reports itself ready, so that a test meets it settled.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace app_test {

enum class ParentKind {
    default_action, // SIGCHLD left at its default, never waits
    blocked,        // SIGCHLD blocked in its only thread before its children end
    blocked_some,   // two threads; SIGCHLD blocked in the main thread only
    ignored_after,  // SIGCHLD set to SIG_IGN after its children ended
    caught_one,     // a handler that reaps one child per signal; the children end together
    stopped,        // default, then stopped with SIGSTOP
    traced,         // default, then attached to by a tracer (PTRACE_ATTACH), which holds it
    container_init, // PID 1 of a child PID namespace (CLONE_NEWPID) that never reaps; needs root
    exited_leader,  // a child whose main thread has exited while its second thread runs
    signalfd_one,   // SIGCHLD blocked and read through a signalfd; one waitpid per read
    sigwait_one,    // SIGCHLD blocked and taken by sigwaitinfo; reaps only the pid it names
    waiting_child,  // inside waitpid for its first child, which sleeps; the others have ended
    seized_zombie,  // a handler that reaps all; its children seized by a tracer that never waits
    straced,        // default, with strace attached and letting it run; needs strace
    frozen_v2,      // a handler that reaps all, in a frozen cgroup v2; children end while frozen
    frozen_v1,      // the same in a frozen v1 freezer cgroup
    subreaper,      // a child subreaper, default, whose child `middle` holds three zombies and
                    // exits on SIGTERM, handing them (and itself) to it
    exits_on_chld,  // a handler that makes it exit, set once its children have ended
    replaceable,    // default, under a keeper that can give its pid to a newcomer (below)
    on_cue,         // default; sent SIGUSR1 it blocks SIGCHLD, sent SIGUSR2 it sets SIGCHLD to
                    // SIG_IGN (changes of its facts that no process event reports); sent SIGHUP
                    // it makes one more zombie
};

// The kind's name as the helper program takes it: "default", "blocked", "blocked-some",
// "ignored-after", "caught-one", "stopped", "traced", "container-init", "exited-leader",
// "signalfd-one", "sigwait-one", "waiting-child", "seized-zombie", "straced", "frozen-v2",
// "frozen-v1", "subreaper", "exits-on-chld", "replaceable", "on-cue".
const char* kind_name(ParentKind kind);
bool kind_of_name(const std::string& name, ParentKind& kind);

struct TestParent {
    ParentKind kind = ParentKind::default_action;
    pid_t pid = -1;              // the parent, as this process sees it
    std::vector<pid_t> children; // as the parent sees them (its own namespace for container_init)
    pid_t tracer = -1;           // traced: the tracer
    pid_t holder = -1;           // container_init: the process that made the namespace;
                                 // replaceable: the keeper
    int reports = -1;            // replaceable: the keeper's lines, when make_parent made it
    std::string cgroup;          // frozen_v2, frozen_v1: the cgroup directory made for it
    pid_t middle = -1;           // subreaper: its child whose zombies it adopts when that exits
    std::string error;           // why it could not be made; empty when it was

    TestParent() = default;
    TestParent(TestParent&& other) noexcept;
    TestParent& operator=(TestParent&&) = delete;
    TestParent(const TestParent&) = delete;
    ~TestParent();
};

// The command names a parent and its children take; empty: "zp-KIND" and "zc-child". The kinds
// from signalfd_one on keep those.
struct ParentNames {
    std::string parent;
    std::string child;
};

// Makes a parent of `kind` with `children` children (the exited leader has one). The process
// becomes a child subreaper first, so that what the parent leaves comes back here to be reaped
// rather than to an init that may never reap. On failure `error` says why.
TestParent make_parent(ParentKind kind, int children = 3, const ParentNames& names = {});

// The replaceable parent's keeper ("zk-keeper") is a subreaper that reaps whatever it is left.
// Sent SIGUSR1, it kills the parent, reaps it and its zombies, and starts a newcomer
// that takes the parent's pid (through ns_last_pid: root, in a PID namespace where nothing else
// forks meanwhile) with as many zombies of its own and SIGCHLD blocked, so that a SIGCHLD
// pending there was sent by someone, and is named "zn-newcomer" once it is so; the keeper writes
// "newcomer PID" (or "newcomer failed: WHY") to `reports`. Sent SIGUSR2, it writes "newcomer PID:
// SIGCHLD pending" or "newcomer PID: no SIGCHLD pending". Lines end in a newline.

// Moves `pid` alone into a new cgroup (v2 where there is a v2 hierarchy, else a v1 freezer's)
// and freezes it, waiting until it is frozen; "" or why not. `cgroup` gets the directory made,
// which thaw_and_remove undoes.
std::string freeze_process(pid_t pid, std::string& cgroup);
void thaw_and_remove(const std::string& cgroup);

// One line from `fd` without its newline, waiting up to `timeout_ms`; "" when none came.
std::string read_line(int fd, int timeout_ms = 5000);

// Whether SIGCHLD is pending for the process (SigPnd or ShdPnd of /proc/<pid>/status).
bool sigchld_pending(pid_t pid);

// The state letter of a process from /proc/<pid>/stat, '?' when it cannot be read.
char state_of(pid_t pid);

// Waits (bounded, 5 s) until the process is in `state`.
bool wait_for_state(pid_t pid, char state);

} // namespace app_test
