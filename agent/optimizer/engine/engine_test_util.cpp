/*
 * Sets up engines for tests in two ways. start_state runs just the start-up and returns the state,
 * so a test can dispatch commands on its own thread; EngineHarness starts the engine's thread and
 * reaches it through the sender. The harness appends the instant given to on_wait to waits_ under
 * m_, so a test can block until the n-th wait, advance the clock and look for the next one.
 */
#include "agent/optimizer/engine/engine_test_util.h"

namespace zt::opt::testing {

EngineOptions scripted_options(const std::shared_ptr<ScriptWorld>& world, std::vector<ActionMeta> metas,
                               bool elevated) {
    EngineOptions o;
    o.make_actions = [world, metas] {
        ActionList list;
        for (const auto& m : metas) list.push_back(std::make_unique<ScriptedAction>(m, world));
        return list;
    };
    o.is_elevated = [elevated] { return elevated; };
    return o;
}

EngineState start_state(EngineOptions options) {
    if (!options.make_actions) options.make_actions = [] { return ActionList{}; };
    if (!options.is_elevated) options.is_elevated = [] { return false; };
    EngineChannel ch = engine_channel();
    EngineInputs in{std::move(ch.receiver), ch.sender.internal(), std::move(options)};
    return engine_start_up(in);
}

EngineHarness::EngineHarness(EngineOptions options) {
    // Set before engine_start, since the new thread may begin its first wait before the
    // constructor returns.
    options.on_wait = [this](std::optional<clk::MonoTime> at) {
        std::lock_guard l(m_);
        waits_.push_back(at);
        cv_.notify_all();
    };
    if (!options.make_actions) options.make_actions = [] { return ActionList{}; };
    if (!options.is_elevated) options.is_elevated = [] { return false; };
    engine_ = engine_start(std::move(options)).value();
}

EngineReply EngineHarness::request(EngineCommand c) { return optimizer_request(engine_.sender, std::move(c)); }

std::optional<clk::MonoTime> EngineHarness::wait_number(size_t n) {
    std::unique_lock l(m_);
    const bool reached = cv_.wait_for(l, std::chrono::seconds(20), [&] { return waits_.size() >= n; });
    if (!reached) {
        ADD_FAILURE() << "the engine did not begin wait " << n;
        return std::nullopt;
    }
    // n must be at least 1, as the first wait sits at index 0.
    return waits_[n - 1];
}

size_t EngineHarness::waits() {
    std::lock_guard l(m_);
    return waits_.size();
}

void EngineHarness::advance(std::chrono::nanoseconds d) {
    clock.advance(d);
    wake_timed_waits();
}

void EngineHarness::stop() {
    // The destructor calls this too, so a stop after an earlier stop or drop_sender_and_join
    // returns here.
    if (!engine_.thread.joinable()) return;
    (void)optimizer_request(engine_.sender, EngineCommand::shutdown());
    engine_.thread.join();
}

void EngineHarness::drop_sender_and_join() {
    engine_.sender = EngineSender();
    engine_.thread.join();
}

}  // namespace zt::opt::testing
