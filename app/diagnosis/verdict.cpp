/*
 * Turns the facts gathered about one parent process into a reason, a sentence and a next step.
 * decide_verdict settles parents that are gone, dead, frozen or stopped and hands the rest to
 * running_verdict, whose rules return at the first match, so their order decides which cause wins.
 * A stopped parent goes through running_verdict too, to learn whether resuming it would be enough.
 * no_reap_cause starts from the same verdict and shortens it to a clause, while add_watch_notes
 * extends a sentence already written. The functions share no mutable state; what they hand on
 * travels in the Verdict.
 */
#include "app/diagnosis/verdict.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string_view>

// Facts in, verdict out: nothing here reads a file. Each rule gives one sentence and one next
// step that is true for its case and that a person can run; where the truth hangs on what /proc
// cannot show, the sentence says "probably".

namespace {

// The size test must come first: for a text shorter than the tail the subtraction would wrap
// around and substr would throw.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Needs no size test, because substr clamps its count: a text shorter than `head` yields a shorter
// piece, which compares unequal.
bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// The attribute lets the compiler check the arguments against the pattern: parameter 1 is the
// pattern, the checked arguments start at 2. It sits on a declaration of its own because GCC does
// not accept it in this place on a definition.
std::string format_text(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char* pattern, ...) {
    // vsnprintf stops at 1023 characters and the terminator, so a very long name cuts the text
    // short instead of overrunning the buffer. The limit holds per call; pieces joined later with
    // += are not bound by it.
    char text[1024];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// The result points into `text` unless that is empty, so it is good only while the string lives.
// The callers pass it straight to format_text, which copies the characters.
const char* or_unknown(const std::string& text) {
    return text.empty() ? "?" : text.c_str();
}

const char* or_unknown(const CompactText& text) {
    return text.empty() ? "?" : text.c_str();
}

// What a restart of this parent is: its unit's, where a service manager runs it.
std::string restart_step(const ParentFacts& d) {
    if (ends_with(d.unit, ".service") && !starts_with(d.unit, "user@"))
        return (d.user_unit ? "systemctl --user restart " : "systemctl restart ") + d.unit;
    // Worded to follow "or" and "else" in the next steps, so it has neither a capital nor a full
    // stop.
    return "restart it";
}

// A path that can stand in a shell command as it is: no blank, quote, '$' or other byte a
// shell would read. Cgroup names come from whoever owns a delegated subtree.
bool shell_plain(std::string_view path) {
    // The empty path is refused by hand: all_of is true for an empty range, and thaw_step would
    // then print a redirection without a target.
    return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '.' || c == '_' || c == '-' || c == ':' || c == '@' || c == '+' ||
               c == ',' || c == '=';
    });
}

// How to thaw a frozen parent: its container's engine, else its unit's manager when the unit's
// cgroup is the frozen one, else the freezer file itself.
std::string thaw_step(const ParentFacts& d) {
    // Engines other than these two fall through to the unit and the freezer file. The id is cut to
    // its usual short form of 12 characters; substr leaves a shorter id whole.
    if (!d.container_id.empty() &&
        (d.container_engine == "docker" || d.container_engine == "podman"))
        return d.container_engine + " unpause " + d.container_id.substr(0, 12);
    // The added slash makes the unit match a whole last path component: a.service fits
    // /system.slice/a.service but not /system.slice/ba.service. When a cgroup above or below the
    // unit's is the frozen one, the test fails and the freezer file is named instead.
    if (!d.unit.empty() && ends_with(d.frozen_cgroup, "/" + d.unit))
        return (d.user_unit ? "systemctl --user thaw " : "systemctl thaw ") + d.unit;
    // The file name tells the cgroup version, and with it the value to write: freezer.state
    // belongs to v1 and takes a word, cgroup.freeze to v2 and takes a digit.
    const bool v1 = ends_with(d.freezer_file, "/freezer.state");
    if (shell_plain(d.freezer_file))
        return std::string("echo ") + (v1 ? "THAWED" : "0") + " > " + d.freezer_file;
    // A path that is empty or holds bytes a shell would read is left out of the text altogether,
    // so the advice is prose and not a command to paste.
    return v1 ? "thaw its cgroup: write THAWED to its freezer.state"
              : "thaw its cgroup: write 0 to its cgroup.freeze";
}

