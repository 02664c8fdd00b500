// Memory figures of the whole system.
//
// The simulated machine keeps them in machine.json:
//   "memory": {"pageSize": 4096, "physicalTotal": <bytes>, "physicalAvailable": <bytes>,
//              "availableReadings": [<bytes>, ...]}
// Each call first takes the next value of "availableReadings" (which then becomes
// "physicalAvailable"), so a test can script a sequence of readings. Missing keys read as a
// 32 GiB machine with half of it available. Failure injection:
//   mem.performance_info   K32GetPerformanceInfo   (Windows error code)
#pragma once
#include <cstdint>

#include "platform/error.h"

namespace zt::mem {

// K32GetPerformanceInfo's physical memory figures, in pages.
struct PerformanceInfo {
    uint64_t physical_total = 0;
    uint64_t physical_available = 0;
    uint64_t page_size = 4096;  // bytes
};

OsResult<PerformanceInfo> performance_info();

}  // namespace zt::mem
