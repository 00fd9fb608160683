/*
 * Describes the window to the window manager through X properties and asks it for fullscreen.
 * Before the window is mapped, the fullscreen state is written on the window itself; afterwards a
 * message to the root window asks the manager to change it. Whether fullscreen is offered is read
 * from properties of the root window, under an error trap because a window named there may be
 * gone.
 */
#include "app/window/window_manager.hpp"

#include "toolkit/render/x_error_trap.hpp"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

// The inode of the initial PID namespace's file (PROC_PID_INIT_INO), fixed by the kernel.
constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCu;

// Inside another PID namespace getpid() gives a number that means a different process, or none, to
// a manager outside it. A failed stat counts as not initial, so the pid is then withheld.
bool in_initial_pid_namespace() {
    struct stat ns {};
    return stat("/proc/self/ns/pid", &ns) == 0 && ns.st_ino == kInitialPidNamespace;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// The 32-bit items of a property of format 32 and type `type` (Xlib hands them over as longs);
// empty when the window has none, or is gone.
std::vector<unsigned long> property_items(Display* display, Window window, Atom property,
                                          Atom type) {
    // Must stand before the request: XGetWindowProperty waits for its reply, so an error for a
    // vanished window arrives during that call.
    XErrorTrap trap(X_GetProperty);
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, type,
                                          &actual_type, &actual_format, &count, &after, &data);
    std::vector<unsigned long> items;
    // A property of another type still returns Success, only without its items, so type and format
    // are checked too.
    if (status == Success && !trap.failed && actual_type == type && actual_format == 32 && data) {
        // Where long has 64 bits each 32-bit item fills eight bytes here, so reading the data as
        // 32-bit integers would give wrong values.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

} // namespace

void tell_window_manager(Display* display, Window window, const WindowIdentity& identity) {
    XStoreName(display, window, identity.title.c_str());
    // XStoreName sets the older WM_NAME; this one carries the title as UTF-8, its length counted
    // in bytes.
    XChangeProperty(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(identity.title.data()),
                    static_cast<int>(identity.title.size()));

    // XClassHint takes non-const pointers, so these copies must live until XSetClassHint returns.
    std::string instance = identity.instance, class_name = identity.class_name;
    XClassHint class_hint{instance.data(), class_name.data()};
    XSetClassHint(display, window, &class_hint);

    // ICCCM: the host name as the client knows it; _NET_WM_PID means nothing without it.
    char host[HOST_NAME_MAX + 1] = {};
    // The last byte is kept out of gethostname's reach and stays zero, so a name cut short is
    // still terminated.
    const bool have_host = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0';
    if (have_host) {
        char* names[] = {host};
        XTextProperty machine{};
        if (XStringListToTextProperty(names, 1, &machine)) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
    }
    if (have_host && in_initial_pid_namespace()) {
        // Format 32 data is handed to Xlib as longs; passing the address of a pid_t would make it
        // read past the variable where long is wider.
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }

    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window, &hints);

    XSizeHints size{};
    // USSize tells the manager that the user chose the size, PSize that the program did.
    size.flags = PMinSize | (identity.size_given ? USSize : PSize);
    size.min_width = identity.min_width;
    size.min_height = identity.min_height;
    size.width = identity.width;
    size.height = identity.height;
    XSetWMNormalHints(display, window, &size);
}

// The root's check property must name a window whose own check property names itself. One left
// behind by a manager that has ended fails this when its window is gone, and _NET_SUPPORTED is
// then not believed.
bool manager_offers_fullscreen(Display* display, int screen) {
    const Window root = RootWindow(display, screen);
    const Atom check = atom(display, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<unsigned long> from_root = property_items(display, root, check, XA_WINDOW);
    if (from_root.size() != 1) return false;
    const Window manager = static_cast<Window>(from_root[0]);
    const std::vector<unsigned long> from_itself =
        property_items(display, manager, check, XA_WINDOW);
    if (from_itself.size() != 1 || from_itself[0] != manager) return false;
    const Atom fullscreen = atom(display, "_NET_WM_STATE_FULLSCREEN");
    for (const unsigned long supported :
         property_items(display, root, atom(display, "_NET_SUPPORTED"), XA_ATOM))
        if (static_cast<Atom>(supported) == fullscreen) return true;
    return false;
}

// Replaces the whole state list, so it belongs before mapping, when the manager has yet to read
// it.
void ask_fullscreen_before_map(Display* display, Window window) {
    const unsigned long state = atom(display, "_NET_WM_STATE_FULLSCREEN");
    XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
}

void ask_fullscreen_after_map(Display* display, int screen, Window window) {
    constexpr long kAdd = 1;         // _NET_WM_STATE_ADD
    constexpr long kApplication = 1; // source indication: a normal application
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = kAdd;
    event.xclient.data.l[1] = static_cast<long>(atom(display, "_NET_WM_STATE_FULLSCREEN"));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = kApplication;
    // The manager listens on the root window with these masks, hence the target. The event may
    // wait in Xlib's output buffer until something flushes it.
    XSendEvent(display, RootWindow(display, screen), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}
