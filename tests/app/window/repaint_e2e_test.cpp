// The window after clicks is what a repaint of everything makes of it, pixel for pixel, for the
// plain look and every theme: the built program, clicked through xdotool, read back once the
// clicks are handled, then made to repaint all (its window resized away and back, which the
// back buffer cannot serve) and read back again. The program runs in a PID namespace of its
// own, so that the host's processes cannot change the tables between the two reads; for the
// nudge button and for a zombie table that scrolls, a scene with parents of the test's making.
#include "tests/support/app_runner.hpp"

#include "toolkit/harness/themes.hpp"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;

namespace {

// A corner of the window that nothing but the window background covers: the markers below go
// there, and the comparisons leave it out.
constexpr int kCornerX = 944, kCornerY = 500;

// Every event sent before is handled once this returns true: a marker painted into the corner
// is repaired from the back buffer by an Expose sent after them. A repaint still under way may
// copy the marker into the buffer (where it stays); then the next spot is tried. The pause
// first lets a repaint that is under way end, which makes that rare.
bool handled_so_far(AppRun& app) {
    for (int spot = 0; spot < 10; ++spot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int x = kCornerX + 2 + 8 * (spot % 2), y = kCornerY + 4 + 8 * (spot / 2);
        const unsigned long before = pixel(app, x + 1, y + 1);
        if (expose_barrier(app, x, y, before ^ 0x00FF00, before, 1000)) return true;
    }
    ADD_FAILURE() << "the program did not serve an Expose from its back buffer";
    return false;
}

int differing_outside_the_corner(XImage* a, XImage* b) {
    if (!a || !b) return -1;
    int count = 0;
    for (int y = 0; y < 544; ++y)
        for (int x = 0; x < 960; ++x)
            if ((x < kCornerX || y < kCornerY) && XGetPixel(a, x, y) != XGetPixel(b, x, y)) ++count;
    return count;
}

XImage* whole_window(const AppRun& app) {
    XSync(app.display, False);
    return XGetImage(app.display, app.window, 0, 0, 960, 544, AllPlanes, ZPixmap);
}

// A resize discards the window's content and the back buffer's size no longer fits: the
// program repaints everything, twice, the second time at the window's own size. Each resize is
// waited for: one coming while the program still draws after the other would discard half a
// picture, which the program then takes into its back buffer.
bool make_it_repaint_all(AppRun& app) {
    for (const unsigned width : {959u, 960u}) {
        XResizeWindow(app.display, app.window, width, 544);
        XSync(app.display, False);
        if (!handled_so_far(app)) return false;
    }
    return true;
}

struct Step {
    const char* what;
    std::function<bool(const AppRun&)> act;
};

// xdotool's last command waits for the server's answer, so its input events have been sent to
// the program before anything the test asks of the server afterwards.
bool input(const std::string& commands) {
    return xdotool(commands + " getmouselocation");
}

bool at(const AppRun& app, int x, int y, const std::string& then) {
    int rx, ry;
    if (!screen_point(app, x, y, rx, ry)) return false;
    return input("mousemove " + std::to_string(rx) + " " + std::to_string(ry) + " " + then);
}

const Step kSteps[] = {
    {"Rescan held down", [](const AppRun& a) { return at(a, kRescanX, kButtonY, "mousedown 1"); }},
    {"Rescan let go", [](const AppRun&) { return input("mouseup 1"); }},
    {"Return on the focused Rescan", [](const AppRun&) { return input("key Return"); }},
    {"Show example data", [](const AppRun& a) { return at(a, kExampleX, kButtonY, "click 1"); }},
    {"a zombie row chosen",
     [](const AppRun& a) { return at(a, 400, 86 + 20 + 2 + 18 + 9, "click 1"); }},
    {"Run selftest held down",
     [](const AppRun& a) { return at(a, kSelftestX, kButtonY, "mousedown 1"); }},
    {"let go beside it", [](const AppRun& a) { return at(a, 700, 300, "mouseup 1"); }},
    {"Rescan clicked", [](const AppRun& a) { return at(a, kRescanX, kButtonY, "click 1"); }},
    {"Rescan clicked again", [](const AppRun& a) { return at(a, kRescanX, kButtonY, "click 1"); }},
};

class RepaintAfterClicks : public testing::TestWithParam<const char*> {};

TEST_P(RepaintAfterClicks, LeavesThePixelsOfARepaintOfEverything) {
    if (!own_pid_namespace_works())
        GTEST_SKIP() << "unshare --pid --fork --mount-proc is not permitted here (needs root)";
    std::vector<std::string> args;
    if (*GetParam()) args = {"--theme", GetParam()};
    AppRun app;
    ASSERT_TRUE(start(app, args, {}, kOwnPidNamespace));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    ASSERT_TRUE(handled_so_far(app));
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.act(app));
        ASSERT_TRUE(handled_so_far(app));
        XImage* shown = whole_window(app);
        ASSERT_TRUE(make_it_repaint_all(app));
        XImage* repainted = whole_window(app);
        EXPECT_EQ(differing_outside_the_corner(shown, repainted), 0);
        if (shown) XDestroyImage(shown);
        if (repainted) XDestroyImage(repainted);
    }
    // The clicks did reach it: the first scan, three rescans by button and one by key, the
    // example once, and the selftest's release beside its button ran nothing.
    pending_output(app, 100);
    const std::string& out = app.out;
    const auto count = [&](const std::string& line) {
        int n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("no zombie processes found\n"), 5) << out;
    EXPECT_EQ(count("4 zombie(s) grouped by parent:\n"), 1) << out;
    EXPECT_EQ(count("selftest:"), 0) << out;
}

