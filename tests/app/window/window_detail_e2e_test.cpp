// The window's detail line and the nudge button as a person meets them: the built program in a
// process table of its own holding real parents made by the test, rows clicked and keys typed
// with xdotool, and what the window shows read back from the screen and compared with the same
// texts drawn by the toolkit in a window of the test's own.
// GoogleTest first (through app_runner.hpp): Xlib's macros break its headers.
#include "tests/support/app_runner.hpp"
#include "tests/support/log_file.hpp"
#include "tests/support/test_parents.hpp"

#include "app/window/window.hpp"
#include "app/window/window_detail.hpp"
#include "toolkit/render/fonts.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace app_test;

namespace {

constexpr unsigned long kWhite = 0xFFFFFF;
constexpr int kNudgeX = 724; // centre of the nudge button
constexpr int kHintX = 20, kHintY = 384, kHintW = 920, kHintH = 52;

int zombie_row_y(int row) {
    return 86 + 20 + 2 + 18 * row + 9;
}
int parent_row_y(int row) {
    return 260 + 20 + 2 + 18 * row + 9;
}

// The test's own drawing of a widget's content, on a window of its own on the same server.
struct Reference {
    Display* display = nullptr;
    Window window = 0;
    FontSet* fonts = nullptr;
    static constexpr int kTop = 10; // where the widget goes in the reference window

    explicit Reference(Display* d) : display(d) {
        window = testx::make_window(display, 0, 700, 960, 100, kWhite);
        fonts = make_style_set(display, window, DefaultScreen(display));
    }
    ~Reference() {
        XDestroyWindow(display, window);
        delete fonts;
    }

    int line_height() {
        const Style style = fonts->find_style("default");
        return style.font ? style.font->ascent + style.font->descent + 2 : 14;
    }

    // Draws a label as the window's labels are made, and returns its pixels.
    XImage* label(const std::string& text, int width, int height, bool wrap, double y_align,
                  bool mnemonics) {
        XClearWindow(display, window);
        Label label(display, DefaultScreen(display), window, fonts->gc, fonts, 20, kTop, width,
                    height);
        label.wrap = wrap;
        label.y_align = y_align;
        label.mnemonics = mnemonics;
        label.set_text(text);
        label.draw();
        XSync(display, False);
        return XGetImage(display, window, 20, kTop, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), AllPlanes, ZPixmap);
    }

    XImage* button(const std::string& text, int width, int height) {
        XClearWindow(display, window);
        Button button(display, DefaultScreen(display), window, fonts->gc, fonts, 20, kTop, width,
                      height);
        button.text = text;
        button.draw();
        XSync(display, False);
        return XGetImage(display, window, 20, kTop, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), AllPlanes, ZPixmap);
    }

    // The width the first line of `text` takes in the hint line, its inset included.
    int first_line_width(const std::string& text) {
        Label label(display, DefaultScreen(display), window, fonts->gc, fonts, kHintX, kTop, kHintW,
                    kHintH);
        label.wrap = true;
        label.mnemonics = false;
        label.set_text(text);
        const Style style = fonts->find_style("default");
        const std::vector<std::string> lines = label.layout_lines(style);
        return text_inset(style) + text_width(style.font, lines.at(0)) + 1;
    }
};

// The hint line's first line begins with `text` (the detail's fixed part; what follows it, such
// as ages, moves with the clock).
bool hint_begins_with(const AppRun& app, Reference& reference, const std::string& text) {
    const int width = std::min(kHintW, reference.first_line_width(text));
    XImage* drawn = reference.label(text, kHintW, kHintH, true, 0.0, false);
    XImage* band = XSubImage(drawn, 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(reference.line_height()));
    const bool same = area_becomes(app, kHintX, kHintY, band);
    XDestroyImage(band);
    XDestroyImage(drawn);
    return same;
}

bool hint_is_the_fixed_text(const AppRun& app, Reference& reference) {
    XImage* drawn = reference.label(kHintText, kHintW, kHintH, true, 0.5, true);
    const bool same = area_becomes(app, kHintX, kHintY, drawn);
    XDestroyImage(drawn);
    return same;
}

