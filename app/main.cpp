// reapwatch: finds zombie processes and the parents that failed to reap them, prints the
// findings on standard output and shows them in one X11 window.
//
// Start-up order matters: XInitThreads before any other Xlib call; the options before any
// display, so that help and errors need no X server; a run without a window leaves here
// (headless.cpp); then display, window, the background services (only with a log or a
// screenshot), styles, widgets, the first scan and the event loop.
#include "app/proc/scan.hpp"
#include "app/proc/watch_state.hpp"
#include "app/run/app_options.hpp"
#include "app/run/headless.hpp"
#include "app/run/host_scan.hpp"
#include "app/run/host_watch.hpp"
#include "app/run/watch.hpp"
#include "app/window/event_wait.hpp"
#include "app/window/window.hpp"
#include "app/window/window_detail.hpp"
#include "app/window/window_keys.hpp"
#include "app/window/window_layout.hpp"
#include "app/window/window_manager.hpp"
#include "toolkit/harness/event_log.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/harness/services.hpp"
#include "toolkit/render/paint_area.hpp"
#include "toolkit/render/render_mode.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr long kEventMask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            ExposureMask | StructureNotifyMask;
static_assert(kEventMask == 0x2804D);

// The X server went away (killed, its machine gone). Xlib ends the process when this returns, so
// it does not: the log gets its shutdown row and the run ends with status 1. Both threads may
// get here at once (the screenshot has a connection of its own); one speaks for both.
int on_lost_display(Display*) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;) pause();
    EventLog::finish();
    fputs("reapwatch: lost the connection to the X display\n", stderr);
    _exit(1);
}

unsigned long background_pixel(Display* display, int screen) {
    if (!common_options.theme) return WhitePixel(display, screen);
    const RGB c = theme_colour_or_default(theme_slot::background, {});
    XColor colour{};
    colour.red = static_cast<unsigned short>(c.r * 257);
    colour.green = static_cast<unsigned short>(c.g * 257);
    colour.blue = static_cast<unsigned short>(c.b * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &colour))
        return WhitePixel(display, screen);
    return colour.pixel;
}

// Offers an event to the buttons, then to the two tables, until one of them takes it; the one
// that took it, or null. The widgets' hit tests send a press, the wheel's (buttons 4 and 5)
// too, to the one under the pointer; the buttons refuse the wheel.
template <typename ToButton>
Widget* offer_to_buttons(ToButton&& take) {
    const AppWindow& a = app_window;
    for (Button* button : {a.rescan_button, a.selftest_button, a.example_button, a.nudge_button})
        if (button && take(*button)) return button;
    return nullptr;
}

template <typename ToTable>
Widget* offer_to_tables(ToTable&& take) {
    for (ListView* table : {app_window.zombie_table, app_window.parent_table})
        if (take(*table)) return table;
    return nullptr;
}

// A drag sends motion faster than a table repaints: of the motion events queued one after the
// other, only the last is handled. Whatever else comes keeps its order.
void latest_motion(Display* display, XEvent& event) {
    XEvent next;
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XPeekEvent(display, &next);
        if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window ||
            !(next.xmotion.state & Button1Mask))
            break;
        XNextEvent(display, &event);
    }
}

// The --watch of the window: its schedule and its rounds' state.
struct WindowWatch {
    WatchSchedule schedule;
    HostWatch host;
};

void drain_window_watch(void* watch) {
    drain_host_watch(static_cast<WindowWatch*>(watch)->host);
}

// With nothing due (no --watch, no nudge on its way) the loop blocks in XNextEvent alone.
// Otherwise whatever falls due before the next event is done here, by the main thread: a look
// at the nudge's zombies, a --watch round as an automatic Rescan. The process events of a
// --watch are drained while it waits, which makes neither a round nor a repaint.
bool wait_for_event(Display* display, XEvent& event, WindowWatch* watch) {
    const double watch_due =
        watch ? watch->schedule.next_due : std::numeric_limits<double>::infinity();
    const double due = std::min(watch_due, nudge_due());
    if (std::isinf(due)) {
        XNextEvent(display, &event);
        return true;
    }
    const int served = watch ? host_watch_fd(watch->host) : -1;
    if (next_event_before(display, event, due, served, drain_window_watch, watch)) return true;
    const double started = monotonic_seconds();
    if (started >= nudge_due()) follow_nudge();
    if (watch && started >= watch->schedule.next_due) {
        HostScan scan = host_watch_round(watch->host, true);
        show_watch_round(scan);
        end_host_watch_round(watch->host, scan);
        schedule_next_round(watch->schedule, started);
    }
    return false;
}

