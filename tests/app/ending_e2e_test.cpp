// How a run with a log ends when its surroundings turn against it: log paths that are no
// regular file or a planted link, the same file for the log and the screenshot, a full disk,
// a stop signal at the first moment, a closed terminal, a reader that has gone, the X server
// killed, a screen too small for the window. The built program on private Xvfb servers, its log
// read back line by line.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;
using namespace testlog;

namespace {

using Clock = std::chrono::steady_clock;

void expect_exit_code(int status, int code) {
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), code);
}

int count_rows(const std::string& path, bool (*is)(const std::string&)) {
    int count = 0;
    for (const std::string& line : lines_of(read_file(path))) count += is(line);
    return count;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > std::chrono::milliseconds(timeout_ms)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool wait_for_first_report(AppRun& app) {
    return wait_until([&] {
        pending_output(app, 10);
        return app.out.find("no zombie processes found\n") != std::string::npos ||
               app.out.find("consider SIGCHLD / restart\n") != std::string::npos;
    });
}

// --- Log paths refused before the window shows ----------------------------------------------

struct RefusedPath {
    const char* name;
    // Prepares the path below the directory and returns it with the message it must get.
    std::string (*prepare)(const TempDir& dir, std::string& message);
    const char* kept; // a file whose content must stay as it was
};
void PrintTo(const RefusedPath& c, std::ostream* os) {
    *os << c.name;
}

std::string not_regular(const std::string& path) {
    return "logging file " + path + " is not a regular file";
}

class LogPathRefusal : public ::testing::TestWithParam<RefusedPath> {};

// Each is refused with status 2 at once; a FIFO and a pipe used to hang the start, /dev/full got
// a header message about '', and a planted link was followed.
TEST_P(LogPathRefusal, EndsWithStatusTwoAtOnce) {
    const RefusedPath& c = GetParam();
    TempDir dir;
    std::string message;
    const std::string path = c.prepare(dir, message);
    if (path.empty()) GTEST_SKIP() << message;
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", path}));
    expect_exit_code(wait_exit(app, 5000), 2);
    EXPECT_EQ(app.err, "error: " + message + "\n");
    if (c.kept) {
        EXPECT_EQ(read_file(dir / c.kept), "kept\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPathRefusal,
    ::testing::Values(
        RefusedPath{"Fifo",
                    [](const TempDir& dir, std::string& message) {
                        const std::string path = dir / "log.csv";
                        mkfifo(path.c_str(), 0644);
                        message = not_regular(path);
                        return path;
                    },
                    nullptr},
        RefusedPath{"FullDevice",
                    [](const TempDir&, std::string& message) {
                        message = not_regular("/dev/full");
                        return std::string("/dev/full");
                    },
                    nullptr},
        // The program's standard output is the test's pipe.
        RefusedPath{"StandardOutputIntoAPipe",
                    [](const TempDir&, std::string& message) {
                        message = not_regular("/dev/stdout");
                        return std::string("/dev/stdout");
                    },
                    nullptr},
        // Anyone may put a link into /tmp; the program follows it only as
        // protected_symlinks would, whatever that sysctl is set to.
        RefusedPath{"LinkOfAnotherUserInAStickyDirectory",
                    [](const TempDir& dir, std::string& message) {
                        if (geteuid() != 0) {
                            message = "needs root to make a link owned by nobody";
                            return std::string();
                        }
                        const std::string sticky = dir / "tmp";
                        mkdir(sticky.c_str(), 0777);
                        chmod(sticky.c_str(), 01777);
                        write_file(dir / "target", "kept\n");
                        const std::string path = sticky + "/log.csv";
                        symlink((dir / "target").c_str(), path.c_str());
                        lchown(path.c_str(), 65534, 65534);
                        message = "logging file " + path +
                                  " is a symbolic link in a sticky world-writable directory, "
                                  "owned by neither you nor the directory's owner; refusing to "
                                  "follow it";
                        return path;
                    },
                    "target"},
        // And no such link to a directory of the path.
        RefusedPath{"DirectoryLinkOfAnotherUserInAStickyDirectory",
                    [](const TempDir& dir, std::string& message) {
                        if (geteuid() != 0) {
                            message = "needs root to make a link owned by nobody";
                            return std::string();
                        }
                        const std::string sticky = dir / "tmp";
                        mkdir(sticky.c_str(), 0777);
                        chmod(sticky.c_str(), 01777);
                        mkdir((dir / "elsewhere").c_str(), 0755);
                        write_file(dir / "elsewhere/log.csv", "kept\n");
                        const std::string link = sticky + "/d";
                        symlink((dir / "elsewhere").c_str(), link.c_str());
                        lchown(link.c_str(), 65534, 65534);
                        const std::string path = link + "/log.csv";
                        message = "logging file " + path + ": " + link +
                                  " is a symbolic link in a sticky world-writable "
                                  "directory, owned by neither you nor the directory's "
                                  "owner; refusing to follow it";
                        return path;
                    },
                    "elsewhere/log.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same link in a sticky directory is followed when it belongs to the caller.
TEST(LogPath, OwnLinkInAStickyDirectoryIsFollowed) {
    TempDir dir;
    const std::string sticky = dir / "tmp", target = dir / "target.csv";
    mkdir(sticky.c_str(), 0777);
    chmod(sticky.c_str(), 01777);
    const std::string link = sticky + "/log.csv";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", link, "--interval", "3600"}));
    ASSERT_TRUE(wait_until([&] { return count_rows(target, is_sample_row) == 1; }));
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(lines_of(read_file(target)).size(), 3u) << read_file(target);
}

struct SameFileCase {
    const char* name;
    const char* log;
    const char* screenshot;
    bool link; // screenshot names a link to the log
};
void PrintTo(const SameFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SameFile : public ::testing::TestWithParam<SameFileCase> {};

// The PNG would be written over the log, or rows after the PNG's end: refused before anything
// is written or shown.
TEST_P(SameFile, IsRefusedWithStatusTwo) {
    const SameFileCase& c = GetParam();
    TempDir dir;
    const std::string log = dir / c.log;
    const std::string existing = kHeader + "\n2026-01-31T23:59:59Z,reapwatch,sample,10,1\n";
    write_file(log, existing);
    if (c.link) symlink(log.c_str(), (dir / c.screenshot).c_str());
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", log, "--screenshot", dir / c.screenshot}));
    expect_exit_code(wait_exit(app, 5000), 2);
    EXPECT_EQ(app.err, "error: --logging and --screenshot name the same file\n");
    EXPECT_EQ(read_file(log), existing);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFile,
                         ::testing::Values(SameFileCase{"SamePath", "x.csv", "x.csv", false},
                                           SameFileCase{"OtherSpelling", "x.csv", "./x.csv", false},
                                           SameFileCase{"LinkToTheLog", "x.csv", "x.png", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Rows that cannot be written ------------------------------------------------------------

class FullDisk : public ::testing::TestWithParam<bool> {};

// One line on the first failure, silence after it, the run goes on, and its status is 1. With
// rows every 10 ms the log's last page fills within a second of the disk.
TEST_P(FullDisk, OneMessageAndStatusOne) {
    const bool full_from_start = GetParam();
    TinyDisk disk;
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const std::string log = disk / "log.csv";
    if (full_from_start) disk.fill();
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", log, "--interval", "0.01"}));
    if (!full_from_start) {
        ASSERT_TRUE(wait_until([&] { return count_rows(log, is_sample_row) >= 3; }));
        disk.fill();
    }
    const std::string message =
        "error: cannot write logging file " + log + ": " + strerror(ENOSPC) + "\n";
    ASSERT_TRUE(wait_until([&] {
        pending_output(app, 10);
        return app.err == message;
    })) << app.err;
    // Hundreds of rows more are lost meanwhile, without another word.
    pending_output(app, 1500);
    int status = 0;
    ASSERT_EQ(waitpid(app.pid, &status, WNOHANG), 0) << "the run did not go on";
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 1);
    EXPECT_EQ(app.err, message);
    // What was written is whole rows, none glued to another.
    const std::vector<std::string> lines = lines_of(read_file(log));
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(is_sample_row(lines[i]) || is_shutdown_row(lines[i])) << lines[i];
}

INSTANTIATE_TEST_SUITE_P(When, FullDisk, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FromStart" : "MidRun"; });

// --- Signals --------------------------------------------------------------------------------

// The pid of the program that `tracer` (strace) runs.
pid_t tracee_of(pid_t tracer) {
    const std::string list =
        "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    pid_t child = 0;
    std::ifstream(list) >> child;
    return child;
}

// SIGTERM while the log's header is being written, before the start-up of old installed its
// handlers (strace holds the header's write 1.5 s): the run still ends cleanly, with its rows.
TEST(StopAtStart, EndsWithTheShutdownRow) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", log, "--interval", "3600"}, {},
                      {"strace", "-f", "-qq", "-o", "/dev/null", "-P", log, "-e", "trace=write",
                       "-e", "inject=write:delay_exit=1500000"}));
    ASSERT_TRUE(wait_until([&] { return !read_file(log).empty(); }));
    const pid_t program = tracee_of(app.pid);
    ASSERT_GT(program, 0);
    kill(program, SIGTERM);
    expect_exit_code(wait_exit(app, 20000), 0);
    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 3u) << read_file(log);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_TRUE(is_sample_row(lines[1])) << lines[1];
    EXPECT_TRUE(is_shutdown_row(lines[2])) << lines[2];
}

// The terminal closed: a logging run ends as on SIGTERM.
TEST(Hangup, EndsALoggingRunWithItsShutdownRow) {
    TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", log, "--interval", "3600"}));
    ASSERT_TRUE(wait_until([&] { return count_rows(log, is_sample_row) == 1; }));
    kill(app.pid, SIGHUP);
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "");
    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(is_shutdown_row(lines[2])) << lines[2];
}

// `reapwatch | head -c1`: the reader goes, and a click prints a report into the closed pipe. The
// report is dropped; the program goes on and still ends cleanly.
TEST(ReaderGone, AReportIntoAClosedPipeIsDropped) {
    TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(start(app, {"--logging", log, "--interval", "3600"}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(wait_for_first_report(app));
    close(app.out_fd);
    app.out_fd = -1;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(click(app, kRescanX, kButtonY));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    ASSERT_EQ(waitpid(app.pid, &status, WNOHANG), 0)
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    kill(app.pid, SIGTERM);
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "");
    EXPECT_TRUE(is_shutdown_row(lines_of(read_file(log)).back()));
}

// --- The X server ---------------------------------------------------------------------------

// The server killed under a logging run: the program's own message and status 1, after the
// log's shutdown row. The test holds no connection to that server.
TEST(LostDisplay, EndsWithAMessageAndStatusOneAfterTheShutdownRow) {
    testx::OwnServer server;
    ASSERT_TRUE(testx::start_own_server("640x480x24", server));
    TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(
        start(app, {"--logging", log, "--interval", "3600"}, {{"DISPLAY", server.name.c_str()}}));
    ASSERT_TRUE(wait_for_first_report(app));
    ASSERT_TRUE(wait_until([&] { return count_rows(log, is_sample_row) == 1; }));
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    expect_exit_code(wait_exit(app), 1);
    EXPECT_EQ(app.err, "reapwatch: lost the connection to the X display\n");
    const std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 3u) << read_file(log);
    EXPECT_TRUE(is_shutdown_row(lines[2])) << lines[2];
}

// A 3 x 2 screen leaves no room for the window less its border: it is 1 x 1 at least.
TEST(TinyScreen, FullscreenGetsAOneByOneWindow) {
    const std::string name = testx::private_display_with("3x2x24");
    ASSERT_FALSE(name.empty());
    AppRun app;
    ASSERT_TRUE(start(app, {"--fullscreen"}, {{"DISPLAY", name.c_str()}}));
    app.display = XOpenDisplay(name.c_str());
    ASSERT_NE(app.display, nullptr);
    ASSERT_TRUE(find_window(app));
    const Geometry g = window_geometry(app);
    EXPECT_EQ(g.width, 1);
    EXPECT_EQ(g.height, 1);
    ASSERT_TRUE(wait_for_first_report(app));
    ASSERT_TRUE(send_delete_message(app));
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "");
}

} // namespace
