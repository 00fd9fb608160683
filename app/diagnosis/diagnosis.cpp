#include "app/diagnosis/diagnosis.hpp"

ParentDiagnosis diagnose_parent(int32_t pid, int32_t zombie_count, const char* proc_root,
                                const std::vector<int32_t>* zombie_pids) {
    ParentDiagnosis d;
    d.facts = read_parent_facts(pid, zombie_count, proc_root, nullptr, zombie_pids);
    d.verdict = decide_verdict(d.facts);
    return d;
}

namespace {

std::vector<ParentDiagnosis> decided(std::vector<ParentFacts> facts) {
    std::vector<ParentDiagnosis> out(facts.size());
    for (size_t i = 0; i < facts.size(); ++i) {
        out[i].verdict = decide_verdict(facts[i]);
        out[i].facts = std::move(facts[i]);
    }
    return out;
}

} // namespace

std::vector<ParentDiagnosis> diagnose_parents(const ScanResult& scan, const char* proc_root,
                                              const ProcClock* clock, const FactsReading& reading) {
    return decided(read_parents_facts(scan, proc_root, clock, reading));
}

std::vector<ParentDiagnosis> diagnose_some_parents(const ScanResult& scan,
                                                   const std::vector<size_t>& which,
                                                   const char* proc_root, const ProcClock& clock,
                                                   const FactsReading& reading) {
    return decided(read_some_parents_facts(scan, which, proc_root, clock, reading));
}
