// The Prometheus text exposition of one scan, and the file node_exporter's textfile collector
// reads it from.
//
// metrics_text makes the bytes; write_metrics_file puts them in place atomically, so that a
// collector reading the directory at any moment sees the previous file or the new one, never a
// part of either. The scan itself, its timing and the visibility check belong to the caller.
#pragma once

#include "app/diagnosis/diagnosis.hpp"
#include "app/outputs/findings.hpp"
#include "app/proc/scan.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How many parents get series of their own unless --metrics-parents says otherwise.
inline constexpr size_t kDefaultMetricsParents = 100;

struct MetricsSample {
    const ScanResult* result = nullptr; // null when the scan failed
    double timestamp_seconds = 0;       // unix time of the scan's start
    double duration_seconds = 0;
    bool visibility_partial = false;
    // One per entry of result->parents: each parent with series gets an info series with its
    // reason and, where there is one, its unit. Null: no info series.
    const std::vector<ParentDiagnosis>* diagnoses = nullptr;
    // The run's boot clock, for the start times; unknown: no start-time series.
    std::optional<BootClock> boot;
    // The parents with series of their own: those whose oldest zombie is oldest, up to this many.
    size_t parent_limit = kDefaultMetricsParents;
    // In a watch, the zombies it has seen reaped since it started; else unknown and left out.
    std::optional<int64_t> zombies_reaped;
};

// Every series with its HELP and TYPE lines. A failed scan writes reapwatch_scan_success 0 with
// the attempt's time and duration, the build and a watch's counter, and leaves out the series
// that only a read table can tell.
std::string metrics_text(const MetricsSample& sample);

// Atomic: a temporary file (not ending in .prom) in the same directory, then rename; 0644. A
// directory of the path reached through a link that the protected-links rule would not follow
// (toolkit/harness/protected_links.hpp) is refused.
bool write_metrics_file(const std::string& path, const MetricsSample& sample, std::string& error);
