#include "app/outputs/json_report.hpp"

#include "app/diagnosis/verdict.hpp"

#include "toolkit/harness/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

void append_number(std::string& out, long long value) {
    out += std::to_string(value);
}

void append_field(std::string& out, const char* name) {
    append_json_string(out, name);
    out += ':';
}

template <typename T, typename Append>
void append_array(std::string& out, const std::vector<T>& items, Append append) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        append(out, items[i]);
    }
    out += ']';
}

void append_null(std::string& out) {
    out += "null";
}

// Seconds to the millisecond, as the shortest decimal that reads back the same.
void append_seconds(std::string& out, double seconds) {
    const double rounded = std::round(seconds * 1000) / 1000;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, rounded).ptr;
    out.append(text, end);
}

template <typename T, typename Append>
void append_optional(std::string& out, const std::optional<T>& value, Append append) {
    if (value)
        append(out, *value);
    else
        append_null(out);
}

// An empty text is a fact that is not there (no unit, no container): null.
void append_text_or_null(std::string& out, std::string_view text) {
    if (text.empty())
        append_null(out);
    else
        append_json_string(out, text);
}

void append_time_or_null(std::string& out, std::optional<double> unix_seconds) {
    if (unix_seconds)
        append_json_string(out, utc_time_text(*unix_seconds));
    else
        append_null(out);
}

void append_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

const char* disposition_word(Disposition disposition) {
    switch (disposition) {
    case Disposition::default_action:
        return "default";
    case Disposition::ignored:
        return "ignored";
    case Disposition::caught:
        return "caught";
    case Disposition::unknown:
        break;
    }
    return nullptr;
}

const char* blocked_word(BlockedIn blocked) {
    switch (blocked) {
    case BlockedIn::none:
        return "none";
    case BlockedIn::some:
        return "some";
    case BlockedIn::every:
        return "every";
    case BlockedIn::unknown:
        break;
    }
    return nullptr;
}

const char* sleep_call_word(SleepCall call) {
    switch (call) {
    case SleepCall::none:
        return "none";
    case SleepCall::wait_for_child:
        return "wait_for_child";
    case SleepCall::wait_any:
        return "wait_any";
    case SleepCall::signalfd_read:
        return "signalfd_read";
    case SleepCall::sigwait:
        return "sigwait";
    case SleepCall::other:
        return "other";
    case SleepCall::unknown:
        break;
    }
    return nullptr;
}

void append_word_or_null(std::string& out, const char* word) {
    if (word)
        append_json_string(out, word);
    else
        append_null(out);
}

void append_zombie(std::string& out, const HostScan& scan, size_t index) {
    const ZombieEntry& zombie = scan.result.zombies[index];
    out += '{';
    append_field(out, "pid");
    append_number(out, zombie.pid);
    out += ',';
    append_field(out, "command");
    append_json_string(out, zombie.command);
    out += ',';
    append_field(out, "parent_pid");
    append_number(out, zombie.parent_pid);
    out += ',';
    append_field(out, "parent_command");
    append_json_string(out, zombie.parent_command);
    if (scan.diagnosed) {
        out += ',';
        append_field(out, "start_time");
        append_time_or_null(out, start_time_of(zombie.start_ticks, scan.boot));
    }
    if (index < scan.seen.size()) {
        out += ',';
        append_field(out, "seen_seconds");
        append_seconds(out, scan.seen[index].seconds);
        out += ',';
        append_field(out, "first_seen_round");
        append_number(out, scan.seen[index].first_round);
    }
    out += '}';
}

