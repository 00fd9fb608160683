// Common options: every case runs parse_common_options in a fresh child process, so that the
// process-wide theme pointer, render mode (read from the environment once per process) and
// rounded style start from their defaults each time. The child reports the result, both output
// streams and the fields of interest through a pipe.
// GoogleTest first: Xlib, reached through rounded.hpp, defines None, Bool and Status.
#include <gtest/gtest.h>

#include "tests/toolkit/harness/captured_parse.hpp"
#include "tests/toolkit/harness/theme_list_text.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/render/render_mode.hpp"
#include "toolkit/render/rounded.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Fields = std::map<std::string, std::string>;
using Env = std::vector<std::pair<const char*, const char*>>;

// A program that samples log columns (this one) and a one-shot program that has none but takes
// two options of its own.
enum class App { reapwatch, oneshot };

// Literal text that does not go through usage_text, so a change of wording there shows up as a
// mismatch here. The CSV header near the end contains the log columns of kReapwatchApp and has to
// follow them.
const char* const kReapwatchUsage =
    "usage: reapwatch [common options] [app options]\n"
    "app options: none (GUI app; common options above)\n"
    "common options:\n"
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
    "  --prerender            retained + warm caches on first frame\n"
    "  --logging FILE.csv     CSV log (append; header "
    "timestamp,app,event,process_count,procs_running)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";

// The same help for a program without log columns: a note that --logging and --interval are not
// supported takes the place of their two entries. The last test in this file cuts the first two
// lines off this text, so its prefix there must match them exactly.
const char* const kOneshotUsage =
    "usage: oneshot [common options] [app options]\n"
    "app options: --input=FILE --mode\n"
    "common options:\n"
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
    "  --prerender            retained + warm caches on first frame\n"
    "  --logging/--interval   not supported by this app: one-shot file/content\n"
    "operation, no sampled state (see README)\n";

// A refused option is answered with the message and then the full usage text of the program, on
// standard error.
std::string error(const std::string& message) {
    return "error: " + message + "\n" + kReapwatchUsage;
}

std::string oneshot_error(const std::string& message) {
    return "error: " + message + "\n" + kOneshotUsage;
}

// An unknown theme is followed by the list of themes, not by the usage text that other refusals
// print.
std::string unknown_theme(const std::string& name) {
    return "error: unknown theme '" + name + "'\n" + kThemeListText;
}

// The switch has no default label, so compilers that warn about unhandled enumerators can point
// here when a mode is added. The final return covers a value outside the enumerators.
const char* mode_name(RenderMode mode) {
    switch (mode) {
    case RenderMode::immediate:
        return "immediate";
    case RenderMode::dirty:
        return "dirty";
    case RenderMode::retained:
        return "retained";
    }
    return "?";
}

// Writes one "name=value" line per field, the format run_parse takes apart again. Besides the
// parsed options it reads the theme pointer, the rounded style and the render mode, which are
// process-wide, so it has to run in the child after the parse. A value containing a line feed
// would break the format. %g writes numbers in short form, which is why the cases expect "5",
// "0.25" and "0.001".
std::string describe(const CommonOptions& options) {
    char text[2048];
    std::string args;
    // The brackets keep the borders between arguments visible: --input=a.png, --mode and fast
    // become [--input=a.png][--mode][fast], which differs from one argument containing blanks.
    for (const std::string& arg : options.app_args) args += "[" + arg + "]";
    const RoundedStyle& style = rounded_style();
    std::snprintf(text, sizeof text,
                  "theme=%s\ncurrent_theme=%s\nwidth=%d\nheight=%d\nfullscreen=%d\n"
                  "screenshot_path=%s\nverbosity=%d\nlogging_path=%s\ninterval=%g\n"
                  "render_mode_text=%s\nprerender=%d\napp_args=%s\nrender_mode=%s\nrounded=%s\n"
                  "shadow_opacity=%g\nbackdrop=%d,%d,%d\n",
                  options.theme ? options.theme->id : "-", current_theme ? current_theme->id : "-",
                  options.width, options.height, options.fullscreen,
                  options.screenshot_path.c_str(), options.verbosity, options.logging_path.c_str(),
                  options.interval, options.render_mode_text.c_str(), options.prerender,
                  args.c_str(), mode_name(render_mode()), style.enabled ? "on" : "off",
                  style.shadow_opacity, style.backdrop.r, style.backdrop.g, style.backdrop.b);
    return text;
}

