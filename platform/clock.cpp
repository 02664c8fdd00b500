#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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
struct Waiter {
    std::mutex* m;
    std::condition_variable* cv;
};
struct Waiters {
    std::mutex m;
    std::vector<Waiter> list;
    uint64_t begun = 0;
};
Waiters& waiters() {
    static Waiters w;
    return w;
}

// Wakes every waiter to read the clock again. The registry's lock comes before a waiter's own.
void notify_waiters() {
    auto& w = waiters();
    std::lock_guard l(w.m);
    for (const Waiter& x : w.list) {
        std::lock_guard wl(*x.m);
        x.cv->notify_all();
    }
}

class Registration {
public:
    Registration(std::mutex& m, std::condition_variable& cv) : cv_(&cv) {
        auto& w = waiters();
        std::lock_guard l(w.m);
        w.list.push_back({&m, &cv});
        ++w.begun;
    }
    ~Registration() {
        auto& w = waiters();
        std::lock_guard l(w.m);
        auto it = std::find_if(w.list.begin(), w.list.end(), [&](const Waiter& x) { return x.cv == cv_; });
        if (it != w.list.end()) w.list.erase(it);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::condition_variable* cv_;
};

// The longest single sleep; the clock is read again after it.
constexpr auto kMaxSlice = std::chrono::hours(24);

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
    notify_waiters();
}

void FakeClock::machine_sleep(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    {
        std::lock_guard l(m_);
        wall_ += std::chrono::duration_cast<SysTime::duration>(d);
        mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
    }
    notify_waiters();
}

void FakeClock::set_wall(SysTime t) {
    std::lock_guard l(m_);
    wall_ = t;
}

bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                const std::function<bool()>& done) {
    if (done()) return true;
    if (deadline != MonoTime::max() && mono() >= deadline) return false;
    bool result = false;
    lk.unlock();
    {
        Registration reg(*lk.mutex(), cv);
        lk.lock();
        for (;;) {
            if ((result = done())) break;
            if (deadline == MonoTime::max()) {
                cv.wait(lk);
                continue;
            }
            const auto now = mono();
            if (now >= deadline) break;
            auto left = deadline - now;
            if (left > kMaxSlice) left = kMaxSlice;
            cv.wait_for(lk, left);
        }
        lk.unlock();
    }
    lk.lock();
    return result;
}

uint64_t waits_begun() {
    auto& w = waiters();
    std::lock_guard l(w.m);
    return w.begun;
}

size_t waiting_now() {
    auto& w = waiters();
    std::lock_guard l(w.m);
    return w.list.size();
}

MonoTime mono_after(std::chrono::nanoseconds d) {
    const auto now = mono();
    if (d.count() <= 0) return now;
    const auto left = MonoTime::max() - now;
    if (std::chrono::duration_cast<std::chrono::nanoseconds>(left) <= d) return MonoTime::max();
    return now + std::chrono::duration_cast<MonoTime::duration>(d);
}

}  // namespace zt::clk
