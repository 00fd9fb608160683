// Common command-line options shared by every program of the toolkit family.
//
// parse_common_options reads the command line once, before anything else of the toolkit runs,
// fills the process-wide CommonOptions, and chooses the theme (themes.hpp), the render mode
// (toolkit/render/render_mode.hpp) and the rounded look. It prints help, version, the theme list
// and errors itself; the program only acts on its result. Option parsing needs no X server.
#pragma once

#include "toolkit/harness/themes.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The least window --geometry takes: a window manager is told it as the smallest size
// (WM_NORMAL_HINTS) of a program that takes the common options.
inline constexpr int kGeometryMinWidth = 200;
inline constexpr int kGeometryMinHeight = 150;

struct CommonOptions {
    const ThemeInfo* theme = nullptr;
    std::int32_t width = 0; // 0: not given
    std::int32_t height = 0;
    bool fullscreen = false;
    std::string screenshot_path;
    std::int32_t verbosity = 0; // 1 after --verbose, -1 after --quiet
    std::string logging_path;
    double interval = 5.0; // seconds
    std::string render_mode_text;
    bool prerender = false;
    std::vector<std::string> app_args;
};

// The one instance the program fills; written only by the parser, before other threads exist.
extern CommonOptions common_options;

// 0: go on; 1: stop with exit status 0 (help, version, theme list); 2: stop with exit status 2
// (an error, already reported). app_options_text may be null. An empty log_columns list means
// the program has no sampled state and refuses --logging and --interval. Nothing is printed when
// the result is 0; out and err receive what would otherwise go to stdout and stderr.
//
// app_option_names declares the program's own options, each handed on in app_args:
//   "--name"        a flag, accepted exactly and handed on as it is;
//   "--name="       accepted with anything after the equals sign, handed on as it is;
//   "--name what"   an option with a value, "--name VALUE" or "--name=VALUE" (the value taken
//                   as the common options take theirs), handed on as "--name=VALUE"; without
//                   a value the run ends with the error "--name needs what".
int parse_common_options(int argc, const char* const* argv, const char* app_name,
                         const char* app_version, const char* app_options_text,
                         const std::vector<std::string>& app_option_names,
                         const std::vector<std::string>& log_columns, CommonOptions& options,
                         std::FILE* out = stdout, std::FILE* err = stderr);

// A time in seconds as "--interval" reads it: the whole text a decimal number (strtod), finite
// and greater than 0. False, and `seconds` untouched, otherwise.
bool read_seconds(const std::string& value, double& seconds);

// The error report of the parser, for a program's own refusal of what the parser handed on:
// "error: MESSAGE" (its controls shown as '?') and the usage text, on `err`. Returns 2, the exit
// status that goes with it.
int report_option_error(const char* app_name, const char* app_options_text,
                        const std::vector<std::string>& log_columns, const std::string& message,
                        std::FILE* err = stderr);

// The help text, also appended to every error report except the unknown-theme one.
std::string usage_text(const char* app_name, const char* app_options_text,
                       const std::vector<std::string>& log_columns);
