// The high-resolution performance counter (QueryPerformanceCounter and its frequency). The
// simulated machine counts the injectable clock's monotonic time in 100 ns units (10 MHz), so a
// test's fake clock moves it; its call name: "perf.frequency".
#pragma once
#include <cstdint>

#include "platform/error.h"

namespace zt::perf {

// Ticks per second.
OsResult<uint64_t> frequency();
// The counter now.
uint64_t counter();

}  // namespace zt::perf
