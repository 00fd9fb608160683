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
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace app_test;

namespace {

// The table as the test expects it on the screen.
struct TableSpec {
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

TableSpec zombie_table(std::vector<ListRow> rows) {
    return {20, 86, 920, 146, kZombieColumns, std::move(rows)};
}
TableSpec parent_table(std::vector<ListRow> rows) {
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

    XImage* table(const TableSpec& spec) {
        ListView view(display, DefaultScreen(display), pixmap, fonts->gc, fonts, spec.x, spec.y,
                      spec.width, spec.height);
        view.columns = spec.columns;
        view.clear_rows();
        for (const ListRow& row : spec.rows) view.add_row(row);
        view.selected = spec.selected;
        view.sort_column = spec.sort_column;
        view.sort_descending = spec.sort_descending;
        view.focused = spec.focused;
        view.draw();
        XSync(display, False);
        return XGetImage(display, pixmap, spec.x, spec.y, static_cast<unsigned>(spec.width),
                         static_cast<unsigned>(spec.height), AllPlanes, ZPixmap);
    }
};

// Waits (bounded) until the program's window shows the table as `spec` says.
bool table_becomes(const AppRun& app, Reference& reference, const TableSpec& spec) {
    XImage* expected = reference.table(spec);
    int differing = -1;
    for (int tries = 0; tries < 200 && differing != 0; ++tries) {
        if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        XSync(app.display, False);
        XImage* seen =
            XGetImage(app.display, app.window, spec.x, spec.y, static_cast<unsigned>(spec.width),
                      static_cast<unsigned>(spec.height), AllPlanes, ZPixmap);
        differing = differing_pixels(seen, expected);
        if (seen) XDestroyImage(seen);
    }
    XDestroyImage(expected);
    if (differing != 0) {
        std::string order;
        for (const ListRow& row : spec.rows) order += " " + row.at(0);
        ADD_FAILURE() << differing << " pixels of the table at " << spec.x << "," << spec.y
                      << " differ from its rows in the order" << order << ", row " << spec.selected
                      << " selected";
    }
    return differing == 0;
}

// The program's first report, its zombies and parents in the order of the scan.
struct Report {
    std::vector<ListRow> zombies;
    std::vector<ListRow> parents;
};

// Reads the next whole report (its parents' counts add up to the zombies it names); consumes
// it.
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
int header_x(const TableSpec& table, int column) {
    int x = table.x + 2;
    for (int j = 0; j < column; ++j) x += table.columns[static_cast<size_t>(j)].width;
    return x + 30;
}

int row_y(const TableSpec& table, int row) {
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
    Reference reference(app.display);
    for (const bool zombies : {true, false}) {
        TableSpec table = zombies ? zombie_table(report.zombies) : parent_table(report.parents);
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
    Reference reference(app.display);
    TableSpec table = parent_table(report.parents);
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
    Reference reference(app.display);
    TableSpec table = parent_table(report.parents);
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

} // namespace
