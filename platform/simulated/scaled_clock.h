// An accelerated clock for one process: the wall clock and the monotonic clock run `factor`
// times faster than the real ones from the moment the clock is made, and a sleep lasts the real
// time divided by the factor. A run of several processes (the program, its elevated copy, the
// stand-in frame-capture program) shares one accelerated clock instead (shared_clock.h), which
// they take up through use_clock_from_env: children inherit ZANTOR_SIM_CLOCK_SCALE.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zt::sim {

inline constexpr const char* kClockScaleEnv = "ZANTOR_SIM_CLOCK_SCALE";

class ScaledClock : public clk::Clock {
public:
    explicit ScaledClock(double factor);
    clk::SysTime wall() override;
    clk::MonoTime mono() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    // Awake time and the performance counter follow the scaled monotonic clock.
    uint64_t awake_100ns() override;
    int64_t perf_counter() override;
    int64_t perf_frequency() override { return 1'000'000'000; }
    double factor() const { return factor_; }

private:
    std::chrono::nanoseconds scaled_since_start() const;
    double factor_;
    std::chrono::steady_clock::time_point real_start_;
    clk::SysTime wall_start_;
};

// The factor of ZANTOR_SIM_CLOCK_SCALE: a number from 1 to 1000; none when unset or not such a number.
std::optional<double> clock_scale_from_env();
// When ZANTOR_SIM_CLOCK_SCALE asks for an accelerated clock, installs for good the run's shared
// clock (shared_clock.h): the one of ZANTOR_SIM_CLOCK_FILE, or a new one (with threads named in
// `pacers` pacing it) that this process's children then take up. The start of this process is
// over; with `pace_main` the calling thread paces the clock from now on.
void use_clock_from_env(bool pace_main = false, const std::vector<std::string>& pacers = {});

}  // namespace zt::sim
