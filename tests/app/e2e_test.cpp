// reapwatch as a person meets it: the built program under a private X server, clicked and typed
// at with xdotool, its report read from its standard output, its window read back pixel by
// pixel. Every run that scans reads a process table of its own (a scene), so the host's zombies
// never show up in what the tests compare.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace app_test;

namespace {

// Colours the tests look for, and spots inside the tables in window coordinates.
constexpr unsigned long kWhite = 0xFFFFFF;
constexpr unsigned long kSelection = 0xB4CDF0; // 180, 205, 240
// Right end of a report row, where no cell text reaches.
constexpr int kRowProbeX = 935;
int zombie_row_y(int row) {
    return 86 + 20 + 2 + 18 * row + 9;
}
int parent_row_y(int row) {
    return 260 + 20 + 2 + 18 * row + 9;
}

const char kExampleReport[] =
    "zombie pid 1234 (worker)  parent 100 (supervisor) - parent has not reaped it\n"
    "zombie pid 1235 (worker)  parent 100 (supervisor) - parent has not reaped it\n"
    "zombie pid 2345 (helper)  parent 200 (daemon) - parent has not reaped it\n"
    "zombie pid 2346 (helper)  parent 200 (daemon) - parent has not reaped it\n"
    "4 zombie(s) grouped by parent:\n"
    "  parent 100 (supervisor): 2 zombie(s) - consider SIGCHLD / restart\n"
    "  parent 200 (daemon): 2 zombie(s) - consider SIGCHLD / restart\n";

// A scene with one parent named "e2e-parent" that leaves `count` zombies named `name`, and the
// report the program must print for it (pids as the scene's manifest names them).
struct ZombieScene {
    testlog::TempDir dir;
    testscene::Scene scene;
    testscene::Pids pids;

    ZombieScene(const char* name, int count) {
        scene.parents.emplace_back("e2e-parent", count, name);
        scene.manifest = dir / "pids";
    }
    bool read_pids() { return testscene::read_manifest(scene.manifest, pids); }
    std::string report() const {
        const std::string parent = std::to_string(pids.parents.at(0));
        const std::string name = scene.parents.at(0).zombie_name;
        std::string text;
        for (int pid : pids.zombies.at(0))
            text += "zombie pid " + std::to_string(pid) + " (" + name + ")  parent " + parent +
                    " (e2e-parent) - parent has not reaped it\n";
        text += std::to_string(pids.zombies.at(0).size()) + " zombie(s) grouped by parent:\n";
        text += "  parent " + parent +
                " (e2e-parent): " + std::to_string(pids.zombies.at(0).size()) +
                " zombie(s) - consider SIGCHLD / restart\n";
        return text;
    }
};

// The expected output must come next, with nothing printed in between.
void expect_next_output(AppRun& app, const std::string& text) {
    const size_t before = app.consumed;
    if (!expect_output(app, text)) return;
    EXPECT_EQ(app.consumed - text.size(), before)
        << "unexpected output first: " << app.out.substr(before, app.consumed - before);
}

// Starts reapwatch in `scene` and waits until its first report is out and its window is on the
// screen.
bool start_shown(AppRun& app, const std::vector<std::string>& args = {},
                 const testscene::Scene& scene = {}) {
    if (!start_in(app, scene, args)) return false;
    if (!find_window(app)) return false;
    // The first report ends in one of these lines.
    const auto start_time = std::chrono::steady_clock::now();
    while (app.out.find("no zombie processes found\n") == std::string::npos &&
           app.out.find("consider SIGCHLD / restart\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() - start_time > std::chrono::seconds(10)) {
            ADD_FAILURE() << "no first report; got: " << app.out << app.err;
            return false;
        }
        pending_output(app, 20);
    }
    app.consumed = app.out.size();
    return true;
}

// Waits until the program has handled its first Expose and holds a back buffer. A repaint still
// pending when a marker is painted copies the marker into the buffer, spoiling that spot: the
// next try takes a fresh one, and by then nothing is pending.
bool settle_back_buffer(AppRun& app) {
    for (int spot = 0; spot < 5; ++spot)
        if (expose_barrier(app, 950, 500 + 8 * spot, 0x00FF00, kWhite, 1000)) return true;
    ADD_FAILURE() << "no Expose was served from the back buffer";
    return false;
}

TEST(Startup, ReportsRealZombies) {
    REQUIRE_SCENE();
    ZombieScene zombies("e2e-zombie", 2);
    AppRun app;
    ASSERT_TRUE(start_in(app, zombies.scene, {}));
    ASSERT_TRUE(zombies.read_pids());
    expect_next_output(app, zombies.report());
    ASSERT_TRUE(find_window(app));
    // The first row of the zombie table is selected and shown.
    wait_for_pixel(app, kRowProbeX, zombie_row_y(0), kSelection);
    wait_for_pixel(app, kRowProbeX, parent_row_y(0), kSelection);
    EXPECT_EQ(pending_output(app, 200), "");
}

TEST(Startup, HostWithoutZombiesShowsEmptyTables) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {}));
    expect_output(app, "no zombie processes found\n");
    ASSERT_TRUE(find_window(app));
    EXPECT_EQ(app.out, "no zombie processes found\n");
    // No rows: no highlight in either table.
    wait_for_pixel(app, kRowProbeX, zombie_row_y(0), kWhite);
    wait_for_pixel(app, kRowProbeX, parent_row_y(0), kWhite);
}

