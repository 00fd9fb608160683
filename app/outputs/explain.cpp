/*
 * Renders a diagnosed parent's facts and verdict as English, in two shapes: indented report lines
 * and sentence pieces for a detail line. Small formatters each turn one fact, or a few related
 * ones, into a phrase; explain_lines and parent_detail set these in a fixed order, and
 * explain_notes runs explain_lines over a whole scan. An empty phrase tells explain_lines to leave
 * that line out, whereas "unknown" keeps it. Both builders stop early when the parent was not
 * seen, as the later phrases would have no facts behind them. No state is kept between calls.
 */
#include "app/outputs/explain.hpp"

#include "app/diagnosis/verdict.hpp"
#include "toolkit/harness/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

std::string capitalised(std::string text) {
    // Only an ASCII letter is raised, so the result does not depend on the locale and the lead
    // byte of a multibyte UTF-8 character stays untouched.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 32);
    return text;
}

const char* state_name(char state) {
    // Case matters: 'T' is a stop by signal, 't' a stop by a tracer. A letter outside the list
    // gives null, which the caller must check before building a string.
    switch (state) {
    case 'R':
        return "running";
    case 'S':
        return "sleeping";
    case 'D':
        return "uninterruptible sleep";
    case 'T':
        return "stopped";
    case 't':
        return "stopped by its tracer";
    case 'Z':
        return "zombie";
    case 'X':
        return "dead";
    case 'I':
        return "idle";
    case 'P':
        return "parked";
    default:
        return nullptr;
    }
}

std::string threads_text(const ParentFacts& d) {
    if (!d.threads) return "threads unknown";
    return std::to_string(*d.threads) + (*d.threads == 1 ? " thread" : " threads");
}

std::string user_text(const ParentFacts& d) {
    return d.user.empty() ? "unknown" : printable(d.user);
}

std::string running_text(const ParentFacts& d) {
    return d.running_seconds ? format_age(*d.running_seconds) : "unknown";
}

// Where it runs: its unit, its container, else the cgroup path itself.
std::string place_text(const ParentFacts& d) {
    // Unit and container can both appear, joined by a comma; the cgroup path is used only when
    // neither is there.
    std::string text;
    if (!d.unit.empty()) text = (d.user_unit ? "user unit " : "unit ") + printable(d.unit);
    if (!d.container_id.empty()) {
        if (!text.empty()) text += ", ";
        text += "container ";
        if (!d.container_engine.empty()) text += d.container_engine + " ";
        // Twelve characters are enough to recognise a container; a shorter id is shown whole,
        // since substr stops at the end.
        text += d.container_id.substr(0, 12);
    }
    if (text.empty()) text = "cgroup " + (d.cgroup ? printable(*d.cgroup) : "unknown");
    if (d.cgroup_cut) text += " (its cgroup file cut at 64 KiB)";
    return text;
}

std::string init_behaviour_text(const ParentFacts& d) {
    const std::optional<bool> init = acts_as_init(d);
    // Unknown adds nothing, so the namespace phrase stands without a claim about behaviour.
    if (!init) return "";
    return *init ? "; it acts as an init" : "; a plain program, probably no init";
}

std::string namespace_text(const ParentFacts& d) {
    // The init of this namespace is settled first; a process that is neither kind of PID 1 gets an
    // empty text and so no line.
    if (d.own_init()) return "PID 1 of this PID namespace (init)" + init_behaviour_text(d);
    if (!d.container_init()) return "";
    std::string pids;
    // Pids are joined by blanks in stored order: 4211 and 1 become "4211 1".
    for (int32_t pid : d.ns_pids) pids += (pids.empty() ? "" : " ") + std::to_string(pid);
    return "PID 1 of a PID namespace of its own, a container's first process (pids " + pids + ")" +
           init_behaviour_text(d);
}

std::string oldest_text(const ParentFacts& d) {
    return d.oldest_zombie_age ? "the oldest started " + format_age(*d.oldest_zombie_age) + " ago"
                               : "their start unknown";
}

} // namespace

