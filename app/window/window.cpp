#include "app/window/window.hpp"

#include "app/proc/scan.hpp"
#include "app/proc/zombie_seen.hpp"
#include "app/run/host_scan.hpp"
#include "app/run/watch.hpp"
#include "app/window/window_detail.hpp"
#include "app/window/window_layout.hpp"
#include "app/window/window_tables.hpp"
#include "toolkit/harness/options.hpp"
#include "toolkit/render/paint_area.hpp"
#include "toolkit/render/render_mode.hpp"
#include "toolkit/render/rounded.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

ListView* make_table(int x, int y, int width, int height, void (*set_columns)(ListView&)) {
    ListView* table = make_widget<ListView>(x, y, width, height);
    if (common_options.theme) {
        table->background_rgb = theme_colour_or_default(theme_slot::surface, {});
        table->selection_rgb = theme_colour_or_default(theme_slot::selection, {});
        table->grid_rgb = theme_colour_or_default(theme_slot::border, {});
    }
    table->clear_rows();
    set_columns(*table);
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

// A rectangle by its corners; a repaint of part of the window is limited to one.
struct Area {
    int x1, y1, x2, y2;

    bool empty() const { return x1 >= x2 || y1 >= y2; }
};

Area intersection(const Area& a, const Area& b) {
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

// Clears x, y, w, h to the window background, only as far as it lies within `within`. (A zero
// size would tell XClearArea to clear up to the window's edge.)
void clear_area(int x, int y, int w, int h, const Area& within) {
    const Area part = intersection({x, y, x + w, y + h}, within);
    if (part.empty()) return;
    XClearArea(app_window.display, app_window.window, part.x1, part.y1,
               static_cast<unsigned>(part.x2 - part.x1), static_cast<unsigned>(part.y2 - part.y1),
               False);
}

// How far the anti-aliased boxes of a widget reach past its edges: their shadow margin.
int shadow_reach() {
    const RoundedStyle& look = rounded_style();
    return std::abs(look.shadow_offset) + look.shadow_blur + 2;
}

// The anti-aliased boxes blend over what the window shows, their shadows reaching past the
// widgets. Drawn again over their own earlier shadows, those would darken with every repaint
// until black; so the room they blend over goes back to the window background first. Inside a
// table the table's own fill does that.
void clear_shadow_room(const Area& within) {
    if (!rounded_active()) return;
    const int m = shadow_reach();
    for (const ListView* t : {app_window.zombie_table, app_window.parent_table}) {
        if (!t) continue;
        const int width = t->x2 - t->x1 + 2 * m;
        clear_area(t->x1 - m, t->y1 - m, width, m, within);
        clear_area(t->x1 - m, t->y2, width, m, within);
        clear_area(t->x1 - m, t->y1, m, t->y2 - t->y1, within);
        clear_area(t->x2, t->y1, m, t->y2 - t->y1, within);
    }
    for (const Button* b : {app_window.rescan_button, app_window.selftest_button,
                            app_window.example_button, app_window.nudge_button}) {
        if (!b) continue;
        clear_area(b->x1 - m, b->y1 - m, b->x2 - b->x1 + 2 * m, b->y2 - b->y1 + 2 * m, within);
    }
}

// Where a button draws: its face, focus frame and caption inside it, the outline on its far
// edges, and with the rounded look the shadow all around.
Area room_of(const Button& b) {
    const int m = button_reach(b);
    return {b.x1 - m, b.y1 - m, b.x2 + m, b.y2 + m};
}

// The layout the widgets have now; none before the first.
std::optional<WindowLayout>& laid_out() {
    static std::optional<WindowLayout> layout;
    return layout;
}

void move_widget(Widget& widget, const Place& place) {
    widget.x1 = place.x;
    widget.y1 = place.y;
    widget.x2 = place.x + place.width;
    widget.y2 = place.y + place.height;
}

// Where a table draws: everything inside its bounds but its frame, which a wide line takes
// past them, and its header boxes' shadows with the rounded look.
Area room_of(const ListView& t) {
    const int outline = widget_style(t).line_width / 2 + 1;
    const int m = rounded_active() ? std::max(outline, shadow_reach()) : outline;
    return {t.x1 - m, t.y1 - m, t.x2 + m, t.y2 + m};
}

// The window's memory of the zombies its scans have seen: each scan shown is a round.
SeenZombies window_seen;

// Every scan the window shows is diagnosed: a selected row tells why its parent does not reap.
HostScan window_scan() {
    HostScan scan = scan_host(true);
    if (scan.ok)
        scan.seen =
            note_round(window_seen, scan.result, monotonic_seconds(), scan.visibility.partial);
    return scan;
}

// Every widget in its order, within `within`: the text strips, the shadow room and the room of
// hidden buttons cleared, the X drawing clipped through the shared GC and the boxes limited
// through the paint area. Each pixel inside comes out as a repaint of the whole window would
// leave it: every step here writes a pixel from what that pixel held before (the boxes blend
// pixel by pixel), and the same steps run in the same order.
void paint(const Area& within, bool whole) {
    AppWindow& a = app_window;
    // The screenshot reads the window from another thread; it must not see half a frame.
    const std::lock_guard frame(frame_mutex());
    if (!whole) {
        XRectangle clip{static_cast<short>(within.x1), static_cast<short>(within.y1),
                        static_cast<unsigned short>(within.x2 - within.x1),
                        static_cast<unsigned short>(within.y2 - within.y1)};
        XSetClipRectangles(a.display, a.gc, 0, 0, &clip, 1, Unsorted);
        limit_painting(within.x1, within.y1, within.x2, within.y2);
    }
    // The two lines whose text changes with every scan, and the hint line, which a selected row
    // fills; labels paint no background.
    for (const Label* label : {a.status_label, a.advice_label, a.hint_label})
        if (label)
            clear_area(label->x1, label->y1, label->x2 - label->x1, label->y2 - label->y1, within);
    clear_shadow_room(within);
    // Nothing of a hidden button stays on the screen, its outline on the far edges included.
    for (const Button* b : {a.rescan_button, a.selftest_button, a.example_button, a.nudge_button}) {
        if (!b || b->visible) continue;
        const Area room = room_of(*b);
        clear_area(room.x1, room.y1, room.x2 - room.x1, room.y2 - room.y1, within);
    }
    if (a.zombie_table) a.zombie_table->draw();
    if (a.parent_table) a.parent_table->draw();
    for (Button* button : {a.rescan_button, a.selftest_button, a.example_button, a.nudge_button})
        if (button) button->draw();
    for (Label* label : {a.title_label, a.status_label, a.hint_label, a.advice_label})
        if (label) label->draw();
    if (!whole) {
        end_paint_limit();
        XSetClipMask(a.display, a.gc, None);
    }
    XFlush(a.display);
    capture_back_buffer(a.display, a.window);
}

// What of each widget changes after create_widgets, as the window shows it. The rest (places,
// colours, styles, columns, the other flags) is set once at creation; a change to it must repaint
// all.
struct ButtonLook {
    bool pressed = false;
    bool focused = false;
    bool visible = true;
    std::string text;
    bool operator==(const ButtonLook&) const = default;
};

struct LabelLook {
    std::string text;
    int sel_start = -1;
    int sel_end = -1;
    bool mnemonics = true;
    double y_align = 0.5;
    bool operator==(const LabelLook&) const = default;
};

// A table draws only its rows from top_row on, as many as it has room for; its scroll bar
// follows the number of rows, its header the sort, its ring the focus.
struct TableLook {
    int selected = 0;
    int top_row = 0;
    std::vector<ListRow> shown;
    std::size_t rows = 0;
    int sort_column = -1;
    bool sort_descending = false;
    bool focused = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const TableLook&) const = default;
};

constexpr int kButtons = 4;

struct WindowLook {
    LabelLook title, status, hint, advice;
    TableLook zombies, parents;
    ButtonLook buttons[kButtons];
    bool operator==(const WindowLook&) const = default;
};

ButtonLook look_of(const Button* b) {
    return b ? ButtonLook{b->pressed, b->focused, b->visible, b->text} : ButtonLook{};
}

LabelLook look_of(const Label* l) {
    return l ? LabelLook{l->text, l->sel_start, l->sel_end, l->mnemonics, l->y_align} : LabelLook{};
}

TableLook look_of(const ListView* t) {
    if (!t) return {};
    TableLook look{
        t->selected, t->top_row, {},    t->rows.size(), t->sort_column, t->sort_descending,
        t->focused,  t->x1,      t->y1, t->x2,          t->y2};
    const long size = static_cast<long>(t->rows.size());
    const long first = std::clamp<long>(t->top_row, 0, size);
    const long last = std::clamp<long>(first + std::max(t->visible_rows(), 0), first, size);
    look.shown.assign(t->rows.begin() + first, t->rows.begin() + last);
    return look;
}

const Button* button_at(int i) {
    const AppWindow& a = app_window;
    const Button* buttons[kButtons] = {a.rescan_button, a.selftest_button, a.example_button,
                                       a.nudge_button};
    return buttons[i];
}

WindowLook look_now() {
    const AppWindow& a = app_window;
    WindowLook look{look_of(a.title_label),
                    look_of(a.status_label),
                    look_of(a.hint_label),
                    look_of(a.advice_label),
                    look_of(a.zombie_table),
                    look_of(a.parent_table),
                    {}};
    for (int i = 0; i < kButtons; ++i) look.buttons[i] = look_of(button_at(i));
    return look;
}

// The look of the window's last full or partial repaint; none before the first.
std::optional<WindowLook>& painted_look() {
    static std::optional<WindowLook> look;
    return look;
}

void show_scan_failure() {
    reset_detail();
    app_window.status_label->set_text("reapwatch: cannot read " + app_options.proc_root);
    app_window.advice_label->set_text("");
    repaint_changes();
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
    app_window = {display, window, screen, fonts->gc, fonts};

    fonts->add_style("default", theme_colour_or_default(theme_slot::surface, {225, 225, 225}),
                     theme_colour_or_default(theme_slot::border, {120, 120, 120}),
                     theme_colour_or_default(theme_slot::foreground, {60, 60, 60}),
                     theme_colour_or_default(theme_slot::foreground, {20, 20, 20}), 6, 1, kFont);
    fonts->add_style("dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240}, 6, 1,
                     kFont);
    fonts->select_style("default");
    return fonts;
}

void create_widgets() {
    AppWindow& a = app_window;
    // Made at their places in a window of the default size, then moved to the window's own.
    const WindowLayout l = layout_for(kDefaultWindowWidth, kDefaultWindowHeight);
    const auto label_for = [](const Place& p, const char* text, bool wrap = false) {
        return make_label(p.x, p.y, p.width, p.height, text, wrap);
    };
    const auto button_for = [](const Place& p, const char* text, void (*action)()) {
        return make_button(p.x, p.y, p.width, p.height, text, action);
    };
    a.title_label = label_for(
        l.title,
        "reapwatch -- find zombie processes (state Z) and the parents that failed to reap them");
    a.status_label = label_for(l.status, "scanning /proc for zombie processes...");
    a.zombie_table =
        make_table(l.zombies.x, l.zombies.y, l.zombies.width, l.zombies.height, set_zombie_columns);
    a.parent_table =
        make_table(l.parents.x, l.parents.y, l.parents.width, l.parents.height, set_parent_columns);
    a.zombie_table->on_select = [] {
        note_zombie_chosen();
        show_zombie_detail(app_window.zombie_table->selected_key());
    };
    a.parent_table->on_select = [] {
        note_parent_chosen();
        show_parent_detail(app_window.parent_table->selected_key());
    };
    a.hint_label = label_for(l.hint, kHintText, true);
    a.rescan_button = button_for(l.rescan, "Rescan", rescan);
    a.selftest_button = button_for(l.selftest, "Run selftest", run_selftest);
    a.example_button = button_for(l.example, "Show example data", show_example_data);
    a.advice_label = label_for(l.advice, "");
    a.nudge_button = button_for(l.nudge, "", [] {
        if (const std::optional<std::string> refused = nudge_selected_parent()) {
            app_window.status_label->set_text(*refused);
            repaint_all();
        }
    });
    a.nudge_button->visible = false;
    attach_detail_widgets(a.hint_label, a.nudge_button);
    int width = kDefaultWindowWidth, height = kDefaultWindowHeight;
    if (noted_size(a.window, width, height)) lay_out_window(width, height);
}

bool lay_out_window(int width, int height) {
    AppWindow& a = app_window;
    if (!a.zombie_table) return false;
    const WindowLayout l = layout_for(width, height);
    std::optional<WindowLayout>& laid = laid_out();
    if (laid && *laid == l) return false;
    const bool first = !laid;
    laid = l;
    for (const auto& [widget, place] : {std::pair<Widget*, Place>{a.title_label, l.title},
                                        {a.status_label, l.status},
                                        {a.hint_label, l.hint},
                                        {a.rescan_button, l.rescan},
                                        {a.selftest_button, l.selftest},
                                        {a.example_button, l.example},
                                        {a.nudge_button, l.nudge},
                                        {a.advice_label, l.advice}})
        move_widget(*widget, place);
    const auto bounds = [](ListView& table, const Place& p) {
        table.set_bounds(p.x, p.y, p.width, p.height);
    };
    bounds(*a.zombie_table, l.zombies);
    bounds(*a.parent_table, l.parents);
    widen_command_columns(l.extra_width, *a.zombie_table, *a.parent_table);
    if (!first) refit_detail();
    return true;
}

void show_scan(const HostScan& scan) {
    const ScanResult& result = scan.result;
    AppWindow& a = app_window;
    const TableViews views = views_before_refill(*a.zombie_table, *a.parent_table);
    fill_tables(result, *a.zombie_table, *a.parent_table);
    keep_scan_details(scan);
    restore_views(views, *a.zombie_table, *a.parent_table);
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
    repaint_changes();
}

namespace {

// A watch's metrics count the zombies its rounds (and the Rescans between them) saw reaped.
void show_rescan(HostScan& scan) {
    if (scan.ok)
        show_scan(scan);
    else
        show_scan_failure();
    if (app_options.watch_seconds > 0) scan.zombies_reaped = window_seen.reaped;
    if (!app_options.metrics_path.empty()) write_scan_metrics(scan, app_options);
}

} // namespace

void rescan() {
    HostScan scan = window_scan();
    show_rescan(scan);
}

void show_watch_round(HostScan& scan) {
    if (scan.ok)
        scan.seen =
            note_round(window_seen, scan.result, monotonic_seconds(), scan.visibility.partial);
    show_rescan(scan);
}

void run_selftest() {
    HostScan scan = window_scan();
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
    if (app_options.watch_seconds > 0) scan.zombies_reaped = window_seen.reaped;
    if (!app_options.metrics_path.empty()) write_scan_metrics(scan, app_options);
}

void follow_nudge() {
    const std::optional<NudgeOutcome> outcome = look_at_nudge();
    if (!outcome) return;
    // The rescan reads the table once more, an instant after the nudge's own.
    if (outcome->rescanned) rescan();
    app_window.status_label->set_text(outcome->message);
    repaint_all();
}

void show_example_data() {
    ScanResult result;
    for (const ExampleZombie& example : kExampleSet) {
        ZombieEntry& zombie = result.zombies.emplace_back();
        zombie.pid = example.pid;
        zombie.command = example.command;
        zombie.parent_pid = example.parent_pid;
        zombie.parent_command = example.parent_command;
        if (ParentGroup* group = result.count_zombie_of(example.parent_pid))
            group->command = example.parent_command;
    }
    fill_tables(result, *app_window.zombie_table, *app_window.parent_table);
    keep_example_details(result);
    forget_chosen_rows();
    char status[96];
    snprintf(status, sizeof status, "example: %zu zombies across %zu parents",
             result.zombies.size(), result.parents.size());
    app_window.status_label->set_text(status);
    app_window.advice_label->set_text(
        "synthetic demo set (CLI has no --mock) -- press Rescan for live data");
    // The JSON lines and the metrics describe the host: the example set never reaches them.
    if (app_options.format == ReportFormat::text) result.print_report();
    repaint_changes();
}

void repaint_all() {
    constexpr int kNoLimit = 1 << 30;
    paint({-kNoLimit, -kNoLimit, kNoLimit, kNoLimit}, true);
    painted_look() = look_now();
}

void repaint_changes() {
    std::optional<WindowLook>& painted = painted_look();
    if (!painted) {
        repaint_all();
        return;
    }
    WindowLook now = look_now();
    if (now == *painted) return;
    WindowLook widgets_aside = now;
    std::copy(std::begin(painted->buttons), std::end(painted->buttons), widgets_aside.buttons);
    widgets_aside.zombies = painted->zombies;
    widgets_aside.parents = painted->parents;
    const auto moved = [](const TableLook& a, const TableLook& b) {
        return a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2;
    };
    if (!(widgets_aside == *painted) || moved(now.zombies, painted->zombies) ||
        moved(now.parents, painted->parents)) {
        repaint_all();
        return;
    }
    // Only buttons and tables changed, in place: what they draw lies in their room, which is
    // all that is repainted (a scroll step of a table repaints that table alone).
    std::optional<Area> within;
    const auto add = [&within](const Area& room) {
        within = within ? Area{std::min(within->x1, room.x1), std::min(within->y1, room.y1),
                               std::max(within->x2, room.x2), std::max(within->y2, room.y2)}
                        : room;
    };
    for (int i = 0; i < kButtons; ++i) {
        if (now.buttons[i] == painted->buttons[i] || !button_at(i)) continue;
        add(room_of(*button_at(i)));
    }
    if (app_window.zombie_table && !(now.zombies == painted->zombies))
        add(room_of(*app_window.zombie_table));
    if (app_window.parent_table && !(now.parents == painted->parents))
        add(room_of(*app_window.parent_table));
    if (!within) {
        repaint_all();
        return;
    }
    int width = 0, height = 0;
    if (noted_size(app_window.window, width, height))
        *within = intersection(*within, {0, 0, width, height});
    if (!within->empty()) paint(*within, false);
    *painted = std::move(now);
}