// The "Send SIGCHLD" button shown for a parent row and hidden again: by the rescan after the
// nudge, and by a zombie row chosen. Nothing of it stays on the screen.
TEST_P(RepaintAfterClicks, HiddenNudgeButtonLeavesNoPixel) {
    REQUIRE_SCENE();
    std::vector<std::string> args;
    if (*GetParam()) args = {"--theme", GetParam()};
    testscene::Scene scene;
    // The one-per-signal handler of three children leaves two zombies, and reaps one per nudge.
    scene.parents.push_back(testscene::parent_of_kind("caught-one", 3));
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, args));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "2 zombie(s) grouped by parent:\n"));
    ASSERT_TRUE(handled_so_far(app));
    constexpr int kParentRowY = 260 + 20 + 2 + 9, kZombieRowY = 86 + 20 + 2 + 9, kNudgeX = 724;
    const auto same_as_repaint_of_everything = [&] {
        XImage* shown = whole_window(app);
        const bool repainted_all = make_it_repaint_all(app);
        XImage* repainted = whole_window(app);
        EXPECT_EQ(differing_outside_the_corner(shown, repainted), 0);
        if (shown) XDestroyImage(shown);
        if (repainted) XDestroyImage(repainted);
        return repainted_all;
    };
    {
        SCOPED_TRACE("the parent row chosen: the button shows");
        ASSERT_TRUE(at(app, 700, kParentRowY, "click 1"));
        ASSERT_TRUE(handled_so_far(app));
        ASSERT_TRUE(same_as_repaint_of_everything());
    }
    {
        SCOPED_TRACE("Send SIGCHLD pressed: the rescan after it hides the button");
        ASSERT_TRUE(at(app, kNudgeX, kButtonY, "click 1"));
        ASSERT_TRUE(expect_output(app, "1 zombie(s) grouped by parent:\n"));
        ASSERT_TRUE(handled_so_far(app));
        ASSERT_TRUE(same_as_repaint_of_everything());
    }
    {
        SCOPED_TRACE("the parent row, then a zombie row: the selection hides it");
        ASSERT_TRUE(at(app, 700, kParentRowY, "click 1"));
        ASSERT_TRUE(handled_so_far(app));
        ASSERT_TRUE(at(app, 700, kZombieRowY, "click 1"));
        ASSERT_TRUE(handled_so_far(app));
        ASSERT_TRUE(same_as_repaint_of_everything());
    }
}