// The size in front lets a block contain line feeds, as the usage text does. The version output,
// for example, travels as "16", a line feed, and then the 16 bytes of "reapwatch 1.0.0" with its
// own line feed.
void put_block(std::string& to, const char* data, size_t size) {
    to += std::to_string(size) + "\n";
    to.append(data, size);
}

// Runs in the child: parse, then one message of three length-prefixed blocks and the result.
[[noreturn]] void child_parse(int fd, App app, const std::vector<std::string>& args,
                              const Env& env) {
    // The three names show the three ways a program can declare an option: "--input=" is a prefix
    // with the value attached, "--mode" is matched exactly, and "--depth levels" takes a value,
    // with the second word naming it in the error message. The empty last list means no log
    // columns.
    static const ParsedApp oneshot{"oneshot",
                                   "0.3",
                                   "app options: --input=FILE --mode",
                                   {"--input=", "--mode", "--depth levels"},
                                   {}};
    const CapturedParse parsed =
        parse_captured(app == App::reapwatch ? kReapwatchApp : oneshot, args, env);
    std::string message = std::to_string(parsed.result) + "\n";
    // The order of output, errors and fields is part of the format. run_parse takes the blocks in
    // the same order and has no labels to tell them apart by.
    put_block(message, parsed.out.data(), parsed.out.size());
    put_block(message, parsed.err.data(), parsed.err.size());
    const std::string fields = describe(parsed.options);
    put_block(message, fields.data(), fields.size());
    // write may accept fewer bytes than it was offered, so the loop goes on from where the last
    // call stopped. A failed write ends the child with status 3, which run_parse reports as a test
    // failure.
    for (size_t done = 0; done < message.size();) {
        const ssize_t n = write(fd, message.data() + done, message.size() - done);
        if (n <= 0) _exit(3);
        done += static_cast<size_t>(n);
    }
    // The forked child carries a copy of the test program's state. _exit leaves without running
    // its exit handlers or flushing its copied stdio buffers, which could print the parent's
    // pending output a second time.
    _exit(0);
}

// The -1 stays when run_parse gives up before reading a report. The cases expect 0, 1 or 2, so
// such a run fails the comparison as well.
struct Outcome {
    int result = -1;
    std::string out;
    std::string err;
    Fields fields;
};

// Reads the block that starts at the given position and moves the position behind it. With "3", a
// line feed and "abc" at position 0, the line feed is at 1, the block is "abc" and the next
// position is 5. substr shortens silently when the message ends early, so the size is compared at
// the end and a cut-off report returns false.
bool take_block(const std::string& message, size_t& at, std::string& block) {
    const size_t newline = message.find('\n', at);
    if (newline == std::string::npos) return false;
    const size_t size = std::stoul(message.substr(at, newline - at));
    block = message.substr(newline + 1, size);
    at = newline + 1 + size;
    return block.size() == size;
}

// Forks a child that parses and reports through a pipe, then takes the report apart. The fork is
// what gives a case its fresh process-wide state, because changes the child makes do not reach the
// test program. Problems found here are recorded with ADD_FAILURE, and a partly filled outcome is
// returned.
Outcome run_parse(App app, const std::vector<std::string>& args, const Env& env) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Does not return: the child leaves through _exit inside, so the code below belongs to the
        // parent.
        child_parse(fds[1], app, args, env);
    }
    // While the parent held its own write end, the read loop below would not see the end of the
    // pipe after the child had finished.
    close(fds[1]);
    std::string message;
    char buffer[4096];
    // The report is read to its end before waitpid. In the opposite order, a report larger than
    // the pipe can hold would leave the child blocked in write while the parent waited for it to
    // exit.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Covers a child killed by a signal as well as one that left with a status other than 0,
    // before its report is trusted to be complete.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the parsing child did not exit cleanly, status " << status;
        return outcome;
    }
    // The first line is the result: in a message that begins with "2" and a line feed, the
    // position becomes 2, where the first block starts. stoi stops at the line feed that substr
    // takes along.
    size_t at = message.find('\n') + 1;
    outcome.result = std::stoi(message.substr(0, at));
    std::string fields;
    if (!take_block(message, at, outcome.out) || !take_block(message, at, outcome.err) ||
        !take_block(message, at, fields)) {
        ADD_FAILURE() << "short report from the parsing child";
        return outcome;
    }
    // The name ends at the first equals sign, so values may contain more of them:
    // "screenshot_path=a=b.png" gives the value "a=b.png". In "width=800" the sign is at 5 and the
    // line feed at 9, which leaves 9 - 5 - 1 = 3 characters for the value.
    for (size_t line = 0; line < fields.size();) {
        const size_t end = fields.find('\n', line);
        const size_t equals = fields.find('=', line);
        outcome.fields[fields.substr(line, equals - line)] =
            fields.substr(equals + 1, end - equals - 1);
        line = end + 1;
    }
    return outcome;
}

