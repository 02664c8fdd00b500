#include "platform/thread.h"

namespace zt::thread {

bool Parker::park_until(clk::MonoTime deadline) {
    std::unique_lock l(m_);
    const bool woken = clk::wait_until(l, cv_, deadline, [this] { return notified_; });
    notified_ = false;
    return woken;
}

void Parker::unpark() {
    {
        std::lock_guard l(m_);
        notified_ = true;
    }
    cv_.notify_all();
}

}  // namespace zt::thread
