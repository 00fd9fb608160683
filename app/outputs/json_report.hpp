// One scan as one JSON object on one line, for log shippers and jq:
//
//   {"time":"2026-01-31T23:59:59.250Z","host":"web1","processes":183,
//    "zombies":[{"pid":4711,"command":"worker","parent_pid":42,"parent_command":"supervisor",
//                "start_time":"2026-01-31T23:40:01.120Z"}],
//    "parents":[{"pid":42,"command":"supervisor","zombie_count":1,"gone":false,
//                "reason":"caught","verdict":"parent 42 handles SIGCHLD but ...",
//                "next_step":"kill -CHLD 42 may make it reap, else ...","state":"S",...}],
//    "exited_leaders":[],"warnings":[]}
//
// (without the line breaks). Zombies and parents keep the report's order. A diagnosed scan's
// parents carry their diagnosis (the fields are listed at append_diagnosis in the source), its
// zombies their start; a run that keeps scanning adds to each zombie how long it has been seen.
// A fact that could not be read is null, never a guess. Names are bytes the processes chose:
// every string is valid UTF-8 and escaped as JSON demands (append_json_string).
#pragma once

#include "app/diagnosis/nudge.hpp"
#include "app/outputs/findings.hpp"

#include <string>
#include <string_view>
#include <vector>

// RFC 3339 in UTC with milliseconds ("2026-01-31T23:59:59.250Z") of a unix time in seconds.
std::string utc_time_text(double unix_seconds);

// The object of a successful scan and its line feed, appended to `out`.
void append_json_report(std::string& out, const HostScan& scan, std::string_view host,
                        const std::vector<std::string>& warnings);

// The same line handed to `put` in pieces of about 64 KiB as it is made, so that the report of
// ten thousand parents (megabytes) is never held whole. `put` returns 0 or the errno of its
// failure; after the first failure the rest is dropped, and that errno returned.
int put_json_report(const HostScan& scan, std::string_view host,
                    const std::vector<std::string>& warnings, int (*put)(std::string_view));

// What --nudge did, as one line:
//   {"nudge_pid":42,"sent":true,"status":0,"message":"parent 42 reaped 3 of 3 zombies"}
void append_json_nudge(std::string& out, int32_t pid, const NudgeOutcome& outcome);
