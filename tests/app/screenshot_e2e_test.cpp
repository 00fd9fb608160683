// The screenshot under the conditions that broke it: a failed read-back while the main thread
// reads events, targets that are links or lie on a full disk, a window covered by another, an
// 8-bit PseudoColor server and a first scan slower than the two seconds. The built program runs
// on private Xvfb servers; every PNG is read back by pngcheck and by png_read.py (Python's zlib).
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <X11/Xutil.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;
using namespace testlog;
namespace fs = std::filesystem;

namespace {

void expect_exit_code(int status, int code) {
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), code);
}

bool pngcheck_accepts(const std::string& path) {
    return std::system(("pngcheck -q '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// The pixels of a PNG as png_read.py decodes them (it checks every CRC and the Adler-32).
struct Decoded {
    int width = 0, height = 0;
    std::string rgb;
    unsigned long at(int x, int y) const {
        const size_t i = (size_t(y) * width + x) * 3;
        return static_cast<unsigned long>(static_cast<unsigned char>(rgb[i])) << 16 |
               static_cast<unsigned long>(static_cast<unsigned char>(rgb[i + 1])) << 8 |
               static_cast<unsigned char>(rgb[i + 2]);
    }
};

bool decode(const std::string& png, Decoded& out) {
    const std::string pixels = png + ".rgb";
    const std::string command =
        "/usr/bin/python3 '" PNG_READ_SCRIPT "' '" + png + "' '" + pixels + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "ihdr %d %d", &out.width, &out.height);
    const bool read = pclose(pipe) == 0;
    out.rgb = read_file(pixels);
    fs::remove(pixels);
    return read && out.width > 0 && out.rgb.size() == size_t(out.width) * out.height * 3;
}

std::string first_difference(int x, int y, unsigned long got, unsigned long want) {
    char text[96];
    std::snprintf(text, sizeof text, "first at %d,%d: %06lx where the window shows %06lx", x, y,
                  got, want);
    return text;
}

// The program in a PID namespace of its own with its own /proc: its scans see only itself, so
// they are quick and show the same whatever else runs on the host.
const std::vector<std::string> kOwnProcessTable = {"unshare", "--pid", "--fork", "--mount-proc"};

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Moves the pointer to and fro over the screen through a connection of its own, so that the
// program's main thread keeps reading motion events from its connection.
struct PointerStorm {
    std::atomic<bool> stop{false};
    std::thread thread;
    PointerStorm() {
        thread = std::thread([this] {
            Display* d = testx::open_display();
            if (!d) return;
            for (int i = 0; !stop; ++i) {
                XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 100 + i % 400, 100 + i % 300);
                XFlush(d);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            XCloseDisplay(d);
        });
    }
    ~PointerStorm() {
        stop = true;
        thread.join();
    }
};

// --- The X error race --------------------------------------------------------------------------

struct RaceCase {
    const char* name;
    std::vector<std::string> options;
    bool unmap; // the test unmaps the window while the program waits for its two seconds
};
void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenshotRace : public ::testing::TestWithParam<RaceCase> {};

// Unmaps each of `count` program windows as soon as it is viewable; they all have one title.
bool unmap_program_windows(Display* display, int count) {
    std::vector<Window> done;
    for (int tries = 0; static_cast<int>(done.size()) < count && tries < 2000; ++tries) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n);
        for (unsigned i = 0; i < n; ++i) {
            char* name = nullptr;
            XWindowAttributes a;
            if (std::find(done.begin(), done.end(), children[i]) == done.end() &&
                XFetchName(display, children[i], &name) && name &&
                std::string(name) == "reapwatch - marlpane" &&
                XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) {
                XUnmapWindow(display, children[i]);
                done.push_back(children[i]);
            }
            if (name) XFree(name);
        }
        if (children) XFree(children);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (static_cast<int>(done.size()) < count)
        ADD_FAILURE() << "only " << done.size() << " of " << count << " windows appeared";
    return static_cast<int>(done.size()) == count;
}

// A read-back that fails must come back as "XGetImage failed" and status 1, whichever thread of
// the program reads the X error. Before the screenshot had a connection of its own the main
// thread, busy with motion events, took the error in about one run in ten and the process died
// in Xlib's "XIO: fatal IO error"; 80 runs then fail with near certainty.
TEST_P(ScreenshotRace, AFailedReadIsReportedEveryTime) {
    const RaceCase& c = GetParam();
    constexpr int kRuns = 80, kAtOnce = 16;
    PointerStorm storm;
    TempDir dir;
    int runs = 0;
    for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
        std::vector<std::unique_ptr<AppRun>> apps;
        for (int i = 0; i < kAtOnce; ++i) {
            auto& app = *apps.emplace_back(std::make_unique<AppRun>());
            app.in_scene = true; // its own PID namespace, which it rightly warns of
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"--screenshot", dir / ("shot" + std::to_string(i) + ".png")});
            ASSERT_TRUE(start(app, args, {}, kOwnProcessTable));
        }
        if (c.unmap) {
            ASSERT_TRUE(unmap_program_windows(apps.front()->display, kAtOnce));
        }
        for (auto& app : apps) {
            const int status = wait_exit(*app, 20000);
            SCOPED_TRACE("run " + std::to_string(++runs));
            expect_exit_code(status, 1);
            EXPECT_EQ(app->err, "error: XGetImage failed\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotRace,
    ::testing::Values(RaceCase{"WindowPastTheScreen",
                               {"--render-mode", "immediate", "--geometry", "3000x2000"},
                               false},
                      // In retained mode the back buffer of an unmapped window may serve the
                      // picture; the window itself is read only in immediate mode.
                      RaceCase{"WindowUnmapped", {"--render-mode", "immediate"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// In retained mode the server keeps the window's content where it is off the screen (backing
// store), so the back buffer holds the whole window and the picture has every pixel of it. The
// tables grow with the window and the lines below them keep their distance from its bottom
// edge: the title and status lines show as in a window of the usual size, the lines and
// buttons below the tables (far off the screen) as there but lower by the extra height, the
// tables' right edges at their new place and beyond them the window's background.
TEST(ScreenshotLargerThanTheScreen, HasEveryPixelOfTheWindowInRetainedMode) {
    TempDir dir;
    const std::string big = dir / "big.png", usual = dir / "usual.png";
    AppRun large, normal;
    ASSERT_TRUE(
        start(large, {"--geometry", "3000x2000", "--screenshot", big}, {}, kOwnProcessTable));
    ASSERT_TRUE(start(normal, {"--screenshot", usual}, {}, kOwnProcessTable));
    expect_exit_code(wait_exit(large, 20000), 0);
    expect_exit_code(wait_exit(normal, 20000), 0);
    Decoded whole, reference;
    ASSERT_TRUE(decode(big, whole));
    ASSERT_TRUE(decode(usual, reference));
    ASSERT_EQ(whole.width, 3000);
    ASSERT_EQ(whole.height, 2000);
    ASSERT_EQ(reference.width, 960);
    ASSERT_EQ(reference.height, 544);
    const int dx = 3000 - 960, dy = 2000 - 544;
    // Above the zombie table (its frame starts at y 86), and the buttons and the advice line
    // below the hint line (which the wider window wraps later).
    int above = 0, below = 0;
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 960; ++x) above += whole.at(x, y) != reference.at(x, y);
    for (int y = 440; y < 544; ++y)
        for (int x = 0; x < 960; ++x) below += whole.at(x, y + dy) != reference.at(x, y);
    EXPECT_EQ(above, 0) << "the title and status lines differ from a window of the usual size";
    EXPECT_EQ(below, 0) << "the buttons and the advice line differ, or did not move down";
    // The tables' right frames, where the usual window has them, moved right by the extra width.
    for (const auto& [x, y] : {std::pair{939, 150}, {939, 300}})
        EXPECT_EQ(whole.at(x + dx, y + (y > 232 ? dy : 0)), reference.at(x, y)) << x << "," << y;
    for (const auto& [x, y] : {std::pair{2999, 1999}, {2990, 1000}, {1500, 1950}, {2990, 100}})
        EXPECT_EQ(whole.at(x, y), 0xFFFFFFu) << x << "," << y;
}

// --- The file ----------------------------------------------------------------------------------

// A link planted at the target (by anyone who can write the directory) is replaced by the
// picture; the file it points to is not touched.
TEST(ScreenshotFile, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string target = dir / "precious", png = dir / "shot.png";
    write_file(target, "kept as it was\n");
    ASSERT_EQ(symlink(target.c_str(), png.c_str()), 0);
    AppRun app;
    ASSERT_TRUE(start(app, {"--screenshot", png}));
    expect_exit_code(wait_exit(app), 0);
    EXPECT_EQ(app.err, "screenshot written to " + png + "\n");
    EXPECT_EQ(read_file(target), "kept as it was\n");
    struct stat st;
    ASSERT_EQ(lstat(png.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
    EXPECT_TRUE(pngcheck_accepts(png));
    // The final mode is the one a file created in place gets: 0666 less the umask (022 here).
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// No room for the picture: the earlier screenshot stays whole and no partial file is left.
TEST(ScreenshotFile, AFailedWriteKeepsTheEarlierFile) {
    TinyDisk disk;
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const std::string png = disk / "shot.png";
    const std::string earlier(20000, 'e');
    write_file(png, earlier);
    AppRun app;
    ASSERT_TRUE(start(app, {"--screenshot", png}));
    expect_exit_code(wait_exit(app), 1);
    EXPECT_EQ(app.err, "error: cannot write screenshot " + png + ": " + strerror(ENOSPC) + "\n");
    EXPECT_TRUE(read_file(png) == earlier) << "the earlier file was changed";
    EXPECT_EQ(names_in(disk.dir.path), std::vector<std::string>{"shot.png"});
}

struct ReasonCase {
    const char* name;
    const char* target; // below the test's directory
    bool as_nobody;     // run as the unprivileged user, for whom the directory is closed
    int error_number;
};
void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenshotReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ScreenshotReason, IsTheSystemsOwn) {
    const ReasonCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir / "taken.png");
    write_file(dir / "plain", "a file, not a directory\n");
    fs::create_directory(dir / "closed");
    chmod((dir / "closed").c_str(), 0755);
    // The private server takes local clients of any user (no authorization file).
    chmod(dir.path.c_str(), 0755);
    std::vector<std::string> wrapper;
    if (c.as_nobody) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
        wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    const std::string png = dir / c.target;
    AppRun app;
    ASSERT_TRUE(start(app, {"--screenshot", png}, {}, wrapper));
    expect_exit_code(wait_exit(app), 1);
    EXPECT_EQ(app.err,
              "error: cannot write screenshot " + png + ": " + strerror(c.error_number) + "\n");
    EXPECT_TRUE(fs::is_empty(dir / "taken.png"));
    EXPECT_TRUE(fs::is_empty(dir / "closed"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotReason,
    ::testing::Values(ReasonCase{"IsADirectory", "taken.png", false, EISDIR},
                      ReasonCase{"NotADirectory", "plain/shot.png", false, ENOTDIR},
                      ReasonCase{"PermissionDenied", "closed/shot.png", true, EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Whose pixels ------------------------------------------------------------------------------

// The window drawn, then covered in part by another before the two seconds are up: in retained
// mode the picture is the window's own, taken from its back buffer.
TEST(ScreenshotPixels, ACoveredWindowGivesItsOwnPixels) {
    TempDir dir;
    const std::string png = dir / "shot.png";
    AppRun app;
    ASSERT_TRUE(start(app, {"--screenshot", png}, {}, kOwnProcessTable));
    ASSERT_TRUE(find_window(app));
    XImage* drawn = settled_image(app, 0, 0, 960, 544);
    ASSERT_NE(drawn, nullptr);
    const Geometry g = window_geometry(app);
    // Red, over the buttons and part of the tables.
    const Window cover = testx::make_window(app.display, g.x + 50, g.y + 200, 600, 300, 0xFF0000);
    XRaiseWindow(app.display, cover);
    XSync(app.display, False);
    expect_exit_code(wait_exit(app), 0);
    Decoded picture;
    ASSERT_TRUE(decode(png, picture));
    ASSERT_EQ(picture.width, 960);
    ASSERT_EQ(picture.height, 544);
    int differing = 0;
    std::string first;
    for (int y = 0; y < 544; ++y) {
        for (int x = 0; x < 960; ++x) {
            const unsigned long want = XGetPixel(drawn, x, y) & 0xFFFFFF;
            if (picture.at(x, y) == want) continue;
            if (!differing++) first = first_difference(x, y, picture.at(x, y), want);
        }
    }
    XDestroyImage(drawn);
    EXPECT_EQ(differing, 0) << "pixels of the cover, not the window; " << first;
}

// An 8-bit PseudoColor server: pixels are colormap indices, and the picture must show the
// colours they stand for, as the server itself says (XQueryColors on the test's connection).
TEST(ScreenshotPixels, APseudoColorWindowKeepsItsColours) {
    const std::string name = testx::private_display(8);
    ASSERT_FALSE(name.empty());
    TempDir dir;
    const std::string png = dir / "shot.png";
    AppRun app;
    ASSERT_TRUE(start(app, {"--screenshot", png}, {{"DISPLAY", name.c_str()}}, kOwnProcessTable));
    app.display = XOpenDisplay(name.c_str());
    ASSERT_NE(app.display, nullptr);
    ASSERT_EQ(DefaultVisual(app.display, DefaultScreen(app.display))->c_class, PseudoColor);
    ASSERT_TRUE(find_window(app));
    XImage* drawn = settled_image(app, 0, 0, 960, 544);
    ASSERT_NE(drawn, nullptr);
    std::vector<XColor> cells(256);
    for (unsigned long i = 0; i < cells.size(); ++i) cells[i].pixel = i;
    XQueryColors(app.display, DefaultColormap(app.display, DefaultScreen(app.display)),
                 cells.data(), 256);
    expect_exit_code(wait_exit(app), 0);

    Decoded picture;
    ASSERT_TRUE(decode(png, picture));
    ASSERT_EQ(picture.width, 960);
    int differing = 0;
    std::string first;
    for (int y = 0; y < 544; ++y) {
        for (int x = 0; x < 960; ++x) {
            const XColor& c = cells[XGetPixel(drawn, x, y) & 0xFF];
            const unsigned long rgb =
                (c.red >> 8) << 16 | (c.green >> 8) << 8 | static_cast<unsigned long>(c.blue >> 8);
            if (picture.at(x, y) == rgb) continue;
            if (!differing++) first = first_difference(x, y, picture.at(x, y), rgb);
        }
    }
    XDestroyImage(drawn);
    EXPECT_EQ(differing, 0) << first;
    EXPECT_EQ(picture.at(5, 5), 0xFFFFFFul) << "the white background";
}

// The first scan is held up past the two seconds (each directory read of /proc waits 2.5 s under
// strace): the picture waits for the first full repaint instead of showing an empty window.
TEST(ScreenshotPixels, WaitsForTheFirstRepaintOfASlowScan) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string png = dir / "shot.png";
    AppRun app;
    ASSERT_TRUE(start(app, {"--screenshot", png}, {},
                      {"unshare", "--pid", "--fork", "--mount-proc", "strace", "-f", "-qq", "-o",
                       "/dev/null", "-e", "trace=getdents64", "-e",
                       "inject=getdents64:delay_enter=2500000"}));
    expect_exit_code(wait_exit(app, 60000), 0);
    Decoded picture;
    ASSERT_TRUE(decode(png, picture));
    ASSERT_EQ(picture.width, 960);
    // The "Rescan" button's face, grey 225 without a theme, where an undrawn window is white.
    EXPECT_EQ(picture.at(kRescanX - 40, kButtonY), 0xE1E1E1ul);
}

} // namespace
