// One call of parse_common_options with both output streams captured in memory, from an
// environment without the toolkit's variables except those given.
#pragma once

#include "toolkit/harness/options.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// The result starts at -1, a value that none of the expected results (0, 1 or 2) uses, so a result
// the parser did not set cannot pass for a real one.
struct CapturedParse {
    int result = -1;
    std::string out;
    std::string err;
    CommonOptions options;
};

// The program a parse describes itself as.
struct ParsedApp {
    const char* name;
    const char* version;
    const char* options_text;
    // The parser accepts these names besides the common options; an empty log_columns makes it
    // refuse --logging and --interval.
    std::vector<std::string> option_names;
    std::vector<std::string> log_columns;
};

inline const ParsedApp kReapwatchApp{"reapwatch",
                                     "1.0.0",
                                     "app options: none (GUI app; common options above)",
                                     {},
                                     {"process_count", "procs_running"}};

inline CapturedParse
parse_captured(const ParsedApp& app, const std::vector<std::string>& args,
               const std::vector<std::pair<const char*, const char*>>& environment = {}) {
    // Clearing comes before setting, so values from the caller's shell cannot change the defaults
    // while those passed in environment survive.
    for (const char* name : {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"})
        unsetenv(name);
    for (const auto& [name, value] : environment) setenv(name, value, 1);
    // The pointers borrow from app and args, which outlive the call.
    std::vector<const char*> argv{app.name};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    char* out_data = nullptr;
    char* err_data = nullptr;
    size_t out_size = 0;
    size_t err_size = 0;
    FILE* out = open_memstream(&out_data, &out_size);
    FILE* err = open_memstream(&err_data, &err_size);
    CapturedParse parsed;
    // The count leaves out the closing null pointer: two arguments give four entries and an argc
    // of 3.
    parsed.result = parse_common_options(static_cast<int>(argv.size()) - 1, argv.data(), app.name,
                                         app.version, app.options_text, app.option_names,
                                         app.log_columns, parsed.options, out, err);
    // A memory stream's pointer and size are dependable after a flush or close, so both streams
    // are closed before they are read. The buffers then belong to the caller, hence the free
    // calls.
    fclose(out);
    fclose(err);
    parsed.out.assign(out_data, out_size);
    parsed.err.assign(err_data, err_size);
    free(out_data);
    free(err_data);
    return parsed;
}
