// Times a Rescan click of the built program beside an earlier build of it, side by side on one
// private Xvfb, and checks that both show the same pixels after the same clicks.
//
//   click_compare BASELINE [CLICKS]
//       BASELINE is the reapwatch of an earlier build (bench/build_baseline.sh). For the plain
//       look and a themed one ("nord") it starts both programs, each in a PID namespace of its
//       own (so a scan reads a table of one process whatever the host runs), and sends each in
//       turn rounds of Rescan clicks through xdotool, CLICKS (100) in all per program. A click
//       costs what the program and the X server spend on CPU for it (from schedstat, so the
//       server's drawing counts too); printed are the medians of the rounds, per click, and
//       their ratio. Then, for the plain look and every theme, the same mixed clicks go to both
//       and their windows are compared pixel for pixel after each; the focus marks, which builds
//       before one keyboard focus drew otherwise, are counted apart.
//
//   click_compare --scroll [STEPS]
//       Root: moves into a process table of its own, grows 10,000 zombies of 100 parents in it
//       and runs the built program there, plain and themed ("nord"). In alternating rounds it
//       sends STEPS (200) wheel steps over the zombie table, down and up by turns, and Rescan
//       clicks (10 in all), and prints the medians of the rounds: program and X server CPU per
//       wheel step beside those per Rescan click, and their ratio.
#include "bench/process_table.hpp"
#include "tests/support/x_server.hpp"

#include "toolkit/harness/themes.hpp"

#include <X11/Xutil.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kButtonY = 467;
constexpr int kRescanX = 100, kSelftestX = 293, kExampleX = 496;

// Nanoseconds on CPU of all threads of a process.
long long cpu_ns(pid_t pid) {
    long long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream file(tasks + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (file >> ns) total += ns;
    }
    closedir(dir);
    return total;
}

// The first child of `pid` with this command name, or -1.
pid_t child_named(pid_t pid, const char* name) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child;
    while (children >> child) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string text;
        std::getline(comm, text);
        if (!name || text == name) return child;
    }
    return -1;
}

struct Program {
    const char* label = "";
    pid_t wrapper = -1; // unshare
    pid_t pid = -1;     // the program, inside its namespace
    int out_fd = -1;
    std::string out;
    Window window = 0;
    int x = 0; // where its window is put on the screen
};

