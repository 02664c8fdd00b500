// Memory figures of the whole system.
//
// The simulated machine keeps them in machine.json:
//   "memory": {"pageSize": 4096, "physicalTotal": <bytes>, "physicalAvailable": <bytes>,
//              "availableReadings": [<bytes>, ...], "commitTotal": <bytes>, "commitLimit": <bytes>,
//              "kernelPaged": <bytes>, "kernelNonpaged": <bytes>}
// Each call first takes the next value of "availableReadings" (which then becomes
// "physicalAvailable"), so a test can script a sequence of readings. Missing keys read as a
// 32 GiB machine with half of it available, the memory in use plus 2 GiB committed against a
// limit of the physical memory plus 8 GiB, 400 MiB of paged and 200 MiB of non-paged pool.
// Failure injection:
//   mem.performance_info   K32GetPerformanceInfo   (Windows error code)
#pragma once
#include <cstdint>

#include "platform/error.h"

namespace zt::mem {

// K32GetPerformanceInfo's figures, in pages.
struct PerformanceInfo {
    uint64_t commit_total = 0;
    uint64_t commit_limit = 0;
    uint64_t physical_total = 0;
    uint64_t physical_available = 0;
    uint64_t kernel_paged = 0;
    uint64_t kernel_nonpaged = 0;
    uint64_t page_size = 4096;  // bytes
};

OsResult<PerformanceInfo> performance_info();

}  // namespace zt::mem
