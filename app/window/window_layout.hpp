// Where each widget of the window goes for a window size. At the default size (960 x 544) and
// below it, every widget keeps the place it has always had; a larger window gives its extra
// width to the tables, the text lines and the tables' command columns, and its extra height to
// the two tables, two thirds to the zombies. The lines and buttons below the tables keep their
// distance from the bottom edge. Needs no X server.
#pragma once

inline constexpr int kDefaultWindowWidth = 960;
inline constexpr int kDefaultWindowHeight = 544;

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Place&) const = default;
};

struct WindowLayout {
    Place title, status, zombies, parents, hint, rescan, selftest, example, nudge, advice;
    int extra_width = 0; // past the default, shared by the command columns
    bool operator==(const WindowLayout&) const = default;
};

WindowLayout layout_for(int width, int height);
