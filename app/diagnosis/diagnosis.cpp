/*
 * Joins the facts read about a parent with the verdict decided from them. diagnose_parents covers
 * a whole scan by listing all its indexes and passing them to diagnose_some_parents, which fills
 * records the caller has already sized; diagnose_parent does one parent without a scan.
 */
#include "app/diagnosis/diagnosis.hpp"

ParentDiagnosis diagnose_parent(int32_t pid, int32_t zombie_count, const char* proc_root,
                                const std::vector<int32_t>* zombie_pids) {
    ParentDiagnosis d;
    d.facts = read_parent_facts(pid, zombie_count, proc_root, nullptr, zombie_pids);
    d.verdict = decide_verdict(d.facts);
    return d;
}

void diagnose_some_parents(const ScanResult& scan, const std::vector<size_t>& which,
                           const char* proc_root, const ProcClock& clock,
                           const FactsReading& reading, std::vector<ParentDiagnosis>& into) {
    read_some_parents_facts(scan, which, proc_root, clock, reading, [&](size_t k, ParentFacts&& f) {
        // `k` counts within `which`, not within the scan: with `which` {4, 7}, k = 1 fills
        // into[7].
        ParentDiagnosis& d = into[which[k]];
        d.facts = std::move(f);
        d.verdict = decide_verdict(d.facts);
        // The verdict is decided in full first; just its two texts are emptied.
        if (!reading.verdict_texts) {
            d.verdict.sentence = std::string();
            d.verdict.next_step = std::string();
        }
    });
}

std::vector<ParentDiagnosis> diagnose_parents(const ScanResult& scan, const char* proc_root,
                                              const ProcClock* given_clock,
                                              const FactsReading& reading) {
    const ProcClock clock = given_clock ? *given_clock : read_proc_clock(proc_root);
    std::vector<size_t> every(scan.parents.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = i;
    std::vector<ParentDiagnosis> out(every.size());
    diagnose_some_parents(scan, every, proc_root, clock, reading, out);
    return out;
}
