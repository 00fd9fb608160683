/*
 * Sorts a parent's zombies by the outside process that traces them, reading each status file
 * afresh and keeping one counter per tracer.
 */
#include "app/diagnosis/zombie_tracers.hpp"

#include "app/diagnosis/proc_files.hpp"
#include "app/diagnosis/status_file.hpp"

#include <algorithm>

namespace {

// The zombies of the parent that name another process as their tracer, up to 64 of them.
constexpr int kZombieTracerCap = 64;

} // namespace

ZombieTracers read_zombie_tracers(int at, int32_t parent, const std::vector<int32_t>& zombies) {
    ZombieTracers out;
    char status[16384];
    for (int32_t zombie : zombies) {
        if (out.checked >= kZombieTracerCap) break;
        const ssize_t n = read_pid_file(at, zombie, "status", status, sizeof status);
        if (n <= 0) continue;
        const StatusFields f = parse_status({status, static_cast<size_t>(n)});
        // The pid may have been reaped or reused since the list was made: only one that is still a
        // zombie uses up the cap.
        if (f.state != 'Z' || !f.tracer_pid) continue;
        ++out.checked;
        const int32_t tracer = *f.tracer_pid;
        if (tracer == 0 || tracer == parent) continue;
        auto found = std::find_if(out.tracers.begin(), out.tracers.end(),
                                  [&](const ZombieTracer& t) { return t.pid == tracer; });
        if (found == out.tracers.end()) {
            out.tracers.push_back({tracer, comm_of(at, tracer), 0});
            // push_back may move the elements, which leaves the old iterator dangling, so it is
            // taken anew before the count goes up.
            found = out.tracers.end() - 1;
        }
        ++found->zombies;
    }
    return out;
}
