// The CSV event log against real files in a fresh temporary directory per test, read back with
// plain stream reads.
#include <gtest/gtest.h>

#include "tests/support/log_file.hpp"
#include "toolkit/harness/event_log.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testlog;

namespace {

// The sample columns handed to open. Behind the fixed timestamp, app and event they make up the
// header that kHeader holds, so a change here needs the same change there and in the literal
// headers below.
const std::vector<std::string> kColumns{"process_count", "procs_running"};

// A row of the given tail ("," + app + "," + event + fields) after its timestamp.
bool row_with_tail(const std::string& text, const std::string& tail) {
    // A stamp such as 2026-01-31T23:59:59Z is 20 characters long. The size test has to come first:
    // comparing from position 20 throws on a text shorter than that. It also rejects a row with
    // anything after the tail, such as a stray line feed.
    return text.size() == 20 + tail.size() && is_utc_stamp(text.substr(0, 20)) &&
           text.compare(20, std::string::npos, tail) == 0;
}

// Each test runs in its own empty directory, so relative paths mean what the cases say.
class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/event-log-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Saved before the change of directory, because TearDown has to return there.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The process steps out before the directory is removed. Otherwise its working directory
        // would no longer exist, and the current_path call in the next SetUp would fail.
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    fs::path dir_, old_cwd_;
};

// ---- make_parent_dirs ----

struct DirCase {
    const char* path;
    std::vector<const char*> made; // directories that exist afterwards
    std::vector<const char*> not_made;
};

TEST_F(EventLogTest, MakeParentDirsCreatesEachMissingLevel) {
    const DirCase cases[] = {
        {"logs/2024/run.csv", {"logs", "logs/2024"}, {"logs/2024/run.csv"}},
        {"./out/x.csv", {"out"}, {"out/x.csv"}},
        {"bare.csv", {}, {"bare.csv"}},
        {"a//b/c.csv", {"a", "a/b"}, {}},
        {"deep/er/still/f", {"deep", "deep/er", "deep/er/still"}, {"deep/er/still/f"}},
        {"trailing/", {"trailing"}, {}},
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.path);
        make_parent_dirs(c.path);
        for (const char* d : c.made) EXPECT_TRUE(fs::is_directory(d)) << d;
        for (const char* d : c.not_made) EXPECT_FALSE(fs::exists(d)) << d;
    }
    // Absolute paths walk from the root; the existing levels are simply kept.
    const std::string absolute = (dir_ / "abs/inner/x.csv").string();
    make_parent_dirs(absolute);
    EXPECT_TRUE(fs::is_directory(dir_ / "abs/inner"));
    // A leading "/" and nothing else before the name creates nothing.
    make_parent_dirs("/x.csv");
}

TEST_F(EventLogTest, MakeParentDirsHonoursTheUmask) {
    // The umask belongs to the whole process, so it is put back straight after the call, before an
    // assertion can leave the test early.
    const mode_t old = umask(027);
    make_parent_dirs("masked/x.csv");
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat("masked", &st), 0);
    // Full permissions 0777 without the masked bits 027 leave 0750. The mask 07777 also brings in
    // the set-id and sticky bits, which have to be clear.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// ---- open: header check and creation ----

TEST_F(EventLogTest, NewFileInNewDirectoriesGetsTheHeader) {
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open("a/b/log.csv", "reapwatch", kColumns, error)) << error;
    EXPECT_FALSE(log.closed);
    EXPECT_EQ(read_file("a/b/log.csv"), kHeader + "\n");
}

struct ExistingCase {
    const char* name;
    std::string content;
    bool accepted;
    // Empty for the accepted cases, where it is not looked at, and for the refused file whose
    // first line is blank. In the escape case the raw byte 0x9b becomes one '?', and so does the
    // two-byte sequence 0xc2 0x9b.
    std::string quoted_line; // the first line as the refusal quotes it
};

