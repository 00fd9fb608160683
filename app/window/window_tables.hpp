// The window's two report tables: their columns, their rows from a scan, the sort the user
// chose, the row the user chose kept through a refill, and their column widths for a window
// size.
//
// Each row is keyed by its index in the scan shown, which is how window_detail.hpp knows it:
// whatever the order, the detail and the nudge follow the row under the selection. After every
// scan the first row is selected as it always was; a row the user chose (a press or a key) is
// selected again where its process, the same pid with the same start time, is still in the
// table, and the scroll stays where it was. Everything runs on the main thread.
#pragma once

#include "app/proc/scan.hpp"
#include "app/window/window_detail.hpp"
#include "toolkit/widgets/list_view.hpp"

#include <optional>

// The columns at the default size: pids and counts sort by number.
void set_zombie_columns(ListView& table);
void set_parent_columns(ListView& table);

// The user chose the selected row of that table.
void note_zombie_chosen();
void note_parent_chosen();

// What of a table's view outlives a refill: how far it was scrolled and the process of the
// chosen row.
struct KeptView {
    int top_row = 0;
    std::optional<RowIdentity> row;
};
struct TableViews {
    KeptView zombies, parents;
};

// Taken while the details of the scan shown until now are still there.
TableViews views_before_refill(const ListView& zombies, const ListView& parents);

// Both tables refilled from the scan, each in the order its user chose, its first row selected.
void fill_tables(const ScanResult& result, ListView& zombies, ListView& parents);

// After the new scan's details are kept: the scroll again, and the chosen rows where their
// processes still are.
void restore_views(const TableViews& views, ListView& zombies, ListView& parents);
// Nothing chosen any more (the example set, which has no processes to keep).
void forget_chosen_rows();

// The command columns widened by the width the window has past the default.
void widen_command_columns(int extra_width, ListView& zombies, ListView& parents);
