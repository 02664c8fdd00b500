// The workbench's own clocks: CLOCK_MONOTONIC stops while the machine is suspended, like the
// unbiased interrupt time; the performance counter counts nanoseconds.
#include <time.h>

#include "platform/clock.h"

namespace zt::clk {

namespace {

int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

uint64_t system_awake_100ns() { return static_cast<uint64_t>(monotonic_ns() / 100); }

int64_t system_perf_counter() { return monotonic_ns(); }

int64_t system_perf_frequency() { return 1'000'000'000; }

}  // namespace zt::clk
