#include "platform/timed_wait.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace zt::opt {

namespace {

struct Waiter {
    std::mutex* m;
    std::condition_variable* cv;
};

struct WaitRegistry {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Waiter> waiters;
};

WaitRegistry& registry() {
    static WaitRegistry r;
    return r;
}

// Keeps a waiter known to wake_timed_waits while it lives. Never created or destroyed while the
// waiter's own mutex is held (wake_timed_waits locks the registry first, then each waiter's mutex).
class Registration {
public:
    Registration(std::mutex& m, std::condition_variable& cv) : w_{&m, &cv} {
        auto& r = registry();
        std::lock_guard l(r.m);
        r.waiters.push_back(w_);
        r.changed.notify_all();
    }
    ~Registration() {
        auto& r = registry();
        std::lock_guard l(r.m);
        auto it = std::find_if(r.waiters.begin(), r.waiters.end(), [&](const Waiter& w) { return w.cv == w_.cv; });
        if (it != r.waiters.end()) r.waiters.erase(it);
        r.changed.notify_all();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    Waiter w_;
};

// The longest single sleep; the clock is read again after it.
constexpr auto kMaxSlice = std::chrono::hours(24);

// Waits on cv until done() or the deadline (none or the clock's last instant: no limit) passes on
// clk::mono(). lk holds the mutex cv is used with, on entry and on return.
template <class Done>
void timed_wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, std::optional<clk::MonoTime> deadline,
                Done done) {
    if (done()) return;
    if (deadline && *deadline != clk::MonoTime::max() && clk::mono() >= *deadline) return;
    lk.unlock();
    {
        Registration reg(*lk.mutex(), cv);
        lk.lock();
        while (!done()) {
            if (!deadline || *deadline == clk::MonoTime::max()) {
                cv.wait(lk);
                continue;
            }
            const auto now = clk::mono();
            if (now >= *deadline) break;
            auto left = *deadline - now;
            if (left > kMaxSlice) left = kMaxSlice;
            cv.wait_for(lk, left);
        }
        lk.unlock();
    }
    lk.lock();
}

// now + units x unit, or the clock's last instant when that does not fit.
clk::MonoTime saturating_after(uint64_t units, std::chrono::nanoseconds unit) {
    const auto now = clk::mono();
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(clk::MonoTime::max() - now);
    if (units >= static_cast<uint64_t>(left.count() / unit.count())) return clk::MonoTime::max();
    return now + std::chrono::duration_cast<clk::MonoTime::duration>(unit * static_cast<int64_t>(units));
}

}  // namespace

void wake_timed_waits() {
    auto& r = registry();
    std::lock_guard l(r.m);
    for (const Waiter& w : r.waiters) {
        std::lock_guard wl(*w.m);
        w.cv->notify_all();
    }
}

size_t timed_waits_now() {
    auto& r = registry();
    std::lock_guard l(r.m);
    return r.waiters.size();
}

bool await_timed_waits(size_t n, std::chrono::milliseconds real_limit) {
    auto& r = registry();
    std::unique_lock l(r.m);
    return r.changed.wait_for(l, real_limit, [&] { return r.waiters.size() >= n; });
}

void timed_wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, clk::MonoTime deadline,
                      const std::function<bool()>& done) {
    timed_wait(lk, cv, deadline, done);
}

clk::MonoTime mono_after_seconds(uint64_t seconds) { return saturating_after(seconds, std::chrono::seconds(1)); }
clk::MonoTime mono_after_millis(uint64_t millis) { return saturating_after(millis, std::chrono::milliseconds(1)); }

}  // namespace zt::opt