// The diagnosis of one parent, after its pid, command and count:
//   gone             its stat could not be read: it ended before it was looked at
//   reason verdict next_step   the reason word (as the metrics' label), one sentence, one step
//   state            the state letter of its stat; wchan where it sleeps (state D only)
//   threads          its threads; tracer_pid (0: not traced) and tracer_command
//   sigchld          {"disposition": default|ignored|caught, "blocked": none|some|every,
//                     "pending": true|false}
//   ns_pids          its pid in each PID namespace, outermost first; container_init (PID 1 of a
//                    namespace below this one's); init (PID 1 of this one)
//   unit user_unit   the systemd unit of its cgroup, and whether a user's manager runs it
//   container_engine container_id   a container its cgroup names
//   cgroup user uid command_line running_seconds oldest_zombie_start
//   cgroup_cut       its cgroup file was longer than the 64 KiB read
//   frozen frozen_cgroup freezer_file   whether its cgroup's freezer holds it, which cgroup,
//                    and the file that thaws it
//   sleep_call       what its main thread sleeps in: none|wait_for_child|wait_any|
//                    signalfd_read|sigwait|other; sleep_call_thread (another thread's call)
//                    awaited_pid awaited_command signalfd_read_fd
//   signalfds pidfds [{"fd","sigmask","sigchld"}], [{"fd","pid"}]; null: not read
//   fds_not_read threads_not_read   descriptors and threads beyond the walks' caps
//   zombies_checked zombie_tracers  its zombies whose TracerPid was read, and the tracers
//                    other than itself that hold some: [{"pid","command","zombies"}]
//   acts_as_init     for a PID 1: whether it behaves as an init; else null
//   growth           in a watch, while its zombies grew: {"from","to","rounds"}; else null
//   adopted          in a watch, zombies it took over from a parent that exited:
//                    [{"from_pid","from_command","zombies"}]
void append_diagnosis(std::string& out, const ParentDiagnosis& diagnosis, const HostScan& scan,
                      int64_t oldest_ticks) {
    const ParentFacts& d = diagnosis.facts;
    const auto field = [&](const char* name) {
        out += ',';
        append_field(out, name);
    };
    field("gone");
    append_bool(out, !d.seen);
    field("reason");
    append_json_string(out, reason_word(diagnosis.verdict.reason));
    field("verdict");
    append_json_string(out, diagnosis.verdict.sentence);
    field("next_step");
    append_json_string(out, diagnosis.verdict.next_step);
    field("state");
    append_text_or_null(out, d.state ? std::string(1, d.state) : std::string());
    field("wchan");
    append_text_or_null(out, d.wchan);
    const auto number = [](std::string& o, auto value) { append_number(o, value); };
    field("threads");
    append_optional(out, d.threads, number);
    field("tracer_pid");
    append_optional(out, d.tracer_pid, number);
    field("tracer_command");
    append_text_or_null(out, d.tracer_pid.value_or(0) > 0 ? d.tracer_command : "");
    field("sigchld");
    out += '{';
    append_field(out, "disposition");
    append_word_or_null(out, disposition_word(d.sigchld));
    out += ',';
    append_field(out, "blocked");
    append_word_or_null(out, blocked_word(d.sigchld_blocked));
    out += ',';
    append_field(out, "pending");
    append_optional(out, d.sigchld_pending, append_bool);
    out += '}';
    field("ns_pids");
    if (d.ns_pids.empty())
        append_null(out);
    else
        append_array(out, d.ns_pids, number);
    field("container_init");
    if (d.ns_pids.empty())
        append_null(out);
    else
        append_bool(out, d.container_init());
    field("init");
    append_bool(out, d.own_init());
    field("unit");
    append_text_or_null(out, d.unit);
    field("user_unit");
    if (d.unit.empty())
        append_null(out);
    else
        append_bool(out, d.user_unit);
    field("container_engine");
    append_text_or_null(out, d.container_engine);
    field("container_id");
    append_text_or_null(out, d.container_id);
    field("cgroup");
    append_optional(out, d.cgroup, append_json_string);
    field("user");
    append_text_or_null(out, d.user);
    field("uid");
    append_optional(out, d.uid, number);
    field("command_line");
    append_optional(out, d.command_line, append_json_string);
    field("running_seconds");
    append_optional(out, d.running_seconds, append_seconds);
    field("oldest_zombie_start");
    append_time_or_null(out, start_time_of(oldest_ticks, scan.boot));
    field("cgroup_cut");
    append_bool(out, d.cgroup_cut);
    field("frozen");
    append_optional(out, d.frozen, append_bool);
    field("frozen_cgroup");
    append_text_or_null(out, d.frozen_cgroup);
    field("freezer_file");
    append_text_or_null(out, d.freezer_file);
    field("sleep_call");
    append_word_or_null(out, sleep_call_word(d.sleep_call));
    field("sleep_call_thread");
    append_optional(out, d.sleep_call_thread, number);
    field("awaited_pid");
    append_optional(out, d.awaited_pid, number);
    field("awaited_command");
    append_text_or_null(out, d.awaited_pid ? d.awaited_command : "");
    field("signalfd_read_fd");
    append_optional(out, d.signalfd_read_fd, number);
    field("signalfds");
    if (!d.signalfds) {
        append_null(out);
    } else {
        out += '[';
        for (size_t i = 0; i < d.signalfds->size(); ++i) {
            const SignalFd& f = (*d.signalfds)[i];
            if (i) out += ',';
            char mask[32];
            snprintf(mask, sizeof mask, "%016llx", static_cast<unsigned long long>(f.mask));
            out += '{';
            append_field(out, "fd");
            append_number(out, f.fd);
            out += ',';
            append_field(out, "sigmask");
            append_json_string(out, mask);
            out += ',';
            append_field(out, "sigchld");
            append_bool(out, f.takes_sigchld());
            out += '}';
        }
        out += ']';
    }
    field("pidfds");
    if (!d.pidfds) {
        append_null(out);
    } else {
        out += '[';
        for (size_t i = 0; i < d.pidfds->size(); ++i) {
            if (i) out += ',';
            out += '{';
            append_field(out, "fd");
            append_number(out, (*d.pidfds)[i].fd);
            out += ',';
            append_field(out, "pid");
            append_number(out, (*d.pidfds)[i].pid);
            out += '}';
        }
        out += ']';
    }
    field("fds_not_read");
    append_number(out, d.fds_not_read);
    field("threads_not_read");
    append_number(out, d.threads_not_read);
    field("zombies_checked");
    append_number(out, d.zombies_checked);
    field("zombie_tracers");
    out += '[';
    for (size_t i = 0; i < d.zombie_tracers.size(); ++i) {
        const ZombieTracer& t = d.zombie_tracers[i];
        if (i) out += ',';
        out += '{';
        append_field(out, "pid");
        append_number(out, t.pid);
        out += ',';
        append_field(out, "command");
        append_json_string(out, t.command);
        out += ',';
        append_field(out, "zombies");
        append_number(out, t.zombies);
        out += '}';
    }
    out += ']';
    field("acts_as_init");
    append_optional(out, acts_as_init(d), append_bool);
    field("growth");
    if (!d.growth) {
        append_null(out);
    } else {
        out += '{';
        append_field(out, "from");
        append_number(out, d.growth->from);
        out += ',';
        append_field(out, "to");
        append_number(out, d.growth->to);
        out += ',';
        append_field(out, "rounds");
        append_number(out, d.growth->rounds);
        out += '}';
    }
    field("adopted");
    out += '[';
    for (size_t i = 0; i < d.adopted.size(); ++i) {
        const Adoption& a = d.adopted[i];
        if (i) out += ',';
        out += '{';
        append_field(out, "from_pid");
        append_number(out, a.from_pid);
        out += ',';
        append_field(out, "from_command");
        append_json_string(out, a.from_command);
        out += ',';
        append_field(out, "zombies");
        append_number(out, a.zombies);
        out += '}';
    }
    out += ']';
}

