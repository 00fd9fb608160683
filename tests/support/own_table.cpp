/*
 * Each helper wraps raw unshare or mount calls and turns the first failure into a line of text
 * with errno's reason. The two run in different processes: one before the fork, the other in the
 * child.
 */
#include "tests/support/own_table.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace app_test {

bool unshare_own_table(std::string& error) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        error = std::string("unshare of pid and mount namespace: ") + std::strerror(errno);
        return false;
    }
    // Without MS_REC only / itself would change, and mounts below it could stay shared with the
    // host.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = std::string("making / private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool mount_own_proc(const std::string& options, std::string& error) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              options.empty() ? nullptr : options.c_str()) != 0) {
        error = "mounting proc with '" + options + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace app_test
