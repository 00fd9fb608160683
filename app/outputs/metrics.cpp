#include "app/outputs/metrics.hpp"

#include "toolkit/harness/protected_links.hpp"
#include "toolkit/harness/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

// The text exposition format, as written here:
//   # HELP <name> <text>
//   # TYPE <name> gauge
//   <name>{<label>="<value>",...} <value>\n
// HELP and TYPE once per name, before its samples; no sample timestamps (the textfile collector
// refuses them). Label values are UTF-8 with backslash, double quote and line feed escaped.

namespace {

struct Label {
    std::string_view name;
    std::string_view value; // any bytes: made valid UTF-8 and escaped on the way out
};

struct Family {
    const char* name;
    const char* help;
    const char* type = "gauge";
};

constexpr Family kBuildInfo{"reapwatch_build_info",
                            "The version of reapwatch that wrote this file; always 1."};
constexpr Family kZombies{"reapwatch_zombies", "Zombie processes the last scan found."};
constexpr Family kZombieParents{"reapwatch_zombie_parents",
                                "Processes with at least one unreaped zombie child."};
constexpr Family kParentZombies{
    "reapwatch_parent_zombies",
    "Unreaped zombie children of one parent, for the parents whose oldest zombie is oldest "
    "(--metrics-parents)."};
constexpr Family kParentInfo{
    "reapwatch_parent_info",
    "Why one parent of reapwatch_parent_zombies does not reap (reason) and its systemd unit; "
    "always 1."};
constexpr Family kParentOldest{
    "reapwatch_parent_oldest_zombie_start_time_seconds",
    "Unix time at which the oldest zombie child of one parent of reapwatch_parent_zombies "
    "started (the kernel keeps no time of death)."};
constexpr Family kParentsOmitted{
    "reapwatch_parents_omitted",
    "Parents with zombies that have no reapwatch_parent_zombies series (beyond "
    "--metrics-parents); the totals count them."};
constexpr Family kOldest{"reapwatch_oldest_zombie_start_time_seconds",
                         "Unix time at which the oldest zombie of the last scan started (the "
                         "kernel keeps no time of death)."};
constexpr Family kExitedLeaders{
    "reapwatch_exited_leaders",
    "Thread-group leaders that exited while other threads of their process run: state Z but "
    "nobody's to reap, never counted as zombies."};
constexpr Family kProcesses{"reapwatch_processes",
                            "Processes the last scan saw in /proc, zombies among them."};
constexpr Family kZombiesReaped{
    "reapwatch_zombies_reaped_total",
    "Zombies this watch saw in one round and not in a later one, since it started: reaped by "
    "their parent or, once it had ended, by the reaper they passed to (the table does not say "
    "which). Zombies that came and went between two rounds are not seen, not counted.",
    "counter"};
constexpr Family kScanSuccess{"reapwatch_scan_success",
                              "1 when the last scan could read /proc, 0 when it could not."};
constexpr Family kScanTimestamp{"reapwatch_scan_timestamp_seconds",
                                "Unix time at which the last scan started."};
constexpr Family kScanDuration{"reapwatch_scan_duration_seconds", "How long the last scan took."};
constexpr Family kVisibilityPartial{
    "reapwatch_visibility_partial",
    "1 when the last scan saw only part of the host's processes (hidepid, or a PID namespace "
    "not the host's), 0 when it saw all."};

void append_header(std::string& out, const Family& family) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += family.type;
    out += '\n';
}

void append_label_value(std::string& out, std::string_view value, std::string& scratch) {
    scratch.clear();
    append_valid_utf8(scratch, value);
    for (const char c : scratch) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
}

void append_integer(std::string& out, long long value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// The shortest text that reads back as the same double; the format's own words for the
// values that have no digits.
void append_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        out.append(text, end);
    }
}

void append_sample_start(std::string& out, const Family& family,
                         std::initializer_list<Label> labels, std::string& scratch) {
    out += family.name;
    if (labels.size() == 0) {
        out += ' ';
        return;
    }
    char separator = '{';
    for (const Label& label : labels) {
        out += separator;
        out += label.name;
        out += "=\"";
        append_label_value(out, label.value, scratch);
        out += '"';
        separator = ',';
    }
    out += "} ";
}

