// Bad input for the built program: every option of its help with a missing, empty, huge or
// binary value, and the same for its environment variables. The program runs without DISPLAY,
// so a refused command line shows its report and status 2, and an accepted one gets as far as
// the display connection: "cannot open display" and status 1. The longest value one argument
// can carry is 128 KiB (the kernel's limit per argument string); the parser's own test takes
// 1 MiB in-process.
#include <gtest/gtest.h>

#include "toolkit/harness/utf8.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Outcome {
    int status = -1; // as waitpid reports it
    std::string out;
    std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs the program with the arguments and, besides the caller's environment less DISPLAY and
// the FERNKIT_ variables, the given variables; both streams read in full.
Outcome run(const std::vector<std::string>& args, const Env& env = {}) {
    Outcome result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        for (const char* name :
             {"DISPLAY", "FERNKIT_THEME", "FERNKIT_RENDER_MODE", "FERNKIT_ROUNDED"})
            unsetenv(name);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(REAPWATCH_BINARY)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    for (int open_fds = 2; open_fds > 0;) {
        if (poll(fds, 2, 20000) <= 0) {
            kill(pid, SIGKILL); // hung: fail below rather than wait for CTest's timeout
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    waitpid(pid, &result.status, 0);
    return result;
}

// The texts that reports end in, as the program itself prints them on request.
const std::string& usage() {
    static const std::string text = run({"--help"}).out;
    return text;
}
const std::string& theme_list() {
    static const std::string text = run({"--theme"}).out;
    return text;
}

// What a run should show. Built into texts only when a case runs, since the reports end in the
// program's own usage text or theme list.
struct Expect {
    enum Kind { refused, unknown_theme, accepted, theme_list } kind;
    std::string text; // the refusal's message or the unknown theme's name

    int exit_status() const { return kind == accepted ? 1 : kind == theme_list ? 0 : 2; }
    std::string out() const { return kind == theme_list ? ::theme_list() : ""; }
    std::string err() const {
        switch (kind) {
        // Quoted values show their control bytes (C0, DEL, C1) as '?'.
        case refused:
            return "error: " + terminal_safe(text) + "\n" + usage();
        case unknown_theme:
            return "error: unknown theme '" + terminal_safe(text) + "'\n" + ::theme_list();
        case accepted:
            return "reapwatch: cannot open display\n";
        case theme_list:
            break;
        }
        return "";
    }
};

Expect refused(const std::string& message) {
    return {Expect::refused, message};
}
Expect unknown_theme(const std::string& name) {
    return {Expect::unknown_theme, name};
}
Expect accepted() {
    return {Expect::accepted, ""};
}
Expect listed() {
    return {Expect::theme_list, ""};
}

// The longest argument execve takes is 131072 bytes with its NUL.
constexpr size_t kMaxArgument = 131071;

std::string all_bytes() {
    std::string bytes;
    for (int c = 1; c <= 0xFF; ++c) bytes += static_cast<char>(c);
    return bytes;
}

struct Value {
    const char* kind;
    std::string text;
};

std::vector<Value> values() {
    return {
        {"Huge", std::string(kMaxArgument - 32, 'v')},
        {"AllBytes", all_bytes()},
        {"HighBytes", "a\x80\xfe\xff!"},
        {"InvalidUtf8", "\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc"},
        {"Newlines", "line\nnext\r\n"},
        {"Blank", " "},
    };
}

struct BadInput {
    std::string name;
    std::vector<std::string> args;
    Env env;
    Expect expect;
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

std::string bad_geometry(const std::string& value) {
    return "invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)";
}
std::string bad_interval(const std::string& value) {
    return "invalid --interval '" + value + "' (must be a number > 0)";
}
std::string bad_render_mode(const std::string& value) {
    return "invalid --render-mode '" + value + "' (want immediate|dirty|retained)";
}

// Every option that takes a value, in both forms, with every kind of value; each refusal is the
// one its message names.
std::vector<BadInput> value_cases() {
    struct Option {
        const char* name;
        Expect (*missing)();
        Expect (*with)(const std::string& value); // an empty or bad value
    };
    const Option options[] = {
        {"theme", listed, unknown_theme},
        {"geometry", [] { return refused("--geometry needs WxH"); },
         [](const std::string& v) { return refused(bad_geometry(v)); }},
        {"screenshot", [] { return refused("--screenshot needs a file"); },
         [](const std::string& v) {
             return v.empty() ? refused("--screenshot needs a file") : accepted();
         }},
        {"logging", [] { return refused("--logging needs a file"); },
         [](const std::string& v) {
             return v.empty() ? refused("--logging needs a file") : accepted();
         }},
        {"interval", [] { return refused("--interval needs seconds"); },
         [](const std::string& v) { return refused(bad_interval(v)); }},
        {"render_mode", [] { return refused("--render-mode needs immediate|dirty|retained"); },
         [](const std::string& v) {
             return v.empty() ? refused("--render-mode needs immediate|dirty|retained")
                              : refused(bad_render_mode(v));
         }},
        {"format", [] { return refused("--format needs text|json"); },
         [](const std::string& v) {
             return refused("invalid --format '" + v + "' (want text|json)");
         }},
        {"watch", [] { return refused("--watch needs seconds"); },
         [](const std::string& v) {
             return refused("invalid --watch '" + v +
                            "' (must be a decimal number of seconds, such as 2 or 0.5)");
         }},
        {"metrics_file", [] { return refused("--metrics-file needs a file"); },
         [](const std::string& v) {
             return v.empty() ? refused("--metrics-file needs a file") : accepted();
         }},
        {"metrics_parents", [] { return refused("--metrics-parents needs a count"); },
         [](const std::string& v) {
             return refused("invalid --metrics-parents '" + v + "' (must be a whole number >= 0)");
         }},
    };
    std::vector<BadInput> cases;
    for (const Option& o : options) {
        std::string flag = std::string("--") + o.name;
        std::replace(flag.begin(), flag.end(), '_', '-');
        const std::string name = o.name;
        cases.push_back({name + "Missing", {flag}, {}, o.missing()});
        cases.push_back({name + "EmptyEquals", {flag + "="}, {}, o.with("")});
        // An empty next argument: the theme takes it as a name; the others as an empty value.
        cases.push_back({name + "EmptyNext", {flag, ""}, {}, o.with("")});
        for (const Value& v : values()) {
            cases.push_back({name + v.kind + "Equals", {flag + "=" + v.text}, {}, o.with(v.text)});
            cases.push_back({name + v.kind + "Next", {flag, v.text}, {}, o.with(v.text)});
        }
    }
    return cases;
}

// Numbers that a careless conversion would wrap, round or stretch into something accepted.
std::vector<BadInput> number_cases() {
    const std::string digits(kMaxArgument - 32, '9');
    const std::string tiny = "0." + std::string(kMaxArgument - 40, '0') + "1";
    return {
        {"GeometryHugeWidth",
         {"--geometry", digits + "x600"},
         {},
         refused(bad_geometry(digits + "x600"))},
        {"GeometryHugeHeight",
         {"--geometry", "800x" + digits},
         {},
         refused(bad_geometry("800x" + digits))},
        {"GeometryWrapsTo800",
         {"--geometry", "4294968096x600"},
         {},
         refused(bad_geometry("4294968096x600"))},
        {"GeometryNegative", {"--geometry", "-800x600"}, {}, refused(bad_geometry("-800x600"))},
        {"IntervalOverflows", {"--interval", digits}, {}, refused(bad_interval(digits))},
        {"IntervalUnderflows", {"--interval", tiny}, {}, refused(bad_interval(tiny))},
        {"IntervalNumberThenHighByte", {"--interval", "5\xff"}, {}, refused(bad_interval("5\xff"))},
        {"WatchOverflows",
         {"--watch", digits},
         {},
         refused("invalid --watch '" + digits +
                 "' (must be a decimal number of seconds, such as 2 or 0.5)")},
        {"WatchUnderflows",
         {"--watch", tiny},
         {},
         refused("invalid --watch '" + tiny +
                 "' (at least 0.05 seconds: a shorter interval is a busy loop)")},
    };
}

// The options without a value take none, in any form; unknown options echo what they were given.
std::vector<BadInput> flag_cases() {
    std::vector<BadInput> cases;
    for (const char* flag : {"--help", "--version", "--fullscreen", "--verbose", "--quiet",
                             "--prerender", "--logic", "--no-window"}) {
        std::string name = std::string(flag + 2) + "WithValue";
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        const std::string arg = std::string(flag) + "=\xff\x01x";
        // "--logic=..." is no "--logic": an unknown option like the rest.
        cases.push_back({name, {arg}, {}, refused("unknown option " + arg)});
    }
    const std::string huge = "--" + std::string(kMaxArgument - 2, 'o');
    cases.push_back({"UnknownHuge", {huge}, {}, refused("unknown option " + huge)});
    cases.push_back(
        {"UnknownBinary", {"--" + all_bytes()}, {}, refused("unknown option --" + all_bytes())});
    cases.push_back({"SingleDashBinaryPassesThrough", {"-" + all_bytes()}, {}, accepted()});
    cases.push_back({"WordBinaryPassesThrough", {all_bytes()}, {}, accepted()});
    // Many arguments at once: each passed through, then one refusal at the very end.
    std::vector<std::string> many(20000, "word");
    many.push_back("--bogus");
    cases.push_back({"ManyArgumentsThenUnknown", many, {}, refused("unknown option --bogus")});
    return cases;
}

std::vector<BadInput> environment_cases() {
    std::vector<BadInput> cases;
    for (const Value& v : values()) {
        // An environment string has the same limit as an argument, its name and "=" included.
        cases.push_back({std::string("ThemeVariable") + v.kind,
                         {},
                         {{"FERNKIT_THEME", v.text}},
                         unknown_theme(v.text)});
        cases.push_back({std::string("RenderModeVariable") + v.kind,
                         {},
                         {{"FERNKIT_RENDER_MODE", v.text}},
                         accepted()});
        cases.push_back({std::string("RoundedVariable") + v.kind,
                         {},
                         {{"FERNKIT_ROUNDED", v.text}, {"FERNKIT_THEME", "nord"}},
                         accepted()});
    }
    cases.push_back({"ThemeVariableLosesToCommandLine",
                     {"--theme", "nord"},
                     {{"FERNKIT_THEME", all_bytes()}},
                     accepted()});
    return cases;
}

class ProgramInput : public testing::TestWithParam<BadInput> {};

TEST_P(ProgramInput, EndsWithTheRightReportAndStatus) {
    const BadInput& c = GetParam();
    ASSERT_FALSE(usage().empty());
    ASSERT_FALSE(theme_list().empty());
    const Outcome r = run(c.args, c.env);
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << "; stderr:\n"
                                     << r.err.substr(0, 2000);
    EXPECT_EQ(WEXITSTATUS(r.status), c.expect.exit_status());
    // Compared as booleans first: a mismatch of 128 KiB texts would flood the log.
    const std::string out = c.expect.out();
    const std::string err = c.expect.err();
    EXPECT_TRUE(r.out == out) << "stdout (" << r.out.size() << " bytes) begins:\n"
                              << r.out.substr(0, 300);
    EXPECT_TRUE(r.err == err) << "stderr (" << r.err.size() << " bytes) begins:\n"
                              << r.err.substr(0, 300) << "\nexpected (" << err.size()
                              << " bytes) begins:\n"
                              << err.substr(0, 300);
}

std::string case_name(const testing::TestParamInfo<BadInput>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Values, ProgramInput, testing::ValuesIn(value_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Numbers, ProgramInput, testing::ValuesIn(number_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Flags, ProgramInput, testing::ValuesIn(flag_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Environment, ProgramInput, testing::ValuesIn(environment_cases()),
                         case_name);

} // namespace