TEST(Buttons, ShowExampleDataThenRescanReturnsToLiveData) {
    REQUIRE_SCENE();
    ZombieScene zombies("e2e-live", 1);
    AppRun app;
    ASSERT_TRUE(start_shown(app, {}, zombies.scene));
    ASSERT_TRUE(zombies.read_pids());
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_next_output(app, kExampleReport);
    // Four rows of the example, row 0 selected; both parents listed.
    wait_for_pixel(app, kRowProbeX, zombie_row_y(0), kSelection);
    wait_for_pixel(app, kRowProbeX, zombie_row_y(3), kWhite);
    wait_for_pixel(app, kRowProbeX, parent_row_y(1), kWhite);

    ASSERT_TRUE(click(app, kRescanX, kButtonY));
    expect_next_output(app, zombies.report());
}

TEST(Buttons, SelftestPrintsItsLineAfterItsReport) {
    REQUIRE_SCENE();
    ZombieScene zombies("e2e-self", 3);
    AppRun app;
    ASSERT_TRUE(start_shown(app, {}, zombies.scene));
    ASSERT_TRUE(zombies.read_pids());
    ASSERT_TRUE(click(app, kSelftestX, kButtonY));
    expect_next_output(app, zombies.report() + "selftest: ok (scan completed, 3 zombies)\n");
    EXPECT_EQ(pending_output(app, 300), "");
}

// Pixels of the window area that are not white: the glyphs of a label on the plain background.
int ink(const AppRun& app, int x, int y, int width, int height) {
    XImage* image = XGetImage(app.display, app.window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return -1;
    int count = 0;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) count += (XGetPixel(image, i, j) & 0xFFFFFF) != kWhite;
    XDestroyImage(image);
    return count;
}

// Waits until the status line shows "reapwatch: cannot read /proc" and not the 35 characters
// of "example: 4 zombies across 2 parents": its 28 characters of 7 pixels, from x = 22, end
// before x = 220.
bool status_says_scan_failed(const AppRun& app) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (ink(app, 220, 44, 60, 30) == 0 && ink(app, 22, 44, 196, 30) > 100) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the status line does not show a failed scan";
    return false;
}

// A scan that cannot read /proc is shown in the status line and leaves the tables as they were:
// the example set stays in both after a failed Rescan and a failed selftest.
TEST(Buttons, FailedScanKeepsTheTables) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    if (std::system("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot create a mount namespace here";
    // /proc covered by a tmpfs nobody may open, and the program without the capabilities that
    // would let root open it anyway: every scan fails.
    AppRun app;
    ASSERT_TRUE(start(app, {}, {},
                      {"unshare", "--mount", "sh", "-c",
                       "mount -t tmpfs -o mode=000 none /proc && exec setpriv --bounding-set "
                       "-dac_override,-dac_read_search -- \"$@\"",
                       "sh"}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(status_says_scan_failed(app)) << app.err;
    EXPECT_EQ(pixel(app, kRowProbeX, zombie_row_y(0)), kWhite) << "no rows at start";

    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_next_output(app, kExampleReport);
    wait_for_pixel(app, kRowProbeX, zombie_row_y(0), kSelection);
    wait_for_pixel(app, kRowProbeX, parent_row_y(0), kSelection);
    ASSERT_TRUE(click(app, kRescanX, kButtonY));
    ASSERT_TRUE(status_says_scan_failed(app));
    EXPECT_EQ(pixel(app, kRowProbeX, zombie_row_y(0)), kSelection) << "zombie table cleared";
    EXPECT_EQ(pixel(app, kRowProbeX, parent_row_y(0)), kSelection) << "parents table cleared";

    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_next_output(app, kExampleReport);
    ASSERT_TRUE(click(app, kSelftestX, kButtonY));
    ASSERT_TRUE(status_says_scan_failed(app));
    EXPECT_EQ(pixel(app, kRowProbeX, zombie_row_y(0)), kSelection) << "zombie table cleared";
    EXPECT_EQ(pixel(app, kRowProbeX, parent_row_y(0)), kSelection) << "parents table cleared";
    EXPECT_EQ(pending_output(app, 100), "") << "a failed scan prints no report";
}

TEST(Buttons, ReturnActivatesTheLastClickedButton) {
    REQUIRE_SCENE();
    ZombieScene zombies("e2e-return", 1);
    AppRun app;
    ASSERT_TRUE(start_shown(app, {}, zombies.scene));
    ASSERT_TRUE(zombies.read_pids());
    // Before any click no button has the focus: Return reaches the tables, which ignore it.
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_TRUE(click(app, kRescanX, kButtonY));
    expect_next_output(app, zombies.report());
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_next_output(app, kExampleReport);
    // The focus went with the click: Return is the example's, not the Rescan clicked before.
    ASSERT_TRUE(xdotool("key Return"));
    expect_next_output(app, kExampleReport);
}

TEST(Buttons, PressReleasedOutsideDoesNothing) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_shown(app));
    int bx, by, ox, oy;
    ASSERT_TRUE(screen_point(app, kExampleX, kButtonY, bx, by));
    ASSERT_TRUE(screen_point(app, 700, kButtonY, ox, oy));
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(bx) + " " + std::to_string(by) +
                        " mousedown 1 mousemove " + std::to_string(ox) + " " + std::to_string(oy) +
                        " mouseup 1"));
    // The next thing printed is what a real click prints, so the first press printed nothing.
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_next_output(app, kExampleReport);
}

