// The follow-up findings pass: what no section raises by itself, looked at once more after the
// sections are built.
#pragma once
#include <cstdint>
#include <vector>

#include "agent/scan/report.h"

namespace zt::scan {

// In this order: R-DISPLAY-BELOW-MAX, R-GPU-DRIVER per adapter, R-DISK-GAME-HDD, R-DISK-FULL.
std::vector<Finding> setup_findings_extra(const std::vector<GpuAdapter>& adapters, int64_t today);

}  // namespace zt::scan
