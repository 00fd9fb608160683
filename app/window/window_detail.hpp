// The window's detail line: what a selected row of either table tells about why its parent does
// not reap, shown in the hint line, and the "Send SIGCHLD to <pid>" button beside the three
// buttons while a live parent is selected.
//
// Before the user selects a row, and after every scan, the window is as it always was: the hint
// line holds its fixed text and the button is hidden. Each scan shown leaves here the texts of
// its rows (never the scan itself) and, for the zombies, when this window first saw each one.
// Everything runs on the main thread.
#pragma once

#include "app/proc/scan.hpp"

// The hint line's fixed text.
extern const char kHintText[];

struct HostScan;

// Keeps the detail texts of a live scan's rows and puts the hint line and button back.
void keep_scan_details(const HostScan& scan);
// The same for the example set, with its clearly marked example diagnosis.
void keep_example_details(const ScanResult& example);
// The hint line's fixed text again, the button hidden.
void reset_detail();

// The tables' on_select: the selected row's detail into the hint line.
void show_zombie_detail();
void show_parent_detail();

// The button's action: SIGCHLD to the selected parent. A refusal shows at once; otherwise the
// event loop's timer looks at its zombies until they have gone (at most a second), then
// rescans and puts the outcome in the status line.
void nudge_selected_parent();
// When the loop must call look_at_nudge next (monotonic seconds); infinity with none on its way.
double nudge_due();
void look_at_nudge();

// The room the hidden button would take (with the rounded look its shadow reached past it),
// which a repaint clears so that nothing of it stays on the screen; false while it shows.
bool hidden_nudge_room(int& x, int& y, int& width, int& height);
