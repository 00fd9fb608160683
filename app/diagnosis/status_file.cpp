/*
 * Turns the text of a status file into typed fields, and finds out whether SIGCHLD is blocked in
 * all, some or none of a process's threads. The thread walk lists the task directory and puts each
 * thread's status file through the same parser as the process's own. A field that is absent or
 * malformed is left unset, so callers can tell unknown from zero.
 */
#include "app/diagnosis/status_file.hpp"

#include "app/diagnosis/proc_files.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

StatusFields parse_status(std::string_view text) {
    StatusFields f;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const std::vector<std::string_view> values = words_of(line.substr(colon + 1));
        if (values.empty()) continue;
        int64_t number;
        uint64_t mask;
        const auto hex_field = [&](std::optional<uint64_t>& field) {
            if (parse_hex(values[0], mask)) field = mask;
        };
        if (key == "State") {
            // The line reads like "S (sleeping)", so the first word is the letter.
            f.state = values[0].size() == 1 ? values[0][0] : '\0';
        } else if (key == "Uid") {
            // The first of the line's values is the real uid.
            if (parse_int64(values[0], number) && number >= 0 && number <= UINT32_MAX)
                f.uid = static_cast<uint32_t>(number);
        } else if (key == "Threads") {
            if (parse_int64(values[0], number) && number >= 0 && number <= INT32_MAX)
                f.threads = static_cast<int32_t>(number);
        } else if (key == "TracerPid") {
            if (parse_int64(values[0], number) && number >= 0 && number <= INT32_MAX)
                f.tracer_pid = static_cast<int32_t>(number);
        } else if (key == "NSpid") {
            // All or nothing: one bad value empties the list, since a partial one would put the
            // wrong pid last, where container_init() looks for the 1.
            for (std::string_view v : values) {
                if (!parse_int64(v, number) || number <= 0 || number > INT32_MAX) {
                    f.ns_pids.clear();
                    break;
                }
                f.ns_pids.push_back(static_cast<int32_t>(number));
            }
        } else if (key == "SigPnd") {
            hex_field(f.sig_pending);
        } else if (key == "ShdPnd") {
            hex_field(f.shared_pending);
        } else if (key == "SigBlk") {
            hex_field(f.blocked);
        } else if (key == "SigIgn") {
            hex_field(f.ignored);
        } else if (key == "SigCgt") {
            hex_field(f.caught);
        }
    }
    return f;
}

// Counts the threads that block SIGCHLD and those that leave it open. not_read is written only
// when the walk ends at the cap without having seen both kinds, so the caller must initialise it.
BlockedIn blocked_in_threads(int at, int32_t pid, int32_t threads, int32_t& not_read) {
    char path[64];
    snprintf(path, sizeof path, "%" PRId32 "/task", pid);
    const Fd task{openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (task.fd < 0) return BlockedIn::unknown;
    alignas(dirent64) char listing[4096];
    char status[16384];
    int blocking = 0, open = 0, read = 0;
    ssize_t got;
    // One thread of each kind settles the answer as "some", so the walk ends there or at the cap.
    // Both loops test it, which also stops it in the middle of a listing.
    const auto more = [&] { return (blocking == 0 || open == 0) && read < kThreadWalkCap; };
    while (more() && (got = getdents64(task.fd, listing, sizeof listing)) > 0) {
        for (ssize_t offset = 0; offset < got && more();) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing + offset);
            offset += entry->d_reclen;
            // Skips "." and "..", leaving the entries named by thread id.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            char leaf[300];
            snprintf(leaf, sizeof leaf, "%s/status", entry->d_name);
            const ssize_t n = read_file_at(task.fd, leaf, status, sizeof status);
            if (n <= 0) continue; // ended meanwhile
            ++read;
            const StatusFields f = parse_status({status, static_cast<size_t>(n)});
            // A main thread that has exited stays listed as a zombie while others run; its mask
            // says nothing about who can take the signal. It still counts towards the cap, as its
            // file was read.
            if (f.state == 'Z' || f.state == 'X' || !f.blocked) continue;
            ++(*f.blocked & kSigchldBit ? blocking : open);
        }
    }
    // Only a walk that stopped at the cap with one answer so far leaves threads unread that
    // could change it.
    if (read >= kThreadWalkCap && !(blocking && open)) not_read = std::max(0, threads - read);
    // With 100 threads and the first 64 all blocking, the answer is "every" with not_read at 36.
    // Without a usable mask it stays unknown.
    if (blocking && open) return BlockedIn::some;
    if (blocking) return BlockedIn::every;
    if (open) return BlockedIn::none;
    return BlockedIn::unknown;
}
