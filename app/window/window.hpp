// The one window's content: nine widgets placed for the window's size (window_layout.hpp) and a
// tenth button that shows only while a live parent is selected, the actions of the buttons,
// putting a scan into the window and the full repaint that every change ends with. What a
// selected row tells lives in window_detail.hpp, how the tables are filled, sorted and keep a
// chosen row in window_tables.hpp, the keys and the focus in window_keys.hpp.
//
// The entry (main.cpp) opens the display, creates the window and the style set, fills
// `app_window` and then calls create_widgets and rescan; the event loop offers events to the
// widgets held here. Everything runs on the main thread.
#pragma once

#include "toolkit/render/style.hpp"
#include "toolkit/widgets/button.hpp"
#include "toolkit/widgets/label.hpp"
#include "toolkit/widgets/list_view.hpp"

#include <X11/Xlib.h>

// The program's process-wide window state: set once at start-up, then only read. The widgets
// are created once and live until the process ends.
struct AppWindow {
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;
    GC gc = nullptr;
    FontSet* fonts = nullptr;

    Label* title_label = nullptr;
    Label* status_label = nullptr;
    ListView* zombie_table = nullptr;
    ListView* parent_table = nullptr;
    Label* hint_label = nullptr;
    Button* rescan_button = nullptr;
    Button* selftest_button = nullptr;
    Button* example_button = nullptr;
    Label* advice_label = nullptr;
    Button* nudge_button = nullptr; // "Send SIGCHLD to <pid>", shown only while it can be used
};

extern AppWindow app_window;

// Slot `slot` of the chosen theme, else `fallback`.
RGB theme_colour_or_default(int slot, RGB fallback);

// The style set of the window with its styles "default" (current) and "dark", published in
// app_window together with the display, window, screen and the screen's default GC.
FontSet* make_style_set(Display* display, Window window, int screen);

struct HostScan;

// The widgets, placed for the window's noted size (paint_area.hpp).
void create_widgets();
// Moves the widgets to their places for a window of this size (window_layout.hpp); true when
// anything moved, and the caller then repaints all.
bool lay_out_window(int width, int height);
// Puts one successful scan of the host into the window, prints it and repaints (only what
// changed: repaint_changes, as every action below ends).
void show_scan(const HostScan& scan);
// The first scan and the Rescan button (a full scan each); writes the metrics file after the
// scan when one was asked for.
void rescan();
// A --watch round in the window, made by the caller (host_watch.hpp), shown as rescan shows
// its scan.
void show_watch_round(HostScan& scan);
void run_selftest();
void show_example_data();
// The nudge on its way, when it is due (window_detail.hpp's nudge_due): once it is over, a
// Rescan when it asks for one (tables refilled, report printed, hint and button reset, metrics
// written) and its outcome in the status line.
void follow_nudge();

// Clears the text strips and the shadow room, draws every widget and captures the window
// for the back buffer: the repaint after an Expose the back buffer cannot serve.
void repaint_all();
// Brings the window up to date with the widgets: nothing when it shows them already (an
// action repainted and nothing changed since), only the room of the buttons when only buttons
// changed, else repaint_all. Either way every pixel is what repaint_all would leave.
void repaint_changes();
