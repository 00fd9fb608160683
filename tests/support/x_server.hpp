// A private X server for tests.
//
// Each test binary starts its own Xvfb on first use, with -displayfd so that the server picks a
// free display number itself, and kills it at exit. Tests never look at the caller's DISPLAY.
#pragma once

// GoogleTest first: Xlib defines macros (None, Bool, Status) that break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>

#include <string>

namespace testx {

// Display name (":N") of a private Xvfb with a 1280x1024 screen of the given depth (24, 16, or
// 8 for a PseudoColor default visual), started on first call. Fails the calling test (and
// returns "") when Xvfb cannot start.
std::string private_display(int depth = 24);

// The same for a server with one screen of the given "WIDTHxHEIGHTxDEPTH" (benchmarks that need
// a screen as large as the largest window).
std::string private_display_with(const std::string& screen);

// A new connection to that server; null (and a test failure) when it cannot be opened.
Display* open_display(int depth = 24);

// Sets DISPLAY for child processes started by the test to the private server.
void export_display(int depth = 24);

// A mapped, override-redirect window of the given size and background, waited for until viewable.
Window make_window(Display* display, int x, int y, int width, int height, unsigned long background);

// The 0x00RRGGBB colour of one pixel of a drawable (24-bit TrueColor servers).
unsigned long read_pixel(Display* display, Drawable drawable, int x, int y);

} // namespace testx

namespace testx {

// A private Xvfb of the test's own, for a test that kills it; stopped (if still running) when the
// record goes.
struct OwnServer {
    pid_t pid = -1;
    std::string name; // ":N"
    ~OwnServer();
};

// Starts one with a screen of "WIDTHxHEIGHTxDEPTH"; false (and a test failure) when it cannot.
bool start_own_server(const std::string& screen, OwnServer& server);

// A new connection to a second private Xvfb with two 640x480 screens of depth 24, started on
// first call; for caches keyed by screen. Null (and a test failure) when it cannot be opened.
Display* open_two_screen_display();

} // namespace testx