// What is known about a parent goes into its object; the fix lies with it.
void append_parent(std::string& out, const HostScan& scan, size_t index,
                   const std::vector<int64_t>& oldest_ticks) {
    const ParentGroup& group = scan.result.parents[index];
    out += '{';
    append_field(out, "pid");
    append_number(out, group.parent_pid);
    out += ',';
    append_field(out, "command");
    append_json_string(out, group.command);
    out += ',';
    append_field(out, "zombie_count");
    append_number(out, group.zombie_count);
    if (scan.diagnosed && index < scan.diagnoses.size())
        append_diagnosis(out, scan.diagnoses[index], scan,
                         index < oldest_ticks.size() ? oldest_ticks[index] : -1);
    out += '}';
}

void append_exited_leader(std::string& out, const ExitedLeader& leader) {
    out += '{';
    append_field(out, "pid");
    append_number(out, leader.pid);
    out += ',';
    append_field(out, "command");
    append_json_string(out, leader.command);
    out += ',';
    append_field(out, "parent_pid");
    append_number(out, leader.parent_pid);
    out += ',';
    append_field(out, "threads");
    append_number(out, leader.threads);
    out += '}';
}

} // namespace

// Rounded to the nearest millisecond: a time that is a whole number of milliseconds, held as the
// double nearest to it, may lie a hair below it and must not print as the millisecond before.
std::string utc_time_text(double unix_seconds) {
    const auto total = static_cast<long long>(std::llround(unix_seconds * 1000));
    long long whole = total / 1000;
    long long milliseconds = total % 1000;
    if (milliseconds < 0) {
        milliseconds += 1000;
        --whole;
    }
    const auto seconds = static_cast<time_t>(whole);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(milliseconds));
    return text;
}

