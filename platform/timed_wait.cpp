#include "platform/timed_wait.h"

#include "platform/waiter_registry.h"

namespace zt::clk {

namespace {

// The engine's waits, counted and woken apart from the other waits on the clock.
WaiterRegistry& registry() {
    static WaiterRegistry r;
    return r;
}

// now + units x unit, or the clock's last instant when that does not fit.
clk::MonoTime saturating_after(uint64_t units, std::chrono::nanoseconds unit) {
    const auto now = clk::mono();
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(clk::MonoTime::max() - now);
    if (units >= static_cast<uint64_t>(left.count() / unit.count())) return clk::MonoTime::max();
    return now + std::chrono::duration_cast<clk::MonoTime::duration>(unit * static_cast<int64_t>(units));
}

}  // namespace

void wake_timed_waits() { registry().wake_all(); }

size_t timed_waits_now() { return registry().waiting(); }

bool await_timed_waits(size_t n, std::chrono::milliseconds real_limit) { return registry().await(n, real_limit); }

void timed_wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, clk::MonoTime deadline,
                      const std::function<bool()>& done) {
    (void)registry().wait_until(lk, cv, deadline, done);
}

clk::MonoTime mono_after_seconds(uint64_t seconds) { return saturating_after(seconds, std::chrono::seconds(1)); }
clk::MonoTime mono_after_millis(uint64_t millis) { return saturating_after(millis, std::chrono::milliseconds(1)); }

}  // namespace zt::clk
