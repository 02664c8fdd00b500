#include "app/desktop_threads.h"

#include <system_error>

#include "platform/thread.h"

namespace zt::app {

Result<void, std::string> DesktopThreads::start(std::string_view name, std::function<void(const StopSignal&)> body) {
    try {
        std::thread t([stop = stop_, n = std::string(name), body = std::move(body)] {
            thread::set_current_name(n);
            body(*stop);
        });
        std::lock_guard l(m_);
        threads_.push_back(std::move(t));
        return {};
    } catch (const std::system_error& e) {
        return err(e.code().message());
    }
}

void DesktopThreads::stop_and_join() {
    stop_->request();
    std::vector<std::thread> ts;
    {
        std::lock_guard l(m_);
        ts.swap(threads_);
    }
    for (auto& t : ts)
        if (t.joinable()) t.join();
}

}  // namespace zt::app
