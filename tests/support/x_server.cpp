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

namespace testx {
namespace {

struct Server {
    pid_t pid = -1;
    std::string name;
};

std::map<int, Server>& servers() {
    static std::map<int, Server> all;
    return all;
}

void stop_servers() {
    for (auto& [depth, server] : servers()) {
        if (server.pid <= 0) continue;
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
        server.pid = -1;
    }
}

// Starts Xvfb and reads the display number it writes to the -displayfd pipe.
bool start_server(int depth, Server& out, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Dies with the test binary even if the binary is killed before its exit handlers run.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        const int fd = dup(fds[1]); // without close-on-exec
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        char fd_text[16];
        char screen[32];
        snprintf(fd_text, sizeof fd_text, "%d", fd);
        snprintf(screen, sizeof screen, "1280x1024x%d", depth);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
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

} // namespace

std::string private_display(int depth) {
    auto& all = servers();
    auto it = all.find(depth);
    if (it == all.end()) {
        if (all.empty()) std::atexit(stop_servers);
        Server server;
        std::string error;
        if (!start_server(depth, server, error)) {
            ADD_FAILURE() << "cannot start a private X server: " << error;
            return "";
        }
        it = all.emplace(depth, server).first;
    }
    return it->second.name;
}

Display* open_display(int depth) {
    const std::string name = private_display(depth);
    if (name.empty()) return nullptr;
    Display* display = XOpenDisplay(name.c_str());
    if (!display) ADD_FAILURE() << "cannot open private display " << name;
    return display;
}

void export_display(int depth) {
    setenv("DISPLAY", private_display(depth).c_str(), 1);
}

Window make_window(Display* display, int x, int y, int width, int height,
                   unsigned long background) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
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
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return pixel;
}

} // namespace testx

namespace testx {
namespace {

Server& two_screen_server() {
    static Server server;
    return server;
}

void stop_two_screen_server() {
    Server& server = two_screen_server();
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

// As start_server, with two screens.
bool start_two_screen_server(Server& out, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        const int fd = dup(fds[1]);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        char fd_text[16];
        snprintf(fd_text, sizeof fd_text, "%d", fd);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text, "-screen", "0", "640x480x24", "-screen", "1",
               "640x480x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        error = "Xvfb with two screens did not report a display number";
        return false;
    }
    out.pid = pid;
    out.name = ":" + number;
    return true;
}

} // namespace

Display* open_two_screen_display() {
    Server& server = two_screen_server();
    if (server.pid <= 0) {
        std::string error;
        if (!start_two_screen_server(server, error)) {
            ADD_FAILURE() << "cannot start a private X server: " << error;
            return nullptr;
        }
        std::atexit(stop_two_screen_server);
    }
    Display* display = XOpenDisplay(server.name.c_str());
    if (!display) ADD_FAILURE() << "cannot open private display " << server.name;
    return display;
}

} // namespace testx
