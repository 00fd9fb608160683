#include "app/event_wait.hpp"

#include "app/watch.hpp"

#include <poll.h>

#include <climits>
#include <cmath>

bool next_event_before(Display* display, XEvent& event, double deadline) {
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
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, timeout);
    }
}
