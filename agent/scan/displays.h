// Displays: the active paths of the display configuration (facts, the "displays" section and the
// mixed-rate finding) and the desktop devices with their best refresh rate (the below-maximum
// finding and the refresh-rate fix).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/scan/report.h"

namespace zt::scan {

// round(hz × 100) / 100, halves away from zero.
double round_refresh_hz(double hz);
// The distinct tenths of the rates (refresh_tenths), ascending.
std::vector<int64_t> distinct_refresh_tenths(const std::vector<double>& rates);

// One record per active path, in path order. A configuration error gives no displays and the
// note "D-21: ..." in notes.
std::vector<DisplayFacts> display_config_probe(std::vector<std::string>& notes);

// The "displays" section; R-DISPLAY-MIXED-HZ is appended to findings as it arises.
ReportSection displays_section(const std::vector<DisplayFacts>& displays, std::vector<Finding>& findings);

// One display device attached to the desktop.
struct DisplayRefresh {
    std::string device_name;  // \\.\DISPLAYn
    size_t index = 0;         // 1-based position in the list
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t current_hz = 0;
    uint32_t max_hz = 0;  // the best rate at the current resolution and depth, never below current_hz
};

// At most 16 devices; devices and modes that cannot be read are left out.
std::vector<DisplayRefresh> display_refresh_list();

// The displays running 15 % or more below what they accept (the ones the refresh-rate fix acts on).
std::vector<DisplayRefresh> displays_below_max(const std::vector<DisplayRefresh>& list);
// R-DISPLAY-BELOW-MAX over those displays.
std::optional<Finding> display_below_max_finding(const std::vector<DisplayRefresh>& list);

}  // namespace zt::scan
