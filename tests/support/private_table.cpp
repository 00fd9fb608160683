/*
 * Runs a function in a grandchild process and carries its string back over a pipe. The caller
 * forks a holder, which unshares the namespaces and forks again, because only a child made after
 * the unshare lands in the new PID namespace. Setup errors and the result share the pipe, which
 * the caller drains until end of file or the deadline before it reaps the holder.
 */
#include "tests/support/private_table.hpp"

#include "tests/support/own_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace app_test {
namespace {

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

PrivateRun run_in_private_table(const std::function<std::string()>& body, int timeout_ms) {
    PrivateRun run;
    if (geteuid() != 0) {
        run.skip = "needs root for a PID namespace of its own";
        return run;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.skip = "pipe failed";
        return run;
    }
    // The first byte tells whether the namespace was made ('+') or not ('-' and the reason).
    const pid_t holder = fork();
    if (holder == 0) {
        close(out[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::string error;
        if (!unshare_own_table(error)) {
            write_all(out[1], "-" + error);
            _exit(0);
        }
        const pid_t init = fork();
        if (init == 0) {
            // Killing the holder at the deadline thus kills this process too, and the kernel ends
            // the rest of a PID namespace with its PID 1.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!mount_own_proc("", error)) {
                write_all(out[1], "-" + error);
                _exit(0);
            }
            // Sent before the body starts, so a body that crashes still counts as run.
            write_all(out[1], "+");
            const std::string result = body();
            write_all(out[1], result);
            _exit(0);
        }
        int status = 0;
        waitpid(init, &status, 0);
        // A body ended by SIGSEGV (11) makes the holder exit with 139.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // While this copy of the write end stayed open, read would never report end of file.
    close(out[1]);
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (elapsed >= timeout_ms) {
            kill(holder, SIGKILL);
            // If the '+' has not come yet, the text begins with this line feed, so the run counts
            // as skipped with the note as its reason.
            text += "\n(killed after " + std::to_string(timeout_ms) + " ms)";
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout_ms - elapsed)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    waitpid(holder, &run.status, 0);
    if (text.empty() || text[0] != '+') {
        run.skip = text.empty() ? "the namespace's first process did not start" : text.substr(1);
        return run;
    }
    run.ran = true;
    run.output = text.substr(1);
    return run;
}

} // namespace app_test
