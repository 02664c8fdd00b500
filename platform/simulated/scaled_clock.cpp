#include "platform/simulated/scaled_clock.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace zt::sim {

ScaledClock::ScaledClock(double factor)
    : factor_(factor),
      real_start_(std::chrono::steady_clock::now()),
      wall_start_(std::chrono::system_clock::now()),
      awake_start_(clk::system_awake_100ns()),
      perf_start_(clk::system_perf_counter()) {}

uint64_t ScaledClock::awake_100ns() { return awake_start_ + static_cast<uint64_t>(scaled_since_start().count() / 100); }

int64_t ScaledClock::perf_counter() {
    const double ticks = static_cast<double>(scaled_since_start().count()) * 1e-9 * static_cast<double>(perf_frequency());
    return perf_start_ + static_cast<int64_t>(ticks);
}

int64_t ScaledClock::perf_frequency() { return clk::system_perf_frequency(); }

std::chrono::nanoseconds ScaledClock::scaled_since_start() const {
    const auto real = std::chrono::steady_clock::now() - real_start_;
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(real.count()) * factor_));
}

clk::SysTime ScaledClock::wall() {
    return wall_start_ + std::chrono::duration_cast<clk::SysTime::duration>(scaled_since_start());
}

clk::MonoTime ScaledClock::mono() {
    return real_start_ + std::chrono::duration_cast<clk::MonoTime::duration>(scaled_since_start());
}

void ScaledClock::sleep_for(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) / factor_)));
}

std::optional<double> clock_scale_from_env() {
    const char* e = std::getenv(kClockScaleEnv);
    if (!e || !*e) return std::nullopt;
    char* end = nullptr;
    const double f = std::strtod(e, &end);
    if (end == e || *end != '\0' || !(f >= 1.0 && f <= 1000.0)) return std::nullopt;
    return f;
}

void use_clock_from_env() {
    const auto f = clock_scale_from_env();
    if (!f || *f == 1.0) return;
    static ScaledClock clock(*f);  // lives as long as the process
    clk::install(&clock);
}

}  // namespace zt::sim
