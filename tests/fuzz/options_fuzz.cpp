// Fuzzes parse_common_options with any command line and any FERNKIT_THEME, FERNKIT_RENDER_MODE
// and FERNKIT_ROUNDED, and checks what a run promises whatever it was given.
//
// Input: one flag byte, then NUL-separated fields (argv cannot hold a NUL, so the separator
// costs nothing). Flag bit 0 picks the program: reapwatch (log columns, no options of its own) or
// a one-shot program (no log columns, three options of its own, one with a value). Bits 1 to 3 say
// which of the three variables are set; their values are the first fields, in that order. The
// remaining fields are argv[1] onwards.
//
// The parser's process-wide state is put back to what a fresh process starts with before every
// run: a new CommonOptions, no current theme, the default rounded style, and the render mode
// that its first use would read from FERNKIT_RENDER_MODE as just set.
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/render/render_mode.hpp"
#include "toolkit/render/rounded.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzz::broken;
using fuzz::check;

const char* const kVariables[] = {"FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"};

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Program {
    const char* name;
    const char* version;
    const char* options_text;
    std::vector<std::string> option_names;
    std::vector<std::string> log_columns;
};

const Program kPrograms[] = {
    {"reapwatch",
     "1.0.0",
     "app options: none (GUI app; common options above)",
     {},
     {"process_count", "procs_running"}},
    {"oneshot",
     "0.3",
     "app options: --input=FILE --mode --depth N",
     {"--input=", "--mode", "--depth levels"},
     {}},
};

// Memory streams standing in for stdout and stderr.
struct Capture {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);

    std::string text() {
        std::fclose(stream);
        stream = nullptr;
        std::string copy(data, size);
        std::free(data);
        data = nullptr;
        return copy;
    }
    ~Capture() {
        if (stream) std::fclose(stream);
        std::free(data);
    }
};

bool is_known_theme(const ThemeInfo* theme) {
    for (const ThemeInfo& known : kThemes)
        if (theme == &known) return true;
    return false;
}

// Every string the record holds came from the command line: app_args in order, the paths as
// (the tail of) one argument.
void check_went_on(const CommonOptions& options, const std::vector<std::string>& args,
                   RenderMode mode_before, bool rounded_vetoed) {
    check(options.theme == current_theme, "current_theme differs from the record");
    check(!options.theme || is_known_theme(options.theme), "theme outside the table");
    check((options.width == 0 && options.height == 0) ||
              (options.width >= 200 && options.width <= 7680 && options.height >= 150 &&
               options.height <= 4320),
          "geometry out of range");
    check(options.verbosity >= -1 && options.verbosity <= 1, "verbosity out of range");
    check(options.interval > 0 && std::isfinite(options.interval), "interval not > 0");
    const std::string& mode_text = options.render_mode_text;
    check(mode_text.empty() || mode_text == "immediate" || mode_text == "dirty" ||
              mode_text == "retained" || mode_text == "prerender",
          "render mode text refused by the parser kept");

    // "--depth VALUE" reaches the program as the one argument "--depth=VALUE".
    const auto joined = [&](size_t at, const std::string& arg) {
        return args[at] == "--depth" && at + 1 < args.size() && arg == "--depth=" + args[at + 1];
    };
    size_t next = 0;
    for (const std::string& arg : options.app_args) {
        while (next < args.size() && args[next] != arg && !joined(next, arg)) ++next;
        check(next < args.size(), "app_args holds what the command line did not, or reordered");
        next += args[next] == arg ? 1 : 2;
    }
    for (const std::string* path : {&options.screenshot_path, &options.logging_path}) {
        if (path->empty()) continue;
        bool found = false;
        for (const std::string& arg : args) found |= ends_with(arg, *path);
        check(found, "a path that no argument ends with");
    }

    RenderMode expected = mode_before;
    if (!mode_text.empty()) expected = render_mode_from_text(mode_text.c_str());
    if (options.prerender) expected = RenderMode::retained;
    check(render_mode() == expected, "render mode other than the command line or environment");
    check(rounded_style().enabled == (options.theme && !rounded_vetoed),
          "rounded look does not follow the theme");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const Program& program = kPrograms[flags & 1];

    std::vector<std::string> fields;
    const char* at = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);
    while (at <= end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\0', end - at));
        if (!stop) stop = end;
        fields.emplace_back(at, stop);
        at = stop + 1;
    }

    size_t field = 0;
    bool rounded_vetoed = false;
    for (int i = 0; i < 3; ++i) {
        if ((flags >> (i + 1) & 1) && field < fields.size()) {
            const std::string& value = fields[field++];
            setenv(kVariables[i], value.c_str(), 1);
            if (i == 2) rounded_vetoed = value == "0" || value == "off";
        } else {
            unsetenv(kVariables[i]);
        }
    }
    const std::vector<std::string> args(fields.begin() + static_cast<std::ptrdiff_t>(field),
                                        fields.end());
    std::vector<const char*> argv{program.name};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    current_theme = nullptr;
    rounded_style() = RoundedStyle{};
    render_mode() = render_mode_from_text(std::getenv("FERNKIT_RENDER_MODE"));
    const RenderMode mode_before = render_mode();

    CommonOptions options;
    Capture out;
    Capture err;
    const int result =
        parse_common_options(static_cast<int>(argv.size()) - 1, argv.data(), program.name,
                             program.version, program.options_text, program.option_names,
                             program.log_columns, options, out.stream, err.stream);
    const std::string out_text = out.text();
    const std::string err_text = err.text();

    const std::string usage = usage_text(program.name, program.options_text, program.log_columns);
    const std::string themes = theme_list_text();
    const std::string version = std::string(program.name) + " " + program.version + "\n";
    switch (result) {
    case 0:
        check(out_text.empty() && err_text.empty(), "output although the run goes on");
        check_went_on(options, args, mode_before, rounded_vetoed);
        break;
    case 1:
        check(err_text.empty(), "standard error written on a stop with status 0");
        check(out_text == usage || out_text == version || out_text == themes,
              "status 0 stop without help, version or theme list");
        break;
    case 2:
        check(out_text.empty(), "standard output written on an error");
        if (starts_with(err_text, "error: unknown theme '")) {
            check(ends_with(err_text, "'\n" + themes), "unknown-theme report without the list");
            check(!options.theme, "unknown theme left a theme chosen");
        } else {
            check(starts_with(err_text, "error: ") && ends_with(err_text, "\n" + usage),
                  "error report not 'error: message' and the usage text");
        }
        break;
    default:
        broken("result other than 0, 1 or 2");
    }
    return 0;
}
