// Which PID namespace a proc root shows, against the caller's own: real proc file systems of two
// nested namespaces, each read from inside both, beside a fixture that claims to be one.
#include "app/proc/process_pin.hpp"
#include "tests/support/private_table.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace app_test;

namespace {

const char* view_word(PidNamespaceView view) {
    switch (view) {
    case PidNamespaceView::own:
        return "own";
    case PidNamespaceView::other:
        return "other";
    case PidNamespaceView::unknown:
        return "unknown";
    }
    return "?";
}

std::string row(const char* from, const std::string& name, const std::string& root) {
    return std::string(from) + " " + name + ": " + view_word(proc_pid_namespace(root.c_str())) +
           "\n";
}

bool write_text(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "we");
    if (!file) return false;
    const bool written = fputs(text.c_str(), file) >= 0;
    return fclose(file) == 0 && written;
}

// The body runs as the first process of namespace A, with A's /proc; B is a namespace below A,
// whose proc file system it mounts at inner/.
std::string views() {
    char dir[] = "/tmp/reapwatch-pin-XXXXXX";
    if (!mkdtemp(dir)) return "error: mkdtemp";
    const std::string root = dir;
    const std::string inner = root + "/inner", fixture = root + "/fixture";
    if (mkdir(inner.c_str(), 0755) != 0 || mkdir(fixture.c_str(), 0755) != 0 ||
        mkdir((fixture + "/self").c_str(), 0755) != 0 ||
        !write_text(fixture + "/self/status", "Name:\treapwatch\nNStgid:\t7\nNSpid:\t7\n"))
        return "error: fixture";
    int rows[2], done[2];
    if (pipe2(rows, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) return "error: pipe";
    const pid_t maker = fork();
    if (maker == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(1);
        const pid_t in_b = fork();
        if (in_b == 0) {
            close(rows[0]);
            close(done[1]);
            std::string out;
            if (mount("proc", inner.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) !=
                0)
                out = "error: mount\n";
            out += row("from B", "A's /proc", "/proc") + row("from B", "B's proc", inner);
            out += '\0';
            if (write(rows[1], out.data(), out.size()) < 0) _exit(1);
            char byte;
            while (read(done[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        for (const int fd : {rows[0], rows[1], done[0], done[1]}) close(fd);
        waitpid(in_b, nullptr, 0);
        _exit(0);
    }
    close(rows[1]);
    close(done[0]);
    std::string out;
    char c;
    while (read(rows[0], &c, 1) == 1 && c != '\0') out += c;
    close(rows[0]);
    // B's proc file system is read while B still has a process in it.
    out += row("from A", "A's /proc", "/proc") + row("from A", "B's proc", inner) +
           row("from A", "a fixture", fixture) + row("from A", "nothing", root + "/missing");
    close(done[1]);
    waitpid(maker, nullptr, 0);
    umount2(inner.c_str(), MNT_DETACH);
    unlink((fixture + "/self/status").c_str());
    for (const std::string& made : {fixture + "/self", fixture, inner, root}) rmdir(made.c_str());
    return out;
}

TEST(ProcPidNamespace, TellsTheCallersOwnFromAnyOther) {
    const PrivateRun run = run_in_private_table(views);
    if (!run.ran) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.output, "from B A's /proc: other\n"
                          "from B B's proc: own\n"
                          "from A A's /proc: own\n"
                          "from A B's proc: other\n"
                          "from A a fixture: other\n"
                          "from A nothing: unknown\n");
}

} // namespace
