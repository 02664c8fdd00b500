// The threads inside a timed wait on the injectable clock, kept so that a test that moves a fake
// clock can wake them to read it again. Two registries use it: every clk::wait_until, and the
// engine's own waits (platform/timed_wait.h), which tests count and wake apart from the others.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace zt::clk {

class WaiterRegistry {
public:
    // Waits on cv, lk holding its mutex on entry and on return, until done() holds or the clock in
    // use reaches the deadline (MonoTime::max(): no limit), registered here meanwhile. Answers
    // done() as it last read it.
    bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, MonoTime deadline,
                    const std::function<bool()>& done);
    // Wakes every waiter to read the clock again.
    void wake_all();
    // The threads inside a wait now, and the waits begun since the process started.
    size_t waiting() const;
    uint64_t begun() const;
    // Blocks until at least n threads are inside a wait; false when real_limit of real time passes
    // first.
    bool await(size_t n, std::chrono::milliseconds real_limit);

private:
    struct Waiter {
        std::mutex* m;
        std::condition_variable* cv;
    };
    void add(std::mutex& m, std::condition_variable& cv);
    void remove(const std::condition_variable& cv);

    mutable std::mutex m_;  // taken before a waiter's own mutex, never after
    std::condition_variable changed_;
    std::vector<Waiter> waiters_;
    uint64_t begun_ = 0;
};

}  // namespace zt::clk
