// What the facts of a parent mean: why it does not reap, in one word, one sentence and one next
// step. Facts in, verdict out; nothing here reads a file, so that the rules can be tried on
// plain records.
#pragma once

#include "app/diagnosis/parent_facts.hpp"

#include <optional>
#include <string>

// The word that names why a parent does not reap: the `reason` label of the metrics. The rules
// are tried in this order; the first that holds wins.
enum class Reason {
    frozen,            // its cgroup is frozen: it cannot run
    stopped,           // stopped by SIGSTOP or a terminal stop
    traced,            // stopped by its tracer
    held_by_tracer,    // its zombies are held by a tracer that is not their parent
    waiting_for_child, // inside a wait for one child
    signalfd,          // takes SIGCHLD through a signalfd and reaps too few per read
    sigwait,           // waits for SIGCHLD in sigwaitinfo and reaps only what it is told
    init,              // PID 1 of the caller's PID namespace
    container_init,    // PID 1 of a PID namespace below it
    blocked,           // SIGCHLD blocked in every thread, with no signalfd for it
    ignored,           // SIGCHLD ignored, set after these children ended
    caught,            // a handler for SIGCHLD that did not reap them
    default_action,    // SIGCHLD at its default and no wait
    unknown
};

// "frozen", "stopped", "traced", "held_by_tracer", "waiting_for_child", "signalfd", "sigwait",
// "init", "container_init", "blocked", "ignored", "caught", "default", "unknown".
const char* reason_word(Reason reason);

// Every reason, in the order above.
extern const Reason kAllReasons[14];

// For a PID 1 (of the caller's namespace or one below), whether it behaves as an init: it
// catches or ignores SIGCHLD, or waits for children (a wait, a signalfd, sigwaitinfo). False: a
// plain program that leaves SIGCHLD at its default and does not wait. Unknown for other
// parents, or when its disposition could not be read.
std::optional<bool> acts_as_init(const ParentFacts& facts);

struct Verdict {
    Reason reason = Reason::unknown;
    std::string sentence;  // one sentence, no final full stop
    std::string next_step; // one step, no final full stop
};

// Picks reason, sentence and next step from the facts: gone or a zombie itself (unknown), then
// the rules in the order of Reason. A stopped parent that would not reap when running either
// is told so, both causes in one sentence.
Verdict decide_verdict(const ParentFacts& facts);

// What a watch adds to a verdict: "it is leaking: its zombies grew from 0 to 37 in 4 rounds",
// and the zombies it adopted from a parent that exited, with itself named as their subreaper;
// nothing to a sentence left empty (not kept for the outputs).
void add_watch_notes(Verdict& verdict, const ParentFacts& facts);

// Why a parent that was sent SIGCHLD reaped none, by the same rules: "it is frozen...", "it is
// stopped", "it does not handle SIGCHLD"...
std::string no_reap_cause(const ParentFacts& facts);
