/*
 * Pins down the exact text of the console report for results built by hand, so no process table is
 * involved. The tests fill a ScanResult, send it through report_through_pipe and compare the whole
 * returned string, which makes spacing, line order and wording part of what is checked. Two of
 * them feed names with terminal control bytes.
 */
#include "app/proc/scan.hpp"
#include "tests/support/report_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ConsoleReport, NoZombiesIsOneLine) {
    EXPECT_EQ(report_through_pipe(ScanResult{}), "no zombie processes found\n");
}

TEST(ConsoleReport, TwoZombiesOfOneParent) {
    ScanResult result;
    add_zombie(result, 4711, "worker", 42, "supervisor");
    add_zombie(result, 4712, "worker", 42, "supervisor");
    EXPECT_EQ(report_through_pipe(result),
              "zombie pid 4711 (worker)  parent 42 (supervisor) - parent has not reaped it\n"
              "zombie pid 4712 (worker)  parent 42 (supervisor) - parent has not reaped it\n"
              "2 zombie(s) grouped by parent:\n"
              "  parent 42 (supervisor): 2 zombie(s) - consider SIGCHLD / restart\n");
}

TEST(ConsoleReport, ControlBytesOfNamesAreShownAsQuestionMarks) {
    ScanResult result;
    add_zombie(result, 7, "a\x1b[31mb\n\x7f\tc", 1, "p\rq");
    const std::string text = report_through_pipe(result);
    EXPECT_EQ(text, "zombie pid 7 (a?[31mb???c)  parent 1 (p?q) - parent has not reaped it\n"
                    "1 zombie(s) grouped by parent:\n"
                    "  parent 1 (p?q): 1 zombie(s) - consider SIGCHLD / restart\n");
    // The result itself keeps the bytes as read.
    EXPECT_EQ(result.zombies[0].command, "a\x1b[31mb\n\x7f\tc");
}

// C1 controls (CSI is 9B) act on terminals both encoded (C2 9B) and as raw bytes; other UTF-8
// and other high bytes pass unchanged.
TEST(ConsoleReport, C1ControlsAreShownAsQuestionMarksOtherHighBytesPass) {
    ScanResult result;
    // The literals are split because a hex escape swallows the hex digits after it: "\x9b2J" in
    // one piece would not start with byte 9B.
    add_zombie(result, 8,
               "caf\xc3\xa9\xc2\x9b"
               "2J",
               1,
               "\x9b"
               "31m\x80\xff\xe2\x82\xac");
    EXPECT_EQ(report_through_pipe(result),
              "zombie pid 8 (caf\xc3\xa9?2J)  parent 1 (?31m?\xff\xe2\x82\xac) - parent has not "
              "reaped it\n"
              "1 zombie(s) grouped by parent:\n"
              "  parent 1 (?31m?\xff\xe2\x82\xac): 1 zombie(s) - consider SIGCHLD / restart\n");
}

} // namespace
