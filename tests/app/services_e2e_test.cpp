// reapwatch with a CSV log and a screenshot: the built program under a private X server, real
// signals sent to it, its log read back line by line and its PNG checked by pngcheck and by the
// bytes of its header.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;
using namespace testlog;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps these intervals right when the wall clock is set during a test.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int count_samples(const std::vector<std::string>& lines) {
    int count = 0;
    // A bool adds 0 or 1, so the header and shutdown rows leave the count alone.
    for (const std::string& line : lines) count += is_sample_row(line);
    return count;
}

// Waits until the file holds at least `count` sample rows; polls every 2 ms, so the moment it
// returns is close to the moment the row was written.
bool wait_for_samples(const std::string& path, int count, int timeout_ms = 10000) {
    const auto start = Clock::now();
    // The condition counts rows over the whole file, including those of earlier runs, and it is
    // tested before the deadline, so rows already present pass without a sleep.
    while (count_samples(lines_of(read_file(path))) < count) {
        if (seconds_since(start) * 1000 > timeout_ms) {
            ADD_FAILURE() << "fewer than " << count << " sample rows in " << path << ":\n"
                          << read_file(path);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until the first report is out, so the main thread has drawn and gone idle.
bool wait_for_first_report(AppRun& app) {
    const auto start = Clock::now();
    // The report has two possible endings, and either one is enough to leave the loop.
    while (app.out.find("no zombie processes found\n") == std::string::npos &&
           app.out.find("consider SIGCHLD / restart\n") == std::string::npos) {
        if (seconds_since(start) > 10) {
            ADD_FAILURE() << "no first report; stdout: " << app.out << "\nstderr: " << app.err;
            return false;
        }
        // New output has to reach app.out through this call; without it the loop could only run
        // into the ten-second limit.
        pending_output(app, 20);
    }
    return true;
}

// Starts a run logging at a long interval, waits for its start row and stops it with SIGTERM;
// the exit status as waitpid reports it, or -1.
int run_until_first_sample(AppRun& app, const std::string& log, int samples_before = 0,
                           const std::map<std::string, const char*>& environment = {}) {
    // The interval of 3600 s leaves room for just the start row, so callers can expect exactly one
    // sample per run. A -1 from here fails later in expect_exit_code.
    if (!start_in(app, {}, {"--logging", log, "--interval", "3600"}, environment)) return -1;
    // The count covers the whole file, so a second run passes samples_before = 1 and waits for two
    // rows; waiting for one would let the old row satisfy it and send the signal too early.
    if (!wait_for_samples(log, samples_before + 1)) return -1;
    kill(app.pid, SIGTERM);
    return wait_exit(app);
}

void expect_exit_code(int status, int code) {
    // A status of -1 is no waitpid status, so it is ruled out before the W macros decode it. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), code);
}

// The rows a run appended after `before` lines: its sample rows, then one shutdown row.
void expect_rows_of_one_run(const std::vector<std::string>& lines, size_t before, int samples) {
    // With one header line before and one sample the file must have 1 + 1 + 1 = 3 lines. This
    // check comes first because the indexing and back() below rely on it.
    ASSERT_EQ(lines.size(), before + samples + 1);
    for (size_t i = before; i < before + samples; ++i)
        EXPECT_TRUE(is_sample_row(lines[i])) << "line " << i << ": " << lines[i];
    EXPECT_TRUE(is_shutdown_row(lines.back())) << lines.back();
}

// Processor time the process has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    // The command name may itself contain spaces or parentheses, so the split starts from the last
    // ')'. Two characters further on stands field 3, the state.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name in parentheses: 3 state ... 14 utime, 15 stime.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // Extraction happens for each number from 3 up, which keeps number and field in step; only
    // fields 14 and 15 are summed. With utime 12 and stime 3 the result is 15.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::stol(field);
    return ticks;
}

// Sizes of the uncompressed PNG: stored deflate blocks of at most 65535 bytes over rows of a
// filter byte and RGB pixels.
long png_size(long width, long height) {
    // For 200 by 150 pixels a row takes 1 + 600 bytes, so n = 150 * 601 = 90150.
    const long n = height * (1 + 3 * width);
    // Division rounded up: 90150 bytes need (90150 + 65534) / 65535 = 2 blocks.
    const long blocks = (n + 65534) / 65535;
    // Signature 8, IHDR chunk 25, then one IDAT chunk: 12 bytes of framing, 2 of zlib header, the
    // data with 5 bytes per stored block, and 4 of checksum; IEND takes the last 12. For 200 by
    // 150 that is 33 + 90178 + 12 = 90223.
    return 8 + 25 + (12 + 2 + n + 5 * blocks + 4) + 12;
}

// Reads four bytes, most significant first; the caller must make sure that at + 4 does not pass
// the end of the string.
unsigned long big_endian(const std::string& bytes, size_t at) {
    unsigned long value = 0;
    // The cast stops a signed char from spreading its sign bit over the higher bytes. The bytes 0,
    // 0, 3, 192 give 3 * 256 + 192 = 960.
    for (size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool pngcheck_accepts(const std::string& path) {
    // True only when the shell command exits with 0, so a machine without pngcheck also yields
    // false. The quotes keep a path with spaces in one argument.
    return std::system(("pngcheck -q '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// Watches the private server's root window for top-level windows being mapped.
struct MapWatch {
    // A connection of the watcher's own, closed in the destructor. It is null if the display could
    // not be opened, and then drain() must not be called; the test asserts on it first.
    Display* display = testx::open_display();
    int mapped = 0;

    MapWatch() {
        if (!display) return;
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        // Waits until the server has processed the event selection, so a window mapped by a
        // program started after this constructor cannot be missed.
        XSync(display, False);
    }
    ~MapWatch() {
        if (display) XCloseDisplay(display);
    }
    void drain() {
        // The round trip brings every event the server has already generated into the local queue,
        // so the loop below sees them all.
        XSync(display, False);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // The mask also delivers creation, configuration and destruction of windows; those are
            // taken off the queue but not counted.
            mapped += event.type == MapNotify;
        }
    }
};

// --- The CSV log -------------------------------------------------------------------------------

struct AppendCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* log_name;
    // Kept apart from content because a missing file and an empty one are different cases with the
    // same empty content.
    bool exists;
    std::string content; // of the file before the run, when it exists
};
// GoogleTest finds this by argument-dependent lookup and prints the name in its messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name;
}

class LogAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(LogAppend, WritesHeaderOnlyWhereMissing) {
    REQUIRE_SCENE();
    const AppendCase& c = GetParam();
    TempDir dir;
    const std::string log = dir / c.log_name;
    if (c.exists) write_file(log, c.content);
    AppRun app;
    expect_exit_code(run_until_first_sample(app, log), 0);

    const std::string after = read_file(log);
    // What the file must begin with afterwards: a fresh header if there was no content, otherwise
    // the old bytes unchanged, including a carriage return after the header.
    const std::string kept = c.content.empty() ? kHeader + "\n" : c.content;
    ASSERT_EQ(after.substr(0, kept.size()), kept) << after;
    const std::vector<std::string> lines = lines_of(after);
    expect_rows_of_one_run(lines, lines_of(kept).size(), 1);
    // The last row must be terminated, or the first row of a later run would be glued to it.
    EXPECT_EQ(after.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogAppend,
    ::testing::Values(AppendCase{"NewFileInNewDirectories", "a/b/log.csv", false, ""},
                      AppendCase{"EmptyFile", "log.csv", true, ""},
                      AppendCase{"HeaderWithCarriageReturn", "log.csv", true, kHeader + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Log, TwoRunsAppendToOneFile) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string log = dir / "runs.csv";
    for (int run = 0; run < 2; ++run) {
        AppRun app;
        // The run number equals the sample rows already in the file: run 0 waits for one row, run
        // 1 for two.
        expect_exit_code(run_until_first_sample(app, log, run), 0);
    }
    const std::vector<std::string> lines = lines_of(read_file(log));
    // One header, then a sample and a shutdown row for each of the two runs: 1 + 2 * 2 = 5.
    ASSERT_EQ(lines.size(), 5u) << read_file(log);
    EXPECT_EQ(lines[0], kHeader);
    expect_rows_of_one_run({lines.begin(), lines.begin() + 3}, 1, 1);
    expect_rows_of_one_run(lines, 3, 1);
}

TEST(Log, TimestampsAreUtcWhateverTheLocalZone) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string log = dir / "log.csv";
    const auto utc_now = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        return std::string(text);
    };
    // Taken before the start, and its counterpart after the exit, so the two enclose every stamp.
    // With whole seconds all of them may be equal, hence the comparisons with LE.
    const std::string before = utc_now();
    // In a POSIX zone rule a negative offset lies east of UTC. Local time written by mistake would
    // turn 10:00 into 23:45 and sort after the upper bound.
    AppRun app;
    // Thirteen and three quarter hours east of UTC, given as a rule so it needs no zone files.
    expect_exit_code(run_until_first_sample(app, log, 0, {{"TZ", "XST-13:45"}}), 0);
    const std::string after = utc_now();
    const std::vector<std::string> lines = lines_of(read_file(log));
    // Header, sample and shutdown row; the loop starts at 1 to pass over the header.
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string stamp = lines[i].substr(0, lines[i].find(','));
        // The format sorts as text in time order.
        EXPECT_LE(before, stamp) << lines[i];
        EXPECT_LE(stamp, after) << lines[i];
    }
}

struct RefusalCase {
    const char* name;
    const char* log_name;
    const char* existing; // content of the log before the run; null: no log file
    // The header as the error message quotes it, without its line ending; null selects the message
    // for a log that cannot be opened.
    const char* found_header;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class LogRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LogRefusal, EndsWithStatusTwoBeforeTheWindowShows) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    // A regular file where a directory should be: not even root can create a log below it.
    write_file(dir / "blocker", "not a directory\n");
    const std::string log = dir / c.log_name;
    if (c.existing) write_file(log, c.existing);

    // Must be watching before the program starts, or an early window could appear unnoticed.
    MapWatch watch;
    ASSERT_NE(watch.display, nullptr);
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", log}));
    expect_exit_code(wait_exit(app), 2);

    // Both messages are compared in full. For "blocker/log.csv" the path runs through a regular
    // file, so the system error is ENOTDIR.
    const std::string message = c.found_header
                                    ? "logging file " + log + " exists with different header '" +
                                          c.found_header + "', expected '" + kHeader +
                                          "'; refusing to append/truncate"
                                    : "cannot open logging file " + log + ": " + strerror(ENOTDIR);
    EXPECT_EQ(app.err, "error: " + message + "\n");
    EXPECT_EQ(app.out, "");
    if (c.existing) {
        // A refused log must keep its content byte for byte, data rows included.
        EXPECT_EQ(read_file(log), c.existing);
    }
    EXPECT_EQ(read_file(dir / "blocker"), "not a directory\n");
    // Drained only after the program has ended, so the count covers its whole life.
    watch.drain();
    EXPECT_EQ(watch.mapped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogRefusal,
    ::testing::Values(RefusalCase{"ColumnsSwapped", "log.csv",
                                  "timestamp,app,event,procs_running,process_count\n"
                                  "2026-01-31T23:59:59Z,reapwatch,sample,7,1\n",
                                  "timestamp,app,event,procs_running,process_count"},
                      RefusalCase{"ColumnMissing", "log.csv",
                                  "timestamp,app,event,process_count\r\n",
                                  "timestamp,app,event,process_count"},
                      RefusalCase{"CannotBeOpened", "blocker/log.csv", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Sample rows at 0, 0.5, 1.0 and 1.5 s, the screenshot at 2.0 s (the capture pauses 300 ms
// before it reads the window), then the shutdown row.
TEST(Log, RowsFollowTheIntervalUntilTheScreenshot) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string log = dir / "log.csv", png = dir / "shot.png";
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--logging", log, "--interval", "0.5", "--screenshot", png}));
    ASSERT_TRUE(wait_for_samples(log, 1));
    // The moment the first row was noticed, slightly after it was written. Later rows can
    // therefore seem a little early, which the 0.05 s below allows for.
    const auto first_row = Clock::now();
    std::vector<double> row_times{0};
    int status = -1;
    // The header and the first sample are already accounted for; row_times begins with 0 for that
    // sample.
    size_t seen = 2;
    while (status == -1 && seconds_since(first_row) < 20) {
        // Also serves as the pause between polls, with -1 meaning still running. The log is read
        // after it, so the pass that notices the exit still picks up the shutdown row.
        status = wait_exit(app, 5);
        const std::vector<std::string> lines = lines_of(read_file(log));
        for (; seen < lines.size(); ++seen) row_times.push_back(seconds_since(first_row));
    }
    expect_exit_code(status, 0);
    EXPECT_EQ(app.err, "screenshot written to " + png + "\n");
    EXPECT_TRUE(pngcheck_accepts(png));

    const std::vector<std::string> lines = lines_of(read_file(log));
    expect_rows_of_one_run(lines, 1, 4);
    // Four samples and the shutdown row, so index 4 below is the shutdown row.
    ASSERT_EQ(row_times.size(), 5u);
    // Never early; late only by what a busy machine may add.
    for (int k = 1; k < 4; ++k) {
        EXPECT_GE(row_times[k], 0.5 * k - 0.05) << "sample " << k;
        EXPECT_LE(row_times[k], 0.5 * k + 1.0) << "sample " << k;
    }
    // Due at 2.0 s plus the 0.3 s pause; 2.2 leaves 0.1 s for measuring error.
    EXPECT_GE(row_times[4], 2.2) << "shutdown row before the screenshot was due";
}

// A program stopped (SIGSTOP) through six intervals writes one row when it goes on, not the six
// it missed in a burst; the next comes an interval later.
TEST(Log, AStallSkipsTheMissedRows) {
    TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", log, "--interval", "0.25"}));
    ASSERT_TRUE(wait_for_samples(log, 2));
    ASSERT_EQ(kill(app.pid, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    // Counted while the program is stopped, so no row can slip in between the count and SIGCONT.
    const int before = count_samples(lines_of(read_file(log)));
    ASSERT_EQ(kill(app.pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for_samples(log, before + 1));
    // Long enough for a burst to show, yet shorter than the 250 ms interval, so at most one
    // regular row can join the one written on waking.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(count_samples(lines_of(read_file(log))) - before, 2)
        << "missed rows written in a burst:\n"
        << read_file(log);
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app, 5000), 0);
}

// --- Stop signals --------------------------------------------------------------------------

struct StopCase {
    const char* name;
    int signal_number;
    // Kept as text and passed on the command line as it stands, which is how "1e300" reaches the
    // program's own parsing.
    const char* interval;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopSignal : public ::testing::TestWithParam<StopCase> {};

// The ticker sleeps through a long interval (no busy wait, whatever the interval's size) and
// the signal still wakes it at once.
TEST_P(StopSignal, EndsALongWaitWithOneShutdownRow) {
    REQUIRE_SCENE();
    const StopCase& c = GetParam();
    TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--logging", log, "--interval", c.interval}));
    ASSERT_TRUE(wait_for_samples(log, 1));
    // Startup and the first drawing use processor time too; they must be over before the ticks are
    // sampled.
    ASSERT_TRUE(wait_for_first_report(app));
    const long ticks_before = cpu_ticks(program_pid(app));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The limit is a quarter of one processor over the second slept: at 100 ticks per second,
    // fewer than 25.
    EXPECT_LT(cpu_ticks(program_pid(app)) - ticks_before, sysconf(_SC_CLK_TCK) / 4)
        << "the idle program kept a processor busy";

    kill(app.pid, c.signal_number);
    // Five seconds is far below the interval, so a program that slept it out would fail here.
    expect_exit_code(wait_exit(app, 5000), 0);
    EXPECT_EQ(app.err, "");
    expect_rows_of_one_run(lines_of(read_file(log)), 1, 1);
}

// 1e300 seconds is beyond any 64-bit clock count. A wait cut short by that would show as extra
// sample rows or as processor time.
INSTANTIATE_TEST_SUITE_P(Cases, StopSignal,
                         ::testing::Values(StopCase{"Term", SIGTERM, "3600"},
                                           StopCase{"Int", SIGINT, "3600"},
                                           StopCase{"TermHugeInterval", SIGTERM, "1e300"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopSignalScreenshot, EndsTheRunBeforeTheCapture) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string png = dir / "shot.png";
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--screenshot", png}));
    ASSERT_TRUE(find_window(app));
    // Sent as soon as the window is found, to arrive before the capture falls due; the run then
    // ends with status 0, no message and no file.
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "");
    EXPECT_FALSE(std::filesystem::exists(png));
}

class StopSignalWithoutServices : public ::testing::TestWithParam<int> {};

// With neither a log nor a screenshot requested, the signal itself must kill the process, whereas
// the logging runs above turn it into an exit with status 0.
TEST_P(StopSignalWithoutServices, TakesTheDefaultAction) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(wait_for_first_report(app));
    kill(app.pid, GetParam());
    const int status = wait_exit(app);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalWithoutServices, ::testing::Values(SIGTERM, SIGINT));

TEST(WindowClose, WhileLoggingLeavesOneShutdownRowLast) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--logging", log, "--interval", "0.2"}));
    ASSERT_TRUE(find_window(app));
    // Three samples ensure that the close arrives while rows are being written regularly.
    ASSERT_TRUE(wait_for_samples(log, 3));
    ASSERT_TRUE(send_delete_message(app));
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "");
    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_GE(lines.size(), 5u);
    // The number of samples depends on timing, so it is derived: 5 lines less header and shutdown
    // row give 3. What is tested is that no sample follows the shutdown row and that there is only
    // one such row.
    expect_rows_of_one_run(lines, 1, static_cast<int>(lines.size()) - 2);
}

// --- The screenshot ------------------------------------------------------------------------

struct ShotCase {
    const char* name;
    std::vector<std::string> options;
    int width, height;
    // Written out as a number beside the png_size formula, so a mistake in either one shows up.
    long size;
};
void PrintTo(const ShotCase& c, std::ostream* os) {
    *os << c.name;
}

class Screenshot : public ::testing::TestWithParam<ShotCase> {};

TEST_P(Screenshot, WritesThePictureOfTheWindowAndEnds) {
    REQUIRE_SCENE();
    const ShotCase& c = GetParam();
    TempDir dir;
    // The test does not create the "shots" directory; the program has to.
    const std::string png = dir / "shots/reapwatch.png";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--screenshot", png});
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, args));
    expect_exit_code(wait_exit(app), 0);
    const bool quiet = std::find(args.begin(), args.end(), "--quiet") != args.end();
    // --quiet suppresses the success message, while the picture is still checked in full.
    EXPECT_EQ(app.err, quiet ? "" : "screenshot written to " + png + "\n");
    EXPECT_TRUE(pngcheck_accepts(png));
    const std::string bytes = read_file(png);
    EXPECT_EQ(static_cast<long>(bytes.size()), c.size);
    EXPECT_EQ(static_cast<long>(bytes.size()), png_size(c.width, c.height));
    // Protects the reads below, the last of which touches byte 23.
    ASSERT_GE(bytes.size(), 26u);
    // After the 8-byte signature and a 4-byte chunk length, the type stands at offset 12, the
    // width at 16 and the height at 20.
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(bytes, 16), static_cast<unsigned long>(c.width));
    EXPECT_EQ(big_endian(bytes, 20), static_cast<unsigned long>(c.height));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Screenshot,
    ::testing::Values(
        ShotCase{"DefaultWindow", {}, 960, 544, 1567447},
        ShotCase{"SmallestWindowQuiet", {"--geometry", "200x150", "--quiet"}, 200, 150, 90223}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShotFailureCase {
    const char* name;
    bool logging;
    bool quiet;
};
void PrintTo(const ShotFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenshotFailure : public ::testing::TestWithParam<ShotFailureCase> {};

TEST_P(ScreenshotFailure, IsStatusOneAndStillEndsTheLog) {
    REQUIRE_SCENE();
    const ShotFailureCase& c = GetParam();
    TempDir dir;
    // A regular file in the place of the parent directory makes writing the picture fail with
    // ENOTDIR.
    write_file(dir / "blocker", "");
    const std::string png = dir / "blocker/shot.png", log = dir / "log.csv";
    std::vector<std::string> args{"--screenshot", png};
    if (c.logging) args.insert(args.end(), {"--logging", log, "--interval", "3600"});
    if (c.quiet) args.push_back("--quiet");
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, args));
    expect_exit_code(wait_exit(app), 1);
    // Expected in all three cases: --quiet does not silence errors.
    EXPECT_EQ(app.err, "error: cannot write screenshot " + png + ": " + strerror(ENOTDIR) + "\n");
    // The failed capture must still leave a complete log: header, start row and shutdown row.
    if (c.logging) expect_rows_of_one_run(lines_of(read_file(log)), 1, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenshotFailure,
                         ::testing::Values(ShotFailureCase{"Alone", false, false},
                                           ShotFailureCase{"WithLog", true, false},
                                           ShotFailureCase{"Quiet", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window closed just before, at or just after the moment the screenshot falls due: one of
// the two endings wins, cleanly. The start row of the log marks the ticker's start.
class CloseAroundScreenshot : public ::testing::TestWithParam<int> {};

TEST_P(CloseAroundScreenshot, EndsOneWayOrTheOther) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string log = dir / "log.csv", png = dir / "shot.png";
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--logging", log, "--interval", "3600", "--screenshot", png}));
    ASSERT_TRUE(wait_for_samples(log, 1));
    const auto ticker_start = Clock::now();
    ASSERT_TRUE(find_window(app));
    // An absolute deadline, so the time find_window took does not shift the moment of closing.
    std::this_thread::sleep_until(ticker_start + std::chrono::milliseconds(GetParam()));
    ASSERT_TRUE(send_delete_message(app));

    const int status = wait_exit(app, 15000);
    ASSERT_NE(status, -1) << "hung";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // Status 0 covers two endings, told apart by stderr: silence means the close won and no file
    // may exist, while the message means a valid picture must.
    if (WEXITSTATUS(status) == 0) {
        if (app.err.empty()) {
            EXPECT_FALSE(std::filesystem::exists(png)) << "a screenshot that was not reported";
        } else {
            EXPECT_EQ(app.err, "screenshot written to " + png + "\n");
            EXPECT_TRUE(pngcheck_accepts(png));
        }
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // rfind with position 0 tests only the start of the text, as the rest of the message is
        // left open.
        EXPECT_EQ(app.err.rfind("error: ", 0), 0u) << app.err;
    }
    // Whichever ending won, the log looks the same: one sample and one shutdown row.
    expect_rows_of_one_run(lines_of(read_file(log)), 1, 1);
}

// Steps of 20 ms from 100 ms before to 100 ms after the due time of 2.0 s.
INSTANTIATE_TEST_SUITE_P(Milliseconds, CloseAroundScreenshot,
                         ::testing::Values(1900, 1920, 1940, 1960, 1980, 2000, 2020, 2040, 2060,
                                           2080, 2100));

} // namespace
