// reapwatch's own options as the program reads them: declared to the common parser, handed on
// in app_args, read and checked here. The program's whole report for a refusal (message, usage,
// status) is checked through the built program (bad_input_test).
// GoogleTest first: Xlib, reached through the options, defines None, Bool and Status.
#include <gtest/gtest.h>

#include "app/run/app_options.hpp"
#include "tests/toolkit/harness/captured_parse.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

// Each case pairs a command line with what must come of it: either the exact text of a refusal, or
// the value each checked option ends up with. The table at the end feeds the cases one by one to
// the test, which sends the arguments through the common parser and then through read_app_options.
// A field a case leaves out keeps its default here, and that default is compared too, so a case
// also proves that options it does not give stay untouched. Designated initializers must follow
// the order of the fields, so a new field needs a place that suits the existing cases.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string error = ""; // from read_app_options; empty: accepted
    // NothingAfterLogic relies on this default: its --no-window stands behind --logic and must not
    // be read as an option.
    bool no_window = false;
    // LastOneWins gives json and then text and leaves this at its default, so it passes only if
    // the later value replaces the earlier one.
    ReportFormat format = ReportFormat::text;
    // Seconds between rounds; 0 stands for no watch. No accepted value can be mistaken for it,
    // since anything below 0.05 is refused.
    double watch = 0;
    // Empty means no file was asked for. An empty name on the command line is refused, so the two
    // cannot be confused.
    std::string metrics = "";
    bool explain = false;
    // 0 means no nudge; as a given value 0 is refused, so it is free to mark the absence.
    int32_t nudge = 0;
    // Optional because 0 is a valid value here: MetricsParentsNone expects a present 0, while a
    // case without the option expects nullopt. The largest accepted value is 2147483647; one more
    // is refused.
    std::optional<size_t> metrics_parents = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OptionCase. Without it a failing case would be shown as a dump of the struct's bytes instead of
// its name.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: GoogleTest builds a new fixture for each case, and everything a case needs comes
// from its parameter.
class AppOptionsRead : public testing::TestWithParam<OptionCase> {};

TEST_P(AppOptionsRead, FillsTheRecordOrRefuses) {
    const OptionCase& c = GetParam();
    // The option text and names come from the program's own functions, so the parser works with
    // the real declarations and not with a copy kept in the test.
    const ParsedApp app{"reapwatch",
                        "1.0.0",
                        app_options_text(),
                        app_option_names(),
                        {"process_count", "procs_running"}};
    // The common parser runs first because read_app_options takes its input from the parser's
    // result.
    const CapturedParse parsed = parse_captured(app, c.args);
    // Refused cases must get through here as well: --format xml, for one, is no error to the
    // common parser and is turned down only by read_app_options. A failure ends the case at once
    // and shows what the parser wrote.
    ASSERT_EQ(parsed.result, 0) << parsed.err;
    AppOptions options;
    std::string error;
    // The common options go in beside the app's own arguments, as some rules span both:
    // --no-window is refused together with --screenshot or --logging. The result must be true
    // exactly when the case expects no error.
    EXPECT_EQ(read_app_options(parsed.options.app_args, parsed.options, options, error),
              c.error.empty());
    // Compared whole, so a reworded message needs the same change in the table. For an accepted
    // case this also checks that the error stays empty.
    EXPECT_EQ(error, c.error);
    // What a refused read leaves in the record is not checked. NudgeInTheWindow, for example,
    // gives 42 but states no nudge value to compare with.
    if (!c.error.empty()) return;
    EXPECT_EQ(options.no_window, c.no_window);
    EXPECT_EQ(options.format, c.format);
    // An exact comparison without tolerance: \".05\" and \"0.05\" must both convert to the same
    // double as the literal 0.05.
    EXPECT_EQ(options.watch_seconds, c.watch);
    EXPECT_EQ(options.metrics_path, c.metrics);
    EXPECT_EQ(options.explain, c.explain);
    EXPECT_EQ(options.nudge_pid, c.nudge);
    EXPECT_EQ(options.metrics_parents, c.metrics_parents);
}

