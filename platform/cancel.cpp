#include "platform/cancel.h"

#include <algorithm>

namespace zt::cancel {

namespace {

// How often a sleep on a clock other than the real one looks at the token, in that clock's time.
constexpr auto kSlice = std::chrono::milliseconds(50);

}  // namespace

void Token::request() {
    std::lock_guard l(m_);
    if (set_.exchange(true, std::memory_order_acq_rel)) return;
    cv_.notify_all();
    for (Hook* h : hooks_) h->f_();
}

bool Token::sleep_until(clk::MonoTime deadline) const {
    if (requested()) return false;
    if (clk::real_clock_in_use()) {
        std::unique_lock l(m_);
        if (deadline == clk::MonoTime::max()) {
            cv_.wait(l, [this] { return requested(); });
            return false;
        }
        return !cv_.wait_until(l, deadline, [this] { return requested(); });
    }
    // A fake or scaled clock: its own sleep in slices, the token read between them.
    while (!requested()) {
        const auto now = clk::mono();
        if (now >= deadline) return true;
        clk::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kSlice));
    }
    return false;
}

bool Token::sleep_for(std::chrono::nanoseconds d) const { return sleep_until(clk::mono_after(d)); }

bool Token::pause_for(std::chrono::nanoseconds d) const {
    std::unique_lock l(m_);
    return !cv_.wait_for(l, d, [this] { return requested(); });
}

Token::Hook::Hook(const Token& t, std::function<void()> f) : t_(&t), f_(std::move(f)) {
    std::lock_guard l(t_->m_);
    if (t_->requested()) {
        f_();
        return;
    }
    t_->hooks_.push_back(this);
}

Token::Hook::~Hook() {
    std::lock_guard l(t_->m_);
    auto& hs = t_->hooks_;
    hs.erase(std::remove(hs.begin(), hs.end(), this), hs.end());
}

const Token& never() {
    static const Token t;
    return t;
}

}  // namespace zt::cancel
