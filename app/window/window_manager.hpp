// What the window tells the window manager (ICCCM and EWMH properties) and how it asks for the
// whole screen.
//
// Before mapping: the title as WM_NAME and as UTF-8 _NET_WM_NAME, WM_CLASS, WM_CLIENT_MACHINE,
// _NET_WM_PID, that the window takes the keyboard focus (WM_HINTS) and its smallest size
// (WM_NORMAL_HINTS). A fullscreen window is asked of a manager that says it can make one
// (_NET_SUPPORTED on the root window, from a manager whose check window still exists); without
// one the program sizes the window to the screen itself, as it always has.
#pragma once

#include <X11/Xlib.h>

#include <string>

struct WindowIdentity {
    std::string title;      // WM_NAME and _NET_WM_NAME
    std::string instance;   // WM_CLASS: what taskbars match to a desktop entry
    std::string class_name; //
    int min_width = 1;      // WM_NORMAL_HINTS
    int min_height = 1;
    bool size_given = false; // the size came from the user (--geometry): USSize, else PSize
    int width = 0;
    int height = 0;
};

// Sets every property above on the unmapped window. _NET_WM_PID only where this process's pid is
// the one the rest of the desktop knows it by: in the initial PID namespace; a manager that
// kills an unresponsive window's pid must not hit whatever has that pid outside.
void tell_window_manager(Display* display, Window window, const WindowIdentity& identity);

// Whether a running manager lists _NET_WM_STATE_FULLSCREEN in its _NET_SUPPORTED. A manager that
// has gone leaves its properties behind on the root window; its check window is gone with it.
bool manager_offers_fullscreen(Display* display, int screen);

// _NET_WM_STATE with _NET_WM_STATE_FULLSCREEN on the unmapped window; once it is mapped, the
// same asked of the manager by a client message to the root window, which a manager that read
// the property already takes as nothing new.
void ask_fullscreen_before_map(Display* display, Window window);
void ask_fullscreen_after_map(Display* display, int screen, Window window);
