// The long-lived threads of the desktop program (start-up scan, live frame rate, automatic
// mode): each named, each told to stop and joined at the program's orderly end.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

namespace zt::app {

// Tells the threads to stop; their sleeps end at once.
class StopSignal {
public:
    void request();
    bool requested() const;
    // Sleeps for d of real time, less when stopped; true when stop was requested.
    bool sleep_for(std::chrono::nanoseconds d) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool stop_ = false;
};

class DesktopThreads {
public:
    DesktopThreads() = default;
    ~DesktopThreads() { stop_and_join(); }
    DesktopThreads(const DesktopThreads&) = delete;
    DesktopThreads& operator=(const DesktopThreads&) = delete;

    // Starts a thread of that name running body; the system's text when it cannot be created.
    Result<void, std::string> start(std::string_view name, std::function<void(const StopSignal&)> body);
    const StopSignal& stop_signal() const { return stop_; }
    // Requests the stop and waits for every thread.
    void stop_and_join();

private:
    StopSignal stop_;
    std::mutex m_;
    std::vector<std::thread> threads_;
};

}  // namespace zt::app
