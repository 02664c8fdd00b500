// This process and the children it starts on one clock running `factor` times faster (slower
// under the sanitizers, see sanitized.h).
#pragma once
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/simulated/scaled_clock.h"
#include "tests/support/sanitized.h"

namespace zt::testing {

struct Accelerated {
    explicit Accelerated(double factor) : clock(fast_clock_factor(factor)), use(clock) {
        ::setenv(sim::kClockScaleEnv, std::to_string(fast_clock_factor(factor)).c_str(), 1);
    }
    ~Accelerated() { ::unsetenv(sim::kClockScaleEnv); }
    Accelerated(const Accelerated&) = delete;
    Accelerated& operator=(const Accelerated&) = delete;
    sim::ScaledClock clock;
    clk::ScopedClock use;
};

}  // namespace zt::testing
