#include "app/run/diagnosis_cache.hpp"

#include <utility>
#include <vector>

namespace {

// An order-free digest of a parent's zombies: the sum of a mix of each one's pid and start, so
// that a zombie reaped and another made under the same count differ.
uint64_t zombie_mix(int32_t pid, int64_t start_ticks) {
    uint64_t x = static_cast<uint32_t>(pid) ^ (static_cast<uint64_t>(start_ticks) << 32) ^
                 (static_cast<uint64_t>(start_ticks) >> 32);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Where in (0, 1] of the bound a parent's first refresh falls: by its pid, so that parents
// diagnosed together come due spread over the bound.
double spread_of(int32_t pid) {
    const uint32_t h = static_cast<uint32_t>(pid) * 2654435761u;
    return (static_cast<double>(h >> 16) + 1) / 65536.0;
}

// The states that change a verdict by themselves: stopped, traced, exited.
bool stopped_or_ended(char state) {
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

// Whether facts read earlier may stand for `group` in this round. What the scan read of the
// parent's stat line costs nothing to compare: the start of the process under the pid (another
// process's facts never stand in) and a stop or an end.
bool still_holds(const CachedDiagnosis& cached, const ParentGroup& group, uint64_t zombies,
                 double now) {
    const ParentFacts& f = cached.diagnosis.facts;
    if (cached.due <= now || cached.zombies != zombies || f.zombie_count != group.zombie_count)
        return false;
    if (group.start_ticks >= 0 && f.start_ticks != group.start_ticks) return false;
    if (group.state != '\0' && stopped_or_ended(group.state) != stopped_or_ended(f.state))
        return false;
    return !f.seen || f.comm == group.command;
}

} // namespace

void diagnose_round(DiagnosisCache& cache, HostScan& scan, const RoundChanges& changes, double now,
                    const char* proc_root, const FactsReading& reading) {
    // Diagnoses never given back are no account of anything: start afresh.
    if (cache.lent) cache.parents.clear();
    const ScanResult& result = scan.result;
    scan.clock = read_proc_clock(proc_root);
    scan.diagnosed = true;
    scan.diagnoses.clear();

    std::unordered_map<int32_t, size_t> index;
    index.reserve(result.parents.size());
    for (size_t i = 0; i < result.parents.size(); ++i)
        index.emplace(result.parents[i].parent_pid, i);
    std::vector<uint64_t> digests(result.parents.size(), 0);
    for (const ZombieEntry& z : result.zombies)
        if (const auto found = index.find(z.parent_pid); found != index.end())
            digests[found->second] += zombie_mix(z.pid, z.start_ticks);

    // The parents of earlier rounds that are none now go.
    for (auto it = cache.parents.begin(); it != cache.parents.end();)
        it = index.count(it->first) ? std::next(it) : cache.parents.erase(it);

    std::vector<size_t> again;
    for (size_t i = 0; i < result.parents.size(); ++i) {
        const ParentGroup& group = result.parents[i];
        const auto cached = cache.parents.find(group.parent_pid);
        const bool touched =
            changes.all || (changes.touched && changes.touched->count(group.parent_pid));
        if (touched || cached == cache.parents.end() ||
            !still_holds(cached->second, group, digests[i], now))
            again.push_back(i);
    }
    std::vector<ParentDiagnosis> fresh =
        diagnose_some_parents(result, again, proc_root, scan.clock, reading);
    for (size_t k = 0; k < again.size(); ++k) {
        const int32_t pid = result.parents[again[k]].parent_pid;
        const auto [at, created] = cache.parents.try_emplace(pid);
        CachedDiagnosis& c = at->second;
        // A refresh that came due keeps its phase; a new parent, or one read with every other,
        // gets a place in the bound of its own.
        const bool came_due = !created && !changes.all && c.due <= now;
        c.due = came_due && c.due + cache.bound_seconds > now
                    ? c.due + cache.bound_seconds
                    : now + cache.bound_seconds * (created || changes.all ? spread_of(pid) : 1.0);
        c.zombies = digests[again[k]];
        c.diagnosis = std::move(fresh[k]);
        c.sentence_length = c.diagnosis.verdict.sentence.size();
    }
    cache.read_again = static_cast<long>(again.size());

    const std::vector<std::optional<double>> oldest = oldest_zombie_ages(result, scan.clock);
    scan.diagnoses.reserve(result.parents.size());
    for (size_t i = 0; i < result.parents.size(); ++i) {
        ParentDiagnosis& d = scan.diagnoses.emplace_back(
            std::move(cache.parents[result.parents[i].parent_pid].diagnosis));
        d.facts.oldest_zombie_age = oldest[i];
        d.facts.running_seconds =
            d.facts.start_ticks ? age_of(*d.facts.start_ticks, scan.clock) : std::nullopt;
    }
    cache.lent = true;
}

void give_back_diagnoses(DiagnosisCache& cache, HostScan& scan) {
    if (!cache.lent) return;
    for (ParentDiagnosis& d : scan.diagnoses) {
        const auto found = cache.parents.find(d.facts.pid);
        if (found == cache.parents.end()) continue;
        d.verdict.sentence.resize(found->second.sentence_length);
        d.facts.growth.reset();
        d.facts.adopted.clear();
        found->second.diagnosis = std::move(d);
    }
    scan.diagnoses.clear();
    scan.diagnosed = false;
    cache.lent = false;
}
