/*
 * Builds and runs the content of the main window: two tables of zombies and their parents, four
 * buttons, and lines of text. make_style_set must come first, as it fills the shared app_window
 * from which create_widgets takes the connection, GC and fonts. After that a button press leads
 * through a scan, or the built-in example set, to the same fill_tables, then to the detail code,
 * the text lines and finally repaint_all. Handlers take no arguments, so they reach the widgets
 * through app_window.
 */
#include "app/window.hpp"

#include "app/host_scan.hpp"
#include "app/scan.hpp"
#include "app/watch.hpp"
#include "app/window_detail.hpp"
#include "app/zombie_seen.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/render/render_mode.hpp"
#include "toolkit/render/rounded.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// Assigned as a whole in make_style_set, then given its widget pointers in create_widgets.
AppWindow app_window;

namespace {

struct ExampleZombie {
    int32_t pid;
    const char* command;
    int32_t parent_pid;
    const char* parent_command;
};

// A healthy host has no zombies; this set lets a user see what a finding looks like.
constexpr ExampleZombie kExampleSet[] = {
    {1234, "worker", 100, "supervisor"},
    {1235, "worker", 100, "supervisor"},
    {2345, "helper", 200, "daemon"},
    {2346, "helper", 200, "daemon"},
};

// Taking the array by reference ties the size to the field itself. Names of 256 characters or more
// are cut to 255 plus the terminator, and passing the name through "%s" keeps a percent sign in it
// from being read as a conversion.
void copy_name(char (&field)[256], const char* name) {
    snprintf(field, sizeof field, "%s", name);
}

// The pattern must hold exactly one conversion, and it must be for a long long such as %lld, since
// nothing converts a variadic argument to fit; callers therefore cast their sizes. Text beyond 159
// characters is cut.
std::string format(const char* pattern, long long value) {
    char text[160];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

template <typename W>
W* make_widget(int x, int y, int width, int height) {
    const AppWindow& a = app_window;
    return new W(a.display, a.screen, a.window, a.gc, a.fonts, x, y, width, height);
}

// Without a theme the table keeps the colours its constructor gave it. Columns are cleared before
// the given ones are added, so the table ends up with just those, in the order listed.
ListView* make_table(int x, int y, int width, int height,
                     std::initializer_list<ListColumn> columns) {
    ListView* table = make_widget<ListView>(x, y, width, height);
    if (common_options.theme) {
        table->background_rgb = theme_colour_or_default(theme_slot::surface, {});
        table->selection_rgb = theme_colour_or_default(theme_slot::selection, {});
        table->grid_rgb = theme_colour_or_default(theme_slot::border, {});
    }
    table->clear_columns();
    table->clear_rows();
    for (const ListColumn& column : columns) table->add_column(column.title, column.width);
    return table;
}

Label* make_label(int x, int y, int width, int height, const char* text, bool wrap = false) {
    Label* label = make_widget<Label>(x, y, width, height);
    label->wrap = wrap;
    label->set_text(text);
    return label;
}

Button* make_button(int x, int y, int width, int height, const char* text, void (*action)()) {
    Button* button = make_widget<Button>(x, y, width, height);
    button->text = text;
    button->action = action;
    return button;
}

// The cells of a row are matched to columns by position, so their order here must follow the
// column lists in create_widgets. Old rows go first, which lets every scan replace the one before.
void fill_tables(const ScanResult& result) {
    ListView& zombies = *app_window.zombie_table;
    zombies.clear_rows();
    for (const ZombieEntry& z : result.zombies)
        zombies.add_row(
            {std::to_string(z.pid), z.command, std::to_string(z.parent_pid), z.parent_command});
    ListView& parents = *app_window.parent_table;
    parents.clear_rows();
    for (const ParentGroup& g : result.parents)
        parents.add_row(
            {std::to_string(g.parent_pid), g.command, format("%lld zombie(s)", g.zombie_count)});
}

// The anti-aliased boxes blend over what the window shows, their shadows reaching past the
// widgets. Drawn again over their own earlier shadows, those would darken with every repaint
// until black; so the room they blend over goes back to the window background first. Inside a
// table the table's own fill does that.
void clear_shadow_room() {
    if (!rounded_active()) return;
    const RoundedStyle& look = rounded_style();
    // The shadow may be offset to either side, hence the absolute value. An offset of -3 with a
    // blur of 4 gives a margin of 3 + 4 + 2 = 9 pixels on each side.
    const int m = std::abs(look.shadow_offset) + look.shadow_blur + 2;
    Display* d = app_window.display;
    const Window w = app_window.window;
    for (const ListView* t : {app_window.zombie_table, app_window.parent_table}) {
        if (!t) continue;
        // Four strips form a frame around the table: top and bottom run the full width and take in
        // the corners, left and right fill the height between them. With a margin of 9, a table
        // 920 wide gets strips 938 wide.
        const auto width = static_cast<unsigned>(t->x2 - t->x1 + 2 * m);
        XClearArea(d, w, t->x1 - m, t->y1 - m, width, static_cast<unsigned>(m), False);
        XClearArea(d, w, t->x1 - m, t->y2, width, static_cast<unsigned>(m), False);
        XClearArea(d, w, t->x1 - m, t->y1, static_cast<unsigned>(m),
                   static_cast<unsigned>(t->y2 - t->y1), False);
        XClearArea(d, w, t->x2, t->y1, static_cast<unsigned>(m),
                   static_cast<unsigned>(t->y2 - t->y1), False);
    }
    for (const Button* b : {app_window.rescan_button, app_window.selftest_button,
                            app_window.example_button, app_window.nudge_button}) {
        if (!b) continue;
        // Unlike a table, a button has its inside cleared too, in one rectangle with the margin.
        XClearArea(d, w, b->x1 - m, b->y1 - m, static_cast<unsigned>(b->x2 - b->x1 + 2 * m),
                   static_cast<unsigned>(b->y2 - b->y1 + 2 * m), False);
    }
}

// The window's memory of the zombies its scans have seen: each scan shown is a round.
SeenZombies window_seen;

// Every scan the window shows is diagnosed: a selected row tells why its parent does not reap.
HostScan window_scan() {
    HostScan scan = scan_host(true);
    // A failed scan is no round: window_seen stays as the last successful one left it.
    if (scan.ok) scan.seen = note_round(window_seen, scan.result, monotonic_seconds());
    return scan;
}

void show_scan_failure() {
    reset_detail();
    app_window.status_label->set_text("reapwatch: cannot read /proc");
    app_window.advice_label->set_text("");
    repaint_all();
}

} // namespace

RGB theme_colour_or_default(int slot, RGB fallback) {
    return theme_rgb_or(common_options.theme, slot, fallback);
}

FontSet* make_style_set(Display* display, Window window, int screen) {
    constexpr char kFont[] = "-misc-fixed-medium-r-normal--13-*";
    auto* fonts = new FontSet;
    fonts->display = display;
    fonts->window = window;
    fonts->screen = screen;
    fonts->gc = DefaultGC(display, screen);
    fonts->current = 0;
    // This replaces the whole struct, so calling it after create_widgets would lose the widget
    // pointers.
    app_window = {display, window, screen, fonts->gc, fonts};

    // The last two colours ask for the same theme slot and differ only in their fallbacks. The
    // "dark" style below has fixed colours and ignores the theme.
    fonts->add_style("default", theme_colour_or_default(theme_slot::surface, {225, 225, 225}),
                     theme_colour_or_default(theme_slot::border, {120, 120, 120}),
                     theme_colour_or_default(theme_slot::foreground, {60, 60, 60}),
                     theme_colour_or_default(theme_slot::foreground, {20, 20, 20}), 6, 1, kFont);
    fonts->add_style("dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
                     kFont);
    fonts->select_style("default");
    return fonts;
}

// The places of the status, hint and advice labels are repeated as numbers in repaint_all, which
// clears those rectangles; move or resize one here and the clearing there must follow, or old text
// stays under the new.
void create_widgets() {
    AppWindow& a = app_window;
    a.title_label = make_label(
        20, 12, 920, 30,
        "reapwatch -- find zombie processes (state Z) and the parents that failed to reap them");
    a.status_label = make_label(20, 44, 920, 30, "scanning /proc for zombie processes...");
    // The column widths of each table add up to 916 of its 920 pixels.
    a.zombie_table = make_table(
        20, 86, 920, 146,
        {{"ZOMBIE PID", 140}, {"COMMAND", 300}, {"PARENT PID", 150}, {"PARENT COMMAND", 326}});
    a.parent_table = make_table(20, 260, 920, 110,
                                {{"PARENT PID", 170}, {"PARENT COMMAND", 446}, {"ZOMBIES", 300}});
    a.zombie_table->on_select = show_zombie_detail;
    a.parent_table->on_select = show_parent_detail;
    a.hint_label = make_label(20, 384, 920, 52, kHintText, true);
    // The buttons stand 28 pixels apart: this one ends at 20 + 160 = 180 and the next starts at
    // 208.
    a.rescan_button = make_button(20, 450, 160, 34, "Rescan", rescan);
    a.selftest_button = make_button(208, 450, 170, 34, "Run selftest", run_selftest);
    a.example_button = make_button(406, 450, 180, 34, "Show example data", show_example_data);
    a.advice_label = make_label(20, 498, 920, 30, "");
    // In the free room right of the three buttons, at their spacing.
    a.nudge_button = make_button(614, 450, 220, 34, "", nudge_selected_parent);
    a.nudge_button->visible = false;
}

// Expects a successful scan; rescan and run_selftest check that first. The repaint comes last, so
// tables, details and both text lines change in one frame.
void show_scan(const HostScan& scan) {
    const ScanResult& result = scan.result;
    fill_tables(result);
    keep_scan_details(scan);
    if (!result.zombies.empty()) {
        app_window.status_label->set_text(
            format("%lld zombie(s) found", static_cast<long long>(result.zombies.size())));
        app_window.advice_label->set_text(
            format("%lld distinct parent(s); fix the parent -- reap (SIGCHLD) or restart it",
                   static_cast<long long>(result.parents.size())));
    } else {
        app_window.status_label->set_text("no zombie processes found");
        // Not a healthy box when the scan could not see every process.
        app_window.advice_label->set_text(
            scan.visibility.partial
                ? visibility_warning(scan.visibility)
                : "healthy box -- nothing to reap; press Show example data for a demo set");
    }
    print_scan(scan, app_options);
    repaint_all();
}

// Metrics are written after a failed scan as well, from the same HostScan.
void rescan() {
    const HostScan scan = window_scan();
    if (scan.ok)
        show_scan(scan);
    else
        show_scan_failure();
    if (!app_options.metrics_path.empty()) write_scan_metrics(scan, app_options.metrics_path);
}

// Does the work of rescan and adds a result line, which follows whatever show_scan printed. The
// flush is needed because standard output is usually block-buffered when it goes to a pipe or
// file.
void run_selftest() {
    const HostScan scan = window_scan();
    if (scan.ok) {
        show_scan(scan);
        // Standard output holds nothing but JSON lines in that format.
        if (app_options.format == ReportFormat::text) {
            printf("selftest: ok (scan completed, %zu zombies)\n", scan.result.zombies.size());
            fflush(stdout);
        }
    } else {
        show_scan_failure();
    }
    if (!app_options.metrics_path.empty()) write_scan_metrics(scan, app_options.metrics_path);
}

// No scan runs here and note_round is not called, so the example pids never enter window_seen.
void show_example_data() {
    ScanResult result;
    for (const ExampleZombie& example : kExampleSet) {
        ZombieEntry& zombie = result.zombies.emplace_back();
        zombie.pid = example.pid;
        copy_name(zombie.command, example.command);
        zombie.parent_pid = example.parent_pid;
        copy_name(zombie.parent_command, example.parent_command);
        // Called once per zombie, here twice with parent 100 and twice with 200, so the group's
        // name is simply written again the second time. A null result skips only the naming.
        if (ParentGroup* group = result.count_zombie_of(example.parent_pid))
            copy_name(group->command, example.parent_command);
    }
    fill_tables(result);
    keep_example_details(result);
    char status[96];
    // Two values go into this line, which format cannot take.
    snprintf(status, sizeof status, "example: %zu zombies across %zu parents",
             result.zombies.size(), result.parents.size());
    app_window.status_label->set_text(status);
    app_window.advice_label->set_text(
        "synthetic demo set (CLI has no --mock) -- press Rescan for live data");
    // The JSON lines and the metrics describe the host: the example set never reaches them.
    if (app_options.format == ReportFormat::text) result.print_report();
    repaint_all();
}

// Clearing comes before all drawing, because the cleared margins reach past their widgets and
// could wipe part of a neighbour already drawn. Null widgets are skipped.
void repaint_all() {
    AppWindow& a = app_window;
    // The screenshot reads the window from another thread; it must not see half a frame.
    const std::lock_guard frame(frame_mutex());
    // The two lines whose text changes with every scan, and the hint line, which a selected row
    // fills; labels paint no background.
    XClearArea(a.display, a.window, 20, 44, 920, 30, False);
    XClearArea(a.display, a.window, 20, 498, 920, 30, False);
    XClearArea(a.display, a.window, 20, 384, 920, 52, False);
    clear_shadow_room();
    clear_hidden_nudge_button();
    if (a.zombie_table) a.zombie_table->draw();
    if (a.parent_table) a.parent_table->draw();
    for (Button* button : {a.rescan_button, a.selftest_button, a.example_button, a.nudge_button})
        if (button) button->draw();
    for (Label* label : {a.title_label, a.status_label, a.hint_label, a.advice_label})
        if (label) label->draw();
    // Xlib buffers requests, so without the flush the frame could wait unsent. The capture follows
    // with the lock still held, once everything has been drawn.
    XFlush(a.display);
    capture_back_buffer(a.display, a.window);
}
