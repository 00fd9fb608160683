// What the facts of a parent mean: why it does not reap, in one word, one sentence and one next
// step. Facts in, verdict out; nothing here reads a file, so that the rules can be tried on
// plain records.
#pragma once

#include "app/diagnosis/parent_facts.hpp"

#include <string>

// The word that names why a parent does not reap: the `reason` label of the metrics.
enum class Reason {
    stopped,
    traced,
    blocked,
    ignored,
    caught,
    default_action,
    container_init,
    init,
    unknown
};

// "stopped", "traced", "blocked", "ignored", "caught", "default", "container_init", "init",
// "unknown".
const char* reason_word(Reason reason);

struct Verdict {
    Reason reason = Reason::unknown;
    std::string sentence;  // one sentence, no final full stop
    std::string next_step; // one step, no final full stop
};

// Picks reason, verdict and next_step from the facts. Rules, first match wins: gone or a zombie
// itself (unknown); traced; stopped; the caller's PID 1 (init); a container's PID 1
// (container_init); SIGCHLD blocked in every thread; ignored; caught; default; else unknown.
Verdict decide_verdict(const ParentFacts& facts);

// Why a parent that was sent SIGCHLD reaped none: "it does not handle SIGCHLD", "it is stopped"...
std::string no_reap_cause(const ParentFacts& facts);