std::string format_age(double seconds) {
    // The comparison also sends NaN to 0, which keeps the cast to an integer defined. Fractions
    // are cut, so 59.9 stays "59s".
    const long long s = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char text[64];
    // At most two units are shown and the remainder is dropped, not rounded: 7555 seconds give
    // 7555 / 3600 = 2 hours and 355 / 60 = 5 minutes, so "2h 5m".
    if (s < 60)
        snprintf(text, sizeof text, "%llds", s);
    else if (s < 3600)
        snprintf(text, sizeof text, "%lldm %llds", s / 60, s % 60);
    else if (s < 86400)
        snprintf(text, sizeof text, "%lldh %lldm", s / 3600, s % 3600 / 60);
    else
        snprintf(text, sizeof text, "%lldd %lldh", s / 86400, s % 86400 / 3600);
    return text;
}

std::string printable(std::string_view text) {
    return terminal_safe(text);
}

std::string state_text(const ParentFacts& d) {
    // This test must precede the ones on the letter: a parent that is gone and one whose state is
    // unknown read differently.
    if (!d.seen) return "gone";
    if (d.state == '\0') return "unknown";
    std::string text;
    // A thread-group leader that has exited also shows Z while its other threads run. It cannot be
    // reaped yet, so it gets its own wording; with an unknown thread count it is worded as a plain
    // zombie.
    if (d.state == 'Z' && d.threads && *d.threads > 1) {
        text = "exited, its other threads running (Z)";
    } else {
        // An unlisted letter still appears: 'W' gives "state (W)".
        const char* name = state_name(d.state);
        text = std::string(name ? name : "state") + " (" + printable(std::string(1, d.state)) + ")";
    }
    // State D names its wait channel even when that is unknown, because it is the main clue to an
    // uninterruptible sleep. Other states mention a channel only if there is one, and Z leaves it
    // out.
    if (d.state == 'D')
        text += " in " + (d.wchan.empty() ? std::string("unknown") : printable(d.wchan));
    else if (!d.wchan.empty() && d.state != 'Z')
        text += " in " + printable(d.wchan);
    // The negated thread test mirrors the one above, so its own parent is blamed only when no
    // other threads are known to hold back the reaping.
    if (d.state == 'Z' && !(d.threads && *d.threads > 1) && d.own_parent_pid)
        text += ", its own parent " + std::to_string(*d.own_parent_pid) + " (" +
                printable(d.own_parent_command) + ") has not reaped it";
    return text;
}

std::string sigchld_text(const ParentFacts& d) {
    std::string text;
    switch (d.sigchld) {
    case Disposition::caught:
        text = "caught";
        break;
    case Disposition::ignored:
        text = "ignored";
        break;
    case Disposition::default_action:
        text = "default action";
        break;
    case Disposition::unknown:
        text = "disposition unknown";
        break;
    }
    // Disposition, blocking and pending are independent facts, so each adds its own part, as in
    // "ignored, blocked in some threads, pending".
    switch (d.sigchld_blocked) {
    case BlockedIn::every:
        text += ", blocked in every thread";
        break;
    case BlockedIn::some:
        text += ", blocked in some threads";
        break;
    case BlockedIn::none:
        text += ", not blocked";
        break;
    case BlockedIn::unknown:
        text += ", blocking unknown";
        break;
    }
    // The blocking word speaks only for the threads that were read, so the reader is told when
    // some were left out.
    if (d.threads_not_read > 0)
        text += " (of the first 64 threads read, and " + std::to_string(d.threads_not_read) +
                " more not read)";
    // The optional has three outcomes: the outer test asks whether the fact was read, the
    // dereference below gives its value.
    if (!d.sigchld_pending)
        text += ", pending unknown";
    else
        text += *d.sigchld_pending ? ", pending" : ", not pending";
    return text;
}