void append_unlabelled(std::string& out, const Family& family, long long value) {
    append_header(out, family);
    out += family.name;
    out += ' ';
    append_integer(out, value);
    out += '\n';
}

void append_unlabelled(std::string& out, const Family& family, double value) {
    append_header(out, family);
    out += family.name;
    out += ' ';
    append_double(out, value);
    out += '\n';
}

// Indices into `parents` of the groups that get series: oldest zombie first, so that a parent
// keeps its series for as long as it holds that zombie, whatever newer parents come and go; a
// parent without a readable start last; ties in report order. The index breaks ties, so the
// order is total and partial_sort needs no stability.
std::vector<size_t> chosen_parents(const std::vector<ParentGroup>& parents,
                                   const std::vector<int64_t>& oldest, size_t limit) {
    std::vector<size_t> order(parents.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const size_t kept = std::min(order.size(), limit);
    const auto key = [&](size_t i) {
        return static_cast<uint64_t>(oldest[i]); // -1, no start, comes after every start
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](size_t a, size_t b) {
                          if (key(a) != key(b)) return key(a) < key(b);
                          return a < b;
                      });
    order.resize(kept);
    return order;
}

// Unix seconds to the millisecond, as JSON writes them: the boot clock is read once per run, so
// a zombie's start is the same number in every file of the run.
double start_time_value(double unix_seconds) {
    return std::round(unix_seconds * 1000) / 1000;
}

// The series of the chosen parents, one family after the other: the count alone, whose labels
// never change while the parent lives; the facts, whose labels may (a parent that is stopped
// changes its reason, not its count's series); the start of its oldest zombie.
void append_parent_series(std::string& out, const MetricsSample& sample,
                          const std::vector<int64_t>& oldest) {
    const std::vector<ParentGroup>& parents = sample.result->parents;
    const std::vector<size_t> chosen = chosen_parents(parents, oldest, sample.parent_limit);
    std::vector<std::string> pids;
    pids.reserve(chosen.size());
    for (const size_t index : chosen) pids.push_back(std::to_string(parents[index].parent_pid));
    std::string scratch;

    append_header(out, kParentZombies);
    for (size_t k = 0; k < chosen.size(); ++k) {
        const ParentGroup& group = parents[chosen[k]];
        append_sample_start(out, kParentZombies,
                            {{"parent_pid", pids[k]}, {"parent_command", group.command}}, scratch);
        append_integer(out, group.zombie_count);
        out += '\n';
    }
    if (const std::vector<ParentDiagnosis>* diagnoses = sample.diagnoses) {
        append_header(out, kParentInfo);
        for (size_t k = 0; k < chosen.size(); ++k) {
            const size_t index = chosen[k];
            if (index >= diagnoses->size()) continue;
            const ParentGroup& group = parents[index];
            const ParentDiagnosis& d = (*diagnoses)[index];
            // Prometheus reads an empty label as none; a parent outside a unit has no unit label.
            if (d.facts.unit.empty())
                append_sample_start(out, kParentInfo,
                                    {{"parent_pid", pids[k]},
                                     {"parent_command", group.command},
                                     {"reason", reason_word(d.verdict.reason)}},
                                    scratch);
            else
                append_sample_start(out, kParentInfo,
                                    {{"parent_pid", pids[k]},
                                     {"parent_command", group.command},
                                     {"reason", reason_word(d.verdict.reason)},
                                     {"unit", d.facts.unit}},
                                    scratch);
            out += "1\n";
        }
    }
    if (sample.boot) {
        append_header(out, kParentOldest);
        for (size_t k = 0; k < chosen.size(); ++k) {
            const size_t index = chosen[k];
            const std::optional<double> start = start_time_of(oldest[index], sample.boot);
            if (!start) continue;
            append_sample_start(
                out, kParentOldest,
                {{"parent_pid", pids[k]}, {"parent_command", parents[index].command}}, scratch);
            append_double(out, start_time_value(*start));
            out += '\n';
        }
    }
    append_unlabelled(out, kParentsOmitted, static_cast<long long>(parents.size() - chosen.size()));
}

