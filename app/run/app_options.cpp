/*
 * Turns the words of the command line into AppOptions by way of one constant table, whose rows
 * pair the word to match with its help and the function that parses its value. read_app_options
 * takes the words in order, so a repeated option overwrites its earlier value, and stops at the
 * first refusal with the message in `error`. Combinations are checked after the last word, because
 * the options they join may come in any order.
 */
#include "app/run/app_options.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

AppOptions app_options;

namespace {

struct AppOption {
    const char* declaration; // "--flag", or "--name what" for an option with a value
    const char* help;        // its line(s) of the help, descriptions at column 26
    // On false it has set `error` and left its own option as it was; options taken before it stay
    // set.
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

// Below this a watch is a busy loop, not a watch: rounds would follow each other at once.
constexpr double kLeastWatchSeconds = 0.05;

// Digits with at most one decimal point among them ("2", "0.5", ".5", "5."): no sign, blank,
// exponent, hex float, "inf" or "nan", which strtod would all take.
bool plain_decimal(const std::string& value) {
    bool digit = false, point = false;
    for (const char c : value) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // At least one digit is needed: "" and "." pass through the loop but are refused here, while
    // "1.2.3" already fails at its second point.
    return digit;
}

bool take_watch(const std::string& value, AppOptions& options, std::string& error) {
    const double seconds = plain_decimal(value) ? std::strtod(value.c_str(), nullptr) : 0;
    // A plain decimal can still be too large for a double: a 1 with 400 zeros behind it makes
    // strtod return infinity, which is refused here.
    if (!plain_decimal(value) || !std::isfinite(seconds)) {
        error = "invalid --watch '" + value +
                "' (must be a decimal number of seconds, such as 2 "
                "or 0.5)";
        return false;
    }
    // This refuses 0 as well, so that a watch_seconds of 0 can go on meaning that there is no
    // watch.
    if (seconds < kLeastWatchSeconds) {
        error = "invalid --watch '" + value +
                "' (at least 0.05 seconds: a shorter interval is "
                "a busy loop)";
        return false;
    }
    options.watch_seconds = seconds;
    return true;
}

bool take_metrics_file(const std::string& value, AppOptions& options, std::string& error) {
    // An empty metrics_path stands for no metrics file, so an empty value taken here would drop
    // the option without a word.
    if (value.empty()) {
        error = "--metrics-file needs a file";
        return false;
    }
    options.metrics_path = value;
    return true;
}

// Decimal digits only, as a count of series is written.
bool take_metrics_parents(const std::string& value, AppOptions& options, std::string& error) {
    // Ten characters are enough for INT32_MAX (2147483647) and few enough that stoll cannot
    // overflow and throw. The length counts leading zeros too: "00000000005" is refused.
    bool digits = !value.empty() && value.size() <= 10;
    for (const char c : value) digits = digits && c >= '0' && c <= '9';
    // The digits test must come first: it keeps stoll from text it would throw on. "3000000000"
    // passes it and is refused by the range.
    if (!digits || std::stoll(value) > INT32_MAX) {
        error = "invalid --metrics-parents '" + value + "' (must be a whole number >= 0)";
        return false;
    }
    options.metrics_parents = static_cast<size_t>(std::stoll(value));
    return true;
}

bool take_explain(const std::string&, AppOptions& options, std::string&) {
    options.explain = true;
    return true;
}

// Decimal digits only: "-1" or "0" would signal a whole process group, which is never meant.
bool take_nudge(const std::string& value, AppOptions& options, std::string& error) {
    long long pid = 0;
    bool digits = !value.empty() && value.size() <= 10;
    for (const char c : value) digits = digits && c >= '0' && c <= '9';
    if (digits) pid = std::stoll(value);
    // The digits test lets "0" and "9999999999" through and the range stops both, so the cast
    // below loses nothing and a nudge_pid of 0 still means no nudge.
    if (!digits || pid < 1 || pid > INT32_MAX) {
        error = "invalid --nudge '" + value + "' (must be a process id > 0)";
        return false;
    }
    options.nudge_pid = static_cast<int32_t>(pid);
    return true;
}

// The order of the rows is the order of both the declarations and the help. The first blank of a
// declaration ends its option word, so the text behind it may hold blanks of its own, as in "a
// file".
constexpr AppOption kAppOptions[] = {
    {"--no-window",
     "  --no-window            scan, print the report and exit, with no X server: status 0\n"
     "                         no zombie, 1 zombies found, 3 /proc unreadable, 4 no\n"
     "                         zombie seen but /proc showed only part of the table",
     take_no_window},
    {"--format text|json",
     "  --format text|json     the report per scan: text (default) or one JSON line", take_format},
    {"--watch seconds",
     "  --watch SECONDS        scan again every SECONDS (0.05 or more): without a window\n"
     "                         until SIGINT/SIGTERM, in the window as an automatic Rescan",
     take_watch},
    {"--metrics-file a file",
     "  --metrics-file FILE    Prometheus text metrics, rewritten after every scan",
     take_metrics_file},
    {"--metrics-parents a count",
     "  --metrics-parents N    series of their own in the metrics for the N parents whose\n"
     "                         oldest zombie is oldest (default 100; 0 none)",
     take_metrics_parents},
    {"--explain",
     "  --explain              under each parent of the text report: why it does not reap\n"
     "                         and what to do about it",
     take_explain},
    {"--nudge a pid",
     "  --nudge PID            with --no-window: send SIGCHLD to PID if it holds zombies,\n"
     "                         then tell how many it reaped (status 0 all, 1 some or\n"
     "                         none, 3 not permitted)",
     take_nudge},
};

// The option word of a declaration: all of a flag, the part before the blank of the others.
std::string_view option_word(const AppOption& option) {
    const std::string_view declaration = option.declaration;
    // Without a blank, find gives npos and substr takes the whole declaration.
    return declaration.substr(0, declaration.find(' '));
}

const AppOption* find_option(std::string_view arg, std::string& value) {
    for (const AppOption& option : kAppOptions) {
        const std::string_view word = option_word(option);
        if (arg == word) {
            value.clear();
            return &option;
        }
        // The word must be followed directly by '=', so "--watching" is not taken for --watch; the
        // size test comes first to keep the index inside `arg`. The value starts after that first
        // '=' and may hold more of them: "--metrics-file=a=b" gives "a=b", and "--watch=" gives an
        // empty value, which its reader refuses.
        if (arg.size() > word.size() && arg.substr(0, word.size()) == word &&
            arg[word.size()] == '=') {
            value = arg.substr(word.size() + 1);
            return &option;
        }
    }
    return nullptr;
}

// The nudge acts once and prints its outcome: nothing of a report goes with it.
bool check_nudge(const AppOptions& options, std::string& error) {
    if (options.nudge_pid == 0) return true;
    if (!options.no_window)
        error = "--nudge needs --no-window (in the window, select the parent and press "
                "Send SIGCHLD)";
    else if (options.watch_seconds > 0)
        error = "--nudge sends once (not with --watch)";
    else if (!options.metrics_path.empty())
        error = "--nudge prints its outcome only (not with --metrics-file)";
    else if (options.explain)
        error = "--nudge prints its outcome only (not with --explain)";
    // The outcome is read off `error`, so it must come in empty: text left in it from before would
    // count as a refusal.
    return error.empty();
}

bool check_combination(const CommonOptions& common, const AppOptions& options, std::string& error) {
    if (!check_nudge(options, error)) return false;
    // This asks whether the option was given, not for its number: --metrics-parents 0 without a
    // file is refused too. So is --nudge with --metrics-parents, since check_nudge lets no metrics
    // file through.
    if (options.metrics_parents && options.metrics_path.empty()) {
        error = "--metrics-parents needs --metrics-file";
        return false;
    }
    // The refusals below are for options that need a window, so a run with one is done here.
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
    // Built on the first call and kept until the program ends, so the pointer returned stays
    // valid. The line feed goes before each help text, which leaves none at the end.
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
        // What follows --logic is not read, but the options before it still go through the
        // combination check.
        if (arg == "--logic") break;
        std::string value;
        const AppOption* option = find_option(arg, value);
        if (option && !option->take(value, options, error)) return false;
    }
    return check_combination(common, options, error);
}
