#include "app/window/window_layout.hpp"

#include <algorithm>

WindowLayout layout_for(int width, int height) {
    const int dx = std::max(width - kDefaultWindowWidth, 0);
    const int dy = std::max(height - kDefaultWindowHeight, 0);
    // The zombies outnumber their parents: their table takes the larger share.
    const int zombie_dy = dy * 2 / 3;
    const int line = 920 + dx;
    WindowLayout l;
    l.extra_width = dx;
    l.title = {20, 12, line, 30};
    l.status = {20, 44, line, 30};
    l.zombies = {20, 86, line, 146 + zombie_dy};
    l.parents = {20, 260 + zombie_dy, line, 110 + dy - zombie_dy};
    l.hint = {20, 384 + dy, line, 52};
    l.rescan = {20, 450 + dy, 160, 34};
    l.selftest = {208, 450 + dy, 170, 34};
    l.example = {406, 450 + dy, 180, 34};
    // In the free room right of the three buttons, at their spacing.
    l.nudge = {614, 450 + dy, 220, 34};
    l.advice = {20, 498 + dy, line, 30};
    return l;
}