std::string freezer_text(const ParentFacts& d) {
    // Unread and not frozen differ: the first drops the freezer line, the second prints "not
    // frozen".
    if (!d.frozen) return "";
    if (!*d.frozen) return "not frozen";
    return "frozen, by cgroup " + printable(d.frozen_cgroup) + " (" + printable(d.freezer_file) +
           ")";
}

std::string sleep_call_text(const ParentFacts& d) {
    // Falls back to "one child" when the wait is known to name a single child but its pid is not.
    const auto awaited = [&] {
        return d.awaited_pid ? "child " + std::to_string(*d.awaited_pid) + " (" +
                                   printable(d.awaited_command) + ")"
                             : std::string("one child");
    };
    // Unknown yields no line, while none is a finding and is printed. The return after the switch
    // covers a value outside the enumerators.
    switch (d.sleep_call) {
    case SleepCall::unknown:
        return "";
    case SleepCall::none:
        return "no system call";
    case SleepCall::wait_for_child:
        return "a wait for " + awaited();
    case SleepCall::wait_any:
        return "a wait for any child";
    case SleepCall::signalfd_read:
        return "a read on signalfd " + std::to_string(d.signalfd_read_fd.value_or(-1));
    case SleepCall::sigwait:
        return "a wait for signals (rt_sigtimedwait)";
    case SleepCall::other:
        return "another system call";
    }
    return "";
}

std::string descriptors_text(const ParentFacts& d) {
    // Empty only when neither list was read; a list that was read but has no entries still leads
    // to a line.
    if (!d.signalfds && !d.pidfds) return "";
    std::string text;
    const auto add = [&](const std::string& piece) { text += (text.empty() ? "" : ", ") + piece; };
    // value_or returns a vector by value, and the range-for keeps that temporary alive for the
    // whole loop.
    for (const SignalFd& s : d.signalfds.value_or(std::vector<SignalFd>{})) {
        char mask[32];
        // Sixteen hex digits with leading zeros hold all 64 bits. Signal n is bit n - 1, so a mask
        // with signal 17 alone prints as 0000000000010000.
        snprintf(mask, sizeof mask, "%016llx", static_cast<unsigned long long>(s.mask));
        add("signalfd " + std::to_string(s.fd) + " (mask " + mask +
            (s.takes_sigchld() ? ", takes SIGCHLD)" : ", not SIGCHLD)"));
    }
    for (const PidFd& f : d.pidfds.value_or(std::vector<PidFd>{}))
        add("pidfd " + std::to_string(f.fd) + " (pid " + std::to_string(f.pid) + ")");
    if (text.empty()) text = "no signalfd or pidfd";
    if (d.fds_not_read > 0)
        text += "; the first 1024 descriptors read, " + std::to_string(d.fds_not_read) +
                " more not read";
    return text;
}

std::string zombie_tracers_text(const ParentFacts& d) {
    // With no zombies checked there is nothing to tell; with five checked and no tracer found the
    // text is "none of the 5 zombies read".
    if (d.zombies_checked == 0) return "";
    std::string text;
    for (const ZombieTracer& t : d.zombie_tracers)
        text += (text.empty() ? "" : ", ") + std::string("pid ") + std::to_string(t.pid) + " (" +
                printable(t.command) + ") holds " + std::to_string(t.zombies);
    if (text.empty()) text = "none";
    return text + " of the " + std::to_string(d.zombies_checked) + " zombies read";
}

std::string exited_leader_text(const ExitedLeader& leader) {
    return "exited; " + std::to_string(leader.threads) +
           (leader.threads == 1 ? " thread" : " threads") +
           " still running; becomes reapable when they end";
}

