/*
 * Converts process starts from ticks after boot to unix time, and finds each parent's earliest
 * zombie start, with negative ticks meaning unknown.
 */
#include "app/outputs/findings.hpp"

#include <unordered_map>

std::optional<double> start_time_of(int64_t start_ticks, const std::optional<BootClock>& boot) {
    // A boot time of 1000 with 100 ticks per second turns 250 ticks into 1002.5.
    if (!boot || start_ticks < 0 || boot->ticks_per_second <= 0) return std::nullopt;
    return boot->boot_time +
           static_cast<double>(start_ticks) / static_cast<double>(boot->ticks_per_second);
}

std::vector<int64_t> oldest_zombie_ticks(const ScanResult& result) {
    std::vector<int64_t> oldest(result.parents.size(), -1);
    std::unordered_map<int32_t, size_t> index;
    index.reserve(result.parents.size());
    for (size_t i = 0; i < result.parents.size(); ++i)
        index.emplace(result.parents[i].parent_pid, i);
    for (const ZombieEntry& zombie : result.zombies) {
        if (zombie.start_ticks < 0) continue;
        const auto found = index.find(zombie.parent_pid);
        if (found == index.end()) continue;
        int64_t& ticks = oldest[found->second];
        // A negative slot is still unset, so the first known start fills it and later ones must be
        // smaller.
        if (ticks < 0 || zombie.start_ticks < ticks) ticks = zombie.start_ticks;
    }
    return oldest;
}