int event_loop(Display* display, Atom wm_delete, WindowWatch* watch) {
    for (;;) {
        XEvent event;
        if (!wait_for_event(display, event, watch)) continue;
        bool consumed = false;
        switch (event.type) {
        case KeyPress: {
            const KeyOutcome outcome = press_key(event.xkey);
            // As the close button does: the caller writes the log's shutdown row.
            if (outcome == KeyOutcome::close) return 0;
            consumed = outcome == KeyOutcome::taken;
            break;
        }
        case ButtonPress: {
            const XButtonEvent& e = event.xbutton;
            Widget* taker =
                offer_to_buttons([&](Button& b) { return b.handle_press(e.x, e.y, e.button); });
            if (!taker)
                taker = offer_to_tables(
                    [&](ListView& t) { return t.handle_press(e.x, e.y, e.button); });
            // The keyboard focus is one: a widget that took it from a press takes it from all.
            if (taker && taker->focused) focus_only(taker);
            consumed = taker != nullptr;
            break;
        }
        case ButtonRelease: {
            const XButtonEvent& e = event.xbutton;
            consumed =
                offer_to_buttons([&](Button& b) { return b.handle_release(e.x, e.y, e.button); }) ||
                offer_to_tables([&](ListView& t) { return t.handle_release(e.x, e.y, e.button); });
            break;
        }
        case MotionNotify: {
            // Only a drag moves anything (a scroll bar's thumb).
            if (!(event.xmotion.state & Button1Mask)) break;
            latest_motion(display, event);
            const XMotionEvent& e = event.xmotion;
            consumed = offer_to_tables([&](ListView& t) { return t.handle_motion(e.x, e.y); });
            break;
        }
        case Expose: {
            const XExposeEvent& e = event.xexpose;
            if (!present_from_back_buffer(display, app_window.window, e.x, e.y, e.width, e.height))
                repaint_all();
            break;
        }
        case ConfigureNotify:
            if (event.xconfigure.window == app_window.window) {
                note_window_size(app_window.window, event.xconfigure.width,
                                 event.xconfigure.height);
                // The tables grow with the window; what moved is drawn at once, so that the
                // back buffer serves the Expose that follows.
                if (lay_out_window(event.xconfigure.width, event.xconfigure.height)) repaint_all();
            }
            break;
        case GraphicsExpose:
        case NoExpose:
            note_back_buffer_copy(event);
            break;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete) return 0;
            break;
        default:
            break;
        }
        if (consumed) repaint_changes();
    }
}

} // namespace

int main(int argc, char** argv) {
    XInitThreads();
    XSetIOErrorHandler(on_lost_display);
    // A reader of the report that has gone away (a pipe into head) must not end the program:
    // the report that cannot be written is dropped.
    signal(SIGPIPE, SIG_IGN);
    // A watch holds a pidfd per zombie, within a budget of the limit: as many as may be had.
    raise_descriptor_limit();

    const std::vector<std::string> log_columns{"process_count", "procs_running"};
    const int parsed =
        parse_common_options(argc, argv, "reapwatch", REAPWATCH_VERSION, app_options_text(),
                             app_option_names(), log_columns, common_options);
    if (parsed == 1) return 0;
    if (parsed == 2) return 2;
    std::string refused;
    if (!read_app_options(common_options.app_args, common_options, app_options, refused))
        return report_option_error("reapwatch", app_options_text(), log_columns, refused);
    if (app_options.no_window) return run_headless(app_options);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fputs("reapwatch: cannot open display\n", stderr);
        return 1;
    }
    const int screen = DefaultScreen(display);

    int x = 20, y = 20;
    unsigned width =
        common_options.width ? static_cast<unsigned>(common_options.width) : kDefaultWindowWidth;
    unsigned height =
        common_options.height ? static_cast<unsigned>(common_options.height) : kDefaultWindowHeight;
    // A window manager that can make a window fullscreen is asked to; the window keeps its own
    // size for when the user leaves fullscreen. Without one, it is made as large as the screen.
    const bool ask_fullscreen =
        common_options.fullscreen && manager_offers_fullscreen(display, screen);
    if (common_options.fullscreen && !ask_fullscreen) {
        x = y = 0;
        // X has no window of width or height 0: a screen of 2 pixels or less still gets 1.
        width = static_cast<unsigned>(std::max(DisplayWidth(display, screen) - 2, 1));
        height = static_cast<unsigned>(std::max(DisplayHeight(display, screen) - 2, 1));
    }
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 1,
                            BlackPixel(display, screen), background_pixel(display, screen));
    // From here on ConfigureNotify keeps the size known to the boxes, which need it for each.
    note_window_size(window, static_cast<int>(width), static_cast<int>(height));
    retain_window_contents(display, window);

    // Before the window is mapped and drawn: the screenshot's two seconds count from here, and a
    // refused log ends the run before anything shows. Without a log or a screenshot, SIGINT and
    // SIGTERM keep their default action.
    if (!common_options.logging_path.empty() || !common_options.screenshot_path.empty())
        start_background_services(display, window,
                                  {"reapwatch", log_columns,
                                   [] { return sample_columns(app_options.proc_root.c_str()); }});

    // WM_CLASS, instance then class: what taskbars match to the desktop entry's StartupWMClass.
    // The least size is the least --geometry takes.
    tell_window_manager(display, window,
                        {"reapwatch - marlpane", "reapwatch", "Reapwatch", kGeometryMinWidth,
                         kGeometryMinHeight, common_options.width != 0, static_cast<int>(width),
                         static_cast<int>(height)});
    if (ask_fullscreen) ask_fullscreen_before_map(display, window);
    XSelectInput(display, window, kEventMask);
    Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete, 1);
    XMapWindow(display, window);
    if (ask_fullscreen) ask_fullscreen_after_map(display, screen, window);

    FontSet* fonts = make_style_set(display, window, screen);

    create_widgets();
    // The first round of a --watch is the first scan; it starts the watch's state.
    WindowWatch watch;
    if (app_options.watch_seconds > 0) {
        start_host_watch(watch.host, common_options.verbosity > 0);
        watch.schedule = start_watch(app_options.watch_seconds, monotonic_seconds());
        HostScan scan = host_watch_round(watch.host, true);
        show_watch_round(scan);
        end_host_watch_round(watch.host, scan);
    } else {
        rescan();
    }

    // The ticker may be about to take the screenshot; after this it leaves the display alone.
    const int status = end_background_services(
        event_loop(display, wm_delete, app_options.watch_seconds > 0 ? &watch : nullptr));
    XCloseDisplay(display);
    delete fonts;
    return status;
}
