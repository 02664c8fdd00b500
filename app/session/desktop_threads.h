// The long-lived threads of the desktop program (start-up scan, live frame rate, automatic
// mode): each named, each told to stop and joined at the program's orderly end.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/cancel.h"

namespace zt::app {

// What the threads watch: set, their sleeps end at once and they leave.
using StopSignal = cancel::Token;

class DesktopThreads {
public:
    DesktopThreads() = default;
    ~DesktopThreads() { stop_and_join(); }
    DesktopThreads(const DesktopThreads&) = delete;
    DesktopThreads& operator=(const DesktopThreads&) = delete;

    // The threads watch `stop` (the run's shut-down token) instead of a token of their own.
    // Before the first start; `stop` outlives the threads.
    void watch(cancel::Token& stop) { stop_ = &stop; }

    // Starts a thread of that name running body; the system's text when it cannot be created.
    Result<void, std::string> start(std::string_view name, std::function<void(const StopSignal&)> body);
    const StopSignal& stop_signal() const { return *stop_; }
    // Requests the stop and waits for every thread.
    void stop_and_join();
    // Requests the stop and waits until the deadline, or until every thread still running is one
    // that `held` says waits on something the program cannot end (an elevation prompt). Those are
    // not joined; false then (this object must not be destroyed: the process ends with them).
    bool stop_and_join_until(std::chrono::steady_clock::time_point deadline,
                             const std::function<bool(std::thread::id)>& held = {});

private:
    struct Running {
        std::thread thread;
        bool done = false;
    };
    cancel::Token own_;
    cancel::Token* stop_ = &own_;
    std::mutex m_;
    std::condition_variable ended_;
    std::vector<std::shared_ptr<Running>> threads_;
};

}  // namespace zt::app
