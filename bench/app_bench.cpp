// The reapwatch window on a private Xvfb: time to the first frame and resident memory of the
// program itself, one warm repaint_all with and without a theme, and an Expose served from the
// back buffer beside that full repaint. Every timed step ends in XSync, so the server's share of
// the work is counted too.
// The X server helper first: it brings GoogleTest in before Xlib's macros.
#include "tests/support/x_server.hpp"

#include "app/window/window.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/harness/themes.hpp"
#include "toolkit/render/render_mode.hpp"
#include "toolkit/render/rounded.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

const char* current_setup = nullptr; // theme id of the window now set up, "" for none

// A window like the program's, with its widgets and the example set shown, repainted once and
// captured into the back buffer.
void ensure_window(const char* theme_id) {
    if (current_setup && std::string(current_setup) == theme_id) return;
    current_setup = theme_id;
    const ThemeInfo* theme = *theme_id ? find_theme(theme_id) : nullptr;
    rounded_style() = RoundedStyle{};
    common_options.theme = theme;
    current_theme = theme;
    apply_theme_style(theme);

    Display* display = XOpenDisplay(testx::private_display().c_str());
    const int screen = DefaultScreen(display);
    const RGB bg = theme_colour_or_default(theme_slot::background, {255, 255, 255});
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 20, 20, 960,
                                              544, 1, BlackPixel(display, screen),
                                              pixel_for_rgb(display, screen, bg.r, bg.g, bg.b));
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != Expose);
    make_style_set(display, window, screen);
    create_widgets();

    // The example set prints its report: keep it out of the benchmark's own output.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    show_example_data();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);

    present_from_back_buffer(display, window, 0, 0, 960, 544); // the first Expose repaints
    repaint_all();
    XSync(display, False);
}

void BM_RepaintAll(benchmark::State& state, const char* theme) {
    ensure_window(theme);
    for (auto _ : state) {
        repaint_all();
        XSync(app_window.display, False);
    }
}
BENCHMARK_CAPTURE(BM_RepaintAll, plain, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RepaintAll, themed, "nord")->Unit(benchmark::kMicrosecond);

void BM_ExposeFromBackBuffer(benchmark::State& state, const char* theme) {
    ensure_window(theme);
    bool served = true;
    for (auto _ : state) {
        served &= present_from_back_buffer(app_window.display, app_window.window, 0, 0, 960, 544);
        XSync(app_window.display, False);
    }
    if (!served) state.SkipWithError("the back buffer did not serve the Expose");
}
BENCHMARK_CAPTURE(BM_ExposeFromBackBuffer, themed, "nord")->Unit(benchmark::kMicrosecond);

// Exec to the first full repaint of the real program: the advice line is drawn last, so its
// strip showing text marks the end of the first repaint_all.
bool advice_drawn(Display* display, Window window, unsigned long background) {
    XImage* strip = XGetImage(display, window, 20, 498, 920, 30, AllPlanes, ZPixmap);
    if (!strip) return false;
    bool drawn = false;
    for (int y = 0; y < 30 && !drawn; ++y)
        for (int x = 0; x < 920 && !drawn; ++x) drawn = XGetPixel(strip, x, y) != background;
    XDestroyImage(strip);
    return drawn;
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void BM_FirstFrame(benchmark::State& state, const char* theme) {
    const std::string name = testx::private_display();
    Display* display = XOpenDisplay(name.c_str());
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    setenv("DISPLAY", name.c_str(), 1);
    std::vector<std::string> args{REAPWATCH_BINARY};
    if (*theme) args.insert(args.end(), {"--theme", theme});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    long rss = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start reapwatch");
            break;
        }
        Window window = 0;
        while (!window) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) window = event.xmap.window;
        }
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        const unsigned long background =
            *theme ? XGetPixel(XGetImage(display, window, 0, 0, 1, 1, AllPlanes, ZPixmap), 0, 0)
                   : WhitePixel(display, DefaultScreen(display));
        while (!advice_drawn(display, window, background)) {
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rss = resident_kib(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        XSync(display, True);
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["idle_rss_KiB"] = static_cast<double>(rss);
    XCloseDisplay(display);
}
BENCHMARK_CAPTURE(BM_FirstFrame, plain, "")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstFrame, themed, "nord")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
