// Render modes and the back buffer, on a private X server. A back-buffer test draws a pattern
// with no symmetry, captures it, paints over the window and then checks pixel by pixel what
// present_from_back_buffer brought back.
#include "tests/support/x_server.hpp"
#include "toolkit/render/render_mode.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// One value of the variable and the mode a new process must choose for it.
struct EnvCase {
    const char* value; // null: unset
    RenderMode mode;
};

// The mode is read from the environment once per process, so every case gets a child.
RenderMode mode_in_fresh_process(const char* value) {
    // The child passes its answer back through the exit status and leaves with _exit, so exit
    // handlers inherited from the parent do not run in it.
    const pid_t pid = fork();
    if (pid == 0) {
        if (value) {
            setenv("FERNKIT_RENDER_MODE", value, 1);
        } else {
            unsetenv("FERNKIT_RENDER_MODE");
        }
        // This first call fixes the mode. The variable is then changed to a name with a different
        // meaning: immediate if it was dirty, otherwise dirty. A mode that followed the change is
        // reported as 9.
        const RenderMode first = render_mode();
        setenv("FERNKIT_RENDER_MODE",
               value && std::string(value) == "dirty" ? "immediate" : "dirty", 1);
        // A second read would see the changed variable; the mode must not change.
        _exit(render_mode() == first ? static_cast<int>(first) : 9);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 8 marks a child that did not exit normally, for example one ended by a signal.
    return static_cast<RenderMode>(WIFEXITED(status) ? WEXITSTATUS(status) : 8);
}

// Names must match exactly: another case, a trailing space or an unknown word all give retained,
// as do an empty and an unset variable.
TEST(RenderMode, ReadsTheEnvironmentOnce) {
    const EnvCase cases[] = {
        {nullptr, RenderMode::retained},      {"", RenderMode::retained},
        {"immediate", RenderMode::immediate}, {"dirty", RenderMode::dirty},
        {"retained", RenderMode::retained},   {"prerender", RenderMode::retained},
        {"DIRTY", RenderMode::retained},      {"Immediate", RenderMode::retained},
        {"dirty ", RenderMode::retained},     {"fast", RenderMode::retained},
    };
    for (const EnvCase& c : cases) {
        EXPECT_EQ(mode_in_fresh_process(c.value), c.mode) << (c.value ? c.value : "(unset)");
    }
}

constexpr int kWidth = 200;
constexpr int kHeight = 100;
// Not a colour of the pattern, so a pixel that was not restored cannot pass for one that was.
constexpr unsigned long kWhite = 0xFFFFFF;

// Red left half, blue right half, a green strip along the bottom, a yellow dot near the top
// left: a flip, a shift or a swapped channel all show.
unsigned long pattern(int x, int y) {
    // The tests run from the topmost layer down, the reverse of the drawing order in draw_pattern:
    // dot, strip, then halves. The two functions must be changed together.
    if (x >= 10 && x < 14 && y >= 4 && y < 8) return 0xFFFF00;
    if (y >= kHeight - 20) return 0x00C000;
    return x < kWidth / 2 ? 0xFF0000 : 0x0000FF;
}

// Half open: x2 and y2 lie just outside. A rectangle of 30 by 15 at 20,10 is therefore {20, 10,
// 50, 25}, and {0, 0, 0, 0} contains nothing.
struct Rect {
    int x1, y1, x2, y2;
    bool contains(int x, int y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
};

class BackBufferTest : public testing::Test {
  protected:
    void SetUp() override {
        display = testx::open_display();
        ASSERT_NE(display, nullptr);
        // The back buffer is shared by the whole process, so what an earlier test left, including
        // a pixmap id from a closed connection, must be dropped before this test begins.
        back_buffer() = BackBuffer{};
        window = testx::make_window(display, 10, 10, kWidth, kHeight, 0x000000);
        gc = XCreateGC(display, window, 0, nullptr);
    }

    void TearDown() override {
        back_buffer() = BackBuffer{};
        // TearDown runs even when SetUp failed, and then there may be no connection to close.
        if (!display) return;
        XFreeGC(display, gc);
        // Closing the connection also makes the server free the windows and pixmaps the test
        // created on it.
        XCloseDisplay(display);
    }

    void fill(int x, int y, int width, int height, unsigned long colour) {
        XSetForeground(display, gc, colour);
        XFillRectangle(display, window, gc, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
    }

    // Later fills cover earlier ones, so the order matters: the strip goes over both halves and
    // the dot comes last. The right half takes width - width / 2, which leaves no gap at an odd
    // width.
    void draw_pattern(int width, int height) {
        fill(0, 0, width, height, 0xFF0000);
        fill(width / 2, 0, width - width / 2, height, 0x0000FF);
        fill(0, height - 20, width, 20, 0x00C000);
        fill(10, 4, 4, 4, 0xFFFF00);
    }

    // The first Expose of a run as the event loop handles it: no buffer yet, so a full repaint
    // that ends in a capture.
    void first_expose_and_repaint(RenderMode mode) {
        // render_mode() returns a reference, so a test can set the mode here without touching the
        // environment.
        render_mode() = mode;
        // More than a check: this call records that the window has been exposed. Without it the
        // capture below would store nothing.
        EXPECT_FALSE(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight));
        draw_pattern(kWidth, kHeight);
        XFlush(display);
        capture_back_buffer(display, window);
        XSync(display, False);
    }

    void paint_over() {
        // Changes the window but not the buffer, so any pattern seen afterwards must have come
        // from the buffer.
        fill(0, 0, kWidth, kHeight, kWhite);
        XSync(display, False);
    }

    // Every pixel: the pattern inside the repaired area, white outside it.
    void expect_repaired(const Rect& repaired) {
        // Lets the server finish the copy and report its errors before the pixels are read.
        XSync(display, False);
        XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const unsigned long want = repaired.contains(x, y) ? pattern(x, y) : kWhite;
                // Keeps the 24 colour bits and drops whatever else the pixel value may carry.
                const unsigned long got = XGetPixel(image, x, y) & 0xFFFFFF;
                // The counter goes up for each wrong pixel, but only the first five are printed,
                // so a wholly wrong window does not flood the log with 20000 lines.
                if (got != want && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got
                                  << ", want " << want;
                }
            }
        }
        XDestroyImage(image);
        EXPECT_EQ(wrong, 0) << "pixels wrong";
    }

    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
};

