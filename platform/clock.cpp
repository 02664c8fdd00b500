#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace zt::clk {

namespace {

class RealClock : public Clock {
public:
    SysTime wall() override { return std::chrono::system_clock::now(); }
    MonoTime mono() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

RealClock g_real;
std::atomic<Clock*> g_current{nullptr};

}  // namespace

Clock& current() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : g_real;
}

void install(Clock* c) { g_current.store(c, std::memory_order_release); }

int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(wall().time_since_epoch()).count();
}

int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall().time_since_epoch()).count();
}

uint64_t filetime_now() {
    constexpr int64_t kEpoch = 116444736000000000;  // 1601-01-01 to 1970-01-01 in 100 ns
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
                           wall().time_since_epoch())
                           .count();
    return ticks < -kEpoch ? 0 : static_cast<uint64_t>(ticks + kEpoch);
}

FakeClock::FakeClock(SysTime start_wall) : wall_(start_wall), mono_(MonoTime(std::chrono::hours(1))) {}

SysTime FakeClock::wall() {
    std::lock_guard l(m_);
    return wall_;
}

MonoTime FakeClock::mono() {
    std::lock_guard l(m_);
    return mono_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) { advance(d); }

void FakeClock::advance(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    std::lock_guard l(m_);
    wall_ += std::chrono::duration_cast<SysTime::duration>(d);
    mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
}

void FakeClock::set_wall(SysTime t) {
    std::lock_guard l(m_);
    wall_ = t;
}

}  // namespace zt::clk
