// The status file of a process: the fields this diagnosis uses, and SIGCHLD in its masks.
//
// parse_status reads one status file's text; blocked_in_threads walks the threads of a process
// that has more than one, since each thread blocks signals on its own and SIGCHLD reaches any
// thread that does not block it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// What the parent does with SIGCHLD (signal 17, bit 16 of the masks in status).
enum class Disposition { unknown, default_action, ignored, caught };
// In how many of its live threads SIGCHLD is blocked.
enum class BlockedIn { unknown, none, some, every };

// SIGCHLD is signal 17: bit 16 of the masks, whose bit n - 1 stands for signal n.
constexpr uint64_t kSigchldBit = uint64_t{1} << 16;

// The fields of a status file this diagnosis uses; each absent until its line parses.
struct StatusFields {
    char state = '\0';
    std::optional<uint32_t> uid;
    std::optional<int32_t> threads;
    std::optional<int32_t> tracer_pid;
    std::optional<uint64_t> sig_pending, shared_pending, blocked, ignored, caught;
    std::vector<int32_t> ns_pids;
};

// "Key:\tvalue" lines.
StatusFields parse_status(std::string_view text);

// Whether SIGCHLD is blocked in every live thread of <pid> below `at`, in some or in none.
// Threads that have exited (a leader whose other threads run) take no signals and do not count.
// Stops reading as soon as one blocking and one open thread have been seen, or after
// kThreadWalkCap threads; `not_read` gets the live threads beyond the cap (of `threads`, the
// status's count).
BlockedIn blocked_in_threads(int at, int32_t pid, int32_t threads, int32_t& not_read);
