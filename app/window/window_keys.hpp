// The window's keyboard: its own keys before the widgets see them, and the one keyboard focus
// that Tab moves and a press on a widget takes.
//
//   F5, Ctrl+R          rescan, as the Rescan button does
//   Ctrl+Q, Ctrl+W      close the window, as the window manager's close button does
//   Tab, Shift+Tab      the focus to the next or the previous of the zombie table, the parents
//                       table, the three buttons and the "Send SIGCHLD" button while it shows
//   any other key       to the focused widget: Return and space to a button, the arrow and
//                       page keys to a table
//
// Until a Tab or a press gives it, nothing has the focus and the window looks as it always has.
// Everything runs on the main thread.
#pragma once

#include <X11/Xlib.h>

struct Widget;

enum class KeyOutcome { ignored, taken, close };

// What a key press does; `taken` when the window's look may have changed.
KeyOutcome press_key(const XKeyEvent& event);

// The focus moves to `widget` (after a press it took), away from every other; null: to none.
void focus_only(Widget* widget);

// Moves the focus along the order above, forward or back, skipping what is hidden or disabled;
// from none it goes to the first (forward) or the last.
void move_focus(bool backward);