TEST(Keys, KeyNoWidgetTakesNeitherRepaintsNorPrints) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_shown(app, {"--render-mode", "dirty"}));
    ASSERT_TRUE(settle_back_buffer(app));
    // A mark inside the status strip, which every repaint clears.
    GC gc = XCreateGC(app.display, app.window, 0, nullptr);
    XSetForeground(app.display, gc, 0xFF0000);
    XFillRectangle(app.display, app.window, gc, 925, 50, 6, 6);
    XFreeGC(app.display, gc);
    XSync(app.display, False);
    int rx, ry;
    ASSERT_TRUE(screen_point(app, 700, 420, rx, ry));
    ASSERT_TRUE(
        xdotool("mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " key a Down"));
    // Events are handled in order: once this Expose is served, the keys were handled too.
    ASSERT_TRUE(expose_barrier(app, 950, 540, 0x00FF00, kWhite, 10000))
        << "the keys caused a repaint";
    EXPECT_EQ(pixel(app, 927, 52), 0xFF0000u) << "the keys caused a repaint";
    EXPECT_EQ(pending_output(app, 100), "");
}

TEST(Tables, ClickInATableReachesItAfterTheButtons) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_shown(app));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_output(app, kExampleReport);
    wait_for_pixel(app, kRowProbeX, zombie_row_y(0), kSelection);
    ASSERT_TRUE(click(app, 700, zombie_row_y(2)));
    wait_for_pixel(app, kRowProbeX, zombie_row_y(2), kSelection);
    EXPECT_EQ(pixel(app, kRowProbeX, zombie_row_y(0)), kWhite);
    // Now focused, the table takes the arrow keys (no button is focused).
    ASSERT_TRUE(xdotool("key Down"));
    wait_for_pixel(app, kRowProbeX, zombie_row_y(3), kSelection);
    EXPECT_EQ(pending_output(app, 100), "");
}

struct ThemedSelectionCase {
    const char* theme;
    unsigned long surface, selection;
};

void PrintTo(const ThemedSelectionCase& c, std::ostream* os) {
    *os << c.theme;
}

class ThemedSelection : public ::testing::TestWithParam<ThemedSelectionCase> {};

// Solarized's selection colour equals its surface and GitHub Light's is 1.07:1 to it; the
// selected row is drawn in the accent blended over the surface instead. GitHub Dark's stays.
TEST_P(ThemedSelection, SelectedRowStandsOffTheTable) {
    const ThemedSelectionCase& c = GetParam();
    AppRun app;
    ASSERT_TRUE(start_shown(app, {"--theme", c.theme}));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_output(app, kExampleReport);
    wait_for_pixel(app, kRowProbeX, zombie_row_y(0), c.selection);
    EXPECT_EQ(pixel(app, kRowProbeX, zombie_row_y(1)), c.surface);
    wait_for_pixel(app, kRowProbeX, parent_row_y(0), c.selection);
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemedSelection,
                         ::testing::Values(ThemedSelectionCase{"solarized-dark", 0x073642,
                                                               0x0D455C},
                                           ThemedSelectionCase{"github-light", 0xF6F8FA, 0xD0E1F5},
                                           ThemedSelectionCase{"github-dark", 0x161B22, 0x1F6FEB}),
                         [](const auto& info) {
                             std::string name = info.param.theme;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

struct GeometryCase {
    std::vector<std::string> args;
    int x, y, width, height;
};

class WindowGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(WindowGeometry, PlacesAndSizesTheWindow) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_shown(app, GetParam().args));
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(app.display, app.window, &attributes));
    EXPECT_EQ(attributes.x, GetParam().x);
    EXPECT_EQ(attributes.y, GetParam().y);
    EXPECT_EQ(attributes.width, GetParam().width);
    EXPECT_EQ(attributes.height, GetParam().height);
    EXPECT_EQ(attributes.border_width, 1);
    EXPECT_EQ(attributes.all_event_masks, 0x2804D);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowGeometry,
    ::testing::Values(GeometryCase{{}, 20, 20, 960, 544},
                      GeometryCase{{"--geometry", "800x600"}, 20, 20, 800, 600},
                      GeometryCase{{"--geometry=800x600", "--fullscreen"}, 0, 0, 1278, 1022}));

