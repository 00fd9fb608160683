// The program's tables as a person uses them: sorted by a press on each column's header, kept
// sorted and on the chosen parent through a rescan while the parents change, grown with the
// window, and the window's keys (F5, Ctrl+R, Ctrl+Q, Ctrl+W, Tab, Shift+Tab, the arrows to the
// focused table). The built program runs in a process table of its own with real parents made
// by the scene; clicks and keys come from xdotool. A table on the screen is compared pixel for
// pixel with the toolkit's list view drawn by the test into a pixmap of its own, from the rows
// in the order the test expects: the program's first report gives the scan's order, and the
// test sorts that itself.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"

#include "app/window/window.hpp"

#include <signal.h>
#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;

namespace {

// The table as the test expects it on the screen.
struct ShownTable {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    int selected = 0;
    int sort_column = -1;
    bool sort_descending = false;
    bool focused = false;
};

const std::vector<ListColumn> kZombieColumns = {{"ZOMBIE PID", 140, true},
                                                {"COMMAND", 300},
                                                {"PARENT PID", 150, true},
                                                {"PARENT COMMAND", 326}};
const std::vector<ListColumn> kParentColumns = {
    {"PARENT PID", 170, true}, {"PARENT COMMAND", 446}, {"ZOMBIES", 300, true}};

ShownTable zombie_table(std::vector<ListRow> rows) {
    return {20, 86, 920, 146, kZombieColumns, std::move(rows)};
}
ShownTable parent_table(std::vector<ListRow> rows) {
    return {20, 260, 920, 110, kParentColumns, std::move(rows)};
}

// The toolkit's list view, drawn with the program's styles into a pixmap of the test's own.
struct Reference {
    Display* display = nullptr;
    Pixmap pixmap = 0;
    FontSet* fonts = nullptr;

    explicit Reference(Display* d) : display(d) {
        const int screen = DefaultScreen(display);
        pixmap = XCreatePixmap(display, DefaultRootWindow(display), 1280, 1024,
                               static_cast<unsigned>(DefaultDepth(display, screen)));
        fonts = make_style_set(display, DefaultRootWindow(display), screen);
    }
    ~Reference() {
        XFreePixmap(display, pixmap);
        delete fonts;
    }

    // The "Send SIGCHLD" button as the window places it, unfocused.
    XImage* nudge_button(const std::string& text) {
        XSetForeground(display, fonts->gc, WhitePixel(display, DefaultScreen(display)));
        XFillRectangle(display, pixmap, fonts->gc, 614, 450, 220, 34);
        Button button(display, DefaultScreen(display), pixmap, fonts->gc, fonts, 614, 450, 220, 34);
        button.text = text;
        button.draw();
        XSync(display, False);
        return XGetImage(display, pixmap, 614, 450, 220, 34, AllPlanes, ZPixmap);
    }

