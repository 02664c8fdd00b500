// GlobalMemoryStatusEx: physical memory in bytes and the memory load in percent.
// Simulated: machine.json "memory" "physicalTotal" and "physicalAvailable" (the same defaults as
// memory.h; no reading of "availableReadings" is taken). Failure injection: "mem.global_status".
#pragma once
#include <cstdint>

#include "platform/error.h"

namespace zt::mem {

struct GlobalStatus {
    uint64_t total_phys = 0;
    uint64_t avail_phys = 0;
    uint32_t load_pct = 0;
};

OsResult<GlobalStatus> global_status();

}  // namespace zt::mem
