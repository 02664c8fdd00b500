// Test helpers: an engine state started without its thread, and an engine thread driven on a
// fake clock.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/core/scripted_action_test_util.h"
#include "agent/optimizer/engine/startup.h"

namespace zt::opt::testing {

// Options whose registry is the scripted actions of these records, not elevated by default.
EngineOptions scripted_options(const std::shared_ptr<ScriptWorld>& world, std::vector<ActionMeta> metas,
                               bool elevated = false);

// The engine state after the start-up, on the current machine, without the thread.
EngineState start_state(EngineOptions options = {});

// The engine on its thread under a fake clock. Create the test machine before it.
class EngineHarness {
public:
    explicit EngineHarness(EngineOptions options = {});
    ~EngineHarness() { stop(); }
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    const EngineSender& sender() const { return engine_.sender; }
    EngineReply request(EngineCommand c);

    // Waits (real time, at most 20 s) until the engine has begun its n-th wait, counting from 1;
    // the instant that wait runs until (none: no limit).
    std::optional<clk::MonoTime> wait_number(size_t n);
    size_t waits();
    // Moves the fake clock and lets every timed wait look at it.
    void advance(std::chrono::nanoseconds d);
    // Shutdown, then the thread's end.
    void stop();
    // Drops the outside sender, then waits for the thread's end.
    void drop_sender_and_join();

    clk::FakeClock clock;

private:
    clk::ScopedClock scoped_{clock};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::optional<clk::MonoTime>> waits_;
    RunningEngine engine_;
};

}  // namespace zt::opt::testing
