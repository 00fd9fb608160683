/*
 * Launches a program in a child process with its output on pipes, then lets a test watch and drive
 * it through those pipes and over the test's own X connection. start fills an AppRun with the pid,
 * the read ends and the display, and find_window must then store the window before the geometry,
 * pixel, click and delete-message helpers can use it. The waits for exit, output and window keep
 * calling pump, so the child does not block on a full pipe meanwhile. The pixel and image waits
 * only look at the window and leave the pipes unread.
 */
#include "tests/support/app_runner.hpp"

#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace app_test {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps a change of the wall clock from stretching or cutting a timeout.
int elapsed_ms(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Standard error less the whole lines that are kSceneWarning.
std::string without_scene_warnings(const std::string& err) {
    const std::string_view warning = kSceneWarning;
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        // A last line without its line feed runs to the end of the text. It cannot equal the
        // warning, which ends in one, so a half-received warning stays in the result until a later
        // call sees it whole.
        const size_t next = end == std::string::npos ? err.size() : end + 1;
        if (std::string_view(err).substr(at, next - at) != warning) kept.append(err, at, next - at);
        at = next;
    }
    return kept;
}

// Reads whatever both pipes hold within `timeout_ms`; false once both are closed.
bool pump(AppRun& app, int timeout_ms) {
    // poll skips negative descriptors, so once one pipe has ended the same array still serves the
    // other.
    pollfd fds[2] = {{app.out_fd, POLLIN, 0}, {app.err_fd, POLLIN, 0}};
    if (app.out_fd < 0 && app.err_fd < 0) return false;
    // A timeout and a failed poll both count as "still open"; the caller's own deadline ends the
    // waiting.
    if (poll(fds, 2, timeout_ms) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        // POLLHUP may come without POLLIN when the writer is gone; the read then returns 0 and the
        // branch below closes the pipe.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        // A reference to the member itself, so that the -1 reaches later calls and the destructor,
        // which would otherwise close the number again.
        int& fd = i == 0 ? app.out_fd : app.err_fd;
        if (n <= 0) {
            close(fd);
            fd = -1;
        } else if (i == 0) {
            app.out.append(buffer, static_cast<size_t>(n));
        } else {
            app.err_raw.append(buffer, static_cast<size_t>(n));
            // Filtered anew from the whole raw text, not chunk by chunk, since one warning may
            // arrive split over two reads.
            app.err = app.in_scene ? without_scene_warnings(app.err_raw) : app.err_raw;
        }
    }
    // Also true in the call that closes the last pipe; the next call reports the end.
    return true;
}

// A window may go between the listing of the tree and a question about it (the window of a
// program that has just ended): the error of that question is no failure of the test.
int ignore_vanished_window(Display*, XErrorEvent* error) {
    if (error->error_code != BadWindow) {
        char text[160];
        XGetErrorText(error->display, error->error_code, text, sizeof text);
        ADD_FAILURE() << "X error: " << text;
    }
    // Xlib ignores the value. What matters is to return at all: its default handler would end the
    // test process.
    return 0;
}

bool window_exists(Display* display, Window window) {
    XErrorHandler before = XSetErrorHandler(ignore_vanished_window);
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display, window, &attributes) != 0;
    // Errors arrive asynchronously, so the sync makes them reach this handler before the former
    // one is put back.
    XSync(display, False);
    XSetErrorHandler(before);
    return exists;
}

// The program's window by its title: a child of the root window, or with a reparenting window
// manager a child of one of those (its frame).
Window viewable_window_named(Display* display, Window parent, const char* title, int depth) {
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // A window that vanished before the query gives 0, the same answer as "not found".
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        // A child with a name is compared and not searched further, even when its title differs;
        // only unnamed children are descended into, while depth lasts.
        if (XFetchName(display, children[i], &name) && name) {
            if (strcmp(name, title) == 0 &&
                XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        } else if (depth > 0) {
            found = viewable_window_named(display, children[i], title, depth - 1);
        }
    }
    if (children) XFree(children);
    return found;
}

} // namespace