// The zombie table of a scene's 40 zombies (six rows shown at y 108 + 18 k, its scroll bar at
// x 930..938, y 108..230) scrolled through the event loop: the wheel, a drag of the thumb, a
// press in the trough and the End and Home keys; the wheel over the parents table scrolls that
// one. Each step leaves what a repaint of everything
// leaves, and shows the rows another way of scrolling to the same place shows; a wheel step
// repaints the table alone (a spot painted into the status line outlives it).
TEST_P(RepaintAfterClicks, AScrolledTableShowsItsRowsWhereTheyBelong) {
    REQUIRE_SCENE();
    std::vector<std::string> args;
    if (*GetParam()) args = {"--theme", GetParam()};
    testscene::Scene scene;
    // Five parents of eight: the parents table (four rows shown) overflows too.
    for (int i = 0; i < 5; ++i) scene.parents.push_back({"zparent-" + std::to_string(i), 8});
    AppRun app;
    ASSERT_TRUE(start_in(app, scene, args));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "40 zombie(s) grouped by parent:\n"));
    ASSERT_TRUE(handled_so_far(app));
    const ThemeInfo* theme = *GetParam() ? find_theme(GetParam()) : nullptr;
    const RGB muted = theme_rgb_or(theme, theme_slot::muted, {140, 140, 140});
    const unsigned long thumb = static_cast<unsigned long>(muted.r) << 16 |
                                static_cast<unsigned long>(muted.g) << 8 |
                                static_cast<unsigned long>(muted.b);
    constexpr int kBarX = 934, kTableX = 400, kTableY = 150;
    const auto wheel = [&](int button, int times) {
        return at(app, kTableX, kTableY,
                  "click --repeat " + std::to_string(times) + " --delay 10 " +
                      std::to_string(button)) &&
               handled_so_far(app);
    };
    // Pixels of [x1, x2) x [y1, y2) in `a` that differ from those `dy` lower in `b`.
    const auto moved_by = [](XImage* a, XImage* b, int x1, int y1, int x2, int y2, int dy) {
        int n = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) n += XGetPixel(a, x, y) != XGetPixel(b, x, y + dy);
        return n;
    };
    const auto table_differs = [&](XImage* a, XImage* b) {
        return moved_by(a, b, 16, 80, 944, 238, 0);
    };
    const auto same_as_repaint_of_everything = [&](XImage* shown) {
        const bool repainted_all = make_it_repaint_all(app);
        XImage* repainted = whole_window(app);
        EXPECT_EQ(differing_outside_the_corner(shown, repainted), 0);
        if (repainted) XDestroyImage(repainted);
        return repainted_all;
    };

    // Row 0 clicked: the table has the focus and its first row the selection throughout.
    ASSERT_TRUE(at(app, kTableX, 108 + 9, "click 1"));
    ASSERT_TRUE(handled_so_far(app));
    XImage* top = whole_window(app);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(XGetPixel(top, 931, 110) & 0xFFFFFF, thumb) << "the thumb at the top";
    {
        SCOPED_TRACE("one wheel step down: three rows up, the table alone repainted");
        const unsigned long spot = pixel(app, 900, 50) ^ 0x00FF00;
        XSetForeground(app.display, DefaultGC(app.display, DefaultScreen(app.display)), spot);
        XFillRectangle(app.display, app.window, DefaultGC(app.display, DefaultScreen(app.display)),
                       900, 50, 4, 4);
        XSync(app.display, False);
        ASSERT_TRUE(wheel(5, 1));
        EXPECT_EQ(pixel(app, 901, 51), spot) << "the status line was repainted";
        XImage* step = whole_window(app);
        // Item 5 now third; the rows above lie in the header's shadow with a theme's look.
        EXPECT_EQ(moved_by(step, top, 22, 145, 930, 163, 54), 0);
        EXPECT_NE(XGetPixel(step, 931, 110) & 0xFFFFFF, thumb) << "the thumb left the top";
        // The spot is no part of the window's own picture.
        for (int y = 50; y < 54; ++y)
            for (int x = 900; x < 904; ++x) XPutPixel(step, x, y, XGetPixel(top, x, y));
        ASSERT_TRUE(same_as_repaint_of_everything(step));
        XDestroyImage(step);
    }
    {
        SCOPED_TRACE("one wheel step up: back at the top");
        ASSERT_TRUE(wheel(4, 1));
        XImage* back = whole_window(app);
        EXPECT_EQ(table_differs(back, top), 0);
        XDestroyImage(back);
    }
    XImage* bottom = nullptr;
    {
        SCOPED_TRACE("the thumb dragged to the bottom");
        ASSERT_TRUE(at(app, kBarX, 115, "mousedown 1"));
        ASSERT_TRUE(at(app, kBarX, 200, ""));
        ASSERT_TRUE(at(app, kBarX, 400, "mouseup 1"));
        ASSERT_TRUE(handled_so_far(app));
        bottom = whole_window(app);
        EXPECT_EQ(XGetPixel(bottom, 931, 229) & 0xFFFFFF, thumb) << "the thumb at the bottom";
        ASSERT_TRUE(same_as_repaint_of_everything(bottom));
    }
    {
        SCOPED_TRACE("wheel steps to the top and back to the bottom");
        ASSERT_TRUE(wheel(4, 12));
        XImage* back = whole_window(app);
        EXPECT_EQ(table_differs(back, top), 0);
        XDestroyImage(back);
        ASSERT_TRUE(wheel(5, 12));
        XImage* again = whole_window(app);
        EXPECT_EQ(table_differs(again, bottom), 0);
        XDestroyImage(again);
    }
    {
        SCOPED_TRACE("a press in the trough pages as two wheel steps scroll");
        ASSERT_TRUE(wheel(4, 12));
        ASSERT_TRUE(at(app, kBarX, 200, "click 1"));
        ASSERT_TRUE(handled_so_far(app));
        XImage* paged = whole_window(app);
        ASSERT_TRUE(same_as_repaint_of_everything(paged));
        ASSERT_TRUE(wheel(4, 12));
        ASSERT_TRUE(wheel(5, 2));
        XImage* scrolled = whole_window(app);
        EXPECT_EQ(table_differs(paged, scrolled), 0);
        XDestroyImage(paged);
        XDestroyImage(scrolled);
    }
    {
        SCOPED_TRACE("the wheel over the parents table scrolls that table alone");
        XImage* before = whole_window(app);
        ASSERT_TRUE(at(app, kTableX, 330, "click 5") && handled_so_far(app));
        XImage* scrolled = whole_window(app);
        EXPECT_EQ(table_differs(scrolled, before), 0);
        EXPECT_NE(moved_by(scrolled, before, 16, 254, 944, 376, 0), 0);
        ASSERT_TRUE(same_as_repaint_of_everything(scrolled));
        ASSERT_TRUE(at(app, kTableX, 330, "click 4") && handled_so_far(app));
        XImage* back = whole_window(app);
        EXPECT_EQ(moved_by(back, before, 16, 254, 944, 376, 0), 0);
        for (XImage* image : {before, scrolled, back}) XDestroyImage(image);
    }
    {
        SCOPED_TRACE("End, then Home");
        ASSERT_TRUE(input("key End"));
        ASSERT_TRUE(handled_so_far(app));
        XImage* end = whole_window(app);
        EXPECT_EQ(XGetPixel(end, 931, 229) & 0xFFFFFF, thumb) << "the thumb at the bottom";
        EXPECT_NE(table_differs(end, bottom), 0) << "the last row selected";
        ASSERT_TRUE(same_as_repaint_of_everything(end));
        XDestroyImage(end);
        ASSERT_TRUE(input("key Home"));
        ASSERT_TRUE(handled_so_far(app));
        XImage* home = whole_window(app);
        EXPECT_EQ(table_differs(home, top), 0);
        XDestroyImage(home);
    }
    XDestroyImage(top);
    XDestroyImage(bottom);
}

std::vector<const char*> looks() {
    std::vector<const char*> all{""};
    for (const ThemeInfo& theme : kThemes) all.push_back(theme.id);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Looks, RepaintAfterClicks, testing::ValuesIn(looks()),
                         [](const auto& info) {
                             std::string name = *info.param ? info.param : "plain";
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
