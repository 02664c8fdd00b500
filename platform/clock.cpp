#include "platform/clock.h"

#include <atomic>
#include <thread>

#include "platform/waiter_registry.h"

namespace zt::clk {

namespace {

class RealClock : public Clock {
public:
    SysTime wall() override { return std::chrono::system_clock::now(); }
    MonoTime mono() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
    uint64_t awake_100ns() override { return system_awake_100ns(); }
    int64_t perf_counter() override { return system_perf_counter(); }
    int64_t perf_frequency() override { return system_perf_frequency(); }
};

RealClock g_real;
std::atomic<Clock*> g_current{nullptr};

// The threads inside wait_until, so that a fake clock that moves can wake them.
WaiterRegistry& waiters() {
    static WaiterRegistry w;
    return w;
}

constexpr int64_t kFakePerfFrequency = 10'000'000;

}  // namespace

Clock& current() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : g_real;
}

void install(Clock* c) { g_current.store(c, std::memory_order_release); }

bool real_clock_in_use() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c == nullptr || c == &g_real;
}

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

FakeClock::FakeClock(SysTime start_wall)
    : wall_(start_wall), mono_(MonoTime(std::chrono::hours(1))), awake_(36'000'000'000ull) {}

SysTime FakeClock::wall() {
    std::lock_guard l(m_);
    return wall_;
}

MonoTime FakeClock::mono() {
    std::lock_guard l(m_);
    return mono_;
}

uint64_t FakeClock::awake_100ns() {
    std::lock_guard l(m_);
    return awake_;
}

int64_t FakeClock::perf_counter() {
    std::lock_guard l(m_);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(mono_.time_since_epoch()).count() / 100;
}

int64_t FakeClock::perf_frequency() { return kFakePerfFrequency; }

void FakeClock::sleep_for(std::chrono::nanoseconds d) { advance(d); }

void FakeClock::advance(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    {
        std::lock_guard l(m_);
        wall_ += std::chrono::duration_cast<SysTime::duration>(d);
        mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
        awake_ += static_cast<uint64_t>(d.count() / 100);
    }
    waiters().wake_all();
}

void FakeClock::machine_sleep(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    {
        std::lock_guard l(m_);
        wall_ += std::chrono::duration_cast<SysTime::duration>(d);
        mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
    }
    waiters().wake_all();
}

void FakeClock::set_wall(SysTime t) {
    std::lock_guard l(m_);
    wall_ = t;
}

bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                const std::function<bool()>& done) {
    return waiters().wait_until(lk, cv, deadline, done);
}

uint64_t waits_begun() { return waiters().begun(); }

size_t waiting_now() { return waiters().waiting(); }

MonoTime mono_after(std::chrono::nanoseconds d) {
    const auto now = mono();
    if (d.count() <= 0) return now;
    const auto left = MonoTime::max() - now;
    if (std::chrono::duration_cast<std::chrono::nanoseconds>(left) <= d) return MonoTime::max();
    return now + std::chrono::duration_cast<MonoTime::duration>(d);
}

}  // namespace zt::clk
