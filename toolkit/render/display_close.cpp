#include "toolkit/render/display_close.hpp"

#include <algorithm>
#include <map>
#include <vector>

// XESetCloseDisplay is declared only here, beside macros (min, max) that would break the standard
// headers: it comes last.
#include <X11/Xlibint.h>

namespace {

using Forgets = std::vector<void (*)(Display*)>;

std::map<Display*, Forgets>& hooked() {
    // Never destroyed: a thread ending the process with exit() must not find it torn down.
    static auto& all = *new std::map<Display*, Forgets>;
    return all;
}

int run_forgets(Display* display, XExtCodes*) {
    auto& all = hooked();
    const auto it = all.find(display);
    if (it == all.end()) return 0;
    const Forgets forgets = std::move(it->second);
    all.erase(it);
    for (void (*forget)(Display*) : forgets) forget(display);
    return 0;
}

} // namespace

void when_display_closes(Display* display, void (*forget)(Display*)) {
    if (!display) return;
    auto& all = hooked();
    auto it = all.find(display);
    if (it == all.end()) {
        // An extension of our own, known only to this client: its close hook is how Xlib tells
        // a library that a connection ends.
        XExtCodes* codes = XAddExtension(display);
        if (!codes) return;
        XESetCloseDisplay(display, codes->extension, run_forgets);
        it = all.emplace(display, Forgets{}).first;
    }
    if (std::find(it->second.begin(), it->second.end(), forget) == it->second.end())
        it->second.push_back(forget);
}
