#include "app/window/window_detail.hpp"

#include "app/diagnosis/diagnosis.hpp"
#include "app/outputs/explain.hpp"
#include "app/run/app_options.hpp"
#include "app/run/watch.hpp"
#include "toolkit/render/fonts.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

const char kHintText[] = "A zombie is dead already -- the fix is in its parent: handle SIGCHLD / "
                         "wait(), or restart the parent process. The parents table above the "
                         "hint names it.";

namespace {

struct ParentRow {
    std::vector<std::string> pieces;
    NudgeTarget parent; // as the scan shown read it: a later process with its pid is another
    bool live = false;  // may be sent SIGCHLD: a real parent that can still take signals
};

// The texts of the rows shown now, in row order, and the nudge on its way.
struct Details {
    Label* hint = nullptr;
    Button* nudge_button = nullptr;
    std::vector<std::vector<std::string>> zombie_rows;
    std::vector<RowIdentity> zombie_ids; // parallel to zombie_rows
    std::vector<ParentRow> parent_rows;
    std::vector<std::string> shown; // the pieces of the detail in the hint line; empty: none
    NudgeTarget nudge_target;       // the parent the button names; pid 0: none
    std::optional<PendingNudge> nudge;
    double nudge_sent_at = 0; // monotonic seconds
    double nudge_next_look = 0;
};

// The sent signal is given this long to make the parent reap; its zombies are looked at this
// often meanwhile (each look reads only their stat files).
constexpr double kNudgeWaitSeconds = 1.0;
constexpr double kNudgeLookSeconds = 0.02;

Details details;

constexpr char kExampleMark[] = "Example diagnosis, made up: ";

// The pieces joined with blanks, as many as fit the label's lines in order (each line within
// its width too: a command line may have no blank to wrap at). A first piece too long on its
// own is cut at a word and ends in "...".
std::string fit_pieces(const Label& label, const std::vector<std::string>& pieces) {
    const Style style = widget_text_style(label, label.disabled_rgb);
    const int line_height = style.font ? style.font->ascent + style.font->descent + 2 : 14;
    const size_t max_lines = static_cast<size_t>(std::max(1, (label.y2 - label.y1) / line_height));
    const int width = (label.x2 - label.x1) - 2 * text_inset(style);
    Label probe = label;
    probe.mnemonics = false;
    const auto fits = [&](const std::string& text) {
        probe.text = text;
        const std::vector<std::string> lines = probe.layout_lines(style);
        if (lines.size() > max_lines) return false;
        for (const std::string& line : lines)
            if (text_width(style.font, line) > width) return false;
        return true;
    };
    std::string text;
    for (const std::string& piece : pieces) {
        const std::string candidate = text.empty() ? piece : text + " " + piece;
        if (!fits(candidate)) break;
        text = candidate;
    }
    if (!text.empty() || pieces.empty()) return text;
    std::string cut = pieces[0];
    while (!cut.empty() && !fits(cut + "...")) {
        const size_t blank = cut.rfind(' ');
        cut.resize(blank == std::string::npos ? cut.size() - 1 : blank);
    }
    return cut + "...";
}

void show_in_hint(const std::vector<std::string>& pieces) {
    details.shown = pieces;
    Label& hint = *details.hint;
    hint.mnemonics = false;
    hint.y_align = 0.0; // the verdict on the first line, however many lines follow
    hint.set_text(fit_pieces(hint, pieces));
}

void hide_nudge_button() {
    if (Button* button = details.nudge_button) {
        button->visible = false;
        // A hidden button must not take Return or space through a focus it kept.
        button->focused = false;
        button->pressed = false;
    }
    details.nudge_target = {};
}

void offer_nudge_for(const NudgeTarget& parent) {
    Button* button = details.nudge_button;
    if (!button) return;
    button->text = "Send SIGCHLD to " + std::to_string(parent.pid);
    button->visible = true;
    details.nudge_target = parent;
}

// The diagnoses of the example set: one parent that catches SIGCHLD under a service, one that
// is a container's first process.
std::vector<ParentDiagnosis> example_diagnoses(const ScanResult& example) {
    std::vector<ParentDiagnosis> out;
    for (const ParentGroup& group : example.parents) {
        ParentDiagnosis& diagnosis = out.emplace_back();
        ParentFacts& d = diagnosis.facts;
        d.pid = group.parent_pid;
        d.seen = true;
        d.state = 'S';
        d.comm = group.command;
        d.status_read = true;
        d.threads = 1;
        d.tracer_pid = 0;
        d.sigchld_blocked = BlockedIn::none;
        d.sigchld_pending = false;
        d.zombie_count = group.zombie_count;
        d.oldest_zombie_age = 754;
        if (group.parent_pid == 100) {
            d.uid = 0;
            d.user = "root";
            d.sigchld = Disposition::caught;
            d.ns_pids = {100};
            d.cgroup = "/system.slice/supervisor.service";
            d.unit = "supervisor.service";
            d.command_line = "/usr/bin/supervisor --config /etc/supervisor.conf";
            d.running_seconds = 3 * 86400 + 4 * 3600;
        } else {
            d.uid = 1;
            d.user = "daemon";
            d.sigchld = Disposition::default_action;
            d.ns_pids = {group.parent_pid, 1};
            d.container_engine = "docker";
            d.container_id = "4f1c0de5a7b2e9d8c6f3a1b0e2d4c6f8a0b2c4d6e8f0a1b3c5d7e9f1a3b5c7d9";
            d.cgroup = "/system.slice/docker-" + d.container_id + ".scope";
            d.command_line = "/bin/sh /entrypoint.sh daemon --foreground";
            d.running_seconds = 2 * 3600 + 7 * 60;
        }
        diagnosis.verdict = decide_verdict(d);
    }
    return out;
}

// One entry per zombie of `scan`: how long ago it started, how long this window has seen it.
struct ZombieTimes {
    std::vector<std::optional<double>> started_ago;
    std::vector<ZombieSeen> seen; // empty: not known (the example set)
};

void keep_rows(const ScanResult& scan, const std::vector<ParentDiagnosis>& diagnoses,
               const ZombieTimes& times, bool example) {
    details.zombie_rows.clear();
    details.zombie_ids.clear();
    details.parent_rows.clear();
    std::map<int32_t, const ParentDiagnosis*> by_pid;
    for (const ParentDiagnosis& d : diagnoses) by_pid.emplace(d.facts.pid, &d);

    for (size_t i = 0; i < scan.zombies.size(); ++i) {
        const ZombieEntry& z = scan.zombies[i];
        ParentDiagnosis unknown;
        unknown.facts.pid = z.parent_pid;
        unknown.verdict = decide_verdict(unknown.facts);
        const auto parent = by_pid.find(z.parent_pid);
        std::optional<ZombieSeen> seen;
        if (i < times.seen.size()) seen = times.seen[i];
        std::vector<std::string> pieces =
            zombie_detail(z, parent == by_pid.end() ? unknown : *parent->second,
                          i < times.started_ago.size() ? times.started_ago[i] : std::nullopt, seen);
        if (example) pieces[0] = kExampleMark + pieces[0];
        details.zombie_rows.push_back(std::move(pieces));
        details.zombie_ids.push_back({z.pid, z.start_ticks});
    }

    for (const ParentDiagnosis& d : diagnoses) {
        ParentRow& row = details.parent_rows.emplace_back();
        row.pieces = parent_detail(d, scan);
        if (example) row.pieces[0] = kExampleMark + row.pieces[0];
        row.parent = {d.facts.pid, d.facts.start_ticks};
        // Without its start the parent could not be told from a later process with its pid.
        row.live = !example && d.facts.live() && d.facts.start_ticks.has_value();
    }
    reset_detail();
}

} // namespace

