// Shared pieces of the widget tests: a guard for the process-wide look (rounded style, theme
// pointer, FERNKIT_ROUNDED), and one window on the private X server with a style set whose
// colours are all distinct, so that a read-back pixel tells which part of a widget drew it.
//
// The display connection stays open for the whole test binary: the font and pixel caches are
// keyed by the connection and must not outlive it.
#pragma once

#include "tests/support/x_server.hpp"
#include "toolkit/harness/themes.hpp"
#include "toolkit/render/rounded.hpp"
#include "toolkit/render/style.hpp"
#include "toolkit/widgets/list_view.hpp"

#include <cstdlib>
#include <string>

namespace widgettest {

inline constexpr const char* kAppFont = "-misc-fixed-medium-r-normal--13-*";

// Colours as 0x00RRGGBB; no two share a channel pattern, so a swapped channel shows too.
inline constexpr unsigned long kWindowBg = 0x102030;
inline constexpr RGB kFace{200, 120, 40};
inline constexpr RGB kPressed{40, 160, 90};
inline constexpr RGB kFrame{20, 40, 210};
inline constexpr RGB kText{250, 240, 10};

inline unsigned long packed(RGB c) {
    return static_cast<unsigned long>(c.r) << 16 | static_cast<unsigned long>(c.g) << 8 |
           static_cast<unsigned long>(c.b);
}

// Restores the process-wide look when a case ends, and starts every case with the plain look.
class LookGuard {
  public:
    LookGuard() : saved_style_(rounded_style()), saved_theme_(current_theme) {
        if (const char* v = std::getenv("FERNKIT_ROUNDED")) {
            had_env_ = true;
            saved_env_ = v;
        }
        unsetenv("FERNKIT_ROUNDED");
        rounded_style() = RoundedStyle{};
        current_theme = nullptr;
    }
    ~LookGuard() {
        rounded_style() = saved_style_;
        current_theme = saved_theme_;
        if (had_env_)
            setenv("FERNKIT_ROUNDED", saved_env_.c_str(), 1);
        else
            unsetenv("FERNKIT_ROUNDED");
    }
    LookGuard(const LookGuard&) = delete;
    LookGuard& operator=(const LookGuard&) = delete;

  private:
    RoundedStyle saved_style_;
    const ThemeInfo* saved_theme_;
    bool had_env_ = false;
    std::string saved_env_;
};

// The one connection, window and style set of a test binary; created on first use.
struct Screen {
    Display* display = nullptr;
    Window window = 0;
    FontSet fonts;
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 400;
};

inline Screen& screen() {
    static Screen s = [] {
        Screen made;
        made.display = testx::open_display();
        if (!made.display) return made;
        made.window =
            testx::make_window(made.display, 0, 0, Screen::kWidth, Screen::kHeight, kWindowBg);
        made.fonts.display = made.display;
        made.fonts.window = made.window;
        made.fonts.screen = DefaultScreen(made.display);
        made.fonts.gc = DefaultGC(made.display, made.fonts.screen);
        made.fonts.add_style("default", kFace, kPressed, kFrame, kText, 6, 1, kAppFont);
        return made;
    }();
    return s;
}

// Base of the drawing tests: a blank window and the plain look at the start of every case.
class DrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        s = &screen();
        if (!s->display) GTEST_SKIP() << "no private X server";
        ASSERT_EQ(s->fonts.styles.size(), 1u) << "the application font did not load";
        gc = s->fonts.gc;
        blank();
    }

    void blank() {
        XSetForeground(s->display, gc, kWindowBg);
        XFillRectangle(s->display, s->window, gc, 0, 0, Screen::kWidth, Screen::kHeight);
        XSync(s->display, False);
    }

    Screen* s = nullptr;
    GC gc = nullptr;
    LookGuard look;
};

// The window's pixels, read back once with XGetImage.
class Snapshot {
  public:
    explicit Snapshot(const Screen& s) {
        XSync(s.display, False);
        image_ = XGetImage(s.display, s.window, 0, 0, Screen::kWidth, Screen::kHeight, AllPlanes,
                           ZPixmap);
    }
    ~Snapshot() {
        if (image_) XDestroyImage(image_);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    bool ok() const { return image_ != nullptr; }
    unsigned long at(int x, int y) const { return XGetPixel(image_, x, y) & 0xFFFFFFul; }

    // Pixels of that colour in [x1, x2) x [y1, y2).
    int count(unsigned long color, int x1, int y1, int x2, int y2) const {
        int n = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) n += at(x, y) == color;
        return n;
    }

  private:
    XImage* image_ = nullptr;
};

// A list without a window (drawn through a test's own target) of `rows` rows "item 0", "item 1"...
inline ListView make_list(ViewMode mode, int width, int height, int rows) {
    ListView list(nullptr, 0, 0, nullptr, nullptr, 0, 0, width, height);
    list.view_mode = mode;
    list.clear_rows();
    for (int i = 0; i < rows; ++i) list.add_row({"item " + std::to_string(i)});
    return list;
}

} // namespace widgettest
