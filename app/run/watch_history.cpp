#include "app/run/watch_history.hpp"

#include <unordered_set>

namespace {

// Whether the parent a zombie was last seen under has left: not a parent that is still there
// with zombies of its own this round, and gone from the table or a zombie itself.
bool parent_left(int32_t pid, const ScanResult& result,
                 const std::unordered_set<int32_t>& zombie_pids) {
    if (zombie_pids.count(pid)) return true;
    for (const ParentGroup& group : result.parents)
        if (group.parent_pid == pid) return false;
    // Not a parent now and not a zombie: it exited and was reaped, else it would hold them still.
    return true;
}

} // namespace

namespace {

// Every zombie of `result` with its start, last parent and where it was adopted from, and the
// pids of the adopted ones in order; kept in place, so that a round costs a lookup a zombie and
// only the new ones are made.
void note_zombies(WatchHistory& history, const ScanResult& result) {
    ++history.rounds;
    history.adopted.clear();
    std::unordered_set<int32_t> zombie_pids; // made when the first zombie under a new parent is
    for (const ZombieEntry& z : result.zombies) {
        const auto [at, created] = history.zombies.try_emplace(z.pid);
        WatchHistory::Seen& seen = at->second;
        if (created || seen.start_ticks != z.start_ticks) {
            seen = WatchHistory::Seen{};
            seen.start_ticks = z.start_ticks;
            seen.parent_pid = z.parent_pid;
        } else if (seen.parent_pid != z.parent_pid) {
            if (zombie_pids.empty())
                for (const ZombieEntry& other : result.zombies) zombie_pids.insert(other.pid);
            if (parent_left(seen.parent_pid, result, zombie_pids)) {
                seen.adopted_from = seen.parent_pid;
                seen.adopted_from_command = seen.parent_command;
            }
            seen.parent_pid = z.parent_pid;
        }
        if (seen.parent_command != z.parent_command) seen.parent_command = z.parent_command;
        seen.last_round = history.rounds;
        if (seen.adopted_from != 0) history.adopted.push_back(z.pid);
    }
    for (auto it = history.zombies.begin(); it != history.zombies.end();)
        it = it->second.last_round == history.rounds ? std::next(it) : history.zombies.erase(it);
}

// Adoptions, grouped by the parent they came from, in the order of the zombies; the parents
// that took any, by their index in scan.diagnoses.
std::vector<size_t> note_adoptions(const WatchHistory& history, HostScan& scan) {
    std::vector<size_t> adopting;
    if (history.adopted.empty()) return adopting;
    std::unordered_map<int32_t, size_t> index;
    for (size_t i = 0; i < scan.diagnoses.size(); ++i) index[scan.diagnoses[i].facts.pid] = i;
    for (const int32_t pid : history.adopted) {
        const WatchHistory::Seen& seen = history.zombies.at(pid);
        const auto found = index.find(seen.parent_pid);
        if (found == index.end()) continue;
        std::vector<Adoption>& adopted = scan.diagnoses[found->second].facts.adopted;
        if (adopted.empty()) adopting.push_back(found->second);
        Adoption* into = nullptr;
        for (Adoption& a : adopted)
            if (a.from_pid == seen.adopted_from) into = &a;
        if (!into)
            into = &adopted.emplace_back(Adoption{seen.adopted_from, seen.adopted_from_command, 0});
        ++into->zombies;
    }
    return adopting;
}

} // namespace

void note_watch_round(WatchHistory& history, HostScan& scan) {
    const ScanResult& result = scan.result;
    const bool same =
        scan.version != 0 && scan.version == history.version && !history.counts.empty();
    history.version = scan.version;
    if (same) {
        if (scan.diagnosed)
            for (const size_t i : note_adoptions(history, scan))
                add_watch_notes(scan.diagnoses[i].verdict, scan.diagnoses[i].facts);
        history.counts.push_back(history.counts.back());
        while (history.counts.size() > kGrowthRounds) history.counts.pop_front();
        return;
    }
    auto now = std::make_shared<std::unordered_map<int32_t, int32_t>>();
    for (const ParentGroup& group : result.parents) (*now)[group.parent_pid] = group.zombie_count;
    note_zombies(history, result);

    if (scan.diagnosed) {
        note_adoptions(history, scan);
        // Growth: a count that rose in the last round, counted back from there while it never
        // fell, up to kGrowthRounds rounds; a count that has stood still since is no leak now.
        for (ParentDiagnosis& d : scan.diagnoses) {
            const int32_t to = (*now)[d.facts.pid];
            int32_t from = to;
            int32_t rounds = 0;
            for (auto round = history.counts.rbegin(); round != history.counts.rend(); ++round) {
                const auto found = (*round)->find(d.facts.pid);
                const int32_t count = found == (*round)->end() ? 0 : found->second;
                if (count > from) break;
                from = count;
                ++rounds;
            }
            int32_t previous = 0;
            if (!history.counts.empty()) {
                const auto last = history.counts.back()->find(d.facts.pid);
                if (last != history.counts.back()->end()) previous = last->second;
            }
            const bool rose = !history.counts.empty() && to > previous;
            if (rose && rounds > 0 && to > from) d.facts.growth = ZombieGrowth{from, to, rounds};
            add_watch_notes(d.verdict, d.facts);
        }
    }
    history.counts.push_back(std::move(now));
    while (history.counts.size() > kGrowthRounds) history.counts.pop_front();
}
