#include <windows.h>

#include "platform/clock.h"

namespace zt::clk {

uint64_t system_awake_100ns() {
    ULONGLONG t = 0;
    ::QueryUnbiasedInterruptTime(&t);
    return t;
}

int64_t system_perf_counter() {
    LARGE_INTEGER v{};
    ::QueryPerformanceCounter(&v);
    return v.QuadPart;
}

int64_t system_perf_frequency() {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
}

}  // namespace zt::clk
