#include "app/run/diagnosis_cache.hpp"

#include <algorithm>
#include <utility>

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
bool still_holds(const ParentDiagnosis& cached, const CachedFacts& read_with,
                 const ParentGroup& group, uint64_t zombies, double now) {
    const ParentFacts& f = cached.facts;
    if (read_with.due <= now || read_with.zombies != zombies ||
        f.zombie_count != group.zombie_count)
        return false;
    if (group.start_ticks >= 0 && f.start_ticks != group.start_ticks) return false;
    if (group.state != '\0' && stopped_or_ended(group.state) != stopped_or_ended(f.state))
        return false;
    return !f.seen || f.comm == group.command;
}

bool touched(const RoundChanges& changes, int32_t pid) {
    return changes.all || (changes.touched && changes.touched->count(pid));
}

// Puts the cache in the order of `result`'s parents, keeping what each was read with, and names
// the places whose facts are to be read again (`created`: new to the cache).
void reorder(DiagnosisCache& cache, const ScanResult& result, const RoundChanges& changes,
             double now, std::vector<size_t>& again, std::vector<bool>& created) {
    const size_t n = result.parents.size();
    std::unordered_map<int32_t, size_t> index;
    index.reserve(n);
    for (size_t i = 0; i < n; ++i) index.emplace(result.parents[i].parent_pid, i);
    std::vector<uint64_t> digests(n, 0);
    std::vector<int64_t> oldest(n, -1);
    for (const ZombieEntry& z : result.zombies) {
        const auto found = index.find(z.parent_pid);
        if (found == index.end()) continue;
        digests[found->second] += zombie_mix(z.pid, z.start_ticks);
        int64_t& o = oldest[found->second];
        if (z.start_ticks >= 0 && (o < 0 || z.start_ticks < o)) o = z.start_ticks;
    }
    // Each new place's record from the old one, moved in place: a second array of 10,000
    // diagnoses (8 MB) beside the first would be the watch's peak. from[i] is the old place of
    // new place i; places that take none take the old places nobody keeps.
    constexpr size_t kNone = static_cast<size_t>(-1);
    const size_t places = std::max(n, cache.diagnoses.size());
    std::vector<size_t> from(places, kNone);
    std::vector<bool> kept(places, false);
    std::vector<size_t> fresh;
    for (size_t i = 0; i < n; ++i) {
        const ParentGroup& group = result.parents[i];
        const auto before = cache.index.find(group.parent_pid);
        const bool known = before != cache.index.end() && !kept[before->second];
        bool holds = false;
        if (known) {
            const size_t at = before->second;
            holds = !touched(changes, group.parent_pid) &&
                    still_holds(cache.diagnoses[at], cache.facts[at], group, digests[i], now);
            from[i] = at;
            kept[at] = true;
        } else {
            fresh.push_back(i);
        }
        if (!holds) {
            again.push_back(i);
            created.push_back(!known);
        }
    }
    // Room for a few more parents than now: growing by one past the room would move every
    // record into an array twice as large, both held at once.
    if (places > cache.diagnoses.capacity()) {
        cache.diagnoses.reserve(places + places / 8 + 64);
        cache.facts.reserve(places + places / 8 + 64);
    }
    cache.diagnoses.resize(places);
    cache.facts.resize(places);
    size_t spare = 0;
    const auto next_spare = [&] {
        while (kept[spare]) ++spare;
        return spare++;
    };
    for (size_t i : fresh) from[i] = next_spare();
    for (size_t i = n; i < places; ++i) from[i] = next_spare();
    // Each cycle of the permutation with one record held aside.
    std::vector<bool> done(places, false);
    for (size_t start = 0; start < places; ++start) {
        if (done[start] || from[start] == start) continue;
        ParentDiagnosis held = std::move(cache.diagnoses[start]);
        const CachedFacts held_facts = cache.facts[start];
        size_t at = start;
        while (from[at] != start) {
            cache.diagnoses[at] = std::move(cache.diagnoses[from[at]]);
            cache.facts[at] = cache.facts[from[at]];
            done[at] = true;
            at = from[at];
        }
        cache.diagnoses[at] = std::move(held);
        cache.facts[at] = held_facts;
        done[at] = true;
    }
    cache.diagnoses.resize(n);
    cache.facts.resize(n);
    for (size_t i : fresh) {
        cache.diagnoses[i] = ParentDiagnosis{};
        cache.facts[i] = CachedFacts{};
    }
    // Far fewer parents than before: the room of the many is given back.
    if (cache.diagnoses.capacity() > 2 * (n + n / 8 + 64)) {
        cache.diagnoses.shrink_to_fit();
        cache.facts.shrink_to_fit();
    }
    for (size_t i = 0; i < n; ++i) {
        cache.facts[i].zombies = digests[i];
        cache.facts[i].oldest_start = oldest[i];
    }
    cache.index = std::move(index);
}

} // namespace