    XImage* table(const ShownTable& shown) {
        ListView view(display, DefaultScreen(display), pixmap, fonts->gc, fonts, shown.x, shown.y,
                      shown.width, shown.height);
        view.columns = shown.columns;
        view.clear_rows();
        for (const ListRow& row : shown.rows) view.add_row(row);
        view.selected = shown.selected;
        view.sort_column = shown.sort_column;
        view.sort_descending = shown.sort_descending;
        view.focused = shown.focused;
        view.draw();
        XSync(display, False);
        return XGetImage(display, pixmap, shown.x, shown.y, static_cast<unsigned>(shown.width),
                         static_cast<unsigned>(shown.height), AllPlanes, ZPixmap);
    }
};

// One for the whole test binary, on a connection of its own: the toolkit's caches hold fonts and
// pixels by display, and a later connection may come at an earlier one's address.
Reference& shared_reference() {
    static Reference* reference = new Reference(testx::open_display());
    return *reference;
}

// Waits (bounded) until the program's window shows the table `shown`.
bool table_becomes(const AppRun& app, Reference& reference, const ShownTable& shown) {
    XImage* expected = reference.table(shown);
    int differing = -1;
    for (int tries = 0; tries < 200 && differing != 0; ++tries) {
        if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XSync(app.display, False);
        XImage* seen =
            XGetImage(app.display, app.window, shown.x, shown.y, static_cast<unsigned>(shown.width),
                      static_cast<unsigned>(shown.height), AllPlanes, ZPixmap);
        differing = differing_pixels(seen, expected);
        if (seen) XDestroyImage(seen);
    }
    XDestroyImage(expected);
    if (differing != 0) {
        std::string order;
        for (const ListRow& row : shown.rows) order += " " + row.at(0);
        ADD_FAILURE() << differing << " pixels of the table at " << shown.x << "," << shown.y
                      << " differ from its rows in the order" << order << ", row " << shown.selected
                      << " selected";
    }
    return differing == 0;
}

// The program's first report, its zombies and parents in the order of the scan.
struct Report {
    std::vector<ListRow> zombies;
    std::vector<ListRow> parents;
};

// Reads the next whole report (its parents' counts add up to the zombies it names, or it found
// none); consumes it.
bool read_report(AppRun& app, Report& report) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        report = {};
        std::istringstream lines(app.out.substr(app.consumed));
        size_t end = app.consumed;
        long total = -1, counted = 0;
        for (std::string line; std::getline(lines, line) && !lines.eof();) {
            end += line.size() + 1;
            char command[64], parent_command[64];
            int pid = 0, parent = 0, count = 0;
            if (line == "no zombie processes found") {
                app.consumed = end;
                return true;
            }
            if (std::sscanf(line.c_str(), "zombie pid %d (%63[^)])  parent %d (%63[^)])", &pid,
                            command, &parent, parent_command) == 4) {
                report.zombies.push_back(
                    {std::to_string(pid), command, std::to_string(parent), parent_command});
            } else if (std::sscanf(line.c_str(), "%d zombie(s) grouped by parent:", &count) == 1) {
                total = count;
            } else if (std::sscanf(line.c_str(), "  parent %d (%63[^)]): %d zombie(s)", &pid,
                                   command, &count) == 3) {
                report.parents.push_back(
                    {std::to_string(pid), command, std::to_string(count) + " zombie(s)"});
                counted += count;
            }
            if (total >= 0 && counted == total) {
                app.consumed = end;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
            ADD_FAILURE() << "no whole report after what was read; got: "
                          << app.out.substr(app.consumed) << app.err;
            return false;
        }
        pending_output(app, 20);
    }
}

bool start_scene(AppRun& app, const std::vector<testscene::Parent>& parents, Report& report,
                 const std::vector<std::string>& args = {}) {
    testscene::Scene scene;
    scene.parents = parents;
    return start_in(app, scene, args) && find_window(app) && read_report(app, report) &&
           report.parents.size() == parents.size();
}

// The number a cell starts with, as a numeric column sorts it.
long number_of(const std::string& cell) {
    return std::strtol(cell.c_str(), nullptr, 10);
}

// Sorts the rows as a press on a header does, stably from their order now: a numeric column by
// its numbers, any other by its text, without regard to case.
void sort_rows(std::vector<ListRow>& rows, int column, bool numeric, bool descending) {
    const auto j = static_cast<size_t>(column);
    std::stable_sort(rows.begin(), rows.end(), [&](const ListRow& a, const ListRow& b) {
        if (numeric)
            return descending ? number_of(a[j]) > number_of(b[j])
                              : number_of(a[j]) < number_of(b[j]);
        const int d = strcasecmp(a[j].c_str(), b[j].c_str());
        return descending ? d > 0 : d < 0;
    });
}