// The initial values describe a successful, silent parse by reapwatch with none of the toolkit's
// variables set, so a case names just what differs. Both streams are compared in each case, which
// means a case without out or err also requires that nothing was printed. Fields are compared just
// where they are listed.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    Env env = {};
    App app = App::reapwatch;
    int result = 0;
    std::string out = "";
    std::string err = "";
    Fields fields = {};
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionsTest, ResultOutputAndFields) {
    const OptionCase& c = GetParam();
    const Outcome outcome = run_parse(c.app, c.args, c.env);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    for (const auto& [field, value] : c.fields) {
        const auto found = outcome.fields.find(field);
        // A misspelt or removed field name stops the test here instead of dereferencing the end
        // iterator.
        ASSERT_NE(found, outcome.fields.end()) << field;
        EXPECT_EQ(found->second, value) << field;
    }
}

// What an empty command line leaves behind; "-" stands for a null theme pointer. The shadow
// opacity and backdrop are not listed and so not checked. It has to be defined above
// kHelpAndVersion, which copies it: such objects in one source file are initialized in the order
// of their definitions.
const Fields kDefaults = {{"theme", "-"},
                          {"current_theme", "-"},
                          {"width", "0"},
                          {"height", "0"},
                          {"fullscreen", "0"},
                          {"screenshot_path", ""},
                          {"verbosity", "0"},
                          {"logging_path", ""},
                          {"interval", "5"},
                          {"render_mode_text", ""},
                          {"prerender", "0"},
                          {"app_args", ""},
                          {"render_mode", "retained"},
                          {"rounded", "off"}};

// Result 1 means that the requested text went to standard output and the program should end, and 2
// means an error on standard error. Arguments are handled from left to right and the first one
// that ends the parse decides: "-h --bogus" prints the help, whereas a bad geometry in front of
// --help is reported as the error.
const OptionCase kHelpAndVersion[] = {
    {.name = "Help", .args = {"--help"}, .result = 1, .out = kReapwatchUsage},
    {.name = "ShortHelp", .args = {"-h", "--bogus"}, .result = 1, .out = kReapwatchUsage},
    {.name = "Version", .args = {"--version"}, .result = 1, .out = "reapwatch 1.0.0\n"},
    {.name = "HelpWithoutLogColumns",
     .args = {"--help"},
     .app = App::oneshot,
     .result = 1,
     .out = kOneshotUsage},
    {.name = "NoArguments", .args = {}, .fields = kDefaults},
    {.name = "ErrorBeforeHelpWins",
     .args = {"--geometry", "10x10", "--help"},
     .result = 2,
     .err = error("invalid --geometry '10x10' (want WxH, 200x150..7680x4320)")},
    {.name = "HelpBeforeErrorWins",
     .args = {"--help", "--geometry", "10x10"},
     .result = 1,
     .out = kReapwatchUsage},
};
// GoogleTest uses the case name in the name of the test, so names must be unique within a table
// and consist of letters, digits and underscores. The same name may return in another table, as
// EmptyEqualsForm does, because the first macro argument tells the suites apart.
INSTANTIATE_TEST_SUITE_P(HelpAndVersion, OptionsTest, testing::ValuesIn(kHelpAndVersion),
                         [](const auto& info) { return std::string(info.param.name); });

