// The Prometheus text exposition of one scan, and the file node_exporter's textfile collector
// reads it from.
//
// metrics_text makes the bytes; write_metrics_file puts them in place atomically, so that a
// collector reading the directory at any moment sees the previous file or the new one, never a
// part of either. The scan itself, its timing and the visibility check belong to the caller.
#pragma once

#include "app/diagnosis/diagnosis.hpp"
#include "app/proc/scan.hpp"

#include <string>
#include <vector>

struct MetricsSample {
    const ScanResult* result = nullptr; // null when the scan failed
    double timestamp_seconds = 0;       // unix time of the scan's start
    double duration_seconds = 0;
    bool visibility_partial = false;
    // One per entry of result->parents: their series get the reason label, and the unit label
    // where there is a unit. Null: no such labels.
    const std::vector<ParentDiagnosis>* diagnoses = nullptr;
};

// At most this many reapwatch_parent_zombies series: the parents with most zombies, ties in
// report order. The totals count every parent.
inline constexpr size_t kMetricsParentLimit = 100;

// Every series with its HELP and TYPE lines. A failed scan writes reapwatch_scan_success 0 with
// the attempt's time and duration and leaves out the series that only a read table can tell.
std::string metrics_text(const MetricsSample& sample);

// Atomic: a temporary file (not ending in .prom) in the same directory, then rename; 0644. A
// directory of the path reached through a link that the protected-links rule would not follow
// (toolkit/harness/protected_links.hpp) is refused.
bool write_metrics_file(const std::string& path, const MetricsSample& sample, std::string& error);
