/*
 * Starts Xvfb processes on demand and gives tests their display names, connections, windows and
 * pixels. Requests for a shared server go through display_for, which keeps one running server per
 * list of screens in a map, so later calls with the same list reuse it. start_server does the
 * fork, the exec and the wait for the display number; start_own_server calls it directly, and that
 * server's life is tied to the caller's record instead of the map. Failures surface as GoogleTest
 * failures plus an empty name, a null display or false.
 */
#include "tests/support/x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testx {
namespace {

struct Server {
    pid_t pid = -1;
    std::string name;
};

// One server per screen layout ("1280x1024x24", or several sizes for several screens).
std::map<std::vector<std::string>, Server>& servers() {
    static std::map<std::vector<std::string>, Server> all;
    return all;
}

void stop_servers() {
    for (auto& [screens, server] : servers()) {
        if (server.pid <= 0) continue;
        // A server that does not go within five seconds must not hold the test run at its exit.
        kill(server.pid, SIGTERM);
        int waited_ms = 0;
        // waitpid returns 0 while the server still runs, so this polls every 10 ms, up to 500
        // times, and also reaps the server once it has ended.
        while (waitpid(server.pid, nullptr, WNOHANG) == 0 && waited_ms < 5000) {
            usleep(10000);
            waited_ms += 10;
        }
        if (waited_ms >= 5000) {
            kill(server.pid, SIGKILL);
            waitpid(server.pid, nullptr, 0);
        }
        server.pid = -1;
    }
}

// Starts Xvfb and reads the display number it writes to the -displayfd pipe.
bool start_server(const std::vector<std::string>& screens, Server& out, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    // Built before fork: the child only execs.
    const int child_fd = 3 + static_cast<int>(screens.size()); // any free number will do
    std::vector<std::string> words{"Xvfb", "-displayfd", std::to_string(child_fd)};
    for (size_t i = 0; i < screens.size(); ++i)
        words.insert(words.end(), {"-screen", std::to_string(i), screens[i]});
    // With -noreset the server keeps its state when its last client disconnects, which matters
    // because tests open and close connections to a shared server.
    words.insert(words.end(), {"-nolisten", "tcp", "-noreset"});
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must stay unchanged until the exec.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Dies with the test binary even if the binary is killed before its exit handlers run.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (getppid() != parent) _exit(127);
        // In a process group of its own, the server is not hit by a Ctrl-C typed at the test run's
        // terminal.
        setpgid(0, 0);
        dup2(fds[1], child_fd);
        fcntl(child_fd, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    // With the parent's copy of the write end closed, a child that exits early gives end of file
    // at once instead of a full timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 20 seconds apply to each byte, not to the whole number.
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        error = "Xvfb did not report a display number (is the xvfb package installed?)";
        return false;
    }
    out.pid = pid;
    out.name = ":" + number;
    return true;
}

std::string display_for(const std::vector<std::string>& screens) {
    auto& all = servers();
    auto it = all.find(screens);
    if (it == all.end()) {
        // Registered after servers() has built its map, so the handler runs before the map is
        // destroyed. A failed start stores nothing, so the next call with that layout tries again.
        if (all.empty()) std::atexit(stop_servers);
        Server server;
        std::string error;
        if (!start_server(screens, server, error)) {
            ADD_FAILURE() << "cannot start a private X server: " << error;
            return "";
        }
        it = all.emplace(screens, server).first;
    }
    return it->second.name;
}

Display* open_named(const std::string& name) {
    if (name.empty()) return nullptr;
    Display* display = XOpenDisplay(name.c_str());
    if (!display) ADD_FAILURE() << "cannot open private display " << name;
    return display;
}

} // namespace

std::string private_display(int depth) {
    return private_display_with("1280x1024x" + std::to_string(depth));
}

std::string private_display_with(const std::string& screen) {
    return display_for({screen});
}

Display* open_display(int depth) {
    return open_named(private_display(depth));
}

void export_display(int depth) {
    setenv("DISPLAY", private_display(depth).c_str(), 1);
}

Window make_window(Display* display, int x, int y, int width, int height,
                   unsigned long background) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // Keeps any window manager from intercepting the map request or changing the geometry.
    attributes.override_redirect = True;
    attributes.background_pixel = background;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

unsigned long read_pixel(Display* display, Drawable drawable, int x, int y) {
    XImage* image = XGetImage(display, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        ADD_FAILURE() << "XGetImage failed at " << x << "," << y;
        return 0;
    }
    // Drops whatever lies above the 24 colour bits: 0xFF336699 becomes 0x336699.
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return pixel;
}

OwnServer::~OwnServer() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool start_own_server(const std::string& screen, OwnServer& server) {
    // Never enters the map, so stop_servers leaves it alone and OwnServer's destructor must end
    // it.
    Server started;
    std::string error;
    if (!start_server({screen}, started, error)) {
        ADD_FAILURE() << "cannot start a private X server: " << error;
        return false;
    }
    server.pid = started.pid;
    server.name = started.name;
    return true;
}

Display* open_two_screen_display() {
    return open_named(display_for({"640x480x24", "640x480x24"}));
}

} // namespace testx
