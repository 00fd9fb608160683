#include "app/run/watch_history.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

// Whether the parent a zombie was last seen under has left: not a parent that is still there
// with zombies of its own this round, and gone from the table or a zombie itself.
bool is_among(const std::vector<int32_t>& sorted, int32_t pid) {
    return std::binary_search(sorted.begin(), sorted.end(), pid);
}

bool parent_left(int32_t pid, const std::vector<int32_t>& parent_pids,
                 const std::vector<int32_t>& zombie_pids) {
    if (is_among(zombie_pids, pid)) return true;
    // Not a parent now and not a zombie: it exited and was reaped, else it would hold them still.
    return !is_among(parent_pids, pid);
}

// A parent's count in one round's counts; 0 where it had no zombie.
int32_t count_in(const WatchHistory::Counts& counts, int32_t pid) {
    const auto at = std::lower_bound(counts.begin(), counts.end(), std::make_pair(pid, INT32_MIN));
    return at != counts.end() && at->first == pid ? at->second : 0;
}

} // namespace

void note_watch_round(WatchHistory& history, HostScan& scan) {
    const ScanResult& result = scan.result;
    WatchHistory::Counts now;
    now.reserve(result.parents.size());
    for (const ParentGroup& group : result.parents)
        now.emplace_back(group.parent_pid, group.zombie_count);
    std::sort(now.begin(), now.end());

    if (scan.version == 0 || scan.version != history.version) {
        // Sorted pids, each looked up by bisection, and the zombies' records kept in place: no
        // second copy of them while the round's diagnoses are held (a megabyte or more at ten
        // thousand zombies).
        std::vector<int32_t> zombie_pids, parent_pids;
        zombie_pids.reserve(result.zombies.size());
        parent_pids.reserve(result.parents.size());
        for (const ZombieEntry& z : result.zombies) zombie_pids.push_back(z.pid);
        for (const ParentGroup& group : result.parents) parent_pids.push_back(group.parent_pid);
        std::sort(zombie_pids.begin(), zombie_pids.end());
        std::sort(parent_pids.begin(), parent_pids.end());
        for (auto it = history.zombies.begin(); it != history.zombies.end();)
            it = is_among(zombie_pids, it->first) ? std::next(it) : history.zombies.erase(it);
        for (const ZombieEntry& z : result.zombies) {
            auto [at, created] = history.zombies.try_emplace(z.pid);
            WatchHistory::Seen& seen = at->second;
            // Another process under a pid seen before is another zombie.
            if (!created && seen.start_ticks != z.start_ticks) {
                seen = WatchHistory::Seen{};
                created = true;
            }
            if (!created && seen.parent_pid != z.parent_pid &&
                parent_left(seen.parent_pid, parent_pids, zombie_pids)) {
                seen.adopted_from = seen.parent_pid;
                seen.adopted_from_command = seen.parent_command;
            }
            seen.start_ticks = z.start_ticks;
            seen.parent_pid = z.parent_pid;
            seen.parent_command = z.parent_command;
        }
        history.version = scan.version;
    }

    if (scan.diagnosed) {
        std::unordered_map<int32_t, size_t> index;
        for (size_t i = 0; i < scan.diagnoses.size(); ++i) index[scan.diagnoses[i].facts.pid] = i;
        // Adoptions, grouped by the parent they came from, in the order of the zombies.
        for (const ZombieEntry& z : result.zombies) {
            const WatchHistory::Seen& seen = history.zombies[z.pid];
            const auto found = index.find(z.parent_pid);
            if (seen.adopted_from == 0 || found == index.end()) continue;
            std::vector<Adoption>& adopted = scan.diagnoses[found->second].facts.adopted;
            Adoption* into = nullptr;
            for (Adoption& a : adopted)
                if (a.from_pid == seen.adopted_from) into = &a;
            if (!into)
                into = &adopted.emplace_back(
                    Adoption{seen.adopted_from, seen.adopted_from_command, 0});
            ++into->zombies;
        }
        // Growth: a count that rose in the last round, counted back from there while it never
        // fell, up to kGrowthRounds rounds; a count that has stood still since is no leak now.
        for (ParentDiagnosis& d : scan.diagnoses) {
            const int32_t to = count_in(now, d.facts.pid);
            int32_t from = to;
            int32_t rounds = 0;
            for (auto round = history.counts.rbegin(); round != history.counts.rend(); ++round) {
                const int32_t count = count_in(*round, d.facts.pid);
                if (count > from) break;
                from = count;
                ++rounds;
            }
            const int32_t previous =
                history.counts.empty() ? 0 : count_in(history.counts.back(), d.facts.pid);
            const bool rose = !history.counts.empty() && to > previous;
            if (rose && rounds > 0 && to > from) d.facts.growth = ZombieGrowth{from, to, rounds};
            add_watch_notes(d.verdict, d.facts);
        }
    }
    history.counts.push_back(std::move(now));
    while (history.counts.size() > kGrowthRounds) history.counts.pop_front();
}
