/*
 * Lets callers use a desktop session that can be taken away while they run. Each use counts itself
 * in through Call, works on the session outside the lock and counts itself out. detach only turns
 * new calls away; idle_by also waits until the calls already counted have ended.
 */
#include "app/session/tray.h"

namespace zt::app {

class TrayState::Call {
public:
    explicit Call(TrayState& b) : b_(b) {
        std::lock_guard l(b_.m_);
        s_ = b_.session_;
        if (s_) ++b_.in_use_;
    }
    ~Call() {
        // A call that found no session was never counted, so it must not lower the count.
        if (!s_) return;
        std::lock_guard l(b_.m_);
        if (--b_.in_use_ == 0) b_.cv_.notify_all();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    desktop::Session* operator->() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    TrayState& b_;
    desktop::Session* s_ = nullptr;
};

OsResult<void> TrayState::set_tooltip(std::string_view text) {
    const Call s(*this);
    if (!s) return err(os_error(win_error::not_found));
    return s->set_tooltip(text);
}

OsResult<void> TrayState::notify(std::string_view title, std::string_view text) {
    const Call s(*this);
    if (!s) return err(os_error(win_error::not_found));
    return s->notify(title, text);
}

OsResult<void> TrayState::set_state(std::string_view tooltip, const std::vector<uint8_t>* rgba, uint32_t w, uint32_t h) {
    const Call s(*this);
    if (!s) return err(os_error(win_error::not_found));
    // A failed tooltip ends the call before the icon is touched.
    if (auto r = s->set_tooltip(tooltip); !r) return r;
    if (rgba) return s->set_icon(w, h, *rgba);
    return {};
}

void TrayState::detach() {
    std::lock_guard l(m_);
    session_ = nullptr;
}

bool TrayState::idle_by(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock l(m_);
    session_ = nullptr;
    const auto idle = [&] { return in_use_ == 0; };
    // Without a deadline the wait has no limit. False means a call was still using the session at
    // the deadline.
    if (!deadline) {
        cv_.wait(l, idle);
        return true;
    }
    return cv_.wait_until(l, *deadline, idle);
}

}  // namespace zt::app
