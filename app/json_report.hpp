// One scan as one JSON object on one line, for log shippers and jq:
//
//   {"time":"2026-01-31T23:59:59.250Z","host":"web1","processes":183,
//    "zombies":[{"pid":4711,"command":"worker","parent_pid":42,"parent_command":"supervisor"}],
//    "parents":[{"pid":42,"command":"supervisor","zombie_count":1}],"warnings":[]}
//
// (without the line breaks). Zombies and parents keep the report's order. Names are bytes the
// processes chose: every string is valid UTF-8 and escaped as JSON demands (append_json_string).
#pragma once

#include "app/scan.hpp"

#include <string>
#include <string_view>
#include <vector>

// RFC 3339 in UTC with milliseconds ("2026-01-31T23:59:59.250Z") of a unix time in seconds.
std::string utc_time_text(double unix_seconds);

// The object and its line feed, appended to `out`.
void append_json_report(std::string& out, const ScanResult& result, double started,
                        std::string_view host, const std::vector<std::string>& warnings);
