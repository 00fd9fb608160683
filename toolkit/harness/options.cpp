/*
 * Turns a command line into a CommonOptions record and puts the chosen theme and render mode into
 * effect. parse_common_options walks the arguments and hands each to take_argument, which picks
 * the function that reads it; that function moves the shared index on when it uses up a separate
 * value. A result of 0 means go on, 1 means the request was answered and the program can exit, and
 * 2 means an error was reported; the first non-zero result ends the walk. Only when all arguments
 * are accepted does finish consult the environment for a theme and apply theme style and render
 * mode.
 */
#include "toolkit/harness/options.hpp"

#include "toolkit/harness/utf8.hpp"
#include "toolkit/render/render_mode.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef __clang__
// clang 14 (the fuzz build's compiler) cannot evaluate libstdc++'s std::string constructor at
// compile time; there the record is initialised dynamically, still before main runs.
CommonOptions common_options;
#else
// constinit makes the build fail if the record ever needs code to initialise it, so it is ready
// before the dynamic initialisers of other files run.
constinit CommonOptions common_options;
#endif

// Puts the program's own options before the common ones. Empty log_columns means the program
// cannot log, and the text then says so, in step with take_argument, which refuses --logging and
// --interval in that case. Columns "a" and "b" make the header read "timestamp,app,event,a,b".
std::string usage_text(const char* app_name, const char* app_options_text,
                       const std::vector<std::string>& log_columns) {
    std::string text = "usage: ";
    text += app_name ? app_name : "";
    text += " [common options] [app options]\n";
    if (app_options_text && *app_options_text) {
        text += app_options_text;
        text += "\n";
    }
    // Descriptions start at column 26.
    text += "common options:\n"
            "  --help                 show this help and exit 0 (no GUI)\n"
            "  --version              print app name + version and exit 0\n"
            "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
            "  --theme=<name>         same; FERNKIT_THEME env fallback, CLI wins\n"
            "  --geometry WxH         window size, 200x150..7680x4320\n"
            "  --fullscreen           fullscreen window\n"
            "  --screenshot FILE.png  capture own window after settle, then exit\n"
            "  --verbose / --quiet    log verbosity\n"
            "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
            "                         FERNKIT_RENDER_MODE env fallback)\n"
            "  --prerender            retained + warm caches on first frame\n";
    if (log_columns.empty()) {
        text += "  --logging/--interval   not supported by this app: one-shot file/content\n"
                "operation, no sampled state (see README)\n";
    } else {
        text += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
        for (const std::string& column : log_columns) text += "," + column;
        text += ")\n"
                "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    }
    return text;
}

// Leaves seconds untouched on failure. The whole text must convert: "2.5" passes, while "5s" stops
// strtod at the "s" and is refused. Writing the test as !(number > 0) also turns away NaN, for
// which each ordered comparison is false.
bool read_seconds(const std::string& value, double& seconds) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // Infinity ("inf", "1e999") passes "> 0" but leaves no time anything could wait for.
    if (value.empty() || *end != '\0' || !(number > 0) || !std::isfinite(number)) return false;
    seconds = number;
    return true;
}

// Returns 2 so that a caller can report and return in one statement. Only the message goes through
// terminal_safe, since it may quote the command line.
int report_option_error(const char* app_name, const char* app_options_text,
                        const std::vector<std::string>& log_columns, const std::string& message,
                        std::FILE* err) {
    const std::string usage = usage_text(app_name, app_options_text, log_columns);
    std::fprintf(err, "error: %s\n%s", terminal_safe(message).c_str(), usage.c_str());
    std::fflush(err);
    return 2;
}

