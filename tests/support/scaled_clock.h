// A clock that runs faster than real time: its monotonic time moves `factor` times as fast, and
// its sleeps last 1/factor of what they ask. For tests against real peers whose work is real but
// whose schedule (phases of many seconds) is the program's own.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"

namespace zt::testing {

class ScaledClock : public clk::Clock {
public:
    explicit ScaledClock(int factor) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
    clk::SysTime wall() override { return std::chrono::system_clock::now(); }
    clk::MonoTime mono() override { return start_ + (std::chrono::steady_clock::now() - start_) * factor_; }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d / factor_); }
    uint64_t awake_100ns() override { return static_cast<uint64_t>(perf_counter() / 100); }
    int64_t perf_counter() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(mono().time_since_epoch()).count();
    }
    int64_t perf_frequency() override { return 1'000'000'000; }

private:
    int factor_;
    clk::MonoTime start_;
};

}  // namespace zt::testing
