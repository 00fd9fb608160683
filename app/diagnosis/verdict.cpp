#include "app/diagnosis/verdict.hpp"

#include <cstdarg>
#include <cstdio>
#include <string_view>

// Facts in, verdict out: nothing here reads a file.

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

std::string format_text(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* pattern, ...) {
    char text[1024];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// What a restart of this parent is: its unit's, where a service manager runs it.
std::string restart_step(const ParentFacts& d) {
    if (ends_with(d.unit, ".service") && !starts_with(d.unit, "user@"))
        return (d.user_unit ? "systemctl --user restart " : "systemctl restart ") + d.unit;
    return "restart it";
}

} // namespace

const char* reason_word(Reason reason) {
    switch (reason) {
    case Reason::stopped:
        return "stopped";
    case Reason::traced:
        return "traced";
    case Reason::blocked:
        return "blocked";
    case Reason::ignored:
        return "ignored";
    case Reason::caught:
        return "caught";
    case Reason::default_action:
        return "default";
    case Reason::container_init:
        return "container_init";
    case Reason::init:
        return "init";
    case Reason::unknown:
        break;
    }
    return "unknown";
}

Verdict decide_verdict(const ParentFacts& d) {
    Verdict v;
    const int32_t p = d.pid;
    const char* zombies = d.zombie_count == 1 ? "zombie" : "zombies";
    if (!d.seen) {
        v.reason = Reason::unknown;
        v.sentence = format_text("parent %d is gone: it ended after its zombies were listed", p);
        v.next_step = "rescan: its children pass to a reaper (init or a subreaper)";
        return v;
    }
    if (!d.live()) {
        v.reason = Reason::unknown;
        const int32_t g = d.own_parent_pid.value_or(0);
        v.sentence =
            format_text("parent %d has exited and is a zombie itself: its own parent %d "
                        "(%s) has not reaped it",
                        p, g, d.own_parent_command.empty() ? "?" : d.own_parent_command.c_str());
        v.next_step = format_text("rescan: its children pass to a reaper; %d itself is for its "
                                  "parent %d to reap",
                                  p, g);
        return v;
    }
    const std::string restart = restart_step(d);
    if (d.tracer_pid && *d.tracer_pid > 0) {
        v.reason = Reason::traced;
        const int32_t t = *d.tracer_pid;
        const char* tracer = d.tracer_command.empty() ? "?" : d.tracer_command.c_str();
        v.sentence =
            d.state == 't'
                ? format_text("parent %d is stopped by its tracer, pid %d (%s)", p, t, tracer)
                : format_text("parent %d is traced by pid %d (%s), which sees its signals "
                              "first",
                              p, t, tracer);
        v.next_step = format_text("let the tracer go on or detach: quit %s or kill %d", tracer, t);
        return v;
    }
    if (d.state == 'T') {
        v.reason = Reason::stopped;
        v.sentence = format_text("parent %d is stopped (SIGSTOP or a terminal stop) and cannot "
                                 "reap",
                                 p);
        v.next_step = format_text("kill -CONT %d", p);
        return v;
    }
    if (d.own_init()) {
        v.reason = Reason::init;
        v.sentence = format_text("init itself (pid 1, %s) is not reaping, which points at a stuck "
                                 "or broken init",
                                 d.comm.c_str());
        v.next_step = "if pid 1 is no real init, run it under one (docker run --init, tini, "
                      "dumb-init); else find what holds it, or reboot";
        return v;
    }
    if (d.container_init()) {
        v.reason = Reason::container_init;
        v.sentence = format_text("parent %d is PID 1 of a container (a PID namespace of its own), "
                                 "which must reap like an init but does not",
                                 p);
        v.next_step = "run the container with an init: docker run --init, tini or dumb-init; in "
                      "Kubernetes shareProcessNamespace";
        return v;
    }
    if (d.sigchld_blocked == BlockedIn::every) {
        v.reason = Reason::blocked;
        v.sentence = d.sigchld_pending.value_or(false)
                         ? format_text("parent %d blocks SIGCHLD in every thread and leaves it "
                                       "pending: it never takes the signal",
                                       p)
                         : format_text("parent %d blocks SIGCHLD in every thread and has not "
                                       "reaped (it may wait for it through signalfd)",
                                       p);
        v.next_step =
            "the parent's code must change (unblock SIGCHLD, or wait() for it), or " + restart;
        return v;
    }
    switch (d.sigchld) {
    case Disposition::ignored:
        v.reason = Reason::ignored;
        v.sentence = format_text("parent %d ignores SIGCHLD, set after these children ended: the "
                                 "kernel reaps only children that end later",
                                 p);
        v.next_step = "the parent's code must change (wait() for them), or " + restart;
        return v;
    case Disposition::caught:
        v.reason = Reason::caught;
        v.sentence = format_text("parent %d handles SIGCHLD but left %d %s: a lost or coalesced "
                                 "signal is likely",
                                 p, d.zombie_count, zombies);
        v.next_step = format_text("kill -CHLD %d may make it reap, else %s", p, restart.c_str());
        return v;
    case Disposition::default_action:
        v.reason = Reason::default_action;
        v.sentence = format_text("parent %d never handles SIGCHLD and must call wait() itself", p);
        v.next_step = "fix its code or " + restart;
        return v;
    case Disposition::unknown:
        break;
    }
    v.reason = Reason::unknown;
    v.sentence =
        format_text("parent %d could not be looked at closely: its status is unreadable", p);
    v.next_step = "run as root for the full diagnosis; else " + restart;
    return v;
}

std::string no_reap_cause(const ParentFacts& d) {
    if (!d.seen) return "it is gone";
    if (!d.live()) return "it has exited itself";
    if (d.tracer_pid && *d.tracer_pid > 0)
        return format_text("it is held by its tracer, pid %d", *d.tracer_pid);
    if (d.state == 'T') return "it is stopped";
    if (d.sigchld_blocked == BlockedIn::every) return "it blocks SIGCHLD";
    switch (d.sigchld) {
    case Disposition::ignored:
        return "it ignores SIGCHLD";
    case Disposition::caught:
        return "its SIGCHLD handler did not reap them";
    case Disposition::default_action:
        return "it does not handle SIGCHLD";
    case Disposition::unknown:
        break;
    }
    return "it did not react";
}
