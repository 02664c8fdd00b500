// Clocks and sleeping, injectable so that tests run long waits instantly.
//
// Four clocks: the wall clock, the monotonic clock (deadlines), the awake time (the unbiased
// interrupt time: time spent asleep or hibernating does not count) and the high-resolution
// performance counter. Windows: GetSystemTimePreciseAsFileTime (through the standard clock),
// QueryPerformanceCounter (the standard steady clock), QueryUnbiasedInterruptTime,
// QueryPerformanceCounter/Frequency. Linux: the standard clocks and CLOCK_MONOTONIC, which does
// not count a suspended machine either.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    // Awake time since the machine started, in 100-ns units.
    virtual uint64_t awake_100ns() = 0;
    // The performance counter and its ticks per second.
    virtual int64_t perf_counter() = 0;
    virtual int64_t perf_frequency() = 0;
};

// The clock in use (the real one unless a test installed another).
Clock& current();
// Installs a clock for this process; nullptr restores the real clock.
void install(Clock* c);
// Whether the clock in use is the machine's own (no test or workbench clock installed).
bool real_clock_in_use();

inline SysTime wall() { return current().wall(); }
inline MonoTime mono() { return current().mono(); }
inline void sleep_for(std::chrono::nanoseconds d) { current().sleep_for(d); }
inline uint64_t awake_100ns() { return current().awake_100ns(); }
inline double awake_seconds() { return static_cast<double>(awake_100ns()) * 1e-7; }
inline int64_t perf_counter() { return current().perf_counter(); }
inline int64_t perf_frequency() { return current().perf_frequency(); }
// Unix seconds and milliseconds of the wall clock.
int64_t unix_seconds();
int64_t unix_millis();
// The wall clock as a Windows file time: 100 ns units since 1601-01-01 UTC (0 for an earlier time).
uint64_t filetime_now();

// The machine's own awake time and performance counter (what the real clock answers).
uint64_t system_awake_100ns();
int64_t system_perf_counter();
int64_t system_perf_frequency();

// A clock that only moves when told to; sleeping advances it at once. Its performance counter
// runs at 10 MHz on the monotonic clock.
class FakeClock : public Clock {
public:
    explicit FakeClock(SysTime start_wall = SysTime(std::chrono::seconds(1'700'000'000)));
    SysTime wall() override;
    MonoTime mono() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    uint64_t awake_100ns() override;
    int64_t perf_counter() override;
    int64_t perf_frequency() override;
    // Time passes with the machine awake: every clock moves.
    void advance(std::chrono::nanoseconds d);
    // The machine sleeps for d: the wall clock, the monotonic clock and the performance counter
    // move, the awake time does not.
    void machine_sleep(std::chrono::nanoseconds d);
    void set_wall(SysTime t);

private:
    std::mutex m_;
    SysTime wall_;
    MonoTime mono_;
    uint64_t awake_ = 0;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { install(&c); }
    ~ScopedClock() { install(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// Waits on cv, lk holding its mutex on entry and on return, until done() holds or the clock in
// use reaches the deadline (MonoTime::max(): no limit). With the real clock the waiter sleeps
// until then; a FakeClock that moves wakes every such waiter to read it again, so a test moves
// the clock instead of waiting. Answers done() as it last read it.
bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                const std::function<bool()>& done);

// For tests that move a FakeClock under a waiting thread: the waits begun so far in this process
// and the threads inside one now.
uint64_t waits_begun();
size_t waiting_now();

// now + d on the monotonic clock, saturating at MonoTime::max().
MonoTime mono_after(std::chrono::nanoseconds d);

}  // namespace zt::clk