namespace {

// The report, with `piece` called whenever `out` has grown by a zombie or a parent.
template <typename Piece>
void append_report(std::string& out, const HostScan& scan, std::string_view host,
                   const std::vector<std::string>& warnings, Piece&& piece) {
    const ScanResult& result = scan.result;
    out += '{';
    append_field(out, "time");
    append_json_string(out, utc_time_text(scan.started));
    out += ',';
    append_field(out, "host");
    append_json_string(out, host);
    out += ',';
    append_field(out, "processes");
    append_number(out, result.processes);
    out += ',';
    append_field(out, "zombies");
    out += '[';
    for (size_t i = 0; i < result.zombies.size(); ++i) {
        if (i > 0) out += ',';
        append_zombie(out, scan, i);
        piece();
    }
    out += "],";
    append_field(out, "parents");
    out += '[';
    const std::vector<int64_t> oldest_ticks =
        scan.diagnosed ? oldest_zombie_ticks(result) : std::vector<int64_t>{};
    for (size_t i = 0; i < result.parents.size(); ++i) {
        if (i > 0) out += ',';
        append_parent(out, scan, i, oldest_ticks);
        piece();
    }
    out += "],";
    append_field(out, "exited_leaders");
    append_array(out, result.exited_leaders, append_exited_leader);
    out += ',';
    append_field(out, "warnings");
    append_array(out, warnings, [](std::string& o, const std::string& warning) {
        append_json_string(o, warning);
    });
    out += "}\n";
}

} // namespace

void append_json_report(std::string& out, const HostScan& scan, std::string_view host,
                        const std::vector<std::string>& warnings) {
    append_report(out, scan, host, warnings, [] {});
}

int put_json_report(const HostScan& scan, std::string_view host,
                    const std::vector<std::string>& warnings, int (*put)(std::string_view)) {
    constexpr size_t kPieceBytes = 64 << 10;
    std::string out;
    out.reserve(kPieceBytes + (kPieceBytes >> 2));
    int error = 0;
    const auto hand_out = [&] {
        if (error == 0) error = put(out);
        out.clear();
    };
    append_report(out, scan, host, warnings, [&] {
        if (out.size() >= kPieceBytes) hand_out();
    });
    hand_out();
    return error;
}

void append_json_nudge(std::string& out, int32_t pid, const NudgeOutcome& outcome) {
    out += '{';
    append_field(out, "nudge_pid");
    append_number(out, pid);
    out += ',';
    append_field(out, "sent");
    append_bool(out, outcome.sent);
    out += ',';
    append_field(out, "status");
    append_number(out, outcome.status);
    out += ',';
    append_field(out, "message");
    append_json_string(out, outcome.message);
    out += "}\n";
}