void attach_detail_widgets(Label* hint, Button* nudge_button) {
    details.hint = hint;
    details.nudge_button = nudge_button;
}

void keep_scan_details(const HostScan& scan) {
    ZombieTimes times;
    times.seen = scan.seen;
    times.started_ago.reserve(scan.result.zombies.size());
    for (const ZombieEntry& z : scan.result.zombies)
        times.started_ago.push_back(scan.diagnosed ? age_of(z.start_ticks, scan.clock)
                                                   : std::nullopt);
    keep_rows(scan.result,
              scan.diagnosed ? scan.diagnoses
                             : diagnose_parents(scan.result, app_options.proc_root.c_str()),
              times, false);
}

void keep_example_details(const ScanResult& example) {
    ZombieTimes times;
    times.started_ago.assign(example.zombies.size(), 754.0);
    keep_rows(example, example_diagnoses(example), times, true);
}

void reset_detail() {
    details.shown.clear();
    if (Label* hint = details.hint) {
        hint->mnemonics = true;
        hint->y_align = 0.5;
        hint->set_text(kHintText);
    }
    hide_nudge_button();
}

void refit_detail() {
    if (details.hint && !details.shown.empty()) show_in_hint(std::vector(details.shown));
}

std::optional<RowIdentity> zombie_identity(int64_t key) {
    if (key < 0 || static_cast<uint64_t>(key) >= details.zombie_ids.size()) return std::nullopt;
    return details.zombie_ids[static_cast<size_t>(key)];
}

