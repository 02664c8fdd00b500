// Clocks and sleeping, injectable so that tests run long waits instantly.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zt::clk {

using SysTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SysTime wall() = 0;
    virtual MonoTime mono() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The clock in use (the real one unless a test installed another).
Clock& current();
// Installs a clock for this process; nullptr restores the real clock.
void install(Clock* c);

inline SysTime wall() { return current().wall(); }
inline MonoTime mono() { return current().mono(); }
inline void sleep_for(std::chrono::nanoseconds d) { current().sleep_for(d); }
// Unix seconds and milliseconds of the wall clock.
int64_t unix_seconds();
int64_t unix_millis();
// The wall clock as a Windows file time: 100 ns units since 1601-01-01 UTC (0 for an earlier time).
uint64_t filetime_now();

// A clock that only moves when told to; sleeping advances it at once.
class FakeClock : public Clock {
public:
    explicit FakeClock(SysTime start_wall = SysTime(std::chrono::seconds(1'700'000'000)));
    SysTime wall() override;
    MonoTime mono() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    void advance(std::chrono::nanoseconds d);
    void set_wall(SysTime t);

private:
    std::mutex m_;
    SysTime wall_;
    MonoTime mono_;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { install(&c); }
    ~ScopedClock() { install(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace zt::clk
