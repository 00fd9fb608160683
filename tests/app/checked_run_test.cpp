// Whole runs of the built program under load and under checkers: the ticker logging every
// millisecond while the window is clicked and exposed, four programs appending to one log, and
// a full session under valgrind's memcheck. In the ThreadSanitizer build (.ci/run) the first
// of these is the race check: the program itself is instrumented, and a report changes its
// exit status and shows on its standard error.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;
using namespace testlog;

namespace {

// One line of the log as the classification of the tests below.
enum class Row { sample, shutdown, malformed };
Row classify(const std::string& line) {
    return is_sample_row(line)     ? Row::sample
           : is_shutdown_row(line) ? Row::shutdown
                                   : Row::malformed;
}

// Sends an Expose of the whole window, as the server does when it is uncovered.
void send_expose(const AppRun& app) {
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.window = app.window;
    event.xexpose.width = 960;
    event.xexpose.height = 544;
    XSendEvent(app.display, app.window, False, ExposureMask, &event);
    XSync(app.display, False);
}

// Every button, a table click, an Expose sent and one made by covering the window.
void drive_once(AppRun& app) {
    for (int x : {kRescanX, kSelftestX, kExampleX}) EXPECT_TRUE(click(app, x, kButtonY));
    EXPECT_TRUE(click(app, 700, 120));
    send_expose(app);
    int rx = 0, ry = 0;
    if (screen_point(app, 100, 100, rx, ry)) {
        const Window cover = testx::make_window(app.display, rx, ry, 300, 200, 0x000000);
        XDestroyWindow(app.display, cover);
        XSync(app.display, False);
    }
}

// A program that a checker stops mid-run takes its window along, and the next request of this
// test naming it fails; the failure must show as the program's status and report, not as Xlib
// ending the test.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// Without reaping it, so that wait_exit still gets the status.
bool still_running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool sanitizer_reported(const std::string& err) {
    return err.find("ThreadSanitizer") != std::string::npos ||
           err.find("AddressSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

TEST(Stress, TickerLogsEveryMillisecondWhileTheWindowIsDriven) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string log = dir / "stress.csv";
    XSetErrorHandler(ignore_x_error);
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--logging", log, "--interval", "0.001", "--theme", "nord"}));
    ASSERT_TRUE(find_window(app));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until && still_running(app.pid)) {
        drive_once(app);
        ++rounds;
    }
    kill(app.pid, SIGTERM);
    const int status = wait_exit(app, 30000);
    pending_output(app, 0);
    EXPECT_FALSE(sanitizer_reported(app.err)) << app.err;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << app.err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << app.err;

    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), kHeader);
    std::size_t samples = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(classify(lines[i]), Row::sample) << "line " << i << ": " << lines[i];
        ++samples;
    }
    EXPECT_EQ(classify(lines.back()), Row::shutdown) << lines.back();
    // Nothing fast is asserted: the count only shows that the ticker ran throughout.
    EXPECT_GT(samples, 10u);
    std::printf("%d rounds of clicks and exposes, %zu sample rows\n", rounds, samples);
}

TEST(Stress, FourProgramsAppendToOneLogWithoutTornLines) {
    REQUIRE_SCENE();
    TempDir dir;
    const std::string log = dir / "shared.csv";
    constexpr int kPrograms = 4;
    AppRun apps[kPrograms];
    for (AppRun& app : apps)
        ASSERT_TRUE(start_in(app, {}, {"--logging", log, "--interval", "0.001"}));
    for (AppRun& app : apps) ASSERT_TRUE(find_window(app));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (AppRun& app : apps) ASSERT_EQ(kill(app.pid, SIGTERM), 0);
    for (AppRun& app : apps) {
        const int status = wait_exit(app, 30000);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << app.err;
    }

    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kHeader);
    std::size_t samples = 0, shutdowns = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        switch (classify(lines[i])) {
        case Row::sample:
            ++samples;
            break;
        case Row::shutdown:
            ++shutdowns;
            break;
        case Row::malformed:
            ADD_FAILURE() << "torn or mixed line " << i << ": " << lines[i];
        }
    }
    EXPECT_EQ(shutdowns, static_cast<std::size_t>(kPrograms));
    EXPECT_GT(samples, 4u * kPrograms);
    std::printf("%zu sample rows from %d programs\n", samples, kPrograms);
}

// Start-up, every button, table clicks, Expose, close: no invalid access, no definite leak.
// What Xlib keeps reachable by design (its connection buffers, the font structures the font
// cache holds until exit) is not counted; only definite leaks fail the run.
TEST(Memcheck, FullSessionUnderValgrind) {
    REQUIRE_SCENE();
#if defined(REAPWATCH_SANITIZED)
    GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#else
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no valgrind";
    TempDir dir;
    const std::string log = dir / "memcheck.csv";
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--theme", "nord", "--logging", log, "--interval", "0.2"}, {},
                         {"valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
                          "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                          "--child-silent-after-fork=yes"}));
    ASSERT_TRUE(find_window(app, 60000));
    drive_once(app);
    drive_once(app);
    ASSERT_TRUE(send_delete_message(app));
    const int status = wait_exit(app, 120000);
    pending_output(app, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << app.err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << app.err;
    EXPECT_EQ(app.err.find("Invalid "), std::string::npos) << app.err;
    EXPECT_EQ(app.err.find("definitely lost"), std::string::npos) << app.err;
    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(classify(lines.back()), Row::shutdown);
#endif
}

// Rounds without a window, JSON out and a metrics file and a hiding-free /proc of its own,
// ended by SIGTERM: no invalid access, no definite leak.
TEST(Memcheck, HeadlessWatchUnderValgrind) {
    REQUIRE_SCENE();
#if defined(REAPWATCH_SANITIZED)
    GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#else
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no valgrind";
    TempDir dir;
    testscene::Scene scene;
    scene.parents.emplace_back("checked\nparent", 2, "z\xff\"");
    AppRun app;
    ASSERT_TRUE(start_in(
        app, scene,
        {"--no-window", "--watch", "0.05", "--format", "json", "--metrics-file", dir / "m.prom"},
        {{"DISPLAY", nullptr}},
        {"valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
         "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite"}));
    for (int i = 0; i < 600 && lines_of(app.out).size() < 5; ++i) pending_output(app, 100);
    ASSERT_GE(lines_of(app.out).size(), 5u) << app.err;
    kill(app.pid, SIGTERM);
    const int status = wait_exit(app, 60000);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << app.err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << app.err;
    EXPECT_EQ(app.err, "");
#endif
}

} // namespace