std::optional<RowIdentity> parent_identity(int64_t key) {
    if (key < 0 || static_cast<uint64_t>(key) >= details.parent_rows.size()) return std::nullopt;
    const NudgeTarget& parent = details.parent_rows[static_cast<size_t>(key)].parent;
    return RowIdentity{parent.pid, parent.start_ticks.value_or(-1)};
}

int64_t zombie_key_of(const RowIdentity& identity) {
    for (size_t i = 0; i < details.zombie_ids.size(); ++i)
        if (details.zombie_ids[i].same_as(identity)) return static_cast<int64_t>(i);
    return -1;
}

int64_t parent_key_of(const RowIdentity& identity) {
    for (size_t i = 0; i < details.parent_rows.size(); ++i)
        if (parent_identity(static_cast<int64_t>(i))->same_as(identity))
            return static_cast<int64_t>(i);
    return -1;
}

void show_zombie_detail(int64_t key) {
    if (key < 0 || static_cast<uint64_t>(key) >= details.zombie_rows.size()) return;
    show_in_hint(details.zombie_rows[static_cast<size_t>(key)]);
    hide_nudge_button();
}

void show_parent_detail(int64_t key) {
    if (key < 0 || static_cast<uint64_t>(key) >= details.parent_rows.size()) return;
    const ParentRow& row = details.parent_rows[static_cast<size_t>(key)];
    show_in_hint(row.pieces);
    if (row.live)
        offer_nudge_for(row.parent);
    else
        hide_nudge_button();
}

std::optional<std::string> nudge_selected_parent() {
    // One nudge at a time: a second press while one is on its way sends nothing more.
    if (details.nudge_target.pid <= 0 || details.nudge) return std::nullopt;
    PendingNudge nudge = send_nudge(details.nudge_target, app_options.proc_root.c_str());
    if (!nudge.outcome.sent) return nudge.outcome.message;
    details.nudge = std::move(nudge);
    details.nudge_sent_at = monotonic_seconds();
    details.nudge_next_look = details.nudge_sent_at + kNudgeLookSeconds;
    return std::nullopt;
}

double nudge_due() {
    return details.nudge ? details.nudge_next_look : std::numeric_limits<double>::infinity();
}

std::optional<NudgeOutcome> look_at_nudge() {
    if (!details.nudge) return std::nullopt;
    const double now = monotonic_seconds();
    if (now < details.nudge_next_look) return std::nullopt;
    if (nudge_settled(*details.nudge, app_options.proc_root.c_str()) ||
        now - details.nudge_sent_at >= kNudgeWaitSeconds) {
        const PendingNudge nudge = std::move(*details.nudge);
        details.nudge.reset();
        return finish_nudge(nudge, app_options.proc_root.c_str());
    }
    details.nudge_next_look = now + kNudgeLookSeconds;
    return std::nullopt;
}