// Desktops match the window to reapwatch.desktop by its WM_CLASS; beside it the program sets
// only its title (twice), the delete protocol, its machine and its hints. A program in a PID
// namespace of its own, as here, leaves out _NET_WM_PID (tests/app/window/desktop_e2e_test.cpp).
TEST(WindowProperties, TitleClassMachineHintsAndDeleteProtocolOnly) {
    AppRun app;
    ASSERT_TRUE(start_shown(app));
    int count = 0;
    Atom* atoms = XListProperties(app.display, app.window, &count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char* name = XGetAtomName(app.display, atoms[i]);
        names.emplace_back(name ? name : "?");
        XFree(name);
    }
    if (atoms) XFree(atoms);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"WM_CLASS", "WM_CLIENT_MACHINE", "WM_HINTS", "WM_NAME",
                                        "WM_NORMAL_HINTS", "WM_PROTOCOLS", "_NET_WM_NAME"}));

    // xprop as the independent reader of the property.
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", app.window);
    const std::string command =
        "xprop -display " + testx::private_display() + " -id " + id + " WM_CLASS 2>&1";
    std::string printed;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) printed += buffer;
        pclose(pipe);
    }
    EXPECT_EQ(printed, "WM_CLASS(STRING) = \"reapwatch\", \"Reapwatch\"\n");
}

TEST(Shutdown, DeleteMessageEndsWithStatusZero) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_shown(app));
    ASSERT_TRUE(send_delete_message(app));
    const int status = wait_exit(app);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Shutdown, NoDisplayIsStatusOne) {
    AppRun app;
    ASSERT_TRUE(start(app, {}, {{"DISPLAY", nullptr}}));
    const int status = wait_exit(app);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(app.err, "reapwatch: cannot open display\n");
    EXPECT_EQ(app.out, "");
}

TEST(Shutdown, HelpNeedsNoXServer) {
    AppRun app;
    ASSERT_TRUE(start(app, {"--help"}, {{"DISPLAY", nullptr}}));
    const int status = wait_exit(app);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(app.out.rfind("usage: reapwatch [common options] [app options]\n"
                            "app options:\n"
                            "  --no-window            ",
                            0),
              0u)
        << app.out;
    EXPECT_EQ(app.err, "");
}

class ExposeRepair : public ::testing::TestWithParam<const char*> {};

TEST_P(ExposeRepair, CoveredPartComesBack) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_shown(app, {"--render-mode", GetParam(), "--theme", "nord"}));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_output(app, kExampleReport);
    const int x = 60, y = 90, w = 500, h = 400;
    XImage* before = settled_image(app, x, y, w, h);
    ASSERT_NE(before, nullptr);

    int rx, ry;
    ASSERT_TRUE(screen_point(app, x, y, rx, ry));
    const Window cover = testx::make_window(app.display, rx, ry, w, h, 0x000000);
    XUnmapWindow(app.display, cover);
    XDestroyWindow(app.display, cover);
    XSync(app.display, False);

    int mismatches = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        XImage* after = XGetImage(app.display, app.window, x, y, w, h, AllPlanes, ZPixmap);
        mismatches = differing_pixels(before, after);
        XDestroyImage(after);
        if (mismatches == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyImage(before);
    EXPECT_EQ(mismatches, 0) << "pixels not repaired in mode " << GetParam();
}

// Shadows blend over what the window shows; repainted over their own earlier selves they would
// darken with every click.
TEST(Repaint, RepeatedRepaintsKeepThePicture) {
    REQUIRE_SCENE();
    AppRun app;
    ASSERT_TRUE(start_shown(app, {"--theme", "github-light"}));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_output(app, kExampleReport);
    const Geometry g = window_geometry(app);
    XImage* first = settled_image(app, 0, 0, g.width, g.height);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(click(app, kExampleX, kButtonY));
        expect_output(app, kExampleReport);
    }
    XImage* later = settled_image(app, 0, 0, g.width, g.height);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(differing_pixels(first, later), 0);
    XDestroyImage(first);
    XDestroyImage(later);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExposeRepair, ::testing::Values("immediate", "dirty", "retained"));

} // namespace