bool takes_sigchld_through_signalfd(const ParentFacts& d, int32_t& fd) {
    if (!d.signalfds) return false;
    // The one it reads in, else the first that takes SIGCHLD.
    for (const SignalFd& s : *d.signalfds)
        if (s.takes_sigchld() && d.signalfd_read_fd == s.fd) {
            fd = s.fd;
            return true;
        }
    for (const SignalFd& s : *d.signalfds)
        if (s.takes_sigchld()) {
            fd = s.fd;
            return true;
        }
    return false;
}

// The tracer that holds the most zombies, or null when there is none. With a tie the first in the
// list wins: counts 2, 5, 5 give the second entry. The pointer goes into d.zombie_tracers and is
// valid only while that vector is unchanged.
const ZombieTracer* main_zombie_tracer(const ParentFacts& d) {
    const auto most = std::max_element(
        d.zombie_tracers.begin(), d.zombie_tracers.end(),
        [](const ZombieTracer& a, const ZombieTracer& b) { return a.zombies < b.zombies; });
    return most == d.zombie_tracers.end() ? nullptr : &*most;
}

// The rules for a parent that can run: everything after frozen and stopped.
Verdict running_verdict(const ParentFacts& d) {
    Verdict v;
    const int32_t p = d.pid;
    const char* zombies = d.zombie_count == 1 ? "zombie" : "zombies";
    const std::string restart = restart_step(d);
    // Comes before the rules on signals because the kernel withholds a traced zombie from its
    // parent until the tracer is done with it; how the parent treats SIGCHLD makes no difference
    // to those zombies.
    if (const ZombieTracer* t = main_zombie_tracer(d)) {
        v.reason = Reason::held_by_tracer;
        v.sentence = format_text("%d of the %d zombies read are held by their tracer, pid %d (%s), "
                                 "not their parent %d: the parent cannot reap them before the "
                                 "tracer lets go",
                                 t->zombies, d.zombies_checked, t->pid, or_unknown(t->command), p);
        v.next_step = format_text("end the tracer or let it detach: quit %s or kill %d; the "
                                  "zombies then pass to parent %d",
                                  or_unknown(t->command), t->pid, p);
        return v;
    }
    // A wait for one child whose pid is not known, as can happen with a wait on a pidfd, falls
    // through to the later rules, since both texts here have to name the child.
    if (d.sleep_call == SleepCall::wait_for_child && d.awaited_pid) {
        v.reason = Reason::waiting_for_child;
        const int32_t c = *d.awaited_pid;
        v.sentence = format_text("parent %d is inside a wait for child %d (%s): its other "
                                 "zombies are reaped, or not, when that wait returns",
                                 p, c, or_unknown(d.awaited_command));
        v.next_step = format_text("if child %d (%s) should have ended, end it (kill %d); what "
                                  "the parent does after the wait decides the rest",
                                  c, or_unknown(d.awaited_command), c);
        return v;
    }
    int32_t fd = -1;
    // Both conditions are needed: a signalfd can count on SIGCHLD only while every thread blocks
    // it, as a thread that leaves it open may be given the signal instead. Parents that block it
    // without such a descriptor are left to the blocked rule below.
    if (d.sigchld_blocked == BlockedIn::every && takes_sigchld_through_signalfd(d, fd)) {
        v.reason = Reason::signalfd;
        // A pending signal means the descriptor has not been read since it arrived. Otherwise the
        // signal was read and the reaping fell short: SIGCHLD does not queue, so ten children
        // ending before one read leave a single signal, and one waitpid per read leaves nine
        // zombies. An unread pending field counts as not pending.
        if (d.sigchld_pending.value_or(false)) {
            v.sentence = format_text("parent %d takes SIGCHLD through signalfd %d, where it is "
                                     "pending: its loop is not reading it",
                                     p, fd);
            v.next_step = format_text("find why its loop does not read fd %d (it waits in %s), "
                                      "or %s",
                                      fd, d.wchan.empty() ? "an unknown place" : d.wchan.c_str(),
                                      restart.c_str());
        } else {
            v.sentence = format_text("parent %d takes SIGCHLD through signalfd %d and reaps too "
                                     "few per wakeup: %d %s left after the signal was read",
                                     p, fd, d.zombie_count, zombies);
            v.next_step = format_text("its code must reap in a loop, waitpid(-1, WNOHANG) until "
                                      "it returns 0, on each read; meanwhile kill -CHLD %d makes "
                                      "it reap one more",
                                      p);
        }
        return v;
    }
    // The same loss as with a signalfd: if three children end before the call returns, one SIGCHLD
    // is delivered, it names one pid, and two zombies stay.
    if (d.sleep_call == SleepCall::sigwait) {
        v.reason = Reason::sigwait;
        v.sentence = format_text("parent %d waits for signals in sigwaitinfo or sigtimedwait and "
                                 "reaps only the children a signal names: coalesced SIGCHLDs "
                                 "left %d %s (probably: /proc does not show the set it waits "
                                 "for)",
                                 p, d.zombie_count, zombies);
        v.next_step = "its code must reap in a loop, waitpid(-1, WNOHANG) until it returns 0, "
                      "after each SIGCHLD, or " +
                      restart;
        return v;
    }
    // Has three states, so the tests below compare with true or false outright. Writing !init_like
    // would lump "unknown" together with a plain program.
    const std::optional<bool> init_like = acts_as_init(d);
    // The PID 1 rules precede the blocked and disposition rules, so a pid 1 that blocks SIGCHLD
    // without a signalfd for it is reported as init, not as blocked.
    if (d.own_init()) {
        v.reason = Reason::init;
        if (init_like == false) {
            v.sentence = format_text("pid 1 of this PID namespace (%s) is probably no init: it "
                                     "leaves SIGCHLD at its default and is not waiting for "
                                     "children, so orphans' zombies stay",
                                     d.comm.c_str());
            v.next_step = "run it under an init (docker run --init, tini, dumb-init), or a "
                          "real init as pid 1";
        } else {
            // Reached both for a pid 1 that behaves as an init and for one whose behaviour is
            // unknown, which is why the next step still allows for its being no real init.
            v.sentence = format_text("init itself (pid 1, %s) is not reaping, which points at a "
                                     "stuck or broken init",
                                     d.comm.c_str());
            v.next_step = "if pid 1 is no real init, run it under one (docker run --init, tini, "
                          "dumb-init); else find what holds it, or reboot";
        }
        return v;
    }
    if (d.container_init()) {
        v.reason = Reason::container_init;
        // Sending SIGCHLD is advised only where a handler exists to run. A container's PID 1 that
        // ignores the signal or leaves it at its default would gain nothing from another one.
        if (init_like == true && d.sigchld == Disposition::caught) {
            v.sentence = format_text("parent %d is PID 1 of a container and handles SIGCHLD as "
                                     "an init does, yet left %d %s: a lost or coalesced signal "
                                     "is likely",
                                     p, d.zombie_count, zombies);
            v.next_step = format_text("kill -CHLD %d may make it reap, else restart the "
                                      "container",
                                      p);
        } else {
            v.sentence = format_text("parent %d is PID 1 of a container (a PID namespace of its "
                                     "own), which must reap like an init but does not",
                                     p);
            v.next_step = "run the container with an init: docker run --init, tini or "
                          "dumb-init; in Kubernetes shareProcessNamespace";
        }
        return v;
    }
    // No signalfd known to take SIGCHLD is left at this point. The texts keep two cases apart:
    // d.signalfds present means the descriptors were looked at and none matched, absent means they
    // were not read, so one may still exist.
    if (d.sigchld_blocked == BlockedIn::every) {
        v.reason = Reason::blocked;
        if (d.sigchld_pending.value_or(false))
            v.sentence = format_text("parent %d blocks SIGCHLD in every thread and leaves it "
                                     "pending: it never takes the signal",
                                     p);
        else if (d.signalfds)
            v.sentence = format_text("parent %d blocks SIGCHLD in every thread, has no signalfd "
                                     "for it, and has not reaped",
                                     p);
        else
            v.sentence = format_text("parent %d blocks SIGCHLD in every thread and has not "
                                     "reaped (it may wait for it through signalfd)",
                                     p);
        // "Every thread" then rests on the threads that were read, and one of the others may leave
        // the signal open; hence the hedge.
        if (d.threads_not_read > 0)
            v.sentence +=
                format_text(" (probably: %d of its threads were not read)", d.threads_not_read);
        v.next_step =
            "the parent's code must change (unblock SIGCHLD, or wait() for it), or " + restart;
        return v;
    }
    // Parents that block SIGCHLD in only some threads, or whose masks are unknown, come here too:
    // with one thread open the signal can still be delivered, so the disposition decides.
    switch (d.sigchld) {
    // Ignoring SIGCHLD takes effect at the moment a child ends. Zombies that are already there
    // still need a wait() from this parent, or its end, which passes them to a reaper.
    case Disposition::ignored:
        v.reason = Reason::ignored;
        v.sentence = format_text("parent %d ignores SIGCHLD, set after these children ended: the "
                                 "kernel reaps only children that end later",
                                 p);
        v.next_step = "the parent's code must change (wait() for them), or " + restart;
        return v;
    case Disposition::caught:
        v.reason = Reason::caught;
        // A signal that no thread blocks is normally taken at once, so one still pending needs an
        // explanation, and an uninterruptible sleep gives it: handlers run only on the way back to
        // user mode. Another kill -CHLD would change nothing here, so it is not suggested.
        if (d.sigchld_pending.value_or(false) && d.sigchld_blocked == BlockedIn::none &&
            d.state == 'D') {
            v.sentence = format_text("parent %d handles SIGCHLD, which is pending: its handler "
                                     "has not run, as it sleeps uninterruptibly in %s",
                                     p, d.wchan.empty() ? "an unknown place" : d.wchan.c_str());
            v.next_step = "find what holds it there (a disk, NFS, a device); its handler runs "
                          "when it wakes";
            return v;
        }
        v.sentence = format_text("parent %d handles SIGCHLD but left %d %s: a lost or coalesced "
                                 "signal is likely",
                                 p, d.zombie_count, zombies);
        // A fresh signal runs the handler again, but how many children it then reaps is up to its
        // code, hence "may" and the restart as second choice.
        v.next_step = format_text("kill -CHLD %d may make it reap, else %s", p, restart.c_str());
        return v;
    // The default action discards the signal yet keeps the zombies, unlike an explicit ignore, so
    // only a wait call of the parent's own removes them.
    case Disposition::default_action:
        v.reason = Reason::default_action;
        v.sentence = format_text("parent %d never handles SIGCHLD and must call wait() itself", p);
        v.next_step = "fix its code or " + restart;
        return v;
    case Disposition::unknown:
        break;
    }
    v.reason = Reason::unknown;
    // With the disposition unknown, the error from reading the status picks the advice: lack of
    // descriptors or memory is the observer's trouble and can be retried, while a vanished process
    // calls for a new scan.
    switch (d.status_error) {
    case EMFILE:
    case ENFILE:
        v.sentence = format_text("parent %d could not be looked at closely: no file descriptor "
                                 "was left to read its status",
                                 p);
        v.next_step = "raise the open-files limit of reapwatch (ulimit -n, LimitNOFILE=) and look "
                      "again; else " +
                      restart;
        return v;
    case ENOMEM:
        v.sentence = format_text("parent %d could not be looked at closely: the kernel had no "
                                 "memory to read its status",
                                 p);
        v.next_step = "look again once memory is free; else " + restart;
        return v;
    // ENOENT comes when the process was gone before the open, ESRCH when it ended between the open
    // and the read.
    case ENOENT:
    case ESRCH:
        v.sentence = format_text("parent %d ended while it was being looked at", p);
        v.next_step = "rescan: its children pass to a reaper (init or a subreaper)";
        return v;
    default:
        break;
    }
    v.sentence =
        format_text("parent %d could not be looked at closely: its status is unreadable", p);
    v.next_step = "run as root for the full diagnosis; else " + restart;
    return v;
}