TEST_F(BackBufferTest, FirstExposeAlwaysRepaints) {
    for (RenderMode mode : {RenderMode::immediate, RenderMode::dirty, RenderMode::retained}) {
        // Also clears the note that an Expose was seen, so each mode starts as a new run would.
        back_buffer() = BackBuffer{};
        render_mode() = mode;
        // The repaint before the window was ever exposed has nothing to capture.
        capture_back_buffer(display, window);
        EXPECT_EQ(back_buffer().pixmap, 0u);
        EXPECT_FALSE(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight));
        // The refused call still has to record the Expose, since that is what lets the next
        // capture work.
        EXPECT_TRUE(back_buffer().expose_seen);
    }
}

// The capture runs after an Expose here, so the mode alone is the reason that no pixmap appears.
TEST_F(BackBufferTest, ImmediateNeverCreatesAPixmap) {
    first_expose_and_repaint(RenderMode::immediate);
    EXPECT_EQ(back_buffer().pixmap, 0u);
    EXPECT_FALSE(back_buffer().valid);
    EXPECT_FALSE(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight));
    // A second capture, after a second refused Expose, must not create one either.
    capture_back_buffer(display, window);
    EXPECT_EQ(back_buffer().pixmap, 0u);
}

// The Expose rectangle may lie partly or wholly outside the window; repaired is the part that must
// change.
struct ExposeCase {
    const char* name;
    RenderMode mode;
    int x, y, width, height; // the Expose rectangle
    Rect repaired;
};

// Dirty mode copies the rectangle clipped to the window: -20,-10 with size 60 by 40 leaves 0 to 40
// across and 0 to 30 down. A width or height of zero or less means the whole window. Retained mode
// restores the whole window whatever the rectangle.
TEST_F(BackBufferTest, ExposeRepairsFromTheBuffer) {
    const Rect none{0, 0, 0, 0};
    const Rect all{0, 0, kWidth, kHeight};
    const ExposeCase cases[] = {
        {"dirty inside", RenderMode::dirty, 20, 10, 30, 15, {20, 10, 50, 25}},
        {"dirty over top left", RenderMode::dirty, -20, -10, 60, 40, {0, 0, 40, 30}},
        {"dirty over bottom right", RenderMode::dirty, 180, 90, 50, 50, {180, 90, kWidth, kHeight}},
        {"dirty beyond right", RenderMode::dirty, 300, 10, 10, 10, none},
        {"dirty above left", RenderMode::dirty, -50, -50, 20, 20, none},
        {"dirty touching right edge", RenderMode::dirty, kWidth, 0, 5, 5, none},
        {"dirty zero width", RenderMode::dirty, 10, 10, 0, 5, all},
        {"dirty zero height", RenderMode::dirty, 10, 10, 5, 0, all},
        {"dirty negative width", RenderMode::dirty, 10, 10, -5, 5, all},
        {"retained small", RenderMode::retained, 5, 5, 10, 10, all},
        {"retained outside", RenderMode::retained, 500, 500, 10, 10, all},
    };
    for (const ExposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        back_buffer() = BackBuffer{};
        first_expose_and_repaint(c.mode);
        ASSERT_TRUE(back_buffer().valid);
        paint_over();
        // True even where nothing overlaps the window: the Expose has been dealt with and no
        // repaint is needed.
        EXPECT_TRUE(present_from_back_buffer(display, window, c.x, c.y, c.width, c.height));
        expect_repaired(c.repaired);
        // The next row replaces the buffer record without freeing its pixmap, so it is released
        // here.
        XFreePixmap(display, back_buffer().pixmap);
    }
}

