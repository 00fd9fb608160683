// A process table of the test's own: a fresh PID namespace with its own /proc, in which a test
// body runs as PID 1, so that what it scans holds only what it made (the hosts this program
// runs on have zombies of their own). The body's result comes back as text.
#pragma once

#include <functional>
#include <string>

namespace app_test {

struct PrivateRun {
    bool ran = false; // false: the namespace could not be made; `skip` says why
    std::string skip;
    std::string output; // what the body returned
    int status = -1;    // the body's process as waitpid reports it
};

// Runs `body` with "/proc" mounted for the new namespace, in a mount namespace of its own (root
// only). Bounded: a body that has not finished within `timeout_ms` is killed.
PrivateRun run_in_private_table(const std::function<std::string()>& body, int timeout_ms = 20000);

} // namespace app_test
