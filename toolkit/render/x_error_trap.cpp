/*
 * Catches X errors for chosen request codes while a trap object lives, and passes other errors to
 * the handler that was installed before.
 */
#include "toolkit/render/x_error_trap.hpp"

#include <mutex>

namespace {

thread_local XErrorTrap* t_innermost = nullptr;
XErrorHandler g_next_handler = nullptr;
std::once_flag g_installed;

int trap_or_pass_on(Display* display, XErrorEvent* error) {
    if (XErrorTrap* trap = t_innermost) {
        // A second code of 0 means there is none.
        if (error->request_code == trap->codes[0] ||
            (trap->codes[1] && error->request_code == trap->codes[1])) {
            trap->failed = true;
            return 0;
        }
    }
    return g_next_handler ? g_next_handler(display, error) : 0;
}

} // namespace

XErrorTrap::XErrorTrap(unsigned char first_code, unsigned char second_code)
    : codes{first_code, second_code}, outer(t_innermost) {
    std::call_once(g_installed, [] { g_next_handler = XSetErrorHandler(trap_or_pass_on); });
    t_innermost = this;
}

// Traps nest per thread, so they must end in reverse order of creation.
XErrorTrap::~XErrorTrap() { t_innermost = outer; }