TEST_F(BackBufferTest, LaterRepaintsRefreshTheBuffer) {
    first_expose_and_repaint(RenderMode::retained);
    const Pixmap first = back_buffer().pixmap;
    // A plain colour replaces the pattern, so the check after paint_over can tell the second
    // capture from the first.
    fill(0, 0, kWidth, kHeight, 0x123456);
    capture_back_buffer(display, window);
    EXPECT_EQ(back_buffer().pixmap, first) << "same size, same pixmap";
    paint_over();
    EXPECT_TRUE(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight));
    // Opposite corners are enough here, because the whole window was one colour when it was
    // captured.
    EXPECT_EQ(testx::read_pixel(display, window, 0, 0), 0x123456u);
    EXPECT_EQ(testx::read_pixel(display, window, kWidth - 1, kHeight - 1), 0x123456u);
}

TEST_F(BackBufferTest, ResizeInvalidatesAndTheNextCaptureRecreates) {
    first_expose_and_repaint(RenderMode::retained);
    const int wide = kWidth + 50;
    const int tall = kHeight + 20;
    XResizeWindow(display, window, wide, tall);
    // The new size must be in effect on the server before the next call compares it with the
    // buffer's.
    XSync(display, False);
    // The buffer still holds 200 by 100 while the window is now 250 by 120, so it must refuse and
    // mark itself invalid.
    EXPECT_FALSE(present_from_back_buffer(display, window, 0, 0, wide, tall));
    EXPECT_FALSE(back_buffer().valid);

    fill(0, 0, wide, tall, 0x00FF00);
    // A marker in the far corner lies entirely in the area gained by the resize, so a pixmap left
    // at the old size could not hold it.
    fill(wide - 10, tall - 10, 10, 10, 0xFF00FF);
    capture_back_buffer(display, window);
    ASSERT_TRUE(back_buffer().valid);
    EXPECT_EQ(back_buffer().width, wide);
    EXPECT_EQ(back_buffer().height, tall);
    Window root;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    // Asks the server for the pixmap's real size, since the recorded width and height could be
    // updated without a new pixmap behind them.
    ASSERT_TRUE(XGetGeometry(display, back_buffer().pixmap, &root, &x, &y, &width, &height, &border,
                             &depth));
    EXPECT_EQ(width, static_cast<unsigned>(wide));
    EXPECT_EQ(height, static_cast<unsigned>(tall));

    fill(0, 0, wide, tall, kWhite);
    EXPECT_TRUE(present_from_back_buffer(display, window, 0, 0, wide, tall));
    EXPECT_EQ(testx::read_pixel(display, window, 0, 0), 0x00FF00u);
    EXPECT_EQ(testx::read_pixel(display, window, wide - 1, tall - 1), 0xFF00FFu);
    // One pixel diagonally outside the marker, which begins at wide - 10, tall - 10. A copy
    // shifted by one towards the top left would show here.
    EXPECT_EQ(testx::read_pixel(display, window, wide - 11, tall - 11), 0x00FF00u);
}

TEST_F(BackBufferTest, UnmappedWindowIsNotCaptured) {
    render_mode() = RenderMode::dirty;
    // Records the Expose first, so that being unmapped is the one reason left for the capture to
    // do nothing.
    EXPECT_FALSE(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight));
    XUnmapWindow(display, window);
    XSync(display, False);
    capture_back_buffer(display, window);
    EXPECT_EQ(back_buffer().pixmap, 0u);
    EXPECT_FALSE(back_buffer().valid);
}

