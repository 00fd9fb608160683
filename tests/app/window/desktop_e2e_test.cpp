// The window as a desktop meets it: the properties it sets for a window manager, read back by
// xprop; its least size kept by a real manager (evilwm, a small EWMH one from Debian's packages)
// on an X server of the test's own; --fullscreen asked of that manager, and without a manager,
// or with one that has gone and left its _NET_SUPPORTED behind, the window sized to the screen
// as it always was.
#include "tests/support/app_runner.hpp"

#include <X11/Xatom.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;

namespace {

constexpr char kManager[] = "/usr/bin/evilwm";

std::string output_of(const std::string& command) {
    std::string printed;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) printed += buffer;
        pclose(pipe);
    }
    return printed;
}

// xprop, the independent reader, on one property of the window.
std::string xprop(const std::string& display, Window window, const std::string& property) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    return output_of("xprop -display " + display + " -id " + id + " " + property);
}

// What xprop says of a property the window does not have ("not found", or "no such atom" when
// nobody has named it on that server yet).
bool absent(const std::string& printed) {
    return printed.find("not found.") != std::string::npos ||
           printed.find("no such atom") != std::string::npos;
}

std::string host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// An X server of the test's own with a window manager on it, until the record goes.
struct Desktop {
    testx::OwnServer server;
    pid_t manager = -1;
    Display* display = nullptr; // the test's connection, for what it asks of the server

    ~Desktop() {
        stop_manager();
        if (display) XCloseDisplay(display);
    }

    // Ends the manager at once, as a crash would: its properties stay on the root window.
    void stop_manager() {
        if (manager <= 0) return;
        kill(manager, SIGKILL);
        waitpid(manager, nullptr, 0);
        manager = -1;
    }
};

Window supporting_check(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        found = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return found;
}

