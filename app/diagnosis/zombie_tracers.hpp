// The tracers that hold a parent's zombies: while a process other than the parent traces a
// child, the child's exit goes to the tracer first and the parent cannot reap it. Read from the
// zombies' own status (TracerPid), up to 64 zombies a parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A tracer that holds zombies of this parent.
struct ZombieTracer {
    int32_t pid = 0;
    std::string command; // its comm; "?" when unreadable
    int32_t zombies = 0; // how many of the zombies read name it as their TracerPid
};

// The tracers other than `parent` that the zombies' status files name, in the order first met,
// and how many zombies were read (up to 64).
struct ZombieTracers {
    std::vector<ZombieTracer> tracers;
    int32_t checked = 0;
};
ZombieTracers read_zombie_tracers(int at, int32_t parent, const std::vector<int32_t>& zombies);