bool status_says(const AppRun& app, Reference& reference, const std::string& text) {
    XImage* drawn = reference.label(text, 920, 30, false, 0.5, true);
    const bool same = area_becomes(app, 20, 44, drawn);
    XDestroyImage(drawn);
    return same;
}

bool nudge_button_says(const AppRun& app, Reference& reference, const std::string& text) {
    XImage* drawn = reference.button(text, 220, 34);
    const bool same = area_becomes(app, 614, 450, drawn);
    XDestroyImage(drawn);
    return same;
}

// The button's room and a pixel around it: its outline falls on its far edges.
bool nudge_area_is_empty(const AppRun& app) {
    XImage* empty = XGetImage(app.display, app.window, 0, 0, 223, 37, AllPlanes, ZPixmap);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 223; ++x) XPutPixel(empty, x, y, kWhite);
    const bool same = area_becomes(app, 613, 449, empty);
    XDestroyImage(empty);
    return same;
}

struct Table {
    std::map<std::string, int> parent_pid;        // by kind, as the scene's manifest says
    std::vector<int> parent_rows;                 // parents in report order
    std::vector<std::pair<int, int>> zombie_rows; // (zombie, parent) in report order
};

// Reads the first report, which ends with the last parent line.
bool read_table(AppRun& app, size_t parents, Table& table) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        table.parent_rows.clear();
        table.zombie_rows.clear();
        std::istringstream lines(app.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string first, second;
            int pid = 0, parent = 0;
            if (line.rfind("  parent ", 0) == 0 && line.find(" - consider") != line.npos &&
                (words >> first >> pid))
                table.parent_rows.push_back(pid);
            else if (line.rfind("zombie pid ", 0) == 0 && (words >> first >> second >> pid)) {
                const size_t at = line.find(")  parent ");
                if (at != line.npos) parent = std::stoi(line.substr(at + 10));
                table.zombie_rows.emplace_back(pid, parent);
            }
        }
        if (table.parent_rows.size() >= parents) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
            ADD_FAILURE() << "no first report; got: " << app.out << app.err;
            return false;
        }
        pending_output(app, 20);
    }
    app.consumed = app.out.size();
    return true;
}

int row_of(const Table& table, int pid) {
    for (size_t i = 0; i < table.parent_rows.size(); ++i)
        if (table.parent_rows[i] == pid) return static_cast<int>(i);
    ADD_FAILURE() << "parent " << pid << " is not in the report";
    return 0;
}

// Starts the program in a process table of its own, after the scene made the parents (two
// zombies each: the one-per-signal handler of three children leaves two), so that the table
// holds exactly those; their pids by kind into `table`.
bool start_with_parents(AppRun& app, const std::vector<std::string>& kinds, Table& table,
                        std::string& skip) {
    if (geteuid() != 0) {
        skip = "needs root for a process table of its own";
        return false;
    }
    skip = testscene::unavailable_reason();
    if (!skip.empty()) return false;
    testlog::TempDir dir;
    testscene::Scene scene;
    scene.manifest = dir / "manifest";
    for (const std::string& kind : kinds)
        scene.parents.push_back(testscene::parent_of_kind(kind, kind == "caught-one" ? 3 : 2));
    testscene::Pids pids;
    if (!start_in(app, scene, {}) || !testscene::read_manifest(scene.manifest, pids)) return false;
    for (size_t i = 0; i < kinds.size() && i < pids.parents.size(); ++i)
        table.parent_pid[kinds[i]] = pids.parents[i];
    return find_window(app);
}

std::string text_of(int pid) {
    return std::to_string(pid);
}

std::string comm_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child; file >> child;) children.push_back(child);
    return children;
}

// The first process named `comm` below `root`, breadth first, as this test's /proc shows them;
// -1 when there is none.
pid_t descendant_named(pid_t root, const std::string& comm) {
    std::vector<pid_t> level{root};
    for (int depth = 0; depth < 6 && !level.empty(); ++depth) {
        std::vector<pid_t> next;
        for (const pid_t pid : level)
            for (const pid_t child : children_of(pid)) {
                if (comm_of(child) == comm) return child;
                next.push_back(child);
            }
        level = std::move(next);
    }
    return -1;
}

