// reapwatch's own options as the program reads them: declared to the common parser, handed on
// in app_args, read and checked here. The program's whole report for a refusal (message, usage,
// status) is checked through the built program (bad_input_test).
// GoogleTest first: Xlib, reached through the options, defines None, Bool and Status.
#include <gtest/gtest.h>

#include "app/app_options.hpp"
#include "tests/toolkit/harness/captured_parse.hpp"

#include <string>
#include <vector>

namespace {

// One command line and what must come of it. The defaults are expectations too: a case names only
// the fields that differ, and those left out are still compared for an accepted line. LastOneWins
// gives no format, so it demands text although json came first. Designated initializers must
// follow the order of declaration, so a new field goes where the cases below can still name it in
// order.
struct OptionCase {
    const char* name;
    // The arguments after the program's name, which ParsedApp supplies separately.
    std::vector<std::string> args;
    std::string error = ""; // from read_app_options; empty: accepted
    bool no_window = false;
    ReportFormat format = ReportFormat::text;
    double watch = 0;
    std::string metrics = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OptionCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class AppOptionsRead : public testing::TestWithParam<OptionCase> {};

// Each case passes two stages: the common parser splits the command line, then read_app_options
// interprets what the parser left in app_args.
TEST_P(AppOptionsRead, FillsTheRecordOrRefuses) {
    const OptionCase& c = GetParam();
    // The help text and option names come from the program's own functions, so an option missing
    // from that declaration fails here as well.
    const ParsedApp app{"reapwatch",
                        "1.0.0",
                        app_options_text(),
                        app_option_names(),
                        {"process_count", "procs_running"}};
    const CapturedParse parsed = parse_captured(app, c.args);
    // The refusal cases must get through this stage too: "--format xml" is a well-formed option
    // with a value, and only read_app_options turns it down. Stopping here keeps the later checks
    // from reading options of a failed parse.
    ASSERT_EQ(parsed.result, 0) << parsed.err;
    AppOptions options;
    std::string error;
    // The common options go in beside app_args because some refusals depend on both, such as
    // --no-window with --screenshot.
    EXPECT_EQ(read_app_options(parsed.options.app_args, parsed.options, options, error),
              c.error.empty());
    // For an accepted line this also demands that no message was left behind.
    EXPECT_EQ(error, c.error);
    // After a refusal the record's contents are left unchecked.
    if (!c.error.empty()) return;
    EXPECT_EQ(options.no_window, c.no_window);
    EXPECT_EQ(options.format, c.format);
    // Exact equality is meant: "1e-3" must convert to the same double as the literal 0.001. Zero
    // is what a line without an effective --watch yields, as in NothingAfterLogic.
    EXPECT_EQ(options.watch_seconds, c.watch);
    EXPECT_EQ(options.metrics_path, c.metrics);
}

const ReportFormat kJson = ReportFormat::json;

// The lambda at the end makes each name part of the test's name, so names must be unique and hold
// only letters, digits or underscores.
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
                   .args = {"--format=json", "--format", "text", "--watch", "5", "--watch", "1e-3"},
                   .watch = 0.001},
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
        OptionCase{.name = "WatchZero",
                   .args = {"--watch", "0"},
                   .error = "invalid --watch '0' (must be a number > 0)"},
        OptionCase{.name = "WatchNegative",
                   .args = {"--watch=-1"},
                   .error = "invalid --watch '-1' (must be a number > 0)"},
        OptionCase{.name = "WatchWithUnit",
                   .args = {"--watch", "2s"},
                   .error = "invalid --watch '2s' (must be a number > 0)"},
        OptionCase{.name = "WatchEndless",
                   .args = {"--watch", "inf"},
                   .error = "invalid --watch 'inf' (must be a number > 0)"},
        OptionCase{.name = "MetricsFileEmpty",
                   .args = {"--metrics-file="},
                   .error = "--metrics-file needs a file"},
        OptionCase{.name = "NoWindowWithScreenshot",
                   .args = {"--screenshot", "s.png", "--no-window"},
                   .error = "--screenshot needs the window (not with --no-window)"},
        OptionCase{.name = "NoWindowWithLogging",
                   .args = {"--no-window", "--logging", "l.csv"},
                   .error = "--logging needs the window (not with --no-window)"},
        // Both work in the window.
        OptionCase{.name = "WindowWithWatchAndScreenshot",
                   .args = {"--watch", "2", "--screenshot", "s.png", "--format", "json"},
                   .format = kJson,
                   .watch = 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