std::vector<std::string> explain_lines(const ParentDiagnosis& diagnosis) {
    const ParentFacts& d = diagnosis.facts;
    const Verdict& v = diagnosis.verdict;
    const std::string indent = "    ";
    std::vector<std::string> lines;
    lines.push_back(indent + "why: " + printable(v.sentence));
    lines.push_back(indent + "next: " + printable(v.next_step));
    // The verdict lines above are given even for a parent that is gone; the facts below are not,
    // and would otherwise be printed as a row of unknowns.
    if (!d.seen) {
        lines.push_back(indent + "state: gone, nothing could be read");
        return lines;
    }
    lines.push_back(indent + "state: " + state_text(d) + "; " + threads_text(d) + "; user " +
                    user_text(d) + "; running for " + running_text(d));
    lines.push_back(indent + "SIGCHLD: " + sigchld_text(d));
    // A tracer pid of 0 means not traced, so both that and an unread value leave the line out.
    if (d.tracer_pid && *d.tracer_pid > 0)
        lines.push_back(indent + "traced by: pid " + std::to_string(*d.tracer_pid) + " (" +
                        printable(d.tracer_command) + ")");
    if (const std::string text = freezer_text(d); !text.empty())
        lines.push_back(indent + "freezer: " + text);
    // The thread is named only when sleep_call_thread is set, that is, when the call was found in
    // a particular thread.
    if (const std::string text = sleep_call_text(d); !text.empty())
        lines.push_back(
            indent + "waits in: " + text +
            (d.sleep_call_thread ? " (thread " + std::to_string(*d.sleep_call_thread) + ")" : ""));
    if (const std::string text = descriptors_text(d); !text.empty())
        lines.push_back(indent + "descriptors: " + text);
    if (const std::string text = zombie_tracers_text(d); !text.empty())
        lines.push_back(indent + "zombies' tracers: " + text);
    if (d.growth)
        lines.push_back(indent + "leaking: grew from " + std::to_string(d.growth->from) + " to " +
                        std::to_string(d.growth->to) + " in " + std::to_string(d.growth->rounds) +
                        (d.growth->rounds == 1 ? " round" : " rounds"));
    for (const Adoption& a : d.adopted)
        lines.push_back(indent + "adopted: " + std::to_string(a.zombies) +
                        (a.zombies == 1 ? " zombie" : " zombies") + " from pid " +
                        std::to_string(a.from_pid) + " (" + printable(a.from_command) +
                        "), which exited; this parent is " +
                        (d.own_init() ? "the init" : "the child subreaper") + " that took them");
    if (const std::string ns = namespace_text(d); !ns.empty())
        lines.push_back(indent + "pid namespace: " + ns);
    lines.push_back(indent + "runs in: " + place_text(d));
    lines.push_back(indent +
                    "command line: " + (d.command_line ? printable(*d.command_line) : "unknown"));
    lines.push_back(indent + "zombies: " + std::to_string(d.zombie_count) + ", " + oldest_text(d));
    return lines;
}

std::string seen_line(const std::vector<ZombieSeen>& seen) {
    if (seen.empty()) return "";
    // Seeding from the first element needs the empty check above; starting from 0 would pin both
    // minimums there.
    double shortest = seen[0].seconds, longest = seen[0].seconds;
    int64_t first = seen[0].first_round, last = seen[0].first_round;
    for (const ZombieSeen& s : seen) {
        shortest = std::min(shortest, s.seconds);
        longest = std::max(longest, s.seconds);
        first = std::min(first, s.first_round);
        last = std::max(last, s.first_round);
    }
    // With one common first round a single age is enough. Otherwise both ranges are shown: 9 and
    // 70 seconds from rounds 6 and 2 give "9s to 1m 10s" and "rounds 2 to 6".
    if (first == last)
        return "seen: for " + format_age(longest) + " (first seen at round " +
               std::to_string(first) + ")";
    return "seen: for " + format_age(shortest) + " to " + format_age(longest) +
           " (first seen at rounds " + std::to_string(first) + " to " + std::to_string(last) + ")";
}