// Starts the server and, when `with_manager`, evilwm on it, waited for until it has said so on
// the root window.
bool start_desktop(Desktop& desktop, bool with_manager) {
    if (!testx::start_own_server("1280x1024x24", desktop.server)) return false;
    desktop.display = XOpenDisplay(desktop.server.name.c_str());
    if (!desktop.display) return false;
    if (!with_manager) return true;
    desktop.manager = fork();
    if (desktop.manager == 0) {
        setenv("DISPLAY", desktop.server.name.c_str(), 1);
        execl(kManager, kManager, "-fn", "fixed", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int tries = 0; tries < 500; ++tries) {
        if (supporting_check(desktop.display)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "evilwm did not set _NET_SUPPORTING_WM_CHECK";
    return false;
}

// Starts the program on the desktop's server and finds its window there.
bool start_on(AppRun& app, Desktop& desktop, const std::vector<std::string>& args,
              const std::vector<std::string>& wrapper = kOwnPidNamespace) {
    if (!start(app, args, {{"DISPLAY", desktop.server.name.c_str()}}, wrapper)) return false;
    app.display = XOpenDisplay(desktop.server.name.c_str());
    return app.display && find_window(app);
}

// Waits (bounded) until the window has this place on the root window and this size.
bool geometry_becomes(const AppRun& app, const Geometry& want) {
    Geometry seen;
    for (int tries = 0; tries < 300; ++tries) {
        XSync(app.display, False);
        seen = window_geometry(app);
        if (seen.x == want.x && seen.y == want.y && seen.width == want.width &&
            seen.height == want.height)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the window is at " << seen.x << "," << seen.y << " " << seen.width << "x"
                  << seen.height << ", not " << want.x << "," << want.y << " " << want.width << "x"
                  << want.height;
    return false;
}

TEST(WindowManagerProperties, ReadBackByXprop) {
    Desktop desktop;
    ASSERT_TRUE(start_desktop(desktop, false));
    const std::string& d = desktop.server.name;
    {
        SCOPED_TRACE("the program in the host's PID namespace, at its default size");
        AppRun app;
        ASSERT_TRUE(start_on(app, desktop, {}, {}));
        EXPECT_EQ(xprop(d, app.window, "_NET_WM_NAME"),
                  "_NET_WM_NAME(UTF8_STRING) = \"reapwatch - marlpane\"\n");
        EXPECT_EQ(xprop(d, app.window, "_NET_WM_PID"),
                  "_NET_WM_PID(CARDINAL) = " + std::to_string(app.pid) + "\n");
        EXPECT_EQ(xprop(d, app.window, "WM_CLIENT_MACHINE"),
                  "WM_CLIENT_MACHINE(STRING) = \"" + host_name() + "\"\n");
        EXPECT_EQ(xprop(d, app.window, "WM_NORMAL_HINTS"),
                  "WM_NORMAL_HINTS(WM_SIZE_HINTS):\n"
                  "\t\tprogram specified size: 960 by 544\n"
                  "\t\tprogram specified minimum size: 200 by 150\n");
        EXPECT_EQ(xprop(d, app.window, "WM_HINTS"),
                  "WM_HINTS(WM_HINTS):\n\t\tClient accepts input or input focus: True\n");
    }
    if (!own_pid_namespace_works()) GTEST_SKIP() << "unshare --pid is not permitted here";
    {
        // Its pid there is not the one the window manager would signal.
        SCOPED_TRACE("the program in a PID namespace of its own, at a size the user gave");
        AppRun app;
        ASSERT_TRUE(start_on(app, desktop, {"--geometry", "800x600"}));
        EXPECT_TRUE(absent(xprop(d, app.window, "_NET_WM_PID")));
        EXPECT_EQ(xprop(d, app.window, "WM_CLIENT_MACHINE"),
                  "WM_CLIENT_MACHINE(STRING) = \"" + host_name() + "\"\n");
        EXPECT_EQ(xprop(d, app.window, "WM_NORMAL_HINTS"),
                  "WM_NORMAL_HINTS(WM_SIZE_HINTS):\n"
                  "\t\tuser specified size: 800 by 600\n"
                  "\t\tprogram specified minimum size: 200 by 150\n");
    }
}

class WithManager : public testing::Test {
  protected:
    void SetUp() override {
        if (access(kManager, X_OK) != 0) GTEST_SKIP() << kManager << " is not installed";
        if (!own_pid_namespace_works()) GTEST_SKIP() << "unshare --pid is not permitted here";
        ASSERT_TRUE(start_desktop(desktop, true));
    }
    Desktop desktop;
};

// The manager applies the least size to a request for less, as to a user's drag.
TEST_F(WithManager, KeepsTheWindowAtItsLeastSize) {
    AppRun app;
    ASSERT_TRUE(start_on(app, desktop, {}));
    const Geometry at = window_geometry(app);
    XResizeWindow(app.display, app.window, 100, 80);
    XSync(app.display, False);
    EXPECT_TRUE(geometry_becomes(app, {at.x, at.y, 200, 150}));
}

TEST_F(WithManager, MakesTheWindowFullscreenWhenAsked) {
    AppRun app;
    ASSERT_TRUE(start_on(app, desktop, {"--fullscreen"}));
    EXPECT_TRUE(geometry_becomes(app, {0, 0, 1280, 1024}));
    EXPECT_NE(
        xprop(desktop.server.name, app.window, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"),
        std::string::npos);
}

// What a crashed manager leaves on the root window is no manager: the program sizes the window
// itself, as without one.
TEST_F(WithManager, GoneLeavesTheWindowSizedToTheScreen) {
    desktop.stop_manager();
    ASSERT_NE(output_of("xprop -display " + desktop.server.name + " -root _NET_SUPPORTED")
                  .find("_NET_WM_STATE_FULLSCREEN"),
              std::string::npos)
        << "evilwm took its _NET_SUPPORTED with it; this test needs it left behind";
    AppRun app;
    ASSERT_TRUE(start_on(app, desktop, {"--fullscreen"}));
    EXPECT_TRUE(geometry_becomes(app, {1, 1, 1278, 1022})); // inside its border
    EXPECT_TRUE(absent(xprop(desktop.server.name, app.window, "_NET_WM_STATE")));
}

TEST(WithoutManager, FullscreenIsTheScreenLessTheBorder) {
    Desktop desktop;
    ASSERT_TRUE(start_desktop(desktop, false));
    AppRun app;
    ASSERT_TRUE(start_on(app, desktop, {"--fullscreen"}, {}));
    EXPECT_TRUE(geometry_becomes(app, {1, 1, 1278, 1022})); // inside its border
    EXPECT_TRUE(absent(xprop(desktop.server.name, app.window, "_NET_WM_STATE")));
}

} // namespace