// Choosing a theme also turns on the rounded style, with the backdrop taken from the theme and a
// weaker shadow for the light one (0.18 against 0.45). Names are matched with their case, so
// "Nord" is unknown, and an unknown name resets the theme chosen before it. A following argument
// that starts with two dashes does not count as the name, so the themes are listed; "-x" does
// count. The environment is consulted when the command line names no theme. An empty variable is
// ignored there, whereas an empty "--theme=" is an error.
const OptionCase kThemeCases[] = {
    {.name = "ByName",
     .args = {"--theme", "nord"},
     .fields = {{"theme", "nord"},
                {"current_theme", "nord"},
                {"rounded", "on"},
                {"shadow_opacity", "0.45"},
                {"backdrop", "46,52,64"}}},
    {.name = "EqualsFormLightTheme",
     .args = {"--theme=github-light"},
     .fields = {{"theme", "github-light"},
                {"current_theme", "github-light"},
                {"rounded", "on"},
                {"shadow_opacity", "0.18"},
                {"backdrop", "255,255,255"}}},
    {.name = "LastThemeWins",
     .args = {"--theme", "nord", "--verbose", "--theme", "dracula"},
     .fields = {{"theme", "dracula"}, {"current_theme", "dracula"}, {"verbosity", "1"}}},
    {.name = "BareThemeAtTheEndLists", .args = {"--theme"}, .result = 1, .out = kThemeListText},
    {.name = "BareThemeBeforeAnOptionLists",
     .args = {"--theme", "--verbose"},
     .result = 1,
     .out = kThemeListText},
    {.name = "SingleDashIsTakenAsName",
     .args = {"--theme", "-x"},
     .result = 2,
     .err = unknown_theme("-x")},
    {.name = "EmptyEqualsForm", .args = {"--theme="}, .result = 2, .err = unknown_theme("")},
    {.name = "UnknownClearsEarlierTheme",
     .args = {"--theme", "nord", "--theme", "Nord"},
     .result = 2,
     .err = unknown_theme("Nord"),
     .fields = {{"theme", "-"}}},
    {.name = "EnvironmentFallback",
     .args = {},
     .env = {{"FERNKIT_THEME", "solarized-dark"}},
     .fields = {{"theme", "solarized-dark"},
                {"current_theme", "solarized-dark"},
                {"backdrop", "0,43,54"}}},
    {.name = "CommandLineBeatsUnknownEnvironment",
     .args = {"--theme", "nord"},
     .env = {{"FERNKIT_THEME", "no-such-theme"}},
     .fields = {{"theme", "nord"}}},
    {.name = "UnknownEnvironmentAlone",
     .args = {"--verbose"},
     .env = {{"FERNKIT_THEME", "no-such-theme"}},
     .result = 2,
     .err = unknown_theme("no-such-theme")},
    {.name = "EmptyEnvironmentIgnored",
     .args = {},
     .env = {{"FERNKIT_THEME", ""}},
     .fields = {{"theme", "-"}, {"rounded", "off"}}},
    {.name = "RoundedVetoKeepsTheme",
     .args = {"--theme=dracula"},
     .env = {{"FERNKIT_ROUNDED", "off"}},
     .fields = {{"theme", "dracula"}, {"rounded", "off"}}},
};
INSTANTIATE_TEST_SUITE_P(Theme, OptionsTest, testing::ValuesIn(kThemeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The limits in this message are the ones the cases below probe from both sides.
std::string bad_geometry(const std::string& value) {
    return error("invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
}

// Both corners of the range are accepted, and one step beyond each of the four limits is refused:
// 199 and 7681 for the width, 149 and 4321 for the height. The whole value has to match, so a
// capital X, a trailing x or a trailing blank is refused too. An empty value after the equals sign
// is quoted as an invalid geometry, while a missing argument gets a message of its own.
const OptionCase kGeometryCases[] = {
    {.name = "Largest",
     .args = {"--geometry", "7680x4320"},
     .fields = {{"width", "7680"}, {"height", "4320"}}},
    {.name = "SmallestEqualsForm",
     .args = {"--geometry=200x150"},
     .fields = {{"width", "200"}, {"height", "150"}}},
    {.name = "WithFullscreen",
     .args = {"--fullscreen", "--geometry=800x600"},
     .fields = {{"fullscreen", "1"}, {"width", "800"}, {"height", "600"}}},
    {.name = "WidthTooSmall",
     .args = {"--geometry", "199x150"},
     .result = 2,
     .err = bad_geometry("199x150")},
    {.name = "HeightTooSmall",
     .args = {"--geometry", "200x149"},
     .result = 2,
     .err = bad_geometry("200x149")},
    {.name = "WidthTooLarge",
     .args = {"--geometry", "7681x4320"},
     .result = 2,
     .err = bad_geometry("7681x4320")},
    {.name = "HeightTooLarge",
     .args = {"--geometry", "7680x4321"},
     .result = 2,
     .err = bad_geometry("7680x4321")},
    {.name = "CapitalX",
     .args = {"--geometry", "800X600"},
     .result = 2,
     .err = bad_geometry("800X600")},
    {.name = "TrailingX",
     .args = {"--geometry", "800x600x"},
     .result = 2,
     .err = bad_geometry("800x600x")},
    {.name = "TrailingBlank",
     .args = {"--geometry", "800x600 "},
     .result = 2,
     .err = bad_geometry("800x600 ")},
    {.name = "MissingHeight",
     .args = {"--geometry", "800x"},
     .result = 2,
     .err = bad_geometry("800x")},
    // 2^32 + 800 must not wrap round to an acceptable 800.
    {.name = "HugeWidth",
     .args = {"--geometry", "4294968096x600"},
     .result = 2,
     .err = bad_geometry("4294968096x600")},
    {.name = "EmptyEqualsForm", .args = {"--geometry="}, .result = 2, .err = bad_geometry("")},
    {.name = "Missing", .args = {"--geometry"}, .result = 2, .err = error("--geometry needs WxH")},
};
// Run as a suite of its own, so the geometry cases can be selected by their prefix.
INSTANTIATE_TEST_SUITE_P(Geometry, OptionsTest, testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same message answers text that is no number, numbers that are not above zero, and values
// that are not finite.
std::string bad_interval(const std::string& value) {
    return error("invalid --interval '" + value + "' (must be a number > 0)");
}

// An option that needs a value takes the next argument even when it looks like an option:
// "--logging --verbose" logs to a file named --verbose and leaves the verbosity at 0. The
// verbosity is assigned, not counted, so --quiet followed by --verbose gives 1 and not 0. For the
// two file options, an empty value gets the same message as a missing one, but an empty interval
// is quoted as invalid. 1e999 is beyond the range of a double and is refused like "inf".
const OptionCase kValueCases[] = {
    {.name = "LoggingThenVerbose",
     .args = {"--logging", "run.csv", "--verbose"},
     .fields = {{"logging_path", "run.csv"}, {"verbosity", "1"}}},
    {.name = "LoggingTakesNextArgumentWhateverItIs",
     .args = {"--logging", "--verbose"},
     .fields = {{"logging_path", "--verbose"}, {"verbosity", "0"}}},
    {.name = "LoggingMissing",
     .args = {"--logging"},
     .result = 2,
     .err = error("--logging needs a file")},
    {.name = "LoggingEmpty",
     .args = {"--logging="},
     .result = 2,
     .err = error("--logging needs a file")},
    {.name = "ScreenshotValueAfterFirstEquals",
     .args = {"--screenshot=a=b.png"},
     .fields = {{"screenshot_path", "a=b.png"}}},
    {.name = "ScreenshotEmpty",
     .args = {"--screenshot="},
     .result = 2,
     .err = error("--screenshot needs a file")},
    {.name = "ScreenshotMissing",
     .args = {"--screenshot"},
     .result = 2,
     .err = error("--screenshot needs a file")},
    {.name = "QuietAfterVerbose",
     .args = {"--verbose", "--quiet"},
     .fields = {{"verbosity", "-1"}}},
    {.name = "VerboseAfterQuiet", .args = {"--quiet", "--verbose"}, .fields = {{"verbosity", "1"}}},
    {.name = "IntervalFraction", .args = {"--interval", "0.25"}, .fields = {{"interval", "0.25"}}},
    {.name = "IntervalExponent", .args = {"--interval=1e-3"}, .fields = {{"interval", "0.001"}}},
    {.name = "IntervalZero", .args = {"--interval", "0"}, .result = 2, .err = bad_interval("0")},
    {.name = "IntervalNegative",
     .args = {"--interval", "-1"},
     .result = 2,
     .err = bad_interval("-1")},
    {.name = "IntervalWithUnit",
     .args = {"--interval", "2s"},
     .result = 2,
     .err = bad_interval("2s")},
    {.name = "IntervalEmpty", .args = {"--interval="}, .result = 2, .err = bad_interval("")},
    {.name = "IntervalNotANumber",
     .args = {"--interval", "nan"},
     .result = 2,
     .err = bad_interval("nan")},
    // An endless interval would leave the ticker no deadline it can compute.
    {.name = "IntervalInfinite",
     .args = {"--interval", "inf"},
     .result = 2,
     .err = bad_interval("inf")},
    {.name = "IntervalOverflowing",
     .args = {"--interval=1e999"},
     .result = 2,
     .err = bad_interval("1e999")},
    {.name = "IntervalMissing",
     .args = {"--interval"},
     .result = 2,
     .err = error("--interval needs seconds")},
};
INSTANTIATE_TEST_SUITE_P(Values, OptionsTest, testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without log columns, --logging is refused before its value is looked at, so the bare form
// reports the missing support and not a missing file. The program's own options are handed on in
// app_args, and how they were declared decides what matches: "--input" without its equals sign and
// "--mode=fast" are both unknown. For --depth the split is at the first equals sign, so
// "--depth=3=4" keeps the value "3=4". The declaration string "--depth levels" is not itself an
// option.
const OptionCase kNoLogColumnCases[] = {
    {.name = "LoggingRefused",
     .args = {"--logging", "run.csv"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("--logging not supported by this app")},
    {.name = "BareLoggingRefused",
     .args = {"--logging"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("--logging not supported by this app")},
    {.name = "IntervalRefused",
     .args = {"--interval=5"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("--interval not supported by this app (logging is N/A, see README)")},
    {.name = "OwnOptionsPassedThrough",
     .args = {"--input=a.png", "--mode", "fast"},
     .app = App::oneshot,
     .fields = {{"app_args", "[--input=a.png][--mode][fast]"}}},
    {.name = "OwnPrefixNeedsItsEquals",
     .args = {"--input", "a.png"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("unknown option --input")},
    {.name = "OwnExactNameTakesNoEquals",
     .args = {"--mode=fast"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("unknown option --mode=fast")},
    // An own option with a value reaches the program as one "--name=VALUE", whichever form.
    {.name = "OwnValueAsNextArgument",
     .args = {"--depth", "3", "--mode"},
     .app = App::oneshot,
     .fields = {{"app_args", "[--depth=3][--mode]"}}},
    {.name = "OwnValueAfterEquals",
     .args = {"--depth=3=4", "word"},
     .app = App::oneshot,
     .fields = {{"app_args", "[--depth=3=4][word]"}}},
    {.name = "OwnValueTakesWhatFollowsWhateverItIs",
     .args = {"--depth", "--verbose"},
     .app = App::oneshot,
     .fields = {{"app_args", "[--depth=--verbose]"}, {"verbosity", "0"}}},
    {.name = "OwnValueMayBeEmpty",
     .args = {"--depth="},
     .app = App::oneshot,
     .fields = {{"app_args", "[--depth=]"}}},
    {.name = "OwnValueMissing",
     .args = {"--depth"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("--depth needs levels")},
    {.name = "OwnValueNameIsNoPrefix",
     .args = {"--depths", "3"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("unknown option --depths")},
    {.name = "OwnValueDeclarationIsNoFlag",
     .args = {"--depth levels"},
     .app = App::oneshot,
     .result = 2,
     .err = oneshot_error("unknown option --depth levels")},
};
// These cases run with the oneshot description that child_parse holds, because each of them sets
// the app field.
INSTANTIATE_TEST_SUITE_P(NoLogColumns, OptionsTest, testing::ValuesIn(kNoLogColumnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The order of precedence is --prerender, then --render-mode, then the environment, then the
// default, retained. The flag wins even over an explicit immediate. "prerender" is also accepted
// as a mode, although the error message does not list it: the text is kept as given while the mode
// in force is retained. Capitals are refused. An empty value is treated like a missing one here,
// unlike an empty geometry or interval.
const OptionCase kRenderModeCases[] = {
    {.name = "Immediate",
     .args = {"--render-mode", "immediate"},
     .fields = {{"render_mode", "immediate"}, {"render_mode_text", "immediate"}}},
    {.name = "Dirty", .args = {"--render-mode=dirty"}, .fields = {{"render_mode", "dirty"}}},
    {.name = "PrerenderText",
     .args = {"--render-mode=prerender"},
     .env = {{"FERNKIT_RENDER_MODE", "dirty"}},
     .fields = {{"render_mode", "retained"}, {"render_mode_text", "prerender"}}},
    {.name = "PrerenderFlagBeatsImmediate",
     .args = {"--render-mode", "immediate", "--prerender"},
     .fields = {{"render_mode", "retained"}, {"prerender", "1"}}},
    {.name = "PrerenderFlagBeatsEnvironment",
     .args = {"--prerender"},
     .env = {{"FERNKIT_RENDER_MODE", "immediate"}},
     .fields = {{"render_mode", "retained"}}},
    {.name = "CommandLineBeatsEnvironment",
     .args = {"--render-mode", "immediate"},
     .env = {{"FERNKIT_RENDER_MODE", "dirty"}},
     .fields = {{"render_mode", "immediate"}}},
    {.name = "EnvironmentKeptWithoutOption",
     .args = {},
     .env = {{"FERNKIT_RENDER_MODE", "dirty"}},
     .fields = {{"render_mode", "dirty"}}},
    {.name = "CapitalsRefused",
     .args = {"--render-mode", "PRERENDER"},
     .result = 2,
     .err = error("invalid --render-mode 'PRERENDER' (want immediate|dirty|retained)")},
    {.name = "Empty",
     .args = {"--render-mode="},
     .result = 2,
     .err = error("--render-mode needs immediate|dirty|retained")},
    {.name = "Missing",
     .args = {"--render-mode"},
     .result = 2,
     .err = error("--render-mode needs immediate|dirty|retained")},
};
INSTANTIATE_TEST_SUITE_P(RenderMode, OptionsTest, testing::ValuesIn(kRenderModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments with two leading dashes must be known, or the parse fails, which includes a bare "--".
// Plain words, "-" and single-dash arguments such as -v go to the program in their order, while
// common options between or after them still take effect. --logic ends that: it is handed on
// together with what follows it, so "--logic --help" prints no help. The steps after the argument
// loop still run, so the theme from the environment applies, and the mode stays dirty because the
// later --render-mode is just an argument.
const OptionCase kPassThroughCases[] = {
    {.name = "BareDoubleDash", .args = {"--"}, .result = 2, .err = error("unknown option --")},
    {.name = "NearMiss",
     .args = {"--themes"},
     .result = 2,
     .err = error("unknown option --themes")},
    {.name = "WordsAndSingleDash",
     .args = {"word", "-v", "-", "--verbose"},
     .fields = {{"app_args", "[word][-v][-]"}, {"verbosity", "1"}}},
    {.name = "LogicStopsOptions",
     .args = {"--logic", "--help", "word"},
     .fields = {{"app_args", "[--logic][--help][word]"}}},
    {.name = "LogicAfterOptions",
     .args = {"--verbose", "a", "--logic", "--theme", "--bogus"},
     .fields = {{"app_args", "[a][--logic][--theme][--bogus]"}, {"verbosity", "1"}}},
    {.name = "LogicStillRunsFinalStep",
     .args = {"--render-mode=dirty", "--logic", "--render-mode=immediate"},
     .env = {{"FERNKIT_THEME", "nord"}},
     .fields = {{"render_mode", "dirty"}, {"theme", "nord"}, {"rounded", "on"}}},
};
// As in the other suites, run_parse forks for each case, so the theme set by one case is gone in
// the next.
INSTANTIATE_TEST_SUITE_P(PassThrough, OptionsTest, testing::ValuesIn(kPassThroughCases),
                         [](const auto& info) { return std::string(info.param.name); });

// usage_text returns a string and needs no parse, so this test runs in the test process itself.
// The expected text is a new first line followed by kOneshotUsage without its first two lines. The
// oneshot text fits because the empty column list passed below leads to the same note about
// missing logging support.
TEST(UsageText, LeavesOutAnAbsentOrEmptyOptionsLine) {
    const std::string expected =
        std::string("usage: tool [common options] [app options]\n") +
        (std::string(kOneshotUsage)
             .substr(std::strlen("usage: oneshot [common options] [app options]\n"
                                 "app options: --input=FILE --mode\n")));
    // A null pointer and an empty string must give the same text, with no blank line or bare label
    // where the program's options would stand.
    EXPECT_EQ(usage_text("tool", nullptr, {}), expected);
    EXPECT_EQ(usage_text("tool", "", {}), expected);
}

} // namespace