TEST_F(BackBufferTest, UnmappedWindowLeavesTheBufferAsItWas) {
    first_expose_and_repaint(RenderMode::dirty);
    // A copy of the record, kept to compare the pixmap id after the capture that must not happen.
    const BackBuffer before = back_buffer();
    XUnmapWindow(display, window);
    // Resized while unmapped, so a capture that went ahead would record a width of 240 in place of
    // 200.
    XResizeWindow(display, window, kWidth + 40, kHeight);
    XSync(display, False);
    capture_back_buffer(display, window);
    EXPECT_EQ(back_buffer().pixmap, before.pixmap);
    EXPECT_EQ(back_buffer().width, kWidth);
    EXPECT_TRUE(back_buffer().valid);

    XMapWindow(display, window);
    XSync(display, False);
    // The rectangle passed still has the old size; the refusal comes from the window's real width
    // of 240.
    EXPECT_FALSE(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight))
        << "the size no longer matches, so the window is repainted in full";
}

TEST_F(BackBufferTest, BufferOfOneWindowDoesNotServeAnother) {
    first_expose_and_repaint(RenderMode::retained);
    // Same size as the first window, so only its identity can make the buffer refuse.
    const Window other = testx::make_window(display, 300, 10, kWidth, kHeight, 0x000000);
    EXPECT_FALSE(present_from_back_buffer(display, other, 0, 0, kWidth, kHeight));

    XSetForeground(display, gc, 0x808000);
    XFillRectangle(display, other, gc, 0, 0, kWidth, kHeight);
    capture_back_buffer(display, other);
    // There is a single buffer, and this capture hands it to the second window. The first window
    // loses its copy and must be repainted.
    EXPECT_EQ(back_buffer().window, other);
    EXPECT_FALSE(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight));
    XSetForeground(display, gc, kWhite);
    // Covers the captured colour, so reading 0x808000 below proves that the buffer brought it
    // back.
    XFillRectangle(display, other, gc, 0, 0, kWidth, kHeight);
    EXPECT_TRUE(present_from_back_buffer(display, other, 0, 0, kWidth, kHeight));
    EXPECT_EQ(testx::read_pixel(display, other, 5, 5), 0x808000u);
}

// The server answers each capture: NoExpose when the whole window was copied, GraphicsExpose for
// the parts it could not copy. A window reaching past the screen's edge gets a buffer with holes,
// which must serve neither an Expose nor a screenshot.
struct CopyCase {
    const char* what;
    int x;      // of the window on the 1280-pixel-wide screen
    bool whole; // the server's answer
};

// The second window starts at 1180, so its right half lies beyond the 1280-pixel screen and has no
// contents for the server to copy.
TEST_F(BackBufferTest, TheServersAnswerToACaptureSaysWhetherTheBufferIsWhole) {
    const CopyCase cases[] = {
        {"on the screen", 10, true},
        {"past the right edge", 1280 - kWidth / 2, false},
    };
    for (const CopyCase& c : cases) {
        back_buffer() = BackBuffer{};
        // Takes the place of the fixture's window, so the drawing helpers work on this one. The
        // graphics context still fits, as it can be used with any drawable of the same root and
        // depth.
        window = testx::make_window(display, c.x, 10, kWidth, kHeight, 0x000000);
        XSelectInput(display, window, ExposureMask);
        first_expose_and_repaint(RenderMode::retained);
        Pixmap pixmap = 0;
        {
            const std::lock_guard frame(frame_mutex());
            // Nothing has read the event queue yet, so the copy's outcome is unknown and the
            // buffer may not count as current. The Expose tests above show that presenting does
            // not wait for this answer.
            EXPECT_FALSE(back_buffer_current(window, kWidth, kHeight, pixmap))
                << c.what << ": current before the server answered";
        }
        int answers = 0;
        // The helper ended with a sync, so the answer to the capture is already in the queue and
        // the loop cannot stop too early.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // Each event is offered to the buffer before its type is looked at. GraphicsExpose
            // events come in a run whose count tells how many follow, so only the one with count 0
            // completes an answer; a NoExpose is complete by itself.
            answers += note_back_buffer_copy(event) &&
                       (event.type == NoExpose || event.xgraphicsexpose.count == 0);
        }
        EXPECT_EQ(answers, 1) << c.what;
        {
            const std::lock_guard frame(frame_mutex());
            EXPECT_EQ(back_buffer_current(window, kWidth, kHeight, pixmap), c.whole) << c.what;
            // A whole buffer must still be refused for a size that is off by one pixel.
            EXPECT_FALSE(back_buffer_current(window, kWidth + 1, kHeight, pixmap)) << c.what;
            EXPECT_EQ(frames_shown(), 1u) << c.what;
        }
        // The same verdict applies to an Expose: a buffer with holes gives false, which leads to a
        // full repaint.
        EXPECT_EQ(present_from_back_buffer(display, window, 0, 0, kWidth, kHeight), c.whole)
            << c.what;
    }
}

} // namespace