namespace {

// What one parse needs besides the record: the program's description and the output streams.
struct Parse {
    int argc;
    const char* const* argv;
    const char* app_name;
    const char* app_version;
    const char* app_options_text;
    // These are references, so a Parse must not outlive the parse_common_options call that builds
    // it.
    const std::vector<std::string>& app_option_names;
    const std::vector<std::string>& log_columns;
    CommonOptions& options;
    std::FILE* out;
    std::FILE* err;
};

// Passing null to a "%s" conversion is undefined, so a missing name or version prints as nothing.
const char* text_or_empty(const char* text) {
    return text ? text : "";
}

// substr clamps the count, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The option word itself or that word followed by "=value".
bool is_option(std::string_view arg, std::string_view name) {
    // "--theme" and "--theme=x" match "--theme", but "--themes" does not. The size test must come
    // before the index, which would otherwise reach past the view.
    return arg == name ||
           (starts_with(arg, name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// Messages quote what was typed; its control bytes would reach the terminal as escape sequences.
int fail(const Parse& parse, const std::string& message) {
    return report_option_error(parse.app_name, parse.app_options_text, parse.log_columns, message,
                               parse.err);
}

// Returns 1, the result for a request that has been answered; unknown_theme ignores it and returns
// 2 instead.
int list_themes(std::FILE* stream) {
    std::fputs(theme_list_text().c_str(), stream);
    std::fflush(stream);
    return 1;
}

int unknown_theme(const Parse& parse, const std::string& name) {
    std::fprintf(parse.err, "error: unknown theme '%s'\n", terminal_safe(name).c_str());
    list_themes(parse.err);
    return 2;
}

// The value is whatever follows the first "=", else the next argument whatever it looks like.
bool fetch_value(const Parse& parse, int& index, std::string& value) {
    // is_option has already matched the argument, so the "=" found here is the one after the
    // option word. "--screenshot=" therefore succeeds with an empty value, and callers that need
    // text must test for that themselves.
    const char* arg = parse.argv[index];
    if (const char* equals = std::strchr(arg, '=')) {
        value = equals + 1;
        return true;
    }
    if (index + 1 >= parse.argc) return false;
    // Leaves the index on the value, so the loop's own increment steps past it. In "--screenshot
    // --verbose" the second word becomes the file name.
    value = parse.argv[++index];
    return true;
}

// One "%d" conversion as sscanf makes it: optional blanks, optional sign, decimal digits.
// Digits beyond any window size saturate instead of overflowing, so they fail the range test.
bool scan_int(const char*& text, long long& number) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // From here text moves on even if no digit follows; number is written only once a digit is
    // seen.
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        // For 99999999999 the ninth digit gives 999999999, which is cut to 100000000; each further
        // digit multiplies that by ten and is cut again, so the value stays well inside a long
        // long.
        number = std::min(number * 10 + (*text - '0'), 100000000LL);
    }
    if (negative) number = -number;
    return true;
}

// "%dx%d" converting exactly two numbers with nothing after them.
bool scan_geometry(const std::string& value, long long& width, long long& height) {
    // "1280x720" stops the first scan at "x" and the second at the NUL. "1280x720p" fails on the
    // leftover "p", while "1280x 720" passes because scan_int skips blanks before a number.
    const char* text = value.c_str();
    if (!scan_int(text, width) || *text != 'x') return false;
    ++text;
    return scan_int(text, height) && *text == '\0';
}

int take_geometry(const Parse& parse, int& index) {
    std::string value;
    if (!fetch_value(parse, index, value)) return fail(parse, "--geometry needs WxH");
    long long width = 0;
    long long height = 0;
    // Both limits are inclusive: width 7680 passes and 7681 fails. The range test comes before the
    // casts below, so nothing is lost in narrowing to 32 bits.
    if (!scan_geometry(value, width, height) || width < kGeometryMinWidth || width > 7680 ||
        height < kGeometryMinHeight || height > 4320) {
        return fail(parse, "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
    }
    parse.options.width = static_cast<std::int32_t>(width);
    parse.options.height = static_cast<std::int32_t>(height);
    return 0;
}

// Serves both --screenshot and --logging; missing is the complete error message. An empty value
// counts as no value, and path changes only on success.
int take_path(const Parse& parse, int& index, const char* missing, std::string& path) {
    std::string value;
    if (!fetch_value(parse, index, value) || value.empty()) return fail(parse, missing);
    path = value;
    return 0;
}

int take_interval(const Parse& parse, int& index) {
    std::string value;
    if (!fetch_value(parse, index, value)) return fail(parse, "--interval needs seconds");
    double seconds = 0;
    // An empty value, as in "--interval=", is refused by read_seconds and so needs no test of its
    // own above.
    if (!read_seconds(value, seconds)) {
        return fail(parse, "invalid --interval '" + value + "' (must be a number > 0)");
    }
    parse.options.interval = seconds;
    return 0;
}

int take_render_mode(const Parse& parse, int& index) {
    std::string value;
    if (!fetch_value(parse, index, value) || value.empty()) {
        return fail(parse, "--render-mode needs immediate|dirty|retained");
    }
    // Checked here so that the error can quote what was typed. Only the text is stored;
    // set_render_mode converts it after the last argument, so a repeated option simply replaces
    // the earlier one.
    if (value != "immediate" && value != "dirty" && value != "retained" && value != "prerender") {
        return fail(parse, "invalid --render-mode '" + value + "' (want immediate|dirty|retained)");
    }
    parse.options.render_mode_text = value;
    return 0;
}

// Bare "--theme" lists the themes when no name follows: at the end or before "--"-anything.
int take_theme(const Parse& parse, int& index) {
    const std::string_view arg = parse.argv[index];
    std::string name;
    // Only the bare word can list the themes; "--theme=" looks up an empty name instead. A
    // following "-x" is taken as a name, since just a leading "--" counts as another option.
    if (arg == "--theme") {
        if (index + 1 >= parse.argc || starts_with(parse.argv[index + 1], "--")) {
            return list_themes(parse.out);
        }
        name = parse.argv[++index];
    } else {
        // is_option let only "--theme" or "--theme=..." through, so the prefix cut off here is
        // sure to be present.
        name = arg.substr(std::strlen("--theme="));
    }
    const ThemeInfo* theme = find_theme(name);
    // A failed lookup stores null in both places, and the 2 from unknown_theme then ends the
    // parse. A later --theme replaces an earlier one that was found, but cannot rescue one that
    // was not.
    parse.options.theme = theme;
    current_theme = theme;
    return theme ? 0 : unknown_theme(parse, name);
}

// A program's option with a value, declared as "--name what": "--name VALUE" or "--name=VALUE",
// handed on as "--name=VALUE"; without a value the report is "--name needs what".
int take_app_value(const Parse& parse, int& index, const std::string& name, size_t blank) {
    // blank is the position of the first space in the declaration, so the description after it may
    // hold spaces itself. For "--rate per second" a missing value reports "--rate needs per
    // second", and "--rate 5" is passed on as "--rate=5". An empty value is accepted.
    std::string value;
    if (!fetch_value(parse, index, value)) {
        return fail(parse, name.substr(0, blank) + " needs " + name.substr(blank + 1));
    }
    parse.options.app_args.push_back(name.substr(0, blank) + "=" + value);
    return 0;
}

// Handles what no common option claimed. Declarations come in three forms: "--name what" takes a
// value and is tried first, "--name=" accepts the word with anything after the "=", and a plain
// "--name" must match exactly. Accepted arguments reach app_args in the order they were typed.
int take_other(const Parse& parse, int& index) {
    const std::string_view arg = parse.argv[index];
    for (const std::string& name : parse.app_option_names) {
        const size_t blank = name.find(' ');
        if (blank != std::string::npos && is_option(arg, std::string_view(name).substr(0, blank))) {
            return take_app_value(parse, index, name, blank);
        }
    }
    // Anything without a leading "--", such as a file name or "-x", is passed on without being
    // declared.
    bool accepted = !starts_with(arg, "--");
    for (const std::string& name : parse.app_option_names) {
        // Declarations with a space had their turn in the loop above; comparing them whole would
        // accept one argument that spells out the description too.
        if (name.find(' ') != std::string::npos) continue;
        if (arg == name || (!name.empty() && name.back() == '=' && starts_with(arg, name))) {
            accepted = true;
        }
    }
    if (!accepted) return fail(parse, "unknown option " + std::string(arg));
    parse.options.app_args.emplace_back(arg);
    return 0;
}

// One argument (and the value it consumes); the index is left on the last argument used.
int take_argument(const Parse& parse, int& index, bool& theme_given) {
    // Common options are tested before take_other, so a program cannot redefine one by declaring
    // the same name. Arguments are handled strictly in order: --help answers even if a later
    // argument is wrong, but an error before it is reported first.
    const std::string_view arg = parse.argv[index];
    CommonOptions& options = parse.options;
    if (arg == "--help" || arg == "-h") {
        const std::string usage =
            usage_text(parse.app_name, parse.app_options_text, parse.log_columns);
        std::fputs(usage.c_str(), parse.out);
        std::fflush(parse.out);
        return 1;
    }
    if (arg == "--version") {
        std::fprintf(parse.out, "%s %s\n", text_or_empty(parse.app_name),
                     text_or_empty(parse.app_version));
        std::fflush(parse.out);
        return 1;
    }
    if (is_option(arg, "--theme")) {
        // Keeps finish from consulting FERNKIT_THEME, so the command line wins.
        theme_given = true;
        return take_theme(parse, index);
    }
    if (is_option(arg, "--geometry")) return take_geometry(parse, index);
    if (arg == "--fullscreen") {
        options.fullscreen = true;
        return 0;
    }
    if (is_option(arg, "--screenshot")) {
        return take_path(parse, index, "--screenshot needs a file", options.screenshot_path);
    }
    if (arg == "--verbose" || arg == "--quiet") {
        // The two share one field, so the last one given decides.
        options.verbosity = arg == "--verbose" ? 1 : -1;
        return 0;
    }
    if (is_option(arg, "--logging")) {
        // Tested before the value is fetched, so a program without columns gets this message even
        // when the file name is missing too.
        if (parse.log_columns.empty()) return fail(parse, "--logging not supported by this app");
        return take_path(parse, index, "--logging needs a file", options.logging_path);
    }
    if (is_option(arg, "--interval")) {
        if (parse.log_columns.empty()) {
            return fail(parse, "--interval not supported by this app (logging is N/A, see README)");
        }
        return take_interval(parse, index);
    }
    if (arg == "--prerender") {
        options.prerender = true;
        return 0;
    }
    if (is_option(arg, "--render-mode")) return take_render_mode(parse, index);
    return take_other(parse, index);
}

void set_render_mode(const CommonOptions& options) {
    // With neither option given, render_mode() is left alone and its environment fallback stands.
    if (options.render_mode_text.empty() && !options.prerender) return;
    RenderMode mode = render_mode_from_text(options.render_mode_text.c_str());
    // --prerender overrides any --render-mode, whichever came first, because both are settled only
    // here.
    if (options.prerender) mode = RenderMode::retained;
    // render_mode() reads FERNKIT_RENDER_MODE on its first call, before this assignment.
    render_mode() = mode;
}

// Runs once, after the last argument, so the style is not applied for a command line that was
// refused or merely asked for help.
int finish(const Parse& parse, bool theme_given) {
    CommonOptions& options = parse.options;
    if (!theme_given) {
        const char* name = std::getenv("FERNKIT_THEME");
        // An empty variable counts as unset. An unknown name in it is an error just as on the
        // command line, and returns 2.
        if (name && *name) {
            options.theme = find_theme(name);
            current_theme = options.theme;
            if (!options.theme) return unknown_theme(parse, name);
        }
    }
    // Also covers the case where neither source named a theme: current_theme then follows whatever
    // the record already held.
    current_theme = options.theme;
    set_render_mode(options);
    apply_theme_style(options.theme);
    return 0;
}

} // namespace

int parse_common_options(int argc, const char* const* argv, const char* app_name,
                         const char* app_version, const char* app_options_text,
                         const std::vector<std::string>& app_option_names,
                         const std::vector<std::string>& log_columns, CommonOptions& options,
                         std::FILE* out, std::FILE* err) {
    const Parse parse{
        argc,        argv,    app_name, app_version, app_options_text, app_option_names,
        log_columns, options, out,      err};
    bool theme_given = false;
    for (int index = 1; index < argc; ++index) {
        // "--logic" and all that follows go to the program unread, so common options must stand
        // before it. The test sits ahead of take_argument, which would otherwise treat the word as
        // an ordinary option; finish still runs after the break.
        if (std::string_view(argv[index]) == "--logic") {
            options.app_args.insert(options.app_args.end(), argv + index, argv + argc);
            break;
        }
        const int result = take_argument(parse, index, theme_given);
        // Returns without finish, but fields set by earlier arguments keep their new values.
        if (result != 0) return result;
    }
    return finish(parse, theme_given);
}
