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

#include <cstdint>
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

// Which process a row of the last scan shown stands for. A later scan's row is the same one
// only with the same pid and the same start time, both known.
struct RowIdentity {
    int32_t pid = 0;
    int64_t start_ticks = -1; // clock ticks after boot; -1: not known
    bool same_as(const RowIdentity& other) const {
        return pid == other.pid && start_ticks >= 0 && start_ticks == other.start_ticks;
    }
};

// The rows are keyed by their index in the scan shown (the tables' row_keys); nothing for a key
// outside it.
std::optional<RowIdentity> zombie_identity(int64_t key);
std::optional<RowIdentity> parent_identity(int64_t key);
// The key of the row of the scan shown that is `identity`'s process; -1 for none.
int64_t zombie_key_of(const RowIdentity& identity);
int64_t parent_key_of(const RowIdentity& identity);

// The detail in the hint line fitted again to the label's size, after the window was resized.
void refit_detail();

// The detail of the row keyed `key` of the zombie or the parent table into the hint line
// (nothing for a key it does not know).
void show_zombie_detail(int64_t key);
void show_parent_detail(int64_t key);

// The button's action: SIGCHLD to the selected parent. A refusal comes back to be shown at
// once; otherwise the event loop's timer looks at its zombies (look_at_nudge) until they have
// gone, at most a second.
std::optional<std::string> nudge_selected_parent();
// When the loop must call look_at_nudge next (monotonic seconds); infinity with none on its way.
double nudge_due();
// The outcome once the nudge is over: the caller rescans when it says so and shows its message.
std::optional<NudgeOutcome> look_at_nudge();