// An accepted file takes a new row behind its old content, and a refused one keeps its bytes and
// leaves the log closed. Carriage returns at the end of the header are tolerated, but a trailing
// blank, another letter case or another column order is a different header.
TEST_F(EventLogTest, ExistingFilesAreAppendedToOnlyUnderTheSameHeader) {
    const std::string row = "2026-01-31T23:59:59Z,reapwatch,sample,10,1\n";
    const ExistingCase cases[] = {
        {"empty", "", true, ""},
        {"header only", kHeader + "\n", true, ""},
        {"header with rows", kHeader + "\n" + row, true, ""},
        {"last row cut short", kHeader + "\n" + row + "2026-01-31T23:59:5", true, ""},
        {"header with CR", kHeader + "\r\n" + row, true, ""},
        {"header with CRs, no LF", kHeader + "\r\r", true, ""},
        {"header without line feed", kHeader, true, ""},
        {"column missing", "timestamp,app,event,process_count\n" + row, false,
         "timestamp,app,event,process_count"},
        {"columns swapped", "timestamp,app,event,procs_running,process_count\n", false,
         "timestamp,app,event,procs_running,process_count"},
        {"other case", "Timestamp,app,event,process_count,procs_running\n", false,
         "Timestamp,app,event,process_count,procs_running"},
        {"blank first line", "\n" + kHeader + "\n", false, ""},
        {"trailing blank", kHeader + " \n", false, kHeader + " "},
        // Quoted whole, a NUL and the other controls as '?': the quote shows why it differs.
        {"header then NUL", kHeader + std::string("\0garbage\n", 9) + row, false,
         kHeader + "?garbage"},
        {"escape sequences", "\x1b]0;owned\x07\x9b" "2J\xc2\x9b" + kHeader + "\n", false,
         "?]0;owned??2J?" + kHeader},
    };
    int i = 0;
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case a file of its own, since the case names contain
        // blanks and commas.
        const std::string path = "existing" + std::to_string(i++) + ".csv";
        write_file(path, c.content);
        EventLog log;
        std::string error;
        const bool opened = log.open(path, "reapwatch", kColumns, error);
        // This has to be fatal: with the wrong verdict, the branch below would check the file
        // against expectations that do not apply to it.
        ASSERT_EQ(opened, c.accepted) << error;
        if (c.accepted) {
            log.write_row({"7", "2"}, "sample");
            // No second header; a last line without its line feed is ended before the row.
            std::string prefix = c.content.empty() ? kHeader + "\n" : c.content;
            // With the row cut off at "23:59:5", the file must continue with a line feed and then
            // the new row, so the fragment stays a line of its own. back() has a character to read
            // because empty content was replaced by the header just above.
            if (prefix.back() != '\n') prefix += '\n';
            const std::string after = read_file(path);
            ASSERT_EQ(after.compare(0, prefix.size(), prefix), 0) << after;
            EXPECT_TRUE(row_with_tail(after.substr(prefix.size()), ",reapwatch,sample,7,2\n"))
                << after;
        } else {
            EXPECT_TRUE(log.closed);
            // The complete message is compared, so the path, the quoted line and the expected
            // header are checked together.
            EXPECT_EQ(error, "logging file " + path + " exists with different header '" +
                                 c.quoted_line + "', expected '" + kHeader +
                                 "'; refusing to append/truncate");
            EXPECT_EQ(read_file(path), c.content) << "a refused file must stay as it was";
        }
    }
}

TEST_F(EventLogTest, OverlongFirstLineIsQuotedAsFgetsReadsIt) {
    const std::string long_line(5000, 'x');
    write_file("long.csv", long_line + "\n");
    EventLog log;
    std::string error;
    ASSERT_FALSE(log.open("long.csv", "reapwatch", kColumns, error));
    // fgets stores one character less than its buffer size, so a 4096-byte buffer takes 4095 of
    // the 5000. The closing quote in the searched text directly follows the 4095th x, which pins
    // the cut from both sides: one character more or less and the text is not found.
    EXPECT_NE(error.find("header '" + std::string(4095, 'x') + "', expected"), std::string::npos);
    EXPECT_EQ(read_file("long.csv"), long_line + "\n");
}

// A regular file in the middle of a path makes the system report "Not a directory", at the last
// level as well as further up, where directories would have to be created first. A directory in
// the place of the log itself cannot be opened for writing. The reasons are the system's English
// error texts.
TEST_F(EventLogTest, UnopenablePathsNameTheSystemError) {
    write_file("plain", "not a directory\n");
    fs::create_directory("a_directory");
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"plain/log.csv", "Not a directory"},
        {"a_directory", "Is a directory"},
        {"plain/deeper/log.csv", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EventLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, "reapwatch", kColumns, error));
        EXPECT_TRUE(log.closed);
        EXPECT_EQ(error, std::string("cannot open logging file ") + c.path + ": " + c.reason);
    }
    // The failed attempts to go through this file must not have changed it.
    EXPECT_EQ(read_file("plain"), "not a directory\n");
}

// ---- rows ----

TEST_F(EventLogTest, RowsHaveOneFieldPerColumn) {
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open("rows.csv", "reapwatch", kColumns, error));
    log.write_row({"12"}, "sample");
    log.write_row({"1", "2", "3", "4"}, "sample");
    log.write_row({}, "shutdown");
    const std::vector<std::string> lines = lines_of(read_file("rows.csv"));
    ASSERT_EQ(lines.size(), 4u);
    const char* const tails[] = {",reapwatch,sample,12,", ",reapwatch,sample,1,2",
                                 ",reapwatch,shutdown,,"};
    for (int i = 0; i < 3; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i + 1)];
        EXPECT_TRUE(row_with_tail(line, tails[i])) << line;
    }
}