ReportNotes explain_notes(const ScanResult& scan, const std::vector<ParentDiagnosis>& diagnoses,
                          const std::vector<ZombieSeen>* seen) {
    ReportNotes notes;
    std::unordered_map<int32_t, std::vector<ZombieSeen>> seen_of;
    // The two lists are paired by index, so a differing length drops all the seen lines rather
    // than giving a zombie another one's age.
    if (seen && seen->size() == scan.zombies.size())
        for (size_t i = 0; i < scan.zombies.size(); ++i)
            seen_of[scan.zombies[i].parent_pid].push_back((*seen)[i]);
    for (const ParentDiagnosis& d : diagnoses) {
        std::vector<std::string> lines = explain_lines(d);
        // A pid is in the map only after a zombie was pushed for it, so seen_line gets a non-empty
        // list here and its text is not empty.
        if (const auto found = seen_of.find(d.facts.pid); found != seen_of.end())
            lines.push_back("    " + seen_line(found->second));
        // One entry goes in per diagnosis, even a short one, so that under_parent keeps the
        // indexes of diagnoses.
        notes.under_parent.push_back(std::move(lines));
    }
    if (!scan.exited_leaders.empty()) {
        notes.after.push_back(std::to_string(scan.exited_leaders.size()) +
                              " exited thread-group leader(s), not zombies:");
        for (const ExitedLeader& leader : scan.exited_leaders)
            notes.after.push_back("  pid " + std::to_string(leader.pid) + " (" +
                                  printable(leader.command) + ")  parent " +
                                  std::to_string(leader.parent_pid) + ": " +
                                  exited_leader_text(leader));
    }
    return notes;
}

std::vector<std::string> parent_detail(const ParentDiagnosis& diagnosis, const ScanResult& scan) {
    const ParentFacts& d = diagnosis.facts;
    const Verdict& v = diagnosis.verdict;
    // Order is a contract here: the caller shortens from the end, so a new piece belongs where its
    // weight puts it.
    std::vector<std::string> pieces;
    pieces.push_back(capitalised(printable(v.sentence)) + ". Next: " + printable(v.next_step) +
                     ".");
    if (!d.seen) return pieces;
    pieces.push_back("State " + state_text(d) + ", " + threads_text(d) + ".");
    pieces.push_back("SIGCHLD " + sigchld_text(d) + ".");
    if (d.tracer_pid && *d.tracer_pid > 0)
        pieces.push_back("Traced by pid " + std::to_string(*d.tracer_pid) + " (" +
                         printable(d.tracer_command) + ").");
    // The scan lists the exited leaders of the whole host; only those whose parent is this one are
    // told here.
    for (const ExitedLeader& leader : scan.exited_leaders)
        if (leader.parent_pid == d.pid)
            pieces.push_back("Pid " + std::to_string(leader.pid) + " (" +
                             printable(leader.command) + ") " + exited_leader_text(leader) + ".");
    pieces.push_back("User " + user_text(d) + ", running for " + running_text(d) + ".");
    pieces.push_back("Zombies: " + oldest_text(d) + ".");
    pieces.push_back("Runs in " + place_text(d) + ".");
    // The command line can be the longest piece, so it stands last and is the first to be dropped;
    // an unknown one is left out, unlike in explain_lines.
    if (d.command_line) pieces.push_back("Command line: " + printable(*d.command_line));
    return pieces;
}

std::vector<std::string> zombie_detail(const ZombieEntry& zombie, const ParentDiagnosis& parent,
                                       std::optional<double> started_ago,
                                       std::optional<ZombieSeen> seen) {
    std::vector<std::string> pieces;
    // The verdict and next step are the parent's, since a zombie has already exited and only its
    // parent can reap it.
    pieces.push_back("Zombie " + std::to_string(zombie.pid) + " (" + printable(zombie.command) +
                     "): " + printable(parent.verdict.sentence) +
                     ". Next: " + printable(parent.verdict.next_step) + ".");
    std::string when =
        "It started " + (started_ago ? format_age(*started_ago) + " ago" : "at an unknown time");
    // The start and the time seen are independent: a zombie with an unknown start can still have
    // been watched for a known time.
    if (seen)
        when += " and has been seen for " + format_age(seen->seconds) + " (first seen at round " +
                std::to_string(seen->first_round) + ")";
    pieces.push_back(when + ".");
    return pieces;
}