int elapsed_ms(Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void read_output(Program& p, int timeout_ms) {
    pollfd fd{p.out_fd, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[65536];
    const ssize_t n = read(p.out_fd, buffer, sizeof buffer);
    if (n > 0) p.out.append(buffer, static_cast<size_t>(n));
}

// Reads until `count` reports have come since `from` (each ends with a line of its own).
bool wait_reports(Program& p, size_t from, int count, const char* line) {
    const auto start = Clock::now();
    for (;;) {
        int seen = 0;
        for (size_t at = p.out.find(line, from); at != std::string::npos;
             at = p.out.find(line, at + 1))
            ++seen;
        if (seen >= count) return true;
        if (elapsed_ms(start) > 30000) return false;
        read_output(p, 50);
    }
}

XImage* grab(Display* display, const Program& p) {
    return XGetImage(display, p.window, 0, 0, 960, 544, AllPlanes, ZPixmap);
}

// The window's pixels once two reads 100 ms apart agree.
XImage* settled(Display* display, const Program& p) {
    XImage* last = grab(display, p);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XImage* now = grab(display, p);
        const bool same =
            last && now &&
            std::memcmp(last->data, now->data, static_cast<size_t>(now->bytes_per_line) * 544) == 0;
        if (last) XDestroyImage(last);
        last = now;
        if (same) break;
    }
    return last;
}

// On the focus marks: the 2-pixel ring a focused table draws on and inside its frame (the
// zombie table at 20, 86, 920 x 146, the parents table at 20, 260, 920 x 110), and the 1-pixel
// frame 3 pixels inside a focused button (Rescan at 20, 450, 160 x 34, Run selftest at 208, Show
// example data at 406, 170 and 180 wide). A build from before the tables showed focus differs
// on the rings, and one from before the window had one keyboard focus, whose buttons kept their
// frame from every click, on the buttons' frames; such builds differ there and nowhere else.
bool on_focus_mark(int x, int y) {
    for (const int top : {86, 260}) {
        const int bottom = top + (top == 86 ? 146 : 110) - 1;
        const bool across = x >= 20 && x <= 939, down = y >= top && y <= bottom;
        if ((across && (y == top || y == top + 1 || y == bottom - 1 || y == bottom)) ||
            (down && (x == 20 || x == 21 || x == 938 || x == 939)))
            return true;
    }
    for (const auto& [left, width] : {std::pair{20, 160}, {208, 170}, {406, 180}}) {
        const int x1 = left + 3, x2 = left + width - 3, y1 = 453, y2 = 481;
        const bool across = x >= x1 && x <= x2, down = y >= y1 && y <= y2;
        if ((across && (y == y1 || y == y2)) || (down && (x == x1 || x == x2))) return true;
    }
    return false;
}

// Differing pixels off the focus marks; those on them are added to `on_marks`.
int differing(XImage* a, XImage* b, int& on_marks) {
    int n = 0;
    for (int y = 0; y < 544; ++y) {
        for (int x = 0; x < 960; ++x) {
            if ((XGetPixel(a, x, y) & 0xFFFFFF) == (XGetPixel(b, x, y) & 0xFFFFFF)) continue;
            ++(on_focus_mark(x, y) ? on_marks : n);
        }
    }
    return n;
}

// The program in a PID namespace of its own (an empty table), or in this run's (`own_table`
// false); started once its first report, which ends with `first_line`, has come and its window
// has settled.
bool start(Program& p, Display* display, const std::string& name, const char* binary,
           const char* theme, bool own_table = true,
           const char* first_line = "no zombie processes found\n") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    p.wrapper = fork();
    if (p.wrapper == 0) {
        dup2(out[1], STDOUT_FILENO);
        setenv("DISPLAY", name.c_str(), 1);
        std::vector<const char*> argv{"unshare",      "--pid",        "--fork",
                                      "--mount-proc", "--kill-child", binary};
        if (!own_table) argv = {binary};
        if (theme) argv.insert(argv.end(), {"--theme", theme});
        argv.push_back(nullptr);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    p.out_fd = out[0];
    const auto started = Clock::now();
    while (!p.window && elapsed_ms(started) < 20000) {
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) p.window = event.xmap.window;
    }
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    if (!p.window) return false;
    if (!own_table) p.pid = p.wrapper;
    for (int i = 0; i < 100 && p.pid < 0; ++i) {
        p.pid = child_named(p.wrapper, nullptr);
        if (p.pid < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XMoveWindow(display, p.window, p.x, 20);
    XSync(display, False);
    if (!wait_reports(p, 0, 1, first_line)) return false;
    if (XImage* image = settled(display, p)) XDestroyImage(image);
    return p.pid > 0;
}

void stop(Program& p) {
    if (p.wrapper > 0) {
        kill(p.wrapper, SIGKILL);
        waitpid(p.wrapper, nullptr, 0);
    }
    if (p.out_fd >= 0) close(p.out_fd);
    const char* label = p.label;
    const int x = p.x;
    p = Program{};
    p.label = label;
    p.x = x;
}

bool xdotool(const std::string& display, const std::string& arguments) {
    const std::string command = "DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string at(const Program& p, int x, int y) {
    // The window sits inside its 1-pixel border.
    return "mousemove " + std::to_string(p.x + 1 + x) + " " + std::to_string(21 + y);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Cost {
    std::vector<double> program_ms, server_ms, total_ms;
};

// Rounds of Rescan clicks to each program in turn, the first one alternating.
void time_clicks(const std::string& display, pid_t server, Program (&programs)[2], int clicks,
                 Cost (&cost)[2]) {
    constexpr int kRounds = 5;
    const int per_round = std::max(clicks / kRounds, 1);
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            Program& p = programs[(round + k) % 2];
            Cost& c = cost[(round + k) % 2];
            const size_t from = p.out.size();
            if (!xdotool(display, at(p, kRescanX, kButtonY))) std::fprintf(stderr, "xdotool\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long long program_before = cpu_ns(p.pid), server_before = cpu_ns(server);
            xdotool(display, "click --repeat " + std::to_string(per_round) + " --delay 40 1");
            if (!wait_reports(p, from, per_round, "no zombie processes found\n"))
                std::fprintf(stderr, "%s: the reports did not come\n", p.label);
            // The last repaint follows the last report.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double program_ms = double(cpu_ns(p.pid) - program_before) / 1e6 / per_round;
            const double server_ms = double(cpu_ns(server) - server_before) / 1e6 / per_round;
            c.program_ms.push_back(program_ms);
            c.server_ms.push_back(server_ms);
            c.total_ms.push_back(program_ms + server_ms);
        }
    }
}

// Mixed clicks, the same to both, the windows compared after each; returns the steps that
// differed off the focus marks, and adds the pixels that differed on them to `on_marks`.
int compare_pixels(Display* display, const std::string& name, Program (&programs)[2],
                   int& on_marks) {
    const std::vector<std::pair<int, int>> steps = {
        {kRescanX, kButtonY}, {kRescanX, kButtonY},   {kExampleX, kButtonY},
        {500, 160},           {kSelftestX, kButtonY}, {kExampleX, kButtonY},
        {300, 300},           {kRescanX, kButtonY},
    };
    int wrong = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        XImage* images[2];
        for (int k = 0; k < 2; ++k) {
            xdotool(name, at(programs[k], steps[i].first, steps[i].second) + " click 1");
            images[k] = settled(display, programs[k]);
        }
        const int n = images[0] && images[1] ? differing(images[0], images[1], on_marks) : -1;
        if (n != 0) {
            std::printf("    step %zu: %d pixels differ\n", i, n);
            ++wrong;
        }
        for (XImage* image : images)
            if (image) XDestroyImage(image);
    }
    return wrong;
}

// Reads what the program prints for `ms` milliseconds (a Rescan of 10,000 zombies prints as
// many lines, which must not fill the pipe).
void drain(Program& p, int ms) {
    const auto start = Clock::now();
    while (elapsed_ms(start) < ms) read_output(p, 10);
}

// Wheel steps over the zombie table beside Rescan clicks, in one program on a table of 10,000
// zombies: see the head of this file.
int compare_scroll_with_rescan(int steps) {
    if (!bench_table::enter_private_table()) {
        std::fprintf(stderr, "--scroll needs root, to have a process table of its own\n");
        return 1;
    }
    bench_table::Table table;
    if (!bench_table::grow_table(table, 10000 + 100 + 1, 10000, 100)) return 1;
    // The PID space is the host's: a busy host may leave room for fewer.
    ScanResult grown;
    grown.scan();
    if (grown.zombies.size() < 10000)
        std::fprintf(stderr,
                     "warning: only %zu zombies could be made (the host's processes "
                     "leave no more PIDs)\n",
                     grown.zombies.size());
    constexpr const char* kReportHead = " zombie(s) grouped by parent:\n";
    const std::string name = testx::private_display_with("1200x800x24");
    Display* display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    const pid_t server = child_named(getpid(), "Xvfb");
    if (!display || server < 0) {
        std::fprintf(stderr, "no private X server\n");
        return 1;
    }
    constexpr int kRounds = 5, kRescans = 10;
    const int per_round = std::max(steps / kRounds, 1);
    const int rescans_per_round = std::max(kRescans / kRounds, 1);
    std::printf("CPU per wheel step over the zombie table beside a Rescan click, %zu zombies, "
                "medians of %d rounds (%d steps, %d clicks each):\n",
                grown.zombies.size(), kRounds, per_round, rescans_per_round);
    for (const char* theme : {static_cast<const char*>(nullptr), "nord"}) {
        Program p;
        p.label = "this build";
        if (!start(p, display, name, REAPWATCH_BINARY, theme, false, kReportHead)) {
            std::fprintf(stderr, "cannot start the program\n");
            return 1;
        }
        drain(p, 500);
        Cost wheel, rescan;
        for (int round = 0; round < kRounds; ++round) {
            // Down in one round, up in the next: the view stays within the table.
            const int button = round % 2 ? 4 : 5;
            xdotool(name, at(p, 400, 150));
            drain(p, 100);
            long long program_before = cpu_ns(p.pid), server_before = cpu_ns(server);
            xdotool(name, "click --repeat " + std::to_string(per_round) + " --delay 20 " +
                              std::to_string(button));
            drain(p, 300);
            wheel.program_ms.push_back(double(cpu_ns(p.pid) - program_before) / 1e6 / per_round);
            wheel.server_ms.push_back(double(cpu_ns(server) - server_before) / 1e6 / per_round);

            xdotool(name, at(p, kRescanX, kButtonY));
            drain(p, 100);
            const size_t from = p.out.size();
            program_before = cpu_ns(p.pid);
            server_before = cpu_ns(server);
            xdotool(name, "click --repeat " + std::to_string(rescans_per_round) + " --delay 200 1");
            if (!wait_reports(p, from, rescans_per_round, kReportHead))
                std::fprintf(stderr, "the reports did not come\n");
            drain(p, 300);
            rescan.program_ms.push_back(double(cpu_ns(p.pid) - program_before) / 1e6 /
                                        rescans_per_round);
            rescan.server_ms.push_back(double(cpu_ns(server) - server_before) / 1e6 /
                                       rescans_per_round);
        }
        std::printf("  %-6s wheel step: program %.3f ms, server %.3f ms;  Rescan click: program "
                    "%.2f ms, server %.2f ms;  program ratio step / click %.4f\n",
                    theme ? theme : "plain", median(wheel.program_ms), median(wheel.server_ms),
                    median(rescan.program_ms), median(rescan.server_ms),
                    median(wheel.program_ms) / median(rescan.program_ms));
        stop(p);
    }
    XCloseDisplay(display);
    // remove_table waits for every child: the server too.
    kill(server, SIGKILL);
    bench_table::remove_table(table);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--scroll") == 0)
        return compare_scroll_with_rescan(argc >= 3 ? std::atoi(argv[2]) : 200);
    if (argc < 2) {
        std::fprintf(stderr, "usage: click_compare BASELINE_REAPWATCH [CLICKS]\n"
                             "       click_compare --scroll [STEPS]\n");
        return 2;
    }
    const int clicks = argc >= 3 ? std::atoi(argv[2]) : 100;
    const std::string name = testx::private_display_with("2000x1200x24");
    Display* display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
    const pid_t server = child_named(getpid(), "Xvfb");
    if (!display || server < 0) {
        std::fprintf(stderr, "no private X server\n");
        return 1;
    }
    const char* binaries[2] = {argv[1], REAPWATCH_BINARY};

    std::printf("CPU per Rescan click (program + X server), medians of 5 rounds, %d clicks each:\n",
                clicks);
    for (const char* theme : {static_cast<const char*>(nullptr), "nord"}) {
        Program programs[2];
        programs[0].label = "baseline";
        programs[1].label = "this build";
        programs[1].x = 1000;
        bool ok = true;
        for (int k = 0; k < 2; ++k)
            ok = ok && start(programs[k], display, name, binaries[k], theme);
        if (!ok) {
            std::fprintf(stderr, "cannot start both programs\n");
            return 1;
        }
        Cost cost[2];
        time_clicks(name, server, programs, clicks, cost);
        std::printf("  %-6s", theme ? theme : "plain");
        for (int k = 0; k < 2; ++k)
            std::printf("  %s %.2f ms (program %.2f, server %.2f)", programs[k].label,
                        median(cost[k].total_ms), median(cost[k].program_ms),
                        median(cost[k].server_ms));
        std::printf("  ratio %.3f\n", median(cost[1].total_ms) / median(cost[0].total_ms));
        for (Program& p : programs) stop(p);
    }

    std::printf("same pixels as the baseline after the same clicks:\n");
    int failures = 0;
    std::vector<const char*> looks{nullptr};
    for (const ThemeInfo& theme : kThemes) looks.push_back(theme.id);
    for (const char* theme : looks) {
        Program programs[2];
        programs[0].label = "baseline";
        programs[1].label = "this build";
        programs[1].x = 1000;
        for (int k = 0; k < 2; ++k) start(programs[k], display, name, binaries[k], theme);
        int on_marks = 0;
        const int wrong = compare_pixels(display, name, programs, on_marks);
        std::printf("  %-16s %s", theme ? theme : "plain", wrong ? "DIFFERENT" : "identical");
        if (on_marks) std::printf(" (but for %d pixels on the focus marks)", on_marks);
        std::printf("\n");
        failures += wrong;
        for (Program& p : programs) stop(p);
    }
    XCloseDisplay(display);
    return failures ? 1 : 0;
}
