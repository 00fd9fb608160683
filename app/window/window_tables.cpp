#include "app/window/window_tables.hpp"

#include <cstdio>
#include <iterator>
#include <string>

namespace {

constexpr int kZombieColumns[] = {140, 300, 150, 326};
constexpr int kParentColumns[] = {170, 446, 300};

// Whether the user chose the selected row of each table, rather than it being the first row
// that every scan selects. Only a chosen row is looked for after a refill.
struct Chosen {
    bool zombie = false;
    bool parent = false;
};
Chosen chosen;

std::string zombie_count(long long count) {
    char text[48];
    snprintf(text, sizeof text, "%lld zombie(s)", count);
    return text;
}

// A refilled table in the order the user chose, its first row selected as after any scan.
void sort_as_chosen(ListView& table) {
    if (table.sort_column < 0) return;
    table.sort_by(table.sort_column, table.sort_descending);
    table.selected = 0;
    table.top_row = 0;
}

KeptView kept_view(const ListView& table, bool was_chosen,
                   std::optional<RowIdentity> (*identity)(int64_t)) {
    return {table.top_row, was_chosen ? identity(table.selected_key()) : std::nullopt};
}

// True when the chosen row is selected again.
bool restore_view(ListView& table, const KeptView& kept, int64_t (*key_of)(const RowIdentity&)) {
    table.scroll_to(kept.top_row);
    if (!kept.row) return false;
    const int64_t key = key_of(*kept.row);
    return key >= 0 && table.select_key(key);
}

} // namespace

void set_zombie_columns(ListView& table) {
    table.columns = {{"ZOMBIE PID", kZombieColumns[0], true},
                     {"COMMAND", kZombieColumns[1]},
                     {"PARENT PID", kZombieColumns[2], true},
                     {"PARENT COMMAND", kZombieColumns[3]}};
}

void set_parent_columns(ListView& table) {
    table.columns = {{"PARENT PID", kParentColumns[0], true},
                     {"PARENT COMMAND", kParentColumns[1]},
                     {"ZOMBIES", kParentColumns[2], true}};
}

void note_zombie_chosen() {
    chosen.zombie = true;
}

void note_parent_chosen() {
    chosen.parent = true;
}

TableViews views_before_refill(const ListView& zombies, const ListView& parents) {
    return {kept_view(zombies, chosen.zombie, zombie_identity),
            kept_view(parents, chosen.parent, parent_identity)};
}

void fill_tables(const ScanResult& result, ListView& zombies, ListView& parents) {
    zombies.clear_rows();
    int64_t key = 0;
    for (const ZombieEntry& z : result.zombies)
        zombies.add_row(
            {std::to_string(z.pid), z.command, std::to_string(z.parent_pid), z.parent_command},
            key++);
    sort_as_chosen(zombies);
    parents.clear_rows();
    key = 0;
    for (const ParentGroup& g : result.parents)
        parents.add_row({std::to_string(g.parent_pid), g.command, zombie_count(g.zombie_count)},
                        key++);
    sort_as_chosen(parents);
}

void restore_views(const TableViews& views, ListView& zombies, ListView& parents) {
    chosen.zombie = restore_view(zombies, views.zombies, zombie_key_of);
    chosen.parent = restore_view(parents, views.parents, parent_key_of);
}

void forget_chosen_rows() {
    chosen = {};
}

void widen_command_columns(int extra_width, ListView& zombie_table, ListView& parent_table) {
    // The command columns take the extra width: their texts are the ones cut short.
    std::vector<ListColumn>& zombies = zombie_table.columns;
    std::vector<ListColumn>& parents = parent_table.columns;
    if (zombies.size() == std::size(kZombieColumns)) {
        for (size_t i = 0; i < zombies.size(); ++i) zombies[i].width = kZombieColumns[i];
        zombies[1].width += extra_width / 2;
        zombies[3].width += extra_width - extra_width / 2;
    }
    if (parents.size() == std::size(kParentColumns)) {
        for (size_t i = 0; i < parents.size(); ++i) parents[i].width = kParentColumns[i];
        parents[1].width += extra_width;
    }
}
