#include "app/outputs/metrics.hpp"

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
};

constexpr Family kZombies{"reapwatch_zombies", "Zombie processes the last scan found."};
constexpr Family kZombieParents{"reapwatch_zombie_parents",
                                "Processes with at least one unreaped zombie child."};
constexpr Family kParentZombies{
    "reapwatch_parent_zombies",
    "Unreaped zombie children of one parent (the 100 parents with most zombies)."};
constexpr Family kProcesses{"reapwatch_processes",
                            "Processes the last scan saw in /proc, zombies among them."};
constexpr Family kScanSuccess{"reapwatch_scan_success",
                              "1 when the last scan could read /proc, 0 when it could not."};
constexpr Family kScanTimestamp{"reapwatch_scan_timestamp_seconds",
                                "Unix time at which the last scan started."};
constexpr Family kScanDuration{"reapwatch_scan_duration_seconds", "How long the last scan took."};
constexpr Family kVisibilityPartial{
    "reapwatch_visibility_partial",
    "1 when /proc hid other users' processes from the last scan, 0 when it showed all."};

void append_header(std::string& out, const Family& family) {
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += " gauge\n";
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

void append_gauge(std::string& out, const Family& family, long long value) {
    append_header(out, family);
    out += family.name;
    out += ' ';
    append_integer(out, value);
    out += '\n';
}

void append_gauge(std::string& out, const Family& family, double value) {
    append_header(out, family);
    out += family.name;
    out += ' ';
    append_double(out, value);
    out += '\n';
}

// Indices into `parents` of the groups that get a series: most zombies first, ties in report
// order. The index breaks ties, so the order is total and partial_sort needs no stability.
std::vector<size_t> top_parents(const std::vector<ParentGroup>& parents) {
    std::vector<size_t> order(parents.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const size_t kept = std::min(order.size(), kMetricsParentLimit);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](size_t a, size_t b) {
                          if (parents[a].zombie_count != parents[b].zombie_count)
                              return parents[a].zombie_count > parents[b].zombie_count;
                          return a < b;
                      });
    order.resize(kept);
    return order;
}

// With a diagnosis, why the parent does not reap (reason) and its systemd unit, when it has one.
void append_parent_series(std::string& out, const std::vector<ParentGroup>& parents,
                          const std::vector<ParentDiagnosis>* diagnoses) {
    append_header(out, kParentZombies);
    std::string scratch;
    char pid[16];
    for (const size_t index : top_parents(parents)) {
        const ParentGroup& group = parents[index];
        const auto pid_end = std::to_chars(pid, pid + sizeof pid, group.parent_pid).ptr;
        const std::string_view pid_text(pid, static_cast<size_t>(pid_end - pid));
        const ParentDiagnosis* d =
            diagnoses && index < diagnoses->size() ? &(*diagnoses)[index] : nullptr;
        if (!d)
            append_sample_start(out, kParentZombies,
                                {{"parent_pid", pid_text}, {"parent_command", group.command}},
                                scratch);
        else if (d->facts.unit.empty())
            append_sample_start(out, kParentZombies,
                                {{"parent_pid", pid_text},
                                 {"parent_command", group.command},
                                 {"reason", reason_word(d->verdict.reason)}},
                                scratch);
        else
            append_sample_start(out, kParentZombies,
                                {{"parent_pid", pid_text},
                                 {"parent_command", group.command},
                                 {"reason", reason_word(d->verdict.reason)},
                                 {"unit", d->facts.unit}},
                                scratch);
        append_integer(out, group.zombie_count);
        out += '\n';
    }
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
    out.reserve(2048 + (sample.result ? sample.result->parents.size() : 0) * 96);
    // A failed scan read no table: its counts are unknown and left out rather than written as
    // 0, which would read as a healthy host. The attempt's time and duration are still known.
    if (const ScanResult* result = sample.result) {
        append_gauge(out, kZombies, static_cast<long long>(result->zombies.size()));
        append_gauge(out, kZombieParents, static_cast<long long>(result->parents.size()));
        append_parent_series(out, result->parents, sample.diagnoses);
        append_gauge(out, kProcesses, static_cast<long long>(result->processes));
        append_gauge(out, kScanSuccess, 1LL);
    } else {
        append_gauge(out, kScanSuccess, 0LL);
    }
    append_gauge(out, kScanTimestamp, sample.timestamp_seconds);
    append_gauge(out, kScanDuration, sample.duration_seconds);
    if (sample.result) append_gauge(out, kVisibilityPartial, sample.visibility_partial ? 1LL : 0LL);
    return out;
}

// No fsync: the file is rewritten after every scan, and what matters is that a reader never
// sees a partial file, which the rename alone ensures; waiting for the disk would cost more
// than the whole write.
bool write_metrics_file(const std::string& path, const MetricsSample& sample, std::string& error) {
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
