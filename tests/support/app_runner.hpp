// Runs the built reapwatch under the test's private X server, as a person would meet it: its
// standard output read through a pipe, its window found on the screen, clicks and keys sent
// with xdotool through the XTEST extension.
#pragma once

#include "tests/support/scene.hpp"
#include "tests/support/x_server.hpp"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace app_test {

// Centres of the three buttons in the default 960x544 window, in window coordinates.
constexpr int kButtonY = 467;
constexpr int kRescanX = 100, kSelftestX = 293, kExampleX = 496;

struct AppRun {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string out;            // standard output so far
    std::string err;            // standard error so far (in a scene, see kSceneWarning)
    std::string err_raw;        // standard error so far, as the program wrote it
    bool in_scene = false;      // started by start_in
    size_t consumed = 0;        // how much of `out` earlier expectations have used up
    Display* display = nullptr; // the test's own connection
    Window window = 0;

    ~AppRun();
};

// Starts reapwatch with the arguments; `environment` entries are set (value) or, when the value
// is null, removed in the child only. Unless the entries name DISPLAY, the program gets the
// private X server. A `wrapper` command line, when given, runs the program.
bool start(AppRun& app, const std::vector<std::string>& args,
           const std::map<std::string, const char*>& environment = {},
           const std::vector<std::string>& wrapper = {});

// A wrapper that runs the program as PID 1 of a PID namespace (and a /proc) of its own, and
// whether this host lets a test make one.
extern const std::vector<std::string> kOwnPidNamespace;
bool own_pid_namespace_works();

// The line a run in a scene writes before each report: a scene's /proc is that of a PID
// namespace of its own, which is rightly no account of the host. In such a run, AppRun::err
// holds standard error without these lines, so that a test of anything else compares what it
// is about; err_raw keeps them, for the tests of the warning itself.
inline constexpr char kSceneWarning[] =
    "warning: /proc shows one PID namespace only, not the host's\n";

// The same in a process table of its own (tests/support/scene.hpp), after the scene's parents
// have made their zombies; `wrapper` then runs inside the scene. Call REQUIRE_SCENE() first.
bool start_in(AppRun& app, const testscene::Scene& scene, const std::vector<std::string>& args,
              const std::map<std::string, const char*>& environment = {},
              const std::vector<std::string>& wrapper = {});

// The process that runs reapwatch itself, below whatever runs it (a scene, a checker): the
// deepest descendant of app.pid along the youngest child of each (a scene starts the command
// after its parents).
pid_t program_pid(const AppRun& app);

// A sanitizer build's leak check at exit stops the program's threads with ptrace: a run under
// strace adds these entries to its environment to go without it. Empty in other builds.
std::map<std::string, const char*>
without_leak_check(std::map<std::string, const char*> environment = {});

// A sanitizer build's runtime reads /proc itself (its options, its threads), so a run without a
// /proc of its own cannot show the program's own status and messages there: such a test says so
// and is skipped in that build.
#if defined(REAPWATCH_SANITIZED)
#define SKIP_IF_SANITIZED_WITHOUT_PROC(proc)                                                       \
    do {                                                                                           \
        if (std::string(proc).rfind("own", 0) != 0)                                                \
            GTEST_SKIP() << "a sanitizer build's runtime needs the /proc this test takes away";    \
    } while (false)
#else
#define SKIP_IF_SANITIZED_WITHOUT_PROC(proc)                                                       \
    do {                                                                                           \
    } while (false)
#endif

// Waits (bounded) for the program to exit; its status as waitpid reports it, or -1.
int wait_exit(AppRun& app, int timeout_ms = 10000);

// Reads output until `text` appears after what earlier calls consumed; consumes up to its end.
bool expect_output(AppRun& app, const std::string& text, int timeout_ms = 10000);

// Everything printed since the last consumed expectation, after waiting `quiet_ms` for more.
std::string pending_output(AppRun& app, int quiet_ms);

// Finds the program's top-level window by its title (inside its frame, under a reparenting
// window manager) and waits until it is viewable.
bool find_window(AppRun& app, int timeout_ms = 10000);

// Window position on the root window (inside the border) and size.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
Geometry window_geometry(const AppRun& app);

// Waits until the pixel at window coordinates has the colour 0xRRGGBB.
bool wait_for_pixel(const AppRun& app, int x, int y, unsigned long rgb, int timeout_ms = 10000);
// The same without a test failure; `seen` gets the last colour read.
bool pixel_becomes(const AppRun& app, int x, int y, unsigned long rgb, int timeout_ms,
                   unsigned long* seen);
unsigned long pixel(const AppRun& app, int x, int y);

// Paints a 4x4 spot in `marker`, then sends an Expose of it as the server would. Once the
// program has served it from the back buffer, the spot shows `restored` again and every event
// sent before has been handled too, since events are handled in order.
bool expose_barrier(const AppRun& app, int x, int y, unsigned long marker, unsigned long restored,
                    int timeout_ms);

// Pixels of a window area once the program has stopped drawing there: read until two reads
// 100 ms apart agree (bounded). The caller destroys the image.
XImage* settled_image(const AppRun& app, int x, int y, int width, int height);
int differing_pixels(XImage* a, XImage* b);
// Waits (bounded) until the window shows at (x, y) what `expected` holds; a failure says how
// many pixels still differ. The caller destroys `expected`.
bool area_becomes(const AppRun& app, int x, int y, XImage* expected, int timeout_ms = 5000);

// Sends the window manager's delete message (WM_PROTOCOLS with WM_DELETE_WINDOW) to the
// program's window, as a window manager does when the user closes it.
bool send_delete_message(const AppRun& app);

// xdotool with the private display; window coordinates are translated to the screen.
bool click(const AppRun& app, int x, int y, int button = 1);
bool xdotool(const std::string& arguments);
bool screen_point(const AppRun& app, int x, int y, int& root_x, int& root_y);

} // namespace app_test
