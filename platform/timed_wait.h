// Timed waits on the monotonic clock that a test's fake clock can move (the engine's channel and
// replies, and other threads that park with a deadline, such as the OBS link's).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace zt::clk {

// Timed waits. Every timed wait of the engine (its channel, a caller's reply) ends at an instant
// of clk::mono(). With the real clock the waiter sleeps until then; under a fake clock a test
// moves the clock and calls wake_timed_waits(), and every waiter reads the clock again.

void wake_timed_waits();
// Threads inside a timed wait now.
size_t timed_waits_now();
// Test helper: blocks until at least n threads are inside a timed wait; false when real_limit
// of real time passes first.
bool await_timed_waits(size_t n, std::chrono::milliseconds real_limit = std::chrono::seconds(20));

// A timed wait of the same kind for others: waits on cv, with lk holding its mutex on entry and
// on return, until done() or the deadline (the clock's last instant: no limit) passes.
void timed_wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, clk::MonoTime deadline,
                      const std::function<bool()>& done);

// now + the given time on the monotonic clock, saturating at the clock's last instant, which
// the waits take as "no limit".
clk::MonoTime mono_after_seconds(uint64_t seconds);
clk::MonoTime mono_after_millis(uint64_t millis);

}  // namespace zt::clk