double facts_bound_seconds(size_t parents, double least_seconds, double refreshes_per_second) {
    return std::max(least_seconds, static_cast<double>(parents) / refreshes_per_second);
}

void diagnose_round(DiagnosisCache& cache, HostScan& scan, const RoundChanges& changes, double now,
                    const char* proc_root, const FactsReading& reading) {
    // Diagnoses never given back are no account of anything: start afresh.
    if (cache.lent) {
        cache.diagnoses.clear();
        cache.facts.clear();
        cache.index.clear();
        cache.version = 0;
        cache.lent = false;
    }
    const ScanResult& result = scan.result;
    scan.clock = read_proc_clock(proc_root);
    const double bound = facts_bound_seconds(result.parents.size(), cache.least_bound_seconds,
                                             cache.refreshes_per_second);

    // The same version of the result lists the same zombies under the same parents, named the
    // same: only what the round touched and what came due is read again.
    std::vector<size_t> again;
    std::vector<bool> created;
    if (scan.version != 0 && scan.version == cache.version &&
        cache.diagnoses.size() == result.parents.size()) {
        for (size_t i = 0; i < result.parents.size(); ++i) {
            if (touched(changes, result.parents[i].parent_pid) || cache.facts[i].due <= now) {
                again.push_back(i);
                created.push_back(false);
            }
        }
    } else {
        reorder(cache, result, changes, now, again, created);
        cache.version = scan.version;
    }

    diagnose_some_parents(result, again, proc_root, scan.clock, reading, cache.diagnoses);
    for (size_t k = 0; k < again.size(); ++k) {
        const size_t i = again[k];
        CachedFacts& f = cache.facts[i];
        // A refresh that came due keeps its phase; a new parent, or one read with every other,
        // gets a place in the bound of its own.
        const bool came_due = !created[k] && !changes.all && f.due <= now;
        if (came_due && f.due + bound > now)
            f.due += bound;
        else
            f.due =
                now +
                bound * (created[k] || changes.all ? spread_of(result.parents[i].parent_pid) : 1.0);
        f.sentence_length = cache.diagnoses[i].verdict.sentence.size();
    }
    cache.read_again = static_cast<long>(again.size());

    for (size_t i = 0; i < cache.diagnoses.size(); ++i) {
        ParentFacts& d = cache.diagnoses[i].facts;
        d.zombie_count = result.parents[i].zombie_count;
        d.running_seconds = d.start_ticks ? age_of(*d.start_ticks, scan.clock) : std::nullopt;
        d.oldest_zombie_age = age_of(cache.facts[i].oldest_start, scan.clock);
    }
    scan.diagnoses.clear();
    scan.diagnoses.swap(cache.diagnoses);
    scan.diagnosed = true;
    cache.lent = true;
}

void give_back_diagnoses(DiagnosisCache& cache, HostScan& scan) {
    if (!cache.lent) return;
    if (scan.diagnoses.size() == cache.facts.size()) {
        for (size_t i = 0; i < scan.diagnoses.size(); ++i) {
            ParentDiagnosis& d = scan.diagnoses[i];
            d.verdict.sentence.resize(cache.facts[i].sentence_length);
            d.facts.growth.reset();
            d.facts.adopted.clear();
        }
        cache.diagnoses.swap(scan.diagnoses);
    } else {
        cache.version = 0;
        cache.index.clear();
        cache.facts.clear();
    }
    scan.diagnoses.clear();
    scan.diagnosed = false;
    cache.lent = false;
}
