#include "app/outputs/findings.hpp"

std::optional<double> start_time_of(int64_t start_ticks, const HostScan& scan) {
    if (!scan.diagnosed) return std::nullopt;
    const std::optional<double> age = age_of(start_ticks, scan.clock);
    if (!age) return std::nullopt;
    return scan.clock_read_at - *age;
}
