// Placeholder until the metrics module lands: the interface the program writes through.
#pragma once

#include "app/scan.hpp"

#include <string>

struct MetricsSample {
    const ScanResult* result = nullptr; // null when the scan failed
    double timestamp_seconds = 0;       // unix time of the scan's start
    double duration_seconds = 0;
    bool visibility_partial = false;
};
std::string metrics_text(const MetricsSample& sample);
bool write_metrics_file(const std::string& path, const MetricsSample& sample, std::string& error);
