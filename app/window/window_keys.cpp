/*
 * Tries a key press first as a window shortcut, then as a Tab move, and last offers it to the
 * buttons and tables until one takes it. The focus has no variable of its own: it lives in the
 * widgets' focused flags, which are read again through app_window on every call.
 */
#include "app/window/window_keys.hpp"

#include "app/window/window.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <iterator>

namespace {

constexpr int kFocusable = 6;

// In the order Tab moves through them: as they stand in the window, top to bottom, left to right.
void focus_order(Widget* (&order)[kFocusable]) {
    const AppWindow& a = app_window;
    Widget* all[kFocusable] = {a.zombie_table,    a.parent_table,   a.rescan_button,
                               a.selftest_button, a.example_button, a.nudge_button};
    std::copy(std::begin(all), std::end(all), order);
}

bool can_focus(const Widget* widget) {
    return widget && widget->visible && widget->enabled;
}

// Shift or Caps Lock gives the capital's keysym: for XK_q, 0x71 - 0x61 + 0x41 = 0x51, which is
// XK_Q.
bool letter(KeySym keysym, KeySym lower) {
    return keysym == lower || keysym == lower - XK_a + XK_A;
}

} // namespace

void focus_only(Widget* widget) {
    Widget* order[kFocusable];
    focus_order(order);
    // Writing every flag leaves at most one widget focused; null clears them all.
    for (Widget* w : order)
        if (w) w->focused = w == widget;
}

void move_focus(bool backward) {
    Widget* order[kFocusable];
    focus_order(order);
    int at = -1;
    for (int i = 0; i < kFocusable; ++i)
        if (order[i] && order[i]->focused && can_focus(order[i])) at = i;
    // Backward adds 5 instead of subtracting 1, as % keeps a negative sign: from 0, (0 + 5) % 6 =
    // 5.
    const int step = backward ? kFocusable - 1 : 1;
    int next = at < 0 ? (backward ? kFocusable - 1 : 0) : (at + step) % kFocusable;
    // Six tries end back at the starting widget, so the loop stops even when nothing can take the
    // focus.
    for (int tried = 0; tried < kFocusable; ++tried, next = (next + step) % kFocusable)
        if (can_focus(order[next])) {
            focus_only(order[next]);
            return;
        }
}

KeyOutcome press_key(const XKeyEvent& event) {
    // XLookupString wants a non-const event.
    XKeyEvent copy = event;
    char text[32];
    KeySym keysym = NoSymbol;
    XLookupString(&copy, text, sizeof text, &keysym, nullptr);
    const bool control = event.state & ControlMask;
    if (control && (letter(keysym, XK_q) || letter(keysym, XK_w))) return KeyOutcome::close;
    if (keysym == XK_F5 || (control && letter(keysym, XK_r))) {
        rescan();
        return KeyOutcome::taken;
    }
    // Shift+Tab comes as ISO_Left_Tab from most keymaps, as Tab with Shift from others.
    if (keysym == XK_ISO_Left_Tab || keysym == XK_Tab) {
        move_focus(keysym == XK_ISO_Left_Tab || (event.state & ShiftMask));
        return KeyOutcome::taken;
    }
    const AppWindow& a = app_window;
    for (Button* button : {a.rescan_button, a.selftest_button, a.example_button, a.nudge_button})
        if (button && button->handle_key(keysym)) return KeyOutcome::taken;
    for (ListView* table : {a.zombie_table, a.parent_table})
        if (table && table->handle_key(keysym)) return KeyOutcome::taken;
    return KeyOutcome::ignored;
}
