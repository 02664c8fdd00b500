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
inline EngineOptions scripted_options(const std::shared_ptr<ScriptWorld>& world, std::vector<ActionMeta> metas,
                                      bool elevated = false) {
    EngineOptions o;
    o.make_actions = [world, metas] {
        ActionList list;
        for (const auto& m : metas) list.push_back(std::make_unique<ScriptedAction>(m, world));
        return list;
    };
    o.is_elevated = [elevated] { return elevated; };
    return o;
}

// The engine state after the start-up, on the current machine, without the thread.
inline EngineState start_state(EngineOptions options = {}) {
    if (!options.make_actions) options.make_actions = [] { return ActionList{}; };
    if (!options.is_elevated) options.is_elevated = [] { return false; };
    EngineChannel ch = engine_channel();
    EngineInputs in{std::move(ch.receiver), ch.sender.internal(), std::move(options)};
    return engine_start_up(in);
}

// The engine on its thread under a fake clock. Create the test machine before it.
class EngineHarness {
public:
    explicit EngineHarness(EngineOptions options = {}) {
        options.on_wait = [this](std::optional<clk::MonoTime> at) {
            std::lock_guard l(m_);
            waits_.push_back(at);
            cv_.notify_all();
        };
        if (!options.make_actions) options.make_actions = [] { return ActionList{}; };
        if (!options.is_elevated) options.is_elevated = [] { return false; };
        engine_ = engine_start(std::move(options)).value();
    }
    ~EngineHarness() { stop(); }
    EngineHarness(const EngineHarness&) = delete;
    EngineHarness& operator=(const EngineHarness&) = delete;

    const EngineSender& sender() const { return engine_.sender; }
    EngineReply request(EngineCommand c) { return optimizer_request(engine_.sender, std::move(c)); }

    // Waits (real time, at most 20 s) until the engine has begun its n-th wait, counting from 1;
    // the instant that wait runs until (none: no limit).
    std::optional<clk::MonoTime> wait_number(size_t n) {
        std::unique_lock l(m_);
        const bool reached = cv_.wait_for(l, std::chrono::seconds(20), [&] { return waits_.size() >= n; });
        if (!reached) {
            ADD_FAILURE() << "the engine did not begin wait " << n;
            return std::nullopt;
        }
        return waits_[n - 1];
    }
    size_t waits() {
        std::lock_guard l(m_);
        return waits_.size();
    }
    // Moves the fake clock and lets every timed wait look at it.
    void advance(std::chrono::nanoseconds d) {
        clock.advance(d);
        clk::wake_timed_waits();
    }
    // Shutdown, then the thread's end.
    void stop() {
        if (!engine_.thread.joinable()) return;
        (void)optimizer_request(engine_.sender, EngineCommand::shutdown());
        engine_.thread.join();
    }
    // Drops the outside sender, then waits for the thread's end.
    void drop_sender_and_join() {
        engine_.sender = EngineSender();
        engine_.thread.join();
    }

    clk::FakeClock clock;

private:
    clk::ScopedClock scoped_{clock};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::optional<clk::MonoTime>> waits_;
    RunningEngine engine_;
};

}  // namespace zt::opt::testing
