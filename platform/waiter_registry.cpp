#include "platform/waiter_registry.h"

#include <algorithm>

namespace zt::clk {

namespace {

// The longest single sleep; the clock is read again after it.
constexpr auto kMaxSlice = std::chrono::hours(24);

}  // namespace

void WaiterRegistry::add(std::mutex& m, std::condition_variable& cv) {
    std::lock_guard l(m_);
    waiters_.push_back({&m, &cv});
    ++begun_;
    changed_.notify_all();
}

void WaiterRegistry::remove(const std::condition_variable& cv) {
    std::lock_guard l(m_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.cv == &cv; });
    if (it != waiters_.end()) waiters_.erase(it);
    changed_.notify_all();
}

bool WaiterRegistry::wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                                const std::function<bool()>& done) {
    if (done()) return true;
    if (deadline != MonoTime::max() && mono() >= deadline) return false;
    bool result = false;
    // Never registered or removed while the waiter's own mutex is held (wake_all takes the
    // registry's lock first, then each waiter's).
    lk.unlock();
    add(*lk.mutex(), cv);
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
    remove(cv);
    lk.lock();
    return result;
}

void WaiterRegistry::wake_all() {
    std::lock_guard l(m_);
    for (const Waiter& w : waiters_) {
        std::lock_guard wl(*w.m);
        w.cv->notify_all();
    }
}

size_t WaiterRegistry::waiting() const {
    std::lock_guard l(m_);
    return waiters_.size();
}

uint64_t WaiterRegistry::begun() const {
    std::lock_guard l(m_);
    return begun_;
}

bool WaiterRegistry::await(size_t n, std::chrono::milliseconds real_limit) {
    std::unique_lock l(m_);
    return changed_.wait_for(l, real_limit, [&] { return waiters_.size() >= n; });
}

}  // namespace zt::clk
