// The window's detail line: what a selected row of either table tells about why its parent does
// not reap, shown in the hint line, and the "Send SIGCHLD to <pid>" button beside the three
// buttons while a live parent is selected.
//
// Before the user selects a row, and after every scan, the window is as it always was: the hint
// line holds its fixed text and the button is hidden. Each scan shown leaves here the texts of
// its rows (never the scan itself) and, for the zombies, when this window first saw each one.
// The window hands it the hint label and the button, asks it what to show and acts on what it
// returns: a status to show, a rescan to make. Everything runs on the main thread.
#pragma once

#include "app/diagnosis/nudge.hpp"
#include "app/outputs/findings.hpp"
#include "app/proc/scan.hpp"
#include "toolkit/widgets/button.hpp"
#include "toolkit/widgets/label.hpp"

#include <optional>
#include <string>

// The hint line's fixed text.
extern const char kHintText[];

// The hint label the detail goes to and the "Send SIGCHLD" button, once they are made.
void attach_detail_widgets(Label* hint, Button* nudge_button);

// Keeps the detail texts of a live scan's rows and puts the hint line and button back.
void keep_scan_details(const HostScan& scan);
// The same for the example set, with its clearly marked example diagnosis.
void keep_example_details(const ScanResult& example);
// The hint line's fixed text again, the button hidden.
void reset_detail();

// The detail in the hint line fitted again to the label's size, after the window was resized.
void refit_detail();

// The detail of row `row` of the zombie or the parent table into the hint line (nothing for a
// row it does not know).
void show_zombie_detail(int row);
void show_parent_detail(int row);

// The button's action: SIGCHLD to the selected parent. A refusal comes back to be shown at
// once; otherwise the event loop's timer looks at its zombies (look_at_nudge) until they have
// gone, at most a second.
std::optional<std::string> nudge_selected_parent();
// When the loop must call look_at_nudge next (monotonic seconds); infinity with none on its way.
double nudge_due();
// The outcome once the nudge is over: the caller rescans when it says so and shows its message.
std::optional<NudgeOutcome> look_at_nudge();
