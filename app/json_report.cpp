/*
 * Builds the report by appending to one string, with no tree in between. The small helpers write a
 * value or a name with its colon; the commas between fields are left to the callers, so a field
 * added or removed must take its comma along.
 */
#include "app/json_report.hpp"

#include "toolkit/harness/utf8.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

void append_number(std::string& out, long long value) {
    out += std::to_string(value);
}

void append_field(std::string& out, const char* name) {
    append_json_string(out, name);
    out += ':';
}

void append_zombie(std::string& out, const ZombieEntry& zombie) {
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
    out += '}';
}

// What is known about a parent goes into its object; the fix lies with it.
void append_parent(std::string& out, const ParentGroup& group) {
    out += '{';
    append_field(out, "pid");
    append_number(out, group.parent_pid);
    out += ',';
    append_field(out, "command");
    append_json_string(out, group.command);
    out += ',';
    append_field(out, "zombie_count");
    append_number(out, group.zombie_count);
    out += '}';
}

// The comma goes before each item but the first, so an empty list gives [] and no comma trails.
template <typename T, typename Append>
void append_array(std::string& out, const std::vector<T>& items, Append append) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        append(out, items[i]);
    }
    out += ']';
}

} // namespace

std::string utc_time_text(double unix_seconds) {
    // Rounded down rather than towards zero, so that the fraction is not negative before 1970
    // either: 1.25 gives second 1 and 250 ms, -0.25 gives second -1 and 750 ms.
    const double whole = std::floor(unix_seconds);
    const auto seconds = static_cast<time_t>(whole);
    int milliseconds = static_cast<int>((unix_seconds - whole) * 1000);
    // For a time a hair below zero, such as -1e-20, the difference rounds to 1.0 and gives 1000,
    // which would need a fourth digit.
    if (milliseconds > 999) milliseconds = 999;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Written over the terminator strftime left, since its format has no fractions of a second.
    std::snprintf(text + length, sizeof text - length, ".%03dZ", milliseconds);
    return text;
}

void append_json_report(std::string& out, const ScanResult& result, double started,
                        std::string_view host, const std::vector<std::string>& warnings) {
    out += '{';
    append_field(out, "time");
    append_json_string(out, utc_time_text(started));
    out += ',';
    append_field(out, "host");
    append_json_string(out, host);
    out += ',';
    append_field(out, "processes");
    append_number(out, result.processes);
    out += ',';
    append_field(out, "zombies");
    append_array(out, result.zombies, append_zombie);
    out += ',';
    append_field(out, "parents");
    append_array(out, result.parents, append_parent);
    out += ',';
    append_field(out, "warnings");
    append_array(out, warnings, [](std::string& o, const std::string& warning) {
        append_json_string(o, warning);
    });
    out += "}\n";
}