std::string comm_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The first process named `comm` below `root`, breadth first, as this test's /proc shows them;
// -1 when there is none.
pid_t descendant_named(pid_t root, const std::string& comm) {
    std::vector<pid_t> level{root};
    for (int depth = 0; depth < 6 && !level.empty(); ++depth) {
        std::vector<pid_t> next;
        for (const pid_t pid : level) {
            std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                               "/children");
            for (pid_t child; file >> child;) {
                if (comm_of(child) == comm) return child;
                next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return -1;
}

// The children of `pid` in state Z.
int zombie_children(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    int count = 0;
    for (pid_t child; file >> child;) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        count += close != std::string::npos && line.compare(close, 3, ") Z") == 0;
    }
    return count;
}

int index_of(const std::vector<ListRow>& rows, const ListRow& row) {
    return static_cast<int>(std::find(rows.begin(), rows.end(), row) - rows.begin());
}

// Where a press on the header of column `column` of the table lands.
int header_x(const ShownTable& table, int column) {
    int x = table.x + 2;
    for (int j = 0; j < column; ++j) x += table.columns[static_cast<size_t>(j)].width;
    return x + 30;
}

int row_y(const ShownTable& table, int row) {
    return table.y + 20 + 2 + 18 * row + 9;
}

// Every column of both tables, each pressed twice: a numeric column sorts biggest first, then
// reverses; a text column A to Z, then reverses. The selected row (the first row, as after any
// scan) goes with its row.
TEST(TableSort, ByEachColumnBothWays) {
    REQUIRE_SCENE();
    AppRun app;
    Report report;
    ASSERT_TRUE(start_scene(
        app,
        {{"zp-gamma", 2, "zc-bravo"}, {"zp-alpha", 3, "zc-charlie"}, {"zp-beta", 1, "zc-alfa"}},
        report));
    ASSERT_EQ(report.zombies.size(), 6u);
    Reference& reference = shared_reference();
    for (const bool zombies : {true, false}) {
        ShownTable table = zombies ? zombie_table(report.zombies) : parent_table(report.parents);
        const ListRow first = table.rows.at(0);
        table.focused = true;
        for (int column = 0; column < static_cast<int>(table.columns.size()); ++column) {
            const bool numeric = table.columns[static_cast<size_t>(column)].numeric;
            for (const bool descending : {numeric, !numeric}) {
                SCOPED_TRACE((zombies ? "zombies by " : "parents by ") +
                             table.columns[static_cast<size_t>(column)].title +
                             (descending ? " descending" : " ascending"));
                ASSERT_TRUE(click(app, header_x(table, column), table.y + 10));
                sort_rows(table.rows, column, numeric, descending);
                table.sort_column = column;
                table.sort_descending = descending;
                table.selected = index_of(table.rows, first);
                EXPECT_TRUE(table_becomes(app, reference, table));
            }
        }
    }
    EXPECT_EQ(pending_output(app, 100), "") << "a sort prints nothing";
}

// With the parents sorted by zombie count, smallest first, and the last of them chosen: the
// caught-one parent reaps one zombie per SIGCHLD, and after its second it is gone from the
// table. Each rescan keeps the order and the chosen parent, which moves up a row.
TEST(TableSort, RescanKeepsTheSortAndTheChosenParent) {
    REQUIRE_SCENE();
    AppRun app;
    Report report;
    // Made in this order, so that the scan (in pid order) lists the biggest first.
    ASSERT_TRUE(start_scene(
        app, {{"zp-four", 4}, {"zp-three", 3}, testscene::parent_of_kind("caught-one", 3)},
        report));
    ASSERT_EQ(report.parents.size(), 3u);
    ASSERT_EQ(report.parents[2][2], "2 zombie(s)");
    Reference& reference = shared_reference();
    ShownTable table = parent_table(report.parents);
    // ZOMBIES twice: biggest first, then smallest first.
    for (int press = 0; press < 2; ++press)
        ASSERT_TRUE(click(app, header_x(table, 2), table.y + 10));
    sort_rows(table.rows, 2, true, false);
    table.sort_column = 2;
    table.focused = true;
    const ListRow four = report.parents[0];
    ASSERT_EQ(index_of(table.rows, four), 2);
    ASSERT_TRUE(click(app, 700, row_y(table, 2)));
    table.selected = 2;
    ASSERT_TRUE(table_becomes(app, reference, table));
    // The detail follows the row shown, not the row of the scan at that place.
    XImage* button = reference.nudge_button("Send SIGCHLD to " + four[0]);
    EXPECT_TRUE(area_becomes(app, 614, 450, button));
    XDestroyImage(button);
    const int caught = testscene::outer_pid(program_pid(app), std::stoi(report.parents[2][0]));
    ASSERT_GT(caught, 0);

    for (const int left : {1, 0}) {
        SCOPED_TRACE(std::to_string(left) + " zombie(s) left to the caught-one parent");
        ASSERT_EQ(kill(caught, SIGCHLD), 0);
        // Rescans until the report shows the reap.
        Report now;
        for (int tries = 0; tries < 50; ++tries) {
            ASSERT_TRUE(xdotool("key F5"));
            ASSERT_TRUE(read_report(app, now));
            const bool reaped = left ? now.parents.size() == 3 && now.parents[2][2] == "1 zombie(s)"
                                     : now.parents.size() == 2;
            if (reaped) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        table.rows = now.parents;
        sort_rows(table.rows, 2, true, false);
        table.selected = index_of(table.rows, four);
        ASSERT_EQ(table.selected, left ? 2 : 1);
        EXPECT_TRUE(table_becomes(app, reference, table));
    }
}

// The parent chosen is the process the scan saw, not its pid: once it has ended and a newcomer
// has taken the pid (with zombies of its own), a rescan selects the first row again.
TEST(TableSelection, ARowWhosePidANewcomerTookIsNotKept) {
    REQUIRE_SCENE();
    AppRun app;
    Report report;
    ASSERT_TRUE(
        start_scene(app, {{"zp-other", 1}, testscene::parent_of_kind("replaceable", 2)}, report));
    Reference& reference = shared_reference();
    ShownTable table = parent_table(report.parents);
    // PARENT PID twice: smallest first, which puts the replaceable parent (made last) in row 1,
    // where it is chosen.
    for (int press = 0; press < 2; ++press)
        ASSERT_TRUE(click(app, header_x(table, 0), table.y + 10));
    sort_rows(table.rows, 0, true, false);
    table.sort_column = 0;
    table.focused = true;
    ASSERT_EQ(table.rows[1][1], "zp-replaceable");
    ASSERT_TRUE(click(app, 700, row_y(table, 1)));
    table.selected = 1;
    ASSERT_TRUE(table_becomes(app, reference, table));

    // The keeper ends the parent and starts the newcomer on its pid.
    const std::string pid = table.rows[1][0];
    const pid_t keeper = descendant_named(app.pid, "zk-keeper");
    ASSERT_GT(keeper, 0);
    ASSERT_EQ(kill(keeper, SIGUSR1), 0);
    // One rescan, once the newcomer is there: a scan between would lose the row anyway.
    pid_t newcomer = -1;
    for (int tries = 0; tries < 500 && newcomer < 0; ++tries) {
        newcomer = descendant_named(keeper, "zn-newcomer");
        if (newcomer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(newcomer, 0) << "no newcomer took the parent's pid";
    for (int tries = 0; tries < 500 && zombie_children(newcomer) < 2; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(zombie_children(newcomer), 2);
    ASSERT_TRUE(xdotool("key ctrl+r"));
    Report now;
    ASSERT_TRUE(read_report(app, now));
    table.rows = now.parents;
    sort_rows(table.rows, 0, true, false);
    ASSERT_EQ(table.rows[1][0], pid) << "the newcomer has the parent's pid";
    ASSERT_EQ(table.rows[1][1], "zn-newcomer");
    table.selected = 0;
    EXPECT_TRUE(table_becomes(app, reference, table));
}

// --- Resizing ------------------------------------------------------------------------------

XImage* area(const AppRun& app, int x, int y, int width, int height) {
    XSync(app.display, False);
    return XGetImage(app.display, app.window, x, y, static_cast<unsigned>(width),
                     static_cast<unsigned>(height), AllPlanes, ZPixmap);
}

bool resize(const AppRun& app, int width, int height) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", app.window);
    return xdotool(std::string("windowsize ") + id + " " + std::to_string(width) + " " +
                   std::to_string(height));
}

// Eleven zombies, of which the zombie table shows six at the default size (with its scroll
// bar). 200 pixels wider and 180 taller, it shows all of them and the parents table grows too;
// the title and status lines stay, the hint, buttons and advice line keep their distance from
// the bottom edge. Back at the default size the window is as it was, pixel for pixel.
TEST(WindowResize, TablesGrowAndTheLinesBelowKeepToTheBottomEdge) {
    REQUIRE_SCENE();
    AppRun app;
    Report report;
    ASSERT_TRUE(start_scene(app, {{"zp-many", 10}, {"zp-few", 1}}, report));
    ASSERT_EQ(report.zombies.size(), 11u);
    Reference& reference = shared_reference();
    ASSERT_TRUE(table_becomes(app, reference, zombie_table(report.zombies)));
    XImage* before = settled_image(app, 0, 0, 960, 544);
    ASSERT_TRUE(before);

    constexpr int dx = 200, dy = 180;
    ASSERT_TRUE(resize(app, 960 + dx, 544 + dy));
    ShownTable zombies = zombie_table(report.zombies);
    zombies.width += dx;
    zombies.height += dy * 2 / 3;
    zombies.columns[1].width += dx / 2;
    zombies.columns[3].width += dx - dx / 2;
    ShownTable parents = parent_table(report.parents);
    parents.y += dy * 2 / 3;
    parents.width += dx;
    parents.height += dy - dy * 2 / 3;
    parents.columns[1].width += dx;
    EXPECT_TRUE(table_becomes(app, reference, zombies));
    EXPECT_TRUE(table_becomes(app, reference, parents));
    const auto strip = [&](XImage* image, int y, int height) {
        return XSubImage(image, 0, y, 960, static_cast<unsigned>(height));
    };
    {
        XImage* top_before = strip(before, 0, 84);
        XImage* top_after = area(app, 0, 0, 960, 84);
        EXPECT_EQ(differing_pixels(top_before, top_after), 0) << "the title and status lines";
        XDestroyImage(top_before);
        XDestroyImage(top_after);
        // From just below the hint line's first text line, which the wider window wraps later.
        XImage* bottom_before = strip(before, 440, 104);
        XImage* bottom_after = area(app, 0, 440 + dy, 960, 104);
        EXPECT_EQ(differing_pixels(bottom_before, bottom_after), 0)
            << "the buttons and the advice line, moved down with the bottom edge";
        XDestroyImage(bottom_before);
        XDestroyImage(bottom_after);
    }

    ASSERT_TRUE(resize(app, 960, 544));
    EXPECT_TRUE(table_becomes(app, reference, zombie_table(report.zombies)));
    XImage* again = settled_image(app, 0, 0, 960, 544);
    EXPECT_EQ(differing_pixels(before, again), 0);
    XDestroyImage(before);
    if (again) XDestroyImage(again);
}

// --- Keys -------------------------------------------------------------------------------------

// Keys go to the window under the pointer (no window manager gives the focus here): the pointer
// is put on a spot of the window that nothing takes.
bool pointer_on_window(const AppRun& app) {
    int x, y;
    return screen_point(app, 950, 540, x, y) &&
           xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
}

class RescanKey : public testing::TestWithParam<const char*> {};

TEST_P(RescanKey, RescansAsTheButtonDoes) {
    REQUIRE_SCENE();
    AppRun app;
    Report report;
    ASSERT_TRUE(start_scene(app, {{"zp-one", 1}}, report));
    ASSERT_TRUE(pointer_on_window(app));
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(xdotool(std::string("key ") + GetParam()));
        Report again;
        ASSERT_TRUE(read_report(app, again));
        EXPECT_EQ(again.parents, report.parents);
    }
    EXPECT_EQ(pending_output(app, 200), "") << "one report per press";
}

INSTANTIATE_TEST_SUITE_P(Keys, RescanKey, testing::Values("F5", "ctrl+r", "ctrl+R"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '+') c = '_';
                             return name;
                         });

class CloseKey : public testing::TestWithParam<const char*> {};

// As the window manager's close button: status 0, and the log's last row the shutdown row.
TEST_P(CloseKey, ClosesWithTheLogsShutdownRow) {
    REQUIRE_SCENE();
    testlog::TempDir dir;
    const std::string log = dir / "log.csv";
    AppRun app;
    ASSERT_TRUE(start_in(app, {}, {"--logging", log, "--interval", "0.2"}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(expect_output(app, "no zombie processes found\n"));
    ASSERT_TRUE(pointer_on_window(app));
    ASSERT_TRUE(xdotool(std::string("key ") + GetParam()));
    const int status = wait_exit(app);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(app.err, "");
    const std::vector<std::string> lines = testlog::lines_of(testlog::read_file(log));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), testlog::kHeader);
    EXPECT_TRUE(testlog::is_shutdown_row(lines.back())) << lines.back();
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(testlog::is_sample_row(lines[i])) << lines[i];
}

INSTANTIATE_TEST_SUITE_P(Keys, CloseKey, testing::Values("ctrl+q", "ctrl+w", "ctrl+Q"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '+') c = '_';
                             return name;
                         });

// A pixel of each widget's focus mark: the tables' ring just inside the frame's left edge, the
// buttons' frame inside the face, left side.
struct Probe {
    const char* widget;
    int x, y;
};
constexpr Probe kFocusProbes[] = {{"zombie table", 21, 160},
                                  {"parents table", 21, 320},
                                  {"Rescan", 23, 467},
                                  {"Run selftest", 211, 467},
                                  {"Show example data", 409, 467}};

// Which widgets show their focus mark, against the window before anything had the focus.
std::string focus_marks(const AppRun& app, const std::vector<unsigned long>& unfocused) {
    std::string shown;
    XSync(app.display, False);
    for (size_t i = 0; i < std::size(kFocusProbes); ++i)
        if (pixel(app, kFocusProbes[i].x, kFocusProbes[i].y) != unfocused[i])
            shown += std::string(shown.empty() ? "" : ", ") + kFocusProbes[i].widget;
    return shown;
}

bool focus_becomes(const AppRun& app, const std::vector<unsigned long>& unfocused,
                   const std::string& widget) {
    std::string shown;
    for (int tries = 0; tries < 200; ++tries) {
        shown = focus_marks(app, unfocused);
        if (shown == widget) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the focus mark shows on [" << shown << "], not on [" << widget << "]";
    return false;
}

// Tab goes through the tables and the buttons in order (the hidden "Send SIGCHLD" button left
// out) and round again, Shift+Tab back; one mark at a time, and a click takes the focus too.
TEST(FocusKeys, TabAndShiftTabMoveTheOneFocusMark) {
    REQUIRE_SCENE();
    AppRun app;
    Report report;
    ASSERT_TRUE(start_scene(app, {}, report));
    ASSERT_TRUE(pointer_on_window(app));
    std::vector<unsigned long> unfocused;
    for (const Probe& probe : kFocusProbes) unfocused.push_back(pixel(app, probe.x, probe.y));
    ASSERT_EQ(focus_marks(app, unfocused), "");
    const struct {
        const char* key;
        const char* focused;
    } steps[] = {{"Tab", "zombie table"},
                 {"Tab", "parents table"},
                 {"Tab", "Rescan"},
                 {"Tab", "Run selftest"},
                 {"Tab", "Show example data"},
                 {"Tab", "zombie table"},
                 {"shift+Tab", "Show example data"},
                 {"shift+Tab", "Run selftest"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " to " + step.focused);
        ASSERT_TRUE(xdotool(std::string("key ") + step.key));
        EXPECT_TRUE(focus_becomes(app, unfocused, step.focused));
    }
    ASSERT_TRUE(click(app, 400, 200));
    EXPECT_TRUE(focus_becomes(app, unfocused, "zombie table"));
    ASSERT_TRUE(xdotool("key Tab"));
    EXPECT_TRUE(focus_becomes(app, unfocused, "parents table"));
    EXPECT_EQ(pending_output(app, 100), "") << "moving the focus runs nothing";
}

// The arrow, Page and Home/End keys go to the table that has the focus, and only to it.
TEST(FocusKeys, ArrowsAndPageKeysGoToTheFocusedTable) {
    REQUIRE_SCENE();
    AppRun app;
    Report report;
    ASSERT_TRUE(start_scene(app, {}, report));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    Report example;
    ASSERT_TRUE(read_report(app, example));
    ASSERT_EQ(example.zombies.size(), 4u);
    Reference& reference = shared_reference();
    ShownTable zombies = zombie_table(example.zombies);
    ShownTable parents = parent_table(example.parents);
    // From the example button: past the hidden one to the zombie table, then the parents table.
    ASSERT_TRUE(xdotool("key Tab Tab Down"));
    parents.focused = true;
    parents.selected = 1;
    EXPECT_TRUE(table_becomes(app, reference, parents));
    EXPECT_TRUE(table_becomes(app, reference, zombies));
    ASSERT_TRUE(xdotool("key shift+Tab End"));
    parents.focused = false;
    zombies.focused = true;
    zombies.selected = 3;
    EXPECT_TRUE(table_becomes(app, reference, parents));
    EXPECT_TRUE(table_becomes(app, reference, zombies));
    ASSERT_TRUE(xdotool("key Prior"));
    zombies.selected = 0;
    EXPECT_TRUE(table_becomes(app, reference, zombies));
}

} // namespace