// A process's pid in the innermost of its PID namespaces, the last entry of NSpid; -1 unknown.
int inner_pid(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("NSpid:", 0) != 0) continue;
        const size_t last = line.find_last_of(" \t");
        return last == std::string::npos ? -1 : std::stoi(line.substr(last + 1));
    }
    return -1;
}

TEST(DetailLine, ParentRowShowsItsVerdictAndOffersTheNudge) {
    AppRun app;
    std::string skip;
    Table table;
    if (!start_with_parents(app, {"stopped", "caught-one", "default"}, table, skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << "the program did not start";
    }
    ASSERT_TRUE(read_table(app, 3, table));
    Reference reference(app.display);
    const int stopped = table.parent_pid["stopped"];
    const int caught = table.parent_pid["caught-one"];
    const int plain = table.parent_pid["default"];

    // Before any selection: the window as it always was.
    EXPECT_TRUE(hint_is_the_fixed_text(app, reference));
    EXPECT_TRUE(nudge_area_is_empty(app));

    ASSERT_TRUE(click(app, 700, parent_row_y(row_of(table, stopped))));
    const std::string s = text_of(stopped);
    EXPECT_TRUE(hint_begins_with(app, reference,
                                 "Parent " + s +
                                     " is stopped (SIGSTOP or a terminal stop) and "
                                     "cannot reap; running, it would probably not reap either: "
                                     "parent " +
                                     s +
                                     " never handles SIGCHLD and must call wait() itself. "
                                     "Next: kill -CONT " +
                                     s + "; then fix its code or restart it."));
    EXPECT_TRUE(nudge_button_says(app, reference, "Send SIGCHLD to " + s));
    EXPECT_EQ(pending_output(app, 100), "") << "a selection prints nothing";

    // The arrow keys move the selection, and the detail with it.
    const int caught_row = row_of(table, caught);
    ASSERT_EQ(caught_row, row_of(table, stopped) + 1) << "the helper's parents come in pid order";
    ASSERT_TRUE(xdotool("key Down"));
    const std::string c = text_of(caught);
    EXPECT_TRUE(hint_begins_with(app, reference,
                                 "Parent " + c +
                                     " handles SIGCHLD but left 2 zombies: a lost or "
                                     "coalesced signal is likely. Next: kill -CHLD " +
                                     c + " may make it reap, else"));
    EXPECT_TRUE(nudge_button_says(app, reference, "Send SIGCHLD to " + c));

    // The nudge: one more reaped, a rescan, and the window back as after any scan.
    ASSERT_TRUE(click(app, kNudgeX, kButtonY));
    expect_output(app, "  parent " + c +
                           " (zp-caught-one): 1 zombie(s) - consider SIGCHLD / "
                           "restart\n");
    EXPECT_TRUE(status_says(app, reference, "parent " + c + " reaped 1 of 2 zombies"));
    EXPECT_TRUE(hint_is_the_fixed_text(app, reference));
    EXPECT_TRUE(nudge_area_is_empty(app));

    // A parent that never handles SIGCHLD reaps none, and the status line says why.
    pending_output(app, 100);
    app.consumed = app.out.size();
    ASSERT_TRUE(click(app, 700, parent_row_y(row_of(table, plain))));
    EXPECT_TRUE(nudge_button_says(app, reference, "Send SIGCHLD to " + text_of(plain)));
    ASSERT_TRUE(click(app, kNudgeX, kButtonY));
    expect_output(app, "  parent " + text_of(plain) + " (zp-default): 2 zombie(s)");
    EXPECT_TRUE(
        status_says(app, reference,
                    "parent " + text_of(plain) + " reaped none of 2: it does not handle SIGCHLD"));
    EXPECT_TRUE(nudge_area_is_empty(app));
}

// The button names the parent as the scan of its row saw it: once that parent has ended and a
// newcomer has taken its pid with zombies of its own, a press sends the newcomer nothing.
TEST(DetailLine, NudgeButtonSendsNothingToAProcessThatTookTheRowsPid) {
    AppRun app;
    std::string skip;
    Table table;
    if (!start_with_parents(app, {"replaceable"}, table, skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << "the program did not start";
    }
    ASSERT_TRUE(read_table(app, 1, table));
    Reference reference(app.display);
    const int parent = table.parent_pid["replaceable"];
    const std::string p = text_of(parent);
    ASSERT_TRUE(click(app, 700, parent_row_y(0)));
    ASSERT_TRUE(nudge_button_says(app, reference, "Send SIGCHLD to " + p));

    const pid_t keeper = descendant_named(app.pid, "zk-keeper");
    ASSERT_GT(keeper, 0);
    ASSERT_EQ(kill(keeper, SIGUSR1), 0);
    pid_t newcomer = -1;
    for (int tries = 0; tries < 500 && newcomer < 0; ++tries) {
        for (const pid_t child : children_of(keeper))
            if (comm_of(child) == "zn-newcomer") newcomer = child;
        if (newcomer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(newcomer, 0) << "no newcomer took the parent's pid";
    ASSERT_EQ(inner_pid(newcomer), parent);
    ASSERT_FALSE(sigchld_pending(newcomer));

    ASSERT_TRUE(click(app, kNudgeX, kButtonY));
    EXPECT_TRUE(status_says(
        app, reference, "pid " + p + " is no longer the parent that was checked; nothing sent"));
    // The status line is drawn after the send would have been: a signal sent is pending by now.
    EXPECT_FALSE(sigchld_pending(newcomer));
}

TEST(DetailLine, ZombieRowShowsItsParentsVerdictAndNoNudge) {
    AppRun app;
    std::string skip;
    Table table;
    if (!start_with_parents(app, {"stopped"}, table, skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL() << "the program did not start";
    }
    ASSERT_TRUE(read_table(app, 1, table));
    ASSERT_EQ(table.zombie_rows.size(), 2u);
    Reference reference(app.display);
    const auto [zombie, parent] = table.zombie_rows[1];
    ASSERT_TRUE(click(app, 700, zombie_row_y(1)));
    EXPECT_TRUE(hint_begins_with(app, reference,
                                 "Zombie " + text_of(zombie) + " (zc-child): parent " +
                                     text_of(parent) +
                                     " is stopped (SIGSTOP or a terminal stop) and cannot reap; "
                                     "running, it would probably not reap either: parent " +
                                     text_of(parent) + " never handles SIGCHLD"));
    EXPECT_TRUE(nudge_area_is_empty(app));

    // A rescan puts the window back as it always was.
    ASSERT_TRUE(click(app, kRescanX, kButtonY));
    expect_output(app, "consider SIGCHLD / restart\n");
    EXPECT_TRUE(hint_is_the_fixed_text(app, reference));
}

TEST(DetailLine, ExampleDataHasAMarkedExampleDiagnosis) {
    AppRun app;
    ASSERT_TRUE(start(app, {}));
    ASSERT_TRUE(find_window(app));
    ASSERT_TRUE(click(app, kExampleX, kButtonY));
    expect_output(app, "  parent 200 (daemon): 2 zombie(s) - consider SIGCHLD / restart\n");
    Reference reference(app.display);
    ASSERT_TRUE(click(app, 700, parent_row_y(0)));
    EXPECT_TRUE(hint_begins_with(app, reference,
                                 "Example diagnosis, made up: Parent 100 handles SIGCHLD but left "
                                 "2 zombies: a lost or coalesced signal is likely."));
    // Nothing real to send a signal to.
    EXPECT_TRUE(nudge_area_is_empty(app));
    ASSERT_TRUE(click(app, 700, zombie_row_y(3)));
    EXPECT_TRUE(hint_begins_with(app, reference,
                                 "Example diagnosis, made up: Zombie 2346 (helper): parent 200 is "
                                 "PID 1 of a container"));
}

} // namespace
