#include "app/proc/zombie_seen.hpp"

std::vector<ZombieSeen> note_round(SeenZombies& seen, const ScanResult& scan, double now,
                                   bool partial_view, uint64_t version) {
    ++seen.round;
    std::vector<ZombieSeen> out;
    out.reserve(scan.zombies.size());
    if (version != 0 && version == seen.version && partial_view == seen.partial_view &&
        seen.in_order.size() == scan.zombies.size()) {
        for (const auto& [time, round] : seen.in_order) out.push_back({now - time, round});
        return out;
    }
    decltype(seen.first) kept;
    seen.in_order.clear();
    seen.in_order.reserve(scan.zombies.size());
    for (const ZombieEntry& z : scan.zombies) {
        const std::pair<int32_t, int64_t> key{z.pid, z.start_ticks};
        const auto found = seen.first.find(key);
        const std::pair<double, int64_t> first =
            found == seen.first.end() ? std::pair{now, seen.round} : found->second;
        kept.emplace(key, first);
        seen.in_order.push_back(first);
        out.push_back({now - first.first, first.second});
    }
    if (!(partial_view && !seen.partial_view))
        for (const auto& entry : seen.first) seen.reaped += kept.count(entry.first) ? 0 : 1;
    seen.first = std::move(kept);
    seen.partial_view = partial_view;
    seen.version = version;
    return out;
}
