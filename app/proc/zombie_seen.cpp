#include "app/proc/zombie_seen.hpp"

std::vector<ZombieSeen> note_round(SeenZombies& seen, const ScanResult& scan, double now,
                                   bool partial_view) {
    ++seen.round;
    std::vector<ZombieSeen> out;
    out.reserve(scan.zombies.size());
    decltype(seen.first) kept;
    for (const ZombieEntry& z : scan.zombies) {
        const std::pair<int32_t, int64_t> key{z.pid, z.start_ticks};
        const auto found = seen.first.find(key);
        const std::pair<double, int64_t> first =
            found == seen.first.end() ? std::pair{now, seen.round} : found->second;
        kept.emplace(key, first);
        out.push_back({now - first.first, first.second});
    }
    if (!(partial_view && !seen.partial_view))
        for (const auto& entry : seen.first) seen.reaped += kept.count(entry.first) ? 0 : 1;
    seen.first = std::move(kept);
    seen.partial_view = partial_view;
    return out;
}
