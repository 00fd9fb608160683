/*
 * Turns the outcome of one scan into three text lines and puts them at a path by way of a
 * temporary file and a rename.
 */
#include "app/metrics.hpp"

#include <cstdio>

std::string metrics_text(const MetricsSample& sample) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "reapwatch_zombies %zu\nreapwatch_scan_success %d\n"
                  "reapwatch_visibility_partial %d\n",
                  sample.result ? sample.result->zombies.size() : 0, sample.result ? 1 : 0,
                  sample.visibility_partial ? 1 : 0);
    return text;
}

bool write_metrics_file(const std::string& path, const MetricsSample& sample, std::string& error) {
    // The temporary lies beside the target because rename cannot cross filesystems, and a reader
    // of the path does not meet the file while it is being written.
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        error = "cannot write metrics file " + path;
        return false;
    }
    std::fputs(metrics_text(sample).c_str(), file);
    std::fclose(file);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write metrics file " + path;
        return false;
    }
    return true;
}
