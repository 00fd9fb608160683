// The option parser with values larger than any command line can carry (1 MiB, where the
// kernel stops one argument at 128 KiB) and with 200,000 arguments: every refusal still reports
// the whole value once (its control bytes as '?'), and what is accepted is kept whole. Each case
// runs in a process of its own under CTest, so the theme pointer the parser sets does not reach the
// next case. GoogleTest first: Xlib, reached through the harness headers, defines None, Bool and
// Status.
#include <gtest/gtest.h>

#include "tests/toolkit/harness/captured_parse.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/harness/themes.hpp"
#include "toolkit/harness/utf8.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMiB = 1 << 20;

CapturedParse parse(const std::vector<std::string>& args) {
    return parse_captured(kReapwatchApp, args);
}

// Messages quote the value with its control bytes (C0, DEL, C1) shown as '?'.
std::string refused(const std::string& message) {
    return "error: " + terminal_safe(message) + "\n" +
           usage_text("reapwatch", "app options: none (GUI app; common options above)",
                      {"process_count", "procs_running"});
}

// 1 MiB of the bytes 0x01 to 0xFF over and over: every byte an argument can hold.
std::string binary_mib() {
    std::string bytes(kMiB, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + i % 255);
    return bytes;
}

// Where an accepted value must turn up, whole.
enum class Kept { nothing, screenshot_path, logging_path, app_arg };

struct HugeCase {
    const char* name;
    std::vector<std::string> args;
    int result;
    std::string err; // standard output stays empty in every case
    Kept kept = Kept::nothing;
    std::string value = "";
};

void PrintTo(const HugeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<HugeCase> huge_cases() {
    const std::string letters(kMiB, 'v');
    const std::string binary = binary_mib();
    const std::string digits(kMiB, '9');
    const std::string tiny = "0." + std::string(kMiB, '0') + "1";
    const auto geometry = [](const std::string& v) {
        return refused("invalid --geometry '" + v + "' (want WxH, 200x150..7680x4320)");
    };
    const auto interval = [](const std::string& v) {
        return refused("invalid --interval '" + v + "' (must be a number > 0)");
    };
    const auto mode = [](const std::string& v) {
        return refused("invalid --render-mode '" + v + "' (want immediate|dirty|retained)");
    };
    const auto theme = [](const std::string& v) {
        return "error: unknown theme '" + terminal_safe(v) + "'\n" + theme_list_text();
    };
    return {
        {"ThemeNext", {"--theme", letters}, 2, theme(letters)},
        {"ThemeEqualsBinary", {"--theme=" + binary}, 2, theme(binary)},
        {"GeometryNext", {"--geometry", letters}, 2, geometry(letters)},
        {"GeometryEqualsBinary", {"--geometry=" + binary}, 2, geometry(binary)},
        {"GeometryHugeWidth", {"--geometry", digits + "x600"}, 2, geometry(digits + "x600")},
        {"GeometryHugeHeight", {"--geometry=800x" + digits}, 2, geometry("800x" + digits)},
        {"IntervalNext", {"--interval", letters}, 2, interval(letters)},
        {"IntervalEqualsBinary", {"--interval=" + binary}, 2, interval(binary)},
        {"IntervalOverflows", {"--interval", digits}, 2, interval(digits)},
        {"IntervalUnderflows", {"--interval=" + tiny}, 2, interval(tiny)},
        {"RenderModeNext", {"--render-mode", letters}, 2, mode(letters)},
        {"RenderModeEqualsBinary", {"--render-mode=" + binary}, 2, mode(binary)},
        {"UnknownOption", {"--" + letters}, 2, refused("unknown option --" + letters)},
        {"UnknownOptionBinary", {"--" + binary}, 2, refused("unknown option --" + binary)},
        {"ScreenshotNext", {"--screenshot", letters}, 0, "", Kept::screenshot_path, letters},
        {"ScreenshotEqualsBinary",
         {"--screenshot=" + binary},
         0,
         "",
         Kept::screenshot_path,
         binary},
        {"LoggingNext", {"--logging", binary}, 0, "", Kept::logging_path, binary},
        {"LoggingEquals", {"--logging=" + letters}, 0, "", Kept::logging_path, letters},
        {"WordBinary", {binary}, 0, "", Kept::app_arg, binary},
    };
}

class HugeValues : public testing::TestWithParam<HugeCase> {};

TEST_P(HugeValues, AreReportedOrKeptWhole) {
    const HugeCase& c = GetParam();
    const CapturedParse p = parse(c.args);
    EXPECT_EQ(p.result, c.result);
    EXPECT_TRUE(p.out.empty()) << p.out.size() << " bytes on standard output";
    // Compared as a boolean: a mismatch of megabyte texts would flood the log.
    EXPECT_TRUE(p.err == c.err) << "standard error has " << p.err.size() << " bytes, expected "
                                << c.err.size() << "; it begins:\n"
                                << p.err.substr(0, 200);
    const CommonOptions& o = p.options;
    EXPECT_TRUE(o.screenshot_path == (c.kept == Kept::screenshot_path ? c.value : ""));
    EXPECT_TRUE(o.logging_path == (c.kept == Kept::logging_path ? c.value : ""));
    EXPECT_TRUE(o.app_args ==
                (c.kept == Kept::app_arg ? std::vector{c.value} : std::vector<std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(Parser, HugeValues, testing::ValuesIn(huge_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HugeEnvironment, UnknownThemeVariableIsReportedWhole) {
    const std::string binary = binary_mib();
    setenv("FERNKIT_THEME", binary.c_str(), 1);
    std::vector<const char*> argv{"reapwatch", nullptr};
    char* err_data = nullptr;
    size_t err_size = 0;
    FILE* err = open_memstream(&err_data, &err_size);
    CommonOptions options;
    const int result = parse_common_options(1, argv.data(), "reapwatch", "1.0.0", nullptr, {},
                                            {"process_count"}, options, stdout, err);
    fclose(err);
    const std::string text(err_data, err_size);
    free(err_data);
    unsetenv("FERNKIT_THEME");
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(text ==
                "error: unknown theme '" + terminal_safe(binary) + "'\n" + theme_list_text())
        << text.size() << " bytes";
    EXPECT_EQ(options.theme, nullptr);
}

TEST(ManyArguments, AllPassThroughInOrder) {
    std::vector<std::string> args;
    for (int i = 0; i < 200000; ++i) args.push_back(i % 2 ? "-v" + std::to_string(i) : "w");
    args.push_back("--verbose");
    const CapturedParse p = parse(args);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.err, "");
    ASSERT_EQ(p.options.app_args.size(), 200000u);
    for (size_t i = 0; i < p.options.app_args.size(); ++i) {
        if (p.options.app_args[i] != args[i]) {
            ADD_FAILURE() << "argument " << i << " is " << p.options.app_args[i];
            break;
        }
    }
    EXPECT_EQ(p.options.verbosity, 1);
}

} // namespace