// Whether a parent with this verdict reaps nothing by itself once it runs.
bool reaps_nothing_running(Reason reason, const ParentFacts& d) {
    // Caught and signalfd are left out on purpose: a SIGCHLD that arrived during the stop stays
    // pending and is taken once the parent continues, so resuming it may be enough.
    switch (reason) {
    case Reason::blocked:
    case Reason::ignored:
    case Reason::default_action:
        return true;
    case Reason::init:
    case Reason::container_init:
        // Only a PID 1 known not to behave as an init counts; "unknown" does not.
        return acts_as_init(d) == false;
    default:
        return false;
    }
}

} // namespace

// A new reason needs an entry here and a larger count both here and in the header. With too few
// entries the array would still compile, its tail filled with the enumerator of value 0, frozen.
const Reason kAllReasons[14] = {
    Reason::frozen,
    Reason::stopped,
    Reason::traced,
    Reason::held_by_tracer,
    Reason::waiting_for_child,
    Reason::signalfd,
    Reason::sigwait,
    Reason::init,
    Reason::container_init,
    Reason::blocked,
    Reason::ignored,
    Reason::caught,
    Reason::default_action,
    Reason::unknown,
};

const char* reason_word(Reason reason) {
    // Has no default label, so a compiler can warn about an enumerator without a case. These words
    // are metric labels: changing one renames a series for whoever reads it.
    switch (reason) {
    case Reason::frozen:
        return "frozen";
    case Reason::stopped:
        return "stopped";
    case Reason::traced:
        return "traced";
    case Reason::held_by_tracer:
        return "held_by_tracer";
    case Reason::waiting_for_child:
        return "waiting_for_child";
    case Reason::signalfd:
        return "signalfd";
    case Reason::sigwait:
        return "sigwait";
    case Reason::blocked:
        return "blocked";
    case Reason::ignored:
        return "ignored";
    case Reason::caught:
        return "caught";
    // The one word that differs from its enumerator's name.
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

std::optional<bool> acts_as_init(const ParentFacts& d) {
    if (!d.own_init() && !d.container_init()) return std::nullopt;
    // Filled only because the call needs somewhere to put it; the value is not used.
    int32_t fd;
    // Ignoring SIGCHLD counts as init behaviour, since the kernel then reaps children as they end.
    if (d.sigchld == Disposition::caught || d.sigchld == Disposition::ignored ||
        d.sleep_call == SleepCall::wait_any || d.sleep_call == SleepCall::wait_for_child ||
        d.sleep_call == SleepCall::sigwait || takes_sigchld_through_signalfd(d, fd))
        return true;
    // Asleep elsewhere, or not asleep at all: a program that may still call wait() now and then;
    // the rule that says so says "probably".
    if (d.sigchld == Disposition::default_action && d.sleep_call != SleepCall::unknown)
        return false;
    // Either the disposition is unknown, or it is the default and the sleeping call could not be
    // told, so a wait cannot be ruled out.
    return std::nullopt;
}

Verdict decide_verdict(const ParentFacts& d) {
    Verdict v;
    const int32_t p = d.pid;
    if (!d.seen) {
        v.reason = Reason::unknown;
        v.sentence = format_text("parent %d is gone: it ended after its zombies were listed", p);
        v.next_step = "rescan: its children pass to a reaper (init or a subreaper)";
        return v;
    }
    // A dead parent can be neither signalled into reaping nor restarted, so this comes before the
    // rules that look at how it runs.
    if (!d.live()) {
        v.reason = Reason::unknown;
        // An own parent that was not read shows as pid 0, with "?" for its command.
        const int32_t g = d.own_parent_pid.value_or(0);
        v.sentence = format_text("parent %d has exited and is a zombie itself: its own parent %d "
                                 "(%s) has not reaped it",
                                 p, g, or_unknown(d.own_parent_command));
        v.next_step = format_text("rescan: its children pass to a reaper; %d itself is for its "
                                  "parent %d to reap",
                                  p, g);
        return v;
    }
    // Tested before the stop because a frozen process stays put even after SIGCONT; the thaw has
    // to come first.
    if (d.frozen.value_or(false)) {
        v.reason = Reason::frozen;
        v.sentence = format_text("parent %d cannot run: its cgroup %s is frozen, so SIGCHLD "
                                 "waits for it and it reaps nothing until thawed",
                                 p, d.frozen_cgroup.empty() ? "?" : d.frozen_cgroup.c_str());
        v.next_step = thaw_step(d);
        return v;
    }
    if (d.state == 'T' || d.state == 't') {
        // Judges the parent as if it were already resumed, to find out whether a second cause
        // waits behind the stop.
        const Verdict running = running_verdict(d);
        const bool neither = reaps_nothing_running(running.reason, d);
        // The test for a tracer pid above 0 also guards the dereference. It must match the one
        // below, or the reason and the advice would disagree. A 't' state without a known tracer
        // is treated as an ordinary stop.
        const std::string resume = d.state == 't' && d.tracer_pid.value_or(0) > 0
                                       ? format_text("let the tracer go on or detach: quit %s or "
                                                     "kill %d",
                                                     or_unknown(d.tracer_command), *d.tracer_pid)
                                       : format_text("kill -CONT %d", p);
        if (d.state == 't' && d.tracer_pid.value_or(0) > 0) {
            v.reason = Reason::traced;
            v.sentence = format_text("parent %d is stopped by its tracer, pid %d (%s)", p,
                                     *d.tracer_pid, or_unknown(d.tracer_command));
        } else {
            v.reason = Reason::stopped;
            v.sentence = format_text("parent %d is stopped (SIGSTOP or a terminal stop) and cannot "
                                     "reap",
                                     p);
        }
        v.next_step = resume;
        // The reason stays stopped or traced; only the texts grow. For a stopped parent 42 that
        // leaves SIGCHLD at its default, the step becomes "kill -CONT 42; then fix its code or
        // restart it".
        if (neither) {
            v.sentence += "; running, it would probably not reap either: " + running.sentence;
            v.next_step += "; then " + running.next_step;
        }
        return v;
    }
    return running_verdict(d);
}

std::string no_reap_cause(const ParentFacts& d) {
    // Gone and exited parents are answered here because decide_verdict gives both Reason::unknown,
    // which could not be told from an unreadable status further down.
    if (!d.seen) return "it is gone";
    if (!d.live()) return "it has exited itself";
    const Verdict v = decide_verdict(d);
    switch (v.reason) {
    case Reason::frozen:
        return "it is frozen and cannot run until its cgroup is thawed";
    case Reason::stopped:
        return "it is stopped";
    case Reason::traced:
        return format_text("it is held by its tracer, pid %d", d.tracer_pid.value_or(0));
    case Reason::held_by_tracer:
        // running_verdict chose this reason from the same call on the same facts, so the pointer
        // is set; the test keeps the dereference guarded.
        if (const ZombieTracer* t = main_zombie_tracer(d))
            return format_text("its zombies are held by their tracer, pid %d (%s)", t->pid,
                               or_unknown(t->command));
        break;
    case Reason::waiting_for_child:
        return format_text("it is inside a wait for child %d", d.awaited_pid.value_or(0));
    case Reason::signalfd:
        return d.sigchld_pending.value_or(false) ? "its signalfd loop is not reading SIGCHLD"
                                                 : "its signalfd loop did not reap them";
    case Reason::sigwait:
        return "it waits in sigwaitinfo and reaps only the child a signal names; a SIGCHLD "
               "from outside names none";
    // The two init reasons and the signal reasons end here and are told by mask and disposition,
    // so a PID 1 gets the cause that explains its silence and not just its role.
    default:
        break;
    }
    // Asked before the disposition: a blocked signal does not reach its handler, so blaming the
    // handler would mislead.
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

// Appends to the sentence in place, so it belongs after decide_verdict and once per verdict; a
// second call would repeat the notes.
void add_watch_notes(Verdict& v, const ParentFacts& d) {
    // A sentence not kept for the outputs gets no notes either.
    if (v.sentence.empty()) return;
    // A count that stayed level or fell adds nothing: from 5 to 5 is no leak.
    if (d.growth && d.growth->to > d.growth->from)
        v.sentence +=
            format_text("; it is leaking: its zombies grew from %d to %d in %d %s", d.growth->from,
                        d.growth->to, d.growth->rounds, d.growth->rounds == 1 ? "round" : "rounds");
    for (const Adoption& a : d.adopted)
        v.sentence += format_text(
            "; %d of its zombies %s adopted from pid %d (%s), which exited: parent "
            "%d is %s that took them",
            a.zombies, a.zombies == 1 ? "was" : "were", a.from_pid, or_unknown(a.from_command),
            d.pid, d.own_init() ? "the init" : "the child subreaper");
}
