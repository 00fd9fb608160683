// The diagnosis as text: the lines --explain adds to the report, and the pieces of the window's
// detail line for a selected parent or zombie.
//
// Names and command lines come from the processes themselves: every text made here shows their
// control bytes (C0, DEL and C1) as '?'. A fact that could not be read says "unknown" or is left
// out; nothing is guessed.
#pragma once

#include "app/diagnosis/diagnosis.hpp"
#include "app/proc/scan.hpp"
#include "app/proc/zombie_seen.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A duration as "42s", "5m 3s", "2h 5m" or "3d 4h"; negative counts as 0.
std::string format_age(double seconds);

// The text as a terminal may show it: control bytes (C0, DEL, C1) as '?'.
std::string printable(std::string_view text);

// "sleeping (S)", "uninterruptible sleep (D) in <wchan>", "stopped (T)"... or "unknown".
std::string state_text(const ParentFacts& facts);

// "caught, blocked in no thread, not pending", each part "unknown" when it could not be read.
std::string sigchld_text(const ParentFacts& facts);

// "exited; N threads still running; becomes reapable when they end".
std::string exited_leader_text(const ExitedLeader& leader);

// The lines under one parent line of the report, indented by four blanks, without newlines.
std::vector<std::string> explain_lines(const ParentDiagnosis& diagnosis);

// "seen: for 4s (first seen at round 3)", or for zombies first seen in different rounds
// "seen: for 4s to 2m 3s (first seen at rounds 1 to 5)"; `seen` holds the parent's zombies.
std::string seen_line(const std::vector<ZombieSeen>& seen);

// Everything --explain adds to the report of `scan`: each parent's lines (diagnoses indexed as
// scan.parents; with `seen`, indexed as scan.zombies, how long its zombies have been seen) and,
// at the end, the exited thread-group leaders.
ReportNotes explain_notes(const ScanResult& scan, const std::vector<ParentDiagnosis>& diagnoses,
                          const std::vector<ZombieSeen>* seen = nullptr);

// The window's detail line for a selected parent, as pieces in order of weight: the verdict and
// next step first, then the facts. The caller joins them with blanks and drops pieces from the
// end until the text fits.
std::vector<std::string> parent_detail(const ParentDiagnosis& diagnosis, const ScanResult& scan);

// The same for a selected zombie: the zombie, its parent's verdict, its start and how long this
// window has seen it.
std::vector<std::string> zombie_detail(const ZombieEntry& zombie,
                                       const ParentDiagnosis& parent_diagnosis,
                                       std::optional<double> started_ago,
                                       std::optional<ZombieSeen> seen);
