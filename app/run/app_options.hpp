// reapwatch's own command-line options, one row each in a table: the declaration handed to
// parse_common_options, the help line and the reader of the value. The common parser checks the
// form (a flag, or "--name VALUE" / "--name=VALUE") and hands them on in app_args; this module
// reads the values, checks how they combine and fills the process-wide AppOptions.
#pragma once

#include "toolkit/harness/options.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ReportFormat { text, json };

struct AppOptions {
    bool no_window = false;
    ReportFormat format = ReportFormat::text;
    double watch_seconds = 0; // 0: no --watch
    std::string metrics_path; // empty: no metrics file
    // --metrics-parents: how many parents get series of their own; unset: the default.
    std::optional<size_t> metrics_parents;
    bool explain = false;  // each parent's diagnosis under its line of the text report
    int32_t nudge_pid = 0; // --nudge: the parent to send SIGCHLD to; 0: none
};

// The one instance the program fills, once, before it opens anything; afterwards only read.
extern AppOptions app_options;

// The declarations for parse_common_options, in table order.
std::vector<std::string> app_option_names();

// The help's app-options text (no final line feed: the usage text adds it).
const char* app_options_text();

// Reads what the common parser handed on (everything before "--logic"; words are ignored) into
// `options`, the last occurrence of an option winning. False with a message for the error
// report when a value or a combination is refused.
bool read_app_options(const std::vector<std::string>& app_args, const CommonOptions& common,
                      AppOptions& options, std::string& error);
