// An accelerated clock for the workbench: the wall clock and the monotonic clock run `factor`
// times faster than the real ones from the moment the clock is made, and a sleep lasts the real
// time divided by the factor. A whole measurement of minutes then runs in seconds, with every
// process of the run (the program, its elevated copy, the stand-in frame-capture program) on the
// same scale: children inherit ZANTOR_SIM_CLOCK_SCALE.
#pragma once
#include <chrono>
#include <optional>

#include "platform/clock.h"

namespace zt::sim {

inline constexpr const char* kClockScaleEnv = "ZANTOR_SIM_CLOCK_SCALE";

class ScaledClock : public clk::Clock {
public:
    explicit ScaledClock(double factor);
    clk::SysTime wall() override;
    clk::MonoTime mono() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    // The awake time and the performance counter run on the same scale from their real values.
    uint64_t awake_100ns() override;
    int64_t perf_counter() override;
    int64_t perf_frequency() override;
    double factor() const { return factor_; }

private:
    std::chrono::nanoseconds scaled_since_start() const;
    double factor_;
    std::chrono::steady_clock::time_point real_start_;
    clk::SysTime wall_start_;
    uint64_t awake_start_ = 0;
    int64_t perf_start_ = 0;
};

// The factor of ZANTOR_SIM_CLOCK_SCALE: a number from 1 to 1000; none when unset or not such a number.
std::optional<double> clock_scale_from_env();
// Installs a ScaledClock for this process, for good, when ZANTOR_SIM_CLOCK_SCALE asks for one.
void use_clock_from_env();

}  // namespace zt::sim
