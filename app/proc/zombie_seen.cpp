/*
 * Stamps each zombie of a round in a table keyed by pid and start, then sweeps out the entries
 * whose stamp is older.
 */
#include "app/proc/zombie_seen.hpp"

std::vector<ZombieSeen> note_round(SeenZombies& seen, const ScanResult& scan, double now,
                                   bool partial_view, uint64_t version) {
    ++seen.round;
    std::vector<ZombieSeen> out;
    out.reserve(scan.zombies.size());
    // Version 0 never takes this path. It leaves every last_round behind seen.round, which does no
    // harm: the next full pass stamps what it finds before the sweep compares.
    if (version != 0 && version == seen.version && partial_view == seen.partial_view &&
        seen.in_order.size() == scan.zombies.size()) {
        for (const auto& [time, round] : seen.in_order) out.push_back({now - time, round});
        return out;
    }
    seen.in_order.clear();
    seen.in_order.reserve(scan.zombies.size());
    for (const ZombieEntry& z : scan.zombies) {
        const auto [at, created] =
            seen.first.try_emplace({z.pid, z.start_ticks}, SeenZombies::First{now, seen.round});
        at->second.last_round = seen.round;
        seen.in_order.emplace_back(at->second.time, at->second.round);
        out.push_back({now - at->second.time, at->second.round});
    }
    // Only the step from a full view to a partial one suspends the count; from partial to partial
    // it goes on.
    const bool count = !(partial_view && !seen.partial_view);
    for (auto it = seen.first.begin(); it != seen.first.end();) {
        if (it->second.last_round == seen.round) {
            ++it;
            continue;
        }
        seen.reaped += count ? 1 : 0;
        it = seen.first.erase(it);
    }
    seen.partial_view = partial_view;
    seen.version = version;
    return out;
}