// The start of the host's oldest zombie, over every parent; left out when there is none to tell.
void append_oldest_zombie(std::string& out, const MetricsSample& sample,
                          const std::vector<int64_t>& oldest) {
    if (!sample.boot) return;
    int64_t ticks = -1;
    for (const int64_t t : oldest)
        if (t >= 0 && (ticks < 0 || t < ticks)) ticks = t;
    const std::optional<double> start = start_time_of(ticks, sample.boot);
    if (start) append_unlabelled(out, kOldest, start_time_value(*start));
}

// Splits a path into the directory it names (for the error text) and the temporary file's
// mkstemp template beside it: "<dir>/.<name>.XXXXXX", which never ends in ".prom".
void temporary_template(const std::string& path, std::string& directory, std::string& pattern) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory = ".";
        pattern = "." + path + ".XXXXXX";
    } else {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        pattern = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    }
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// "metrics file <path>: <what>: <strerror>", the caller's "error: " goes in front.
std::string failure(const std::string& path, const std::string& what, int error_number) {
    return "metrics file " + path + ": " + what + ": " + strerror(error_number);
}

} // namespace

std::string metrics_text(const MetricsSample& sample) {
    std::string out;
    out.reserve(3072 +
                (sample.result ? std::min(sample.result->parents.size(), sample.parent_limit) : 0) *
                    320);
    {
        append_header(out, kBuildInfo);
        std::string scratch;
        append_sample_start(out, kBuildInfo, {{"version", REAPWATCH_VERSION}}, scratch);
        out += "1\n";
    }
    // A failed scan read no table: its counts are unknown and left out rather than written as
    // 0, which would read as a healthy host. The attempt's time and duration are still known.
    if (const ScanResult* result = sample.result) {
        const std::vector<int64_t> oldest = oldest_zombie_ticks(*result);
        append_unlabelled(out, kZombies, static_cast<long long>(result->zombies.size()));
        append_unlabelled(out, kZombieParents, static_cast<long long>(result->parents.size()));
        append_parent_series(out, sample, oldest);
        append_oldest_zombie(out, sample, oldest);
        append_unlabelled(out, kExitedLeaders,
                          static_cast<long long>(result->exited_leaders.size()));
        append_unlabelled(out, kProcesses, static_cast<long long>(result->processes));
    }
    // A watch's counter goes on through a failed round: what it counted stays counted.
    if (sample.zombies_reaped)
        append_unlabelled(out, kZombiesReaped, static_cast<long long>(*sample.zombies_reaped));
    append_unlabelled(out, kScanSuccess, sample.result ? 1LL : 0LL);
    append_unlabelled(out, kScanTimestamp, sample.timestamp_seconds);
    append_unlabelled(out, kScanDuration, sample.duration_seconds);
    if (sample.result)
        append_unlabelled(out, kVisibilityPartial, sample.visibility_partial ? 1LL : 0LL);
    return out;
}

// No fsync: the file is rewritten after every scan, and what matters is that a reader never
// sees a partial file, which the rename alone ensures; waiting for the disk would cost more
// than the whole write.
bool write_metrics_file(const std::string& path, const MetricsSample& sample, std::string& error) {
    // The file itself is renamed into place, never followed; the directories on the way are
    // followed, so a link among them is taken only as --logging takes its file's.
    if (std::string refused; !directories_may_be_followed(path, refused)) {
        error = "metrics file " + path + ": " + refused +
                " is a symbolic link in a sticky world-writable directory, owned by neither you "
                "nor the directory's owner; refusing to follow it";
        return false;
    }
    std::string directory, temporary;
    temporary_template(path, directory, temporary);
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failure(path, "cannot create a temporary file in " + directory, errno);
        return false;
    }
    const std::string text = metrics_text(sample);
    std::string step;
    // mkstemp makes the file 0600; fchmod sets the mode whatever the umask.
    if (fchmod(fd, 0644) != 0)
        step = "cannot set the mode of " + temporary;
    else if (!write_all(fd, text))
        step = "cannot write " + temporary;
    int saved = errno;
    if (close(fd) != 0 && step.empty()) {
        step = "cannot write " + temporary;
        saved = errno;
    }
    if (step.empty() && rename(temporary.c_str(), path.c_str()) != 0) {
        step = "cannot rename " + temporary + " into place";
        saved = errno;
    }
    if (!step.empty()) {
        error = failure(path, step, saved);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