// Kills and reaps a program still running, then gives its window up to 200 polls 10 ms apart,
// about 2 s, to vanish. The display is closed last because those polls need it.
AppRun::~AppRun() {
    // wait_exit sets pid to -1 once it has reaped the child, so a positive pid here is one not yet
    // waited for, whose number cannot have passed to another process.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The server destroys the window of a closed connection a moment later: until then the next
    // test could take it for its own program's.
    for (int tries = 0; display && window && tries < 200 && window_exists(display, window); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    if (display) XCloseDisplay(display);
}

bool start(AppRun& app, const std::vector<std::string>& args,
           const std::map<std::string, const char*>& environment,
           const std::vector<std::string>& wrapper) {
    std::string name;
    // Only the presence of the key counts: an entry with a null value also skips the private
    // server. app.display then stays null, and the window helpers cannot be used.
    if (!environment.count("DISPLAY")) {
        name = testx::private_display();
        if (name.empty()) return false;
        app.display = XOpenDisplay(name.c_str());
        if (!app.display) return false;
    }
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of every program executed later. The copies that
    // dup2 makes in the child lack the flag and so survive its exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    app.pid = fork();
    if (app.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        // As from a terminal, whatever started the tests: a job started in the background of a
        // script inherits SIGINT ignored, and blocked signals survive exec.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The name is filled only when the entries lack DISPLAY, so the loop below cannot undo
        // this.
        if (!name.empty()) setenv("DISPLAY", name.c_str(), 1);
        for (const auto& [key, value] : environment) {
            if (value)
                setenv(key.c_str(), value, 1);
            else
                unsetenv(key.c_str());
        }
        // The wrapper's words come first, then the binary, then its arguments. With {"unshare",
        // "--fork"} and {"-x"} the child executes unshare --fork BINARY -x, and execvp finds a
        // bare first word through PATH.
        std::vector<char*> argv;
        for (const std::string& w : wrapper) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(const_cast<char*>(REAPWATCH_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec fails. _exit skips the exit handlers and the buffered output
        // copied from the test process.
        _exit(127);
    }
    // The parent must give up its write ends, or the reads would never see the end of output and
    // the drain in wait_exit would not finish.
    close(out[1]);
    close(err[1]);
    app.out_fd = out[0];
    app.err_fd = err[0];
    return app.pid > 0;
}

bool start_in(AppRun& app, const testscene::Scene& scene, const std::vector<std::string>& args,
              const std::map<std::string, const char*>& environment,
              const std::vector<std::string>& wrapper) {
    // start appends the binary and its arguments to these words, which gives the order scene,
    // wrapper, program.
    std::vector<std::string> words = testscene::command(scene);
    words.insert(words.end(), wrapper.begin(), wrapper.end());
    // Set before the start, so that pump filters from the first bytes it reads.
    app.in_scene = true;
    return start(app, args, environment, words);
}

pid_t program_pid(const AppRun& app) {
    pid_t pid = app.pid;
    for (int depth = 0; pid > 0 && depth < 8; ++depth) {
        const std::string path =
            "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        FILE* file = fopen(path.c_str(), "re");
        // A process whose list cannot be opened ends the walk; the pid reached so far is the
        // answer.
        if (!file) return pid;
        // In the order they were made: a scene makes its parents first, the command last.
        int child = -1;
        // Each number read replaces the one before: a list of "12 15 19" leaves 19.
        for (int next; fscanf(file, "%d", &next) == 1;) child = next;
        fclose(file);
        if (child <= 0) return pid;
        pid = child;
    }
    return pid;
}

std::map<std::string, const char*>
without_leak_check(std::map<std::string, const char*> environment) {
#if defined(REAPWATCH_SANITIZED)
    // The map holds bare pointers, so the string must outlive the call; static storage gives it
    // that. The option goes last to override an earlier setting: "verbosity=1" becomes
    // "verbosity=1:detect_leaks=0".
    static const std::string options = [] {
        const char* given = std::getenv("ASAN_OPTIONS");
        return std::string(given ? given : "") + ":detect_leaks=0";
    }();
    environment["ASAN_OPTIONS"] = options.c_str();
#endif
    return environment;
}

int wait_exit(AppRun& app, int timeout_ms) {
    const auto start = Clock::now();
    while (elapsed_ms(start) < timeout_ms) {
        int status;
        if (waitpid(app.pid, &status, WNOHANG) == app.pid) {
            // The number is free for reuse once reaped, so the destructor must no longer signal
            // it.
            app.pid = -1;
            // Output written just before the exit may still sit in the pipes. This reads on until
            // every holder of the write ends has closed them.
            while (pump(app, 100)) {
            }
            return status;
        }
        pump(app, 20);
    }
    // On a timeout pid is kept, so the destructor still kills and reaps the program.
    return -1;
}

bool expect_output(AppRun& app, const std::string& text, int timeout_ms) {
    const auto start = Clock::now();
    for (;;) {
        // Starts behind the last match, so expectations must follow the order of the output. With
        // "a\nb\n" and nothing consumed, expecting "b\n" matches at 2 and sets consumed to 4; "a"
        // can no longer be found, as text skipped over is used up too.
        const size_t at = app.out.find(text, app.consumed);
        if (at != std::string::npos) {
            app.consumed = at + text.size();
            return true;
        }
        // The search runs before this check, so text that came with the last pump is still found
        // even when the time is up.
        if (elapsed_ms(start) >= timeout_ms || !pump(app, 50)) {
            ADD_FAILURE() << "expected output:\n"
                          << text << "\nbut after what was consumed got:\n"
                          << app.out.substr(app.consumed) << "\nstderr:\n"
                          << app.err;
            return false;
        }
    }
}

std::string pending_output(AppRun& app, int quiet_ms) {
    const auto start = Clock::now();
    while (elapsed_ms(start) < quiet_ms && pump(app, 20)) {
    }
    // Leaves consumed as it is: a second call returns the same text again, and expect_output can
    // still match it.
    return app.out.substr(app.consumed);
}

bool find_window(AppRun& app, int timeout_ms) {
    const auto start = Clock::now();
    const Window root = DefaultRootWindow(app.display);
    while (elapsed_ms(start) < timeout_ms) {
        // Covers the whole walk of the tree, since windows of other programs may vanish at any
        // step of it.
        XErrorHandler before = XSetErrorHandler(ignore_vanished_window);
        app.window = viewable_window_named(app.display, root, "reapwatch - marlpane", 1);
        XSync(app.display, False);
        XSetErrorHandler(before);
        if (app.window) return true;
        pump(app, 20);
    }
    ADD_FAILURE() << "no reapwatch window appeared; stderr: " << app.err;
    return false;
}

Geometry window_geometry(const AppRun& app) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(app.display, app.window, &attributes);
    Geometry g;
    Window child;
    // The window's own corner is translated to the root, because the x and y among its attributes
    // are relative to its parent, which may be a frame.
    XTranslateCoordinates(app.display, app.window, DefaultRootWindow(app.display), 0, 0, &g.x, &g.y,
                          &child);
    g.width = attributes.width;
    g.height = attributes.height;
    return g;
}

unsigned long pixel(const AppRun& app, int x, int y) {
    return testx::read_pixel(app.display, app.window, x, y);
}

bool expose_barrier(const AppRun& app, int x, int y, unsigned long marker, unsigned long restored,
                    int timeout_ms) {
    GC gc = XCreateGC(app.display, app.window, 0, nullptr);
    XSetForeground(app.display, gc, marker);
    // Sent on the same connection as the event below, so the server paints the marker before the
    // program can hear of the Expose.
    XFillRectangle(app.display, app.window, gc, x, y, 4, 4);
    XFreeGC(app.display, gc);
    XEvent event{};
    // The zeroed count field says that no further Expose of this group follows.
    event.xexpose.type = Expose;
    event.xexpose.window = app.window;
    event.xexpose.x = x;
    event.xexpose.y = y;
    event.xexpose.width = 4;
    event.xexpose.height = 4;
    XSendEvent(app.display, app.window, False, ExposureMask, &event);
    XSync(app.display, False);
    unsigned long seen;
    // Samples a point inside the spot, off its edge. The marker must differ from the restored
    // colour, or the wait would succeed before the program has done anything.
    return pixel_becomes(app, x + 1, y + 1, restored, timeout_ms, &seen);
}

bool pixel_becomes(const AppRun& app, int x, int y, unsigned long rgb, int timeout_ms,
                   unsigned long* seen) {
    const auto start = Clock::now();
    // The body runs at least once, so `seen` is set even with a timeout of 0.
    do {
        *seen = pixel(app, x, y);
        if (*seen == rgb) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (elapsed_ms(start) < timeout_ms);
    return false;
}

bool wait_for_pixel(const AppRun& app, int x, int y, unsigned long rgb, int timeout_ms) {
    unsigned long seen = 0;
    if (pixel_becomes(app, x, y, rgb, timeout_ms, &seen)) return true;
    ADD_FAILURE() << "pixel " << x << "," << y << " stayed " << std::hex << seen << ", not " << rgb;
    return false;
}

int differing_pixels(XImage* a, XImage* b) {
    // A missing image or unequal sizes give -1, which is never taken for "no difference", so the
    // waits that compare with 0 go on.
    if (!a || !b || a->width != b->width || a->height != b->height) return -1;
    int count = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x) count += XGetPixel(a, x, y) != XGetPixel(b, x, y);
    return count;
}

bool area_becomes(const AppRun& app, int x, int y, XImage* expected, int timeout_ms) {
    int differing = -1;
    const auto start = std::chrono::steady_clock::now();
    do {
        XSync(app.display, False);
        XImage* seen =
            XGetImage(app.display, app.window, x, y, static_cast<unsigned>(expected->width),
                      static_cast<unsigned>(expected->height), AllPlanes, ZPixmap);
        // A failed grab gives -1 here and is tried again; if the final message speaks of -1
        // pixels, the last grab could not be compared.
        differing = differing_pixels(seen, expected);
        if (seen) XDestroyImage(seen);
        if (differing == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout_ms));
    ADD_FAILURE() << differing << " pixels differ at " << x << "," << y;
    return false;
}

XImage* settled_image(const AppRun& app, int x, int y, int width, int height) {
    const auto grab = [&] {
        XSync(app.display, False);
        return XGetImage(app.display, app.window, x, y, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), AllPlanes, ZPixmap);
    };
    XImage* last = grab();
    // At most 50 rounds of 100 ms, about 5 s. After that the latest image is returned even if the
    // window is still changing.
    for (int attempt = 0; last && attempt < 50; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XImage* next = grab();
        const int changed = differing_pixels(last, next);
        XDestroyImage(last);
        // Only the newest image stays alive. A failed grab makes this null, which ends the loop
        // and is returned, so callers must expect null.
        last = next;
        if (changed == 0) break;
    }
    return last;
}

bool send_delete_message(const AppRun& app) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = app.window;
    event.xclient.message_type = XInternAtom(app.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(app.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events that client selected.
    const Status sent = XSendEvent(app.display, app.window, False, NoEventMask, &event);
    XSync(app.display, False);
    return sent != 0;
}

bool xdotool(const std::string& arguments) {
    // The arguments go into a shell command as they are, so the caller does any quoting they need.
    const std::string command =
        "DISPLAY=" + testx::private_display() + " xdotool " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The number is the raw status from system: an exit code of 1 shows as 256.
    if (status != 0) ADD_FAILURE() << "xdotool " << arguments << " failed: " << status;
    return status == 0;
}

bool screen_point(const AppRun& app, int x, int y, int& root_x, int& root_y) {
    Window child;
    return XTranslateCoordinates(app.display, app.window, DefaultRootWindow(app.display), x, y,
                                 &root_x, &root_y, &child);
}

bool click(const AppRun& app, int x, int y, int button) {
    int rx, ry;
    if (!screen_point(app, x, y, rx, ry)) return false;
    return xdotool("mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " click " +
                   std::to_string(button));
}

// --fork is needed because unshare itself stays in the old PID namespace and only its child
// becomes PID 1. --kill-child ends that child when unshare dies, so the destructor's kill of
// app.pid reaches the program too.
const std::vector<std::string> kOwnPidNamespace = {"unshare", "--pid", "--fork", "--mount-proc",
                                                   "--kill-child"};

bool own_pid_namespace_works() {
    // Probed once per test process; later calls reuse the answer.
    static const bool works =
        std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") == 0;
    return works;
}

} // namespace app_test