TEST_F(EventLogTest, TimestampsAreUtcWhateverTheZone) {
    const char* old_tz = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old_tz ? old_tz : "";
    // In this notation a minus sign means east of Greenwich, so local time runs 13 hours 45
    // minutes ahead of UTC. A row stamped in local time would fall far outside the window checked
    // below.
    setenv("TZ", "XYZ-13:45", 1); // far from UTC, with a quarter-hour offset
    tzset();
    EventLog log;
    std::string error;
    ASSERT_TRUE(log.open("tz.csv", "reapwatch", kColumns, error));
    // The two clock readings enclose the write. The stamp has whole seconds, as they do, so it may
    // equal either one and the comparisons below include both ends.
    const std::time_t before = std::time(nullptr);
    log.write_row({"1", "1"}, "sample");
    const std::time_t after = std::time(nullptr);
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again instead of being set to "".
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const std::string row = lines_of(read_file("tz.csv")).at(1);
    std::tm parsed{};
    ASSERT_NE(strptime(row.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed), nullptr) << row;
    // timegm reads the fields as UTC. mktime would apply the local zone and shift the result.
    const std::time_t written = timegm(&parsed);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

// Rows written before open and after the close vanish, and a second close adds nothing. What
// remains is the header and a single shutdown row, two lines in all.
TEST_F(EventLogTest, ClosedLogWritesNothing) {
    EventLog log;
    log.write_row({"1", "2"}, "sample"); // never opened
    std::string error;
    ASSERT_TRUE(log.open("closed.csv", "reapwatch", kColumns, error));
    log.close_with_shutdown_row();
    log.write_row({"1", "2"}, "sample");
    log.close_with_shutdown_row();
    const std::vector<std::string> lines = lines_of(read_file("closed.csv"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(",reapwatch,shutdown,,"), std::string::npos);
}

// ---- the shutdown row: finish and the destructor ----

TEST_F(EventLogTest, FinishWritesOneShutdownRowAndTheDestructorNoMore) {
    const std::string path = (dir_ / "finish.csv").string();
    // In a child, so the process-wide log and its static destructor run as in the program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        // _exit skips the exit handlers and static destructors, so a child that could not open the
        // log leaves at once. Its status 3 fails the check in the parent.
        if (!event_log.open(path, "reapwatch", kColumns, error)) _exit(3);
        {
            std::lock_guard lock(log_mutex);
            event_log.write_row({"5", "1"}, "sample");
        }
        // Registered before the direct calls, so finish runs three times in this child: twice here
        // and once more during exit. The file must still end up with one shutdown row.
        std::atexit(EventLog::finish);
        EventLog::finish();
        EventLog::finish();
        std::exit(0); // the registered finish and then the destructor find the log closed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> lines = lines_of(read_file(path));
    // The header, the sample and one shutdown row; a repeated shutdown row would make it four
    // lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(",sample,5,1"), std::string::npos);
    EXPECT_EQ(lines[2].substr(20), ",reapwatch,shutdown,,");
}

TEST_F(EventLogTest, StaticDestructorWritesTheShutdownRowOfAnOpenLog) {
    const std::string path = (dir_ / "dtor.csv").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        if (!event_log.open(path, "reapwatch", kColumns, error)) _exit(3);
        // std::exit is essential here, because _exit would skip the static destructor that this
        // test is about.
        std::exit(0); // no finish registered: only the destructor is left
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(20), ",reapwatch,shutdown,,");
}

// Runs that start together on a new file all find it empty; only one of them may write the
// header. Children released at once by closing a pipe make the race likely in every round.
TEST_F(EventLogTest, RunsStartingTogetherWriteOneHeader) {
    constexpr int kRounds = 40, kRuns = 6;
    for (int round = 0; round < kRounds; ++round) {
        const std::string path = "race" + std::to_string(round) + ".csv";
        // The children wait by reading from this pipe, to which nobody writes; closing its write
        // end is the start signal.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kRuns; ++i) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // A child that kept its own copy of the write end would hold the pipe open, and
                // the reads would not come to an end.
                close(gate[1]);
                char byte;
                (void)!read(gate[0], &byte, 1); // returns at EOF, when the parent closes it
                EventLog log;
                std::string error;
                if (!log.open(path, "reapwatch", kColumns, error)) _exit(3);
                log.write_row({std::to_string(i), "1"}, "sample");
                // The log is local to the child and _exit runs no destructors, so the shutdown row
                // has to be written explicitly.
                log.close_with_shutdown_row();
                _exit(0);
            }
            children.push_back(child);
        }
        close(gate[0]);
        // The last write end the parent holds goes here, after the forks, which releases the
        // waiting children together.
        close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::vector<std::string> lines = lines_of(read_file(path));
        // Six runs with a sample and a shutdown row each, plus one header, make 13 lines. A lost
        // row or a second header changes the count.
        ASSERT_EQ(lines.size(), 1u + 2u * kRuns) << "round " << round;
        EXPECT_EQ(lines[0], kHeader);
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_NE(lines[i], kHeader) << "second header in round " << round;
    }
}

} // namespace
