// This process and the children it starts on one clock running `factor` times faster (slower
// under the sanitizers, see sanitized.h) while the threads that pace it sleep: the threads named
// in `pacers` (the proof run's, say), the stand-in frame-capture program and the measurer copy
// (platform/simulated/shared_clock.h). Their work and their starts cost real time, not `factor`
// times as much, so what a test checks does not depend on how busy the machine is.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/simulated/scaled_clock.h"
#include "platform/simulated/shared_clock.h"
#include "tests/support/sanitized.h"

namespace zt::testing {

struct Accelerated {
    explicit Accelerated(double factor, std::vector<std::string> pacers = {})
        : clock(sim::SharedClock::create(fast_clock_factor(factor), std::move(pacers))), use(*clock) {
        clock->export_to_children();
    }
    ~Accelerated() {
        ::unsetenv(sim::kClockScaleEnv);
        ::unsetenv(sim::kClockFileEnv);
    }
    Accelerated(const Accelerated&) = delete;
    Accelerated& operator=(const Accelerated&) = delete;
    std::unique_ptr<sim::SharedClock> clock;
    clk::ScopedClock use;
};

}  // namespace zt::testing
