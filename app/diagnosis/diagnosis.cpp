#include "app/diagnosis/diagnosis.hpp"

ParentDiagnosis diagnose_parent(int32_t pid, int32_t zombie_count, const char* proc_root,
                                const std::vector<int32_t>* zombie_pids) {
    ParentDiagnosis d;
    d.facts = read_parent_facts(pid, zombie_count, proc_root, nullptr, zombie_pids);
    d.verdict = decide_verdict(d.facts);
    return d;
}

std::vector<ParentDiagnosis> diagnose_parents(const ScanResult& scan, const char* proc_root,
                                              const ProcClock* clock) {
    std::vector<ParentDiagnosis> out(scan.parents.size());
    read_parents_facts_into(
        scan, proc_root, clock,
        [](void* context, size_t i) -> ParentFacts& {
            return (*static_cast<std::vector<ParentDiagnosis>*>(context))[i].facts;
        },
        &out);
    for (ParentDiagnosis& d : out) d.verdict = decide_verdict(d.facts);
    return out;
}
