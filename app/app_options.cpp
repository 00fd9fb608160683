/*
 * Reads the options of the app itself from one table, kAppOptions, whose rows hold an option's
 * spelling, its help and the function that stores its value. read_app_options hands each argument
 * to find_option, which picks the row and splits off the value, and the row's take function checks
 * that value and writes it into AppOptions or fills in the error. The names and the help text come
 * from the same rows, so an option is added by a row and its take function.
 */
#include "app/app_options.hpp"

#include <string_view>

AppOptions app_options;

namespace {

struct AppOption {
    const char* declaration; // "--flag", or "--name what" for an option with a value
    const char* help;        // its line(s) of the help, descriptions at column 26
    // Returns false with `error` set to refuse a value. A bare option word arrives here with an
    // empty value.
    bool (*take)(const std::string& value, AppOptions& options, std::string& error);
};

bool take_no_window(const std::string&, AppOptions& options, std::string&) {
    options.no_window = true;
    return true;
}

bool take_format(const std::string& value, AppOptions& options, std::string& error) {
    if (value == "text") {
        options.format = ReportFormat::text;
    } else if (value == "json") {
        options.format = ReportFormat::json;
    } else {
        error = "invalid --format '" + value + "' (want text|json)";
        return false;
    }
    return true;
}

bool take_watch(const std::string& value, AppOptions& options, std::string& error) {
    if (read_seconds(value, options.watch_seconds)) return true;
    error = "invalid --watch '" + value + "' (must be a number > 0)";
    return false;
}

bool take_metrics_file(const std::string& value, AppOptions& options, std::string& error) {
    if (value.empty()) {
        error = "--metrics-file needs a file";
        return false;
    }
    options.metrics_path = value;
    return true;
}

constexpr AppOption kAppOptions[] = {
    {"--no-window",
     "  --no-window            scan, print the report and exit, with no X server: status 0\n"
     "                         no zombie, 1 zombies found, 3 /proc unreadable",
     take_no_window},
    {"--format text|json",
     "  --format text|json     the report per scan: text (default) or one JSON line", take_format},
    {"--watch seconds",
     "  --watch SECONDS        scan again every SECONDS (> 0): without a window until\n"
     "                         SIGINT/SIGTERM, in the window as an automatic Rescan",
     take_watch},
    {"--metrics-file a file",
     "  --metrics-file FILE    Prometheus text metrics, rewritten after every scan",
     take_metrics_file},
};

// The option word of a declaration: all of a flag, the part before the blank of the others.
std::string_view option_word(const AppOption& option) {
    const std::string_view declaration = option.declaration;
    // A flag has no blank, so find gives npos and substr returns the whole declaration; "--format
    // text|json" gives "--format".
    return declaration.substr(0, declaration.find(' '));
}

const AppOption* find_option(std::string_view arg, std::string& value) {
    for (const AppOption& option : kAppOptions) {
        const std::string_view word = option_word(option);
        if (arg == word) {
            value.clear();
            return &option;
        }
        // The '=' must follow the word directly: "--format=json" leaves "json" from index 9 on,
        // while "--formats" matches no row.
        if (arg.size() > word.size() && arg.substr(0, word.size()) == word &&
            arg[word.size()] == '=') {
            value = arg.substr(word.size() + 1);
            return &option;
        }
    }
    return nullptr;
}

bool check_combination(const CommonOptions& common, const AppOptions& options, std::string& error) {
    if (!options.no_window) return true;
    if (!common.screenshot_path.empty()) {
        error = "--screenshot needs the window (not with --no-window)";
        return false;
    }
    if (!common.logging_path.empty()) {
        error = "--logging needs the window (not with --no-window)";
        return false;
    }
    return true;
}

} // namespace

std::vector<std::string> app_option_names() {
    std::vector<std::string> names;
    for (const AppOption& option : kAppOptions) names.emplace_back(option.declaration);
    return names;
}

const char* app_options_text() {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid.
    static const std::string text = [] {
        std::string lines = "app options:";
        for (const AppOption& option : kAppOptions) lines += std::string("\n") + option.help;
        return lines;
    }();
    return text.c_str();
}

bool read_app_options(const std::vector<std::string>& app_args, const CommonOptions& common,
                      AppOptions& options, std::string& error) {
    for (const std::string& arg : app_args) {
        // Arguments from "--logic" on are not looked at, but the combination check below still
        // runs.
        if (arg == "--logic") break;
        std::string value;
        const AppOption* option = find_option(arg, value);
        // An argument that matches no row is passed over here without an error.
        if (option && !option->take(value, options, error)) return false;
    }
    // Checked after the loop, so the answer does not depend on whether --no-window came first or
    // last.
    return check_combination(common, options, error);
}
