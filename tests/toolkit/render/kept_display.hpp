// Connections for the render tests that stay open until the test binary exits, so that no test
// sees another's connection closed under it or a cache's entries forgotten with it; closing them
// at exit keeps the leak checker quiet.
#pragma once

#include "tests/support/x_server.hpp"

#include <cstdlib>
#include <vector>

namespace testkept {

namespace detail {
inline std::vector<Display*>& displays() {
    static std::vector<Display*> all;
    return all;
}
inline void close_latest() {
    XCloseDisplay(displays().back());
    displays().pop_back();
}
} // namespace detail

// Closed by an exit handler registered after the server's own, so it runs while the server
// still lives.
inline Display* kept(Display* display) {
    if (!display) return display;
    detail::displays().push_back(display);
    std::atexit(detail::close_latest);
    return display;
}

inline Display* open_display(int depth = 24) {
    return kept(testx::open_display(depth));
}

} // namespace testkept
