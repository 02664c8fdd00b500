#include "platform/perf.h"

#include "platform/clock.h"
#include "platform/simulated/machine.h"

namespace zt::perf {

OsResult<uint64_t> frequency() {
    if (sim::has_machine())
        if (auto c = sim::injected("perf.frequency")) return err(os_error(*c));
    return uint64_t{10'000'000};
}

uint64_t counter() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clk::mono().time_since_epoch()).count();
    return static_cast<uint64_t>(ns < 0 ? 0 : ns / 100);
}

}  // namespace zt::perf