const ReportFormat kJson = ReportFormat::json;

// The names become part of the test names, so they must be unique and hold no blanks or
// punctuation. Options that depend on each other appear in different orders: MetricsParentsLargest
// gives --metrics-parents before --metrics-file and is accepted, so that check has to wait until
// all arguments are read. Each refused combination breaks one rule only, which leaves the order of
// the checks open.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppOptionsRead,
    testing::Values(
        OptionCase{.name = "NoneGiven", .args = {}},
        OptionCase{.name = "AllInBothForms",
                   .args = {"--no-window", "--format", "json", "--watch=0.25",
                            "--metrics-file=/run/m.prom"},
                   .no_window = true,
                   .format = kJson,
                   .watch = 0.25,
                   .metrics = "/run/m.prom"},
        OptionCase{.name = "LastOneWins",
                   .args = {"--format=json", "--format", "text", "--watch", "5", "--watch", ".05"},
                   .watch = 0.05},
        // The value is the next argument whatever it looks like, as for the common options.
        OptionCase{.name = "PathLikeAnOption",
                   .args = {"--metrics-file", "--verbose"},
                   .metrics = "--verbose"},
        OptionCase{
            .name = "WordsIgnored", .args = {"word", "--no-window", "-x"}, .no_window = true},
        OptionCase{.name = "NothingAfterLogic", .args = {"--logic", "--no-window", "--watch=1"}},
        OptionCase{.name = "FormatUnknown",
                   .args = {"--format", "xml"},
                   .error = "invalid --format 'xml' (want text|json)"},
        OptionCase{.name = "FormatCapitals",
                   .args = {"--format=JSON"},
                   .error = "invalid --format 'JSON' (want text|json)"},
        OptionCase{.name = "FormatEmpty",
                   .args = {"--format="},
                   .error = "invalid --format '' (want text|json)"},
        // Plain decimal numbers only, and no busy loop.
        OptionCase{
            .name = "WatchZero",
            .args = {"--watch", "0"},
            .error =
                "invalid --watch '0' (at least 0.05 seconds: a shorter interval is a busy loop)"},
        OptionCase{.name = "WatchBelowTheFloor",
                   .args = {"--watch=0.000001"},
                   .error = "invalid --watch '0.000001' (at least 0.05 seconds: a shorter interval "
                            "is a busy loop)"},
        OptionCase{.name = "WatchAtTheFloor", .args = {"--watch", "0.05"}, .watch = 0.05},
        OptionCase{.name = "WatchTrailingPoint", .args = {"--watch", "5."}, .watch = 5},
        OptionCase{
            .name = "WatchNegative",
            .args = {"--watch=-1"},
            .error =
                "invalid --watch '-1' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchWithUnit",
            .args = {"--watch", "2s"},
            .error =
                "invalid --watch '2s' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchEndless",
            .args = {"--watch", "inf"},
            .error =
                "invalid --watch 'inf' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchHex",
            .args = {"--watch", "0x10"},
            .error =
                "invalid --watch '0x10' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchHexFloat",
            .args = {"--watch=0x1p-3"},
            .error =
                "invalid --watch '0x1p-3' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchExponent",
            .args = {"--watch", "1e3"},
            .error =
                "invalid --watch '1e3' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchLeadingBlank",
            .args = {"--watch", " 2"},
            .error =
                "invalid --watch ' 2' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchTwoPoints",
            .args = {"--watch", "1.2.3"},
            .error =
                "invalid --watch '1.2.3' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{
            .name = "WatchPointAlone",
            .args = {"--watch", "."},
            .error = "invalid --watch '.' (must be a decimal number of seconds, such as 2 or 0.5)"},
        OptionCase{.name = "MetricsFileEmpty",
                   .args = {"--metrics-file="},
                   .error = "--metrics-file needs a file"},
        OptionCase{.name = "MetricsParentsNone",
                   .args = {"--metrics-file", "m.prom", "--metrics-parents", "0"},
                   .metrics = "m.prom",
                   .metrics_parents = 0},
        OptionCase{.name = "MetricsParentsLargest",
                   .args = {"--metrics-parents=2147483647", "--metrics-file=m.prom"},
                   .metrics = "m.prom",
                   .metrics_parents = 2147483647},
        OptionCase{.name = "MetricsParentsWithoutFile",
                   .args = {"--no-window", "--metrics-parents", "5"},
                   .error = "--metrics-parents needs --metrics-file"},
        OptionCase{.name = "MetricsParentsNegative",
                   .args = {"--metrics-file=m", "--metrics-parents=-1"},
                   .error = "invalid --metrics-parents '-1' (must be a whole number >= 0)"},
        OptionCase{.name = "MetricsParentsEmpty",
                   .args = {"--metrics-file=m", "--metrics-parents="},
                   .error = "invalid --metrics-parents '' (must be a whole number >= 0)"},
        OptionCase{.name = "MetricsParentsNotANumber",
                   .args = {"--metrics-file=m", "--metrics-parents", "1e3"},
                   .error = "invalid --metrics-parents '1e3' (must be a whole number >= 0)"},
        OptionCase{.name = "MetricsParentsTooLarge",
                   .args = {"--metrics-file=m", "--metrics-parents", "2147483648"},
                   .error = "invalid --metrics-parents '2147483648' (must be a whole number >= 0)"},
        OptionCase{.name = "NoWindowWithScreenshot",
                   .args = {"--screenshot", "s.png", "--no-window"},
                   .error = "--screenshot needs the window (not with --no-window)"},
        OptionCase{.name = "NoWindowWithLogging",
                   .args = {"--no-window", "--logging", "l.csv"},
                   .error = "--logging needs the window (not with --no-window)"},
        OptionCase{.name = "ExplainEverywhere",
                   .args = {"--explain", "--watch", "3"},
                   .watch = 3,
                   .explain = true},
        OptionCase{.name = "NudgeWithoutWindow",
                   .args = {"--no-window", "--nudge=4711", "--format", "json"},
                   .no_window = true,
                   .format = kJson,
                   .nudge = 4711},
        OptionCase{.name = "NudgeInTheWindow",
                   .args = {"--nudge", "42"},
                   .error = "--nudge needs --no-window (in the window, select the parent and "
                            "press Send SIGCHLD)"},
        OptionCase{.name = "NudgeWatching",
                   .args = {"--no-window", "--nudge", "42", "--watch", "1"},
                   .error = "--nudge sends once (not with --watch)"},
        OptionCase{.name = "NudgeWithMetrics",
                   .args = {"--no-window", "--nudge", "42", "--metrics-file", "m.prom"},
                   .error = "--nudge prints its outcome only (not with --metrics-file)"},
        OptionCase{.name = "NudgeExplained",
                   .args = {"--no-window", "--nudge", "42", "--explain"},
                   .error = "--nudge prints its outcome only (not with --explain)"},
        // A group (0, negative) or a number that is no pid is never signalled.
        OptionCase{.name = "NudgeZero",
                   .args = {"--no-window", "--nudge", "0"},
                   .error = "invalid --nudge '0' (must be a process id > 0)"},
        OptionCase{.name = "NudgeNegative",
                   .args = {"--no-window", "--nudge=-1"},
                   .error = "invalid --nudge '-1' (must be a process id > 0)"},
        OptionCase{.name = "NudgeTooLarge",
                   .args = {"--no-window", "--nudge", "2147483648"},
                   .error = "invalid --nudge '2147483648' (must be a process id > 0)"},
        OptionCase{.name = "NudgeName",
                   .args = {"--no-window", "--nudge", "nginx"},
                   .error = "invalid --nudge 'nginx' (must be a process id > 0)"},
        // Both work in the window.
        OptionCase{.name = "WindowWithWatchAndScreenshot",
                   .args = {"--watch", "2", "--screenshot", "s.png", "--format", "json"},
                   .format = kJson,
                   .watch = 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
