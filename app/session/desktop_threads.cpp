/*
 * Runs named threads over one shared stop token and joins them at the end. Each thread marks its
 * record done under m_ as its last step and wakes ended_, which lets the timed stop join those
 * that finished and keep the rest for a later call.
 */
#include "app/session/desktop_threads.h"

#include <system_error>

#include "platform/thread.h"

namespace zt::app {

Result<void, std::string> DesktopThreads::start(std::string_view name, std::function<void(const StopSignal&)> body) {
    try {
        auto r = std::make_shared<Running>();
        // Held until the record is in threads_, so a body that ends at once waits here before it
        // sets done.
        std::lock_guard l(m_);
        r->thread = std::thread([this, r, stop = stop_, n = std::string(name), body = std::move(body)] {
            thread::set_current_name(n);
            body(*stop);
            std::lock_guard l(m_);
            r->done = true;
            ended_.notify_all();
        });
        threads_.push_back(std::move(r));
        return {};
    } catch (const std::system_error& e) {
        return err(e.code().message());
    }
}

void DesktopThreads::stop_and_join() {
    stop_->request();
    std::vector<std::shared_ptr<Running>> ts;
    {
        std::lock_guard l(m_);
        ts.swap(threads_);
    }
    // Joined without m_: a thread still needs that lock to mark itself done.
    for (auto& t : ts)
        if (t->thread.joinable()) t->thread.join();
}

bool DesktopThreads::stop_and_join_until(std::chrono::steady_clock::time_point deadline,
                                         const std::function<bool(std::thread::id)>& held) {
    stop_->request();
    std::unique_lock l(m_);
    auto settled = [&] {
        // With no held, all_held starts false, so the wait ends only by all done or by the
        // deadline.
        bool all_done = true, all_held = static_cast<bool>(held);
        for (const auto& t : threads_) {
            if (t->done) continue;
            all_done = false;
            if (all_held && !held(t->thread.get_id())) all_held = false;
        }
        return all_done || all_held;
    };
    while (!settled() && std::chrono::steady_clock::now() < deadline) ended_.wait_for(l, std::chrono::milliseconds(10));
    std::vector<std::shared_ptr<Running>> ended;
    bool all = true;
    for (auto it = threads_.begin(); it != threads_.end();) {
        if ((*it)->done) {
            ended.push_back(std::move(*it));
            it = threads_.erase(it);
        } else {
            all = false;
            ++it;
        }
    }
    l.unlock();
    for (auto& t : ended)
        if (t->thread.joinable()) t->thread.join();
    return all;
}

}  // namespace zt::app
