#include "app/window/event_wait.hpp"

#include "app/run/watch.hpp"

#include <poll.h>

#include <climits>
#include <cmath>

bool next_event_before(Display* display, XEvent& event, double deadline, int served,
                       void (*serve)(void*), void* context) {
    for (;;) {
        // XPending sends what Xlib holds back and takes in what has arrived: events already read
        // into Xlib's queue show no more on the descriptor.
        if (XPending(display) > 0) {
            XNextEvent(display, &event);
            return true;
        }
        const double remaining = deadline - monotonic_seconds();
        if (remaining <= 0) return false;
        // Rounded up: a poll that ends a hair early would only wake the loop to wait again.
        const double milliseconds = std::ceil(remaining * 1000);
        const int timeout = milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
        pollfd ready[2] = {{ConnectionNumber(display), POLLIN, 0}, {served, POLLIN, 0}};
        if (poll(ready, served >= 0 ? 2 : 1, timeout) <= 0 || ready[1].revents == 0) continue;
        // A descriptor that failed (or that `serve` closed) is not watched again.
        if (ready[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            served = -1;
        else if (serve)
            serve(context);
    }
}
