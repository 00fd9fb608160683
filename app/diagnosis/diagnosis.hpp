// Why a parent does not reap its zombies, and what will make it: its facts read from /proc
// (parent_facts.hpp) and the verdict the rules give them (verdict.hpp), together. Texts built
// from them (--explain, the window's detail line) live in outputs/explain.hpp; sending SIGCHLD
// lives in nudge.hpp.
#pragma once

#include "app/diagnosis/parent_facts.hpp"
#include "app/diagnosis/verdict.hpp"
#include "app/proc/scan.hpp"

#include <cstdint>
#include <vector>

struct ParentDiagnosis {
    ParentFacts facts;
    Verdict verdict;
};

// Reads the facts of one parent and decides its verdict; `zombie_count` is the caller's (its
// oldest zombie's age too, left unknown here), and `zombie_pids` its zombies when it knows them
// (without, their tracers are not read).
ParentDiagnosis diagnose_parent(int32_t pid, int32_t zombie_count, const char* proc_root = "/proc",
                                const std::vector<int32_t>* zombie_pids = nullptr);

// One diagnosis per entry of scan.parents, in that order, with the zombie counts and the oldest
// zombie's age from the scan; the ages against `clock` when given, else against one read here.
std::vector<ParentDiagnosis> diagnose_parents(const ScanResult& scan,
                                              const char* proc_root = "/proc",
                                              const ProcClock* clock = nullptr,
                                              const FactsReading& reading = {});

// The same for the entries of scan.parents at `which`, each into the same place of `into`
// (which holds one record per entry of scan.parents).
void diagnose_some_parents(const ScanResult& scan, const std::vector<size_t>& which,
                           const char* proc_root, const ProcClock& clock,
                           const FactsReading& reading, std::vector<ParentDiagnosis>& into);
