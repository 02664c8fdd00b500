// The optimizer engine: one thread that owns every applied optimisation, reached only through
// its channel. Callers send an EngineCommand with a one-shot reply channel (optimizer_request)
// and get the OptimizerView built after the command, or one Portuguese error sentence.
// A unit that only holds a sender or sends commands reads state/engine_sender.h instead; the
// engine's state and its channel are in state/ too.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <variant>
#include <vector>

#include "agent/optimizer/engine/view.h"
#include "agent/optimizer/state/engine_channel.h"
#include "agent/optimizer/state/engine_state.h"
#include "agent/processes/scanner.h"
#include "agent/profiles/cpu_sets.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/records.h"
#include "common/result.h"
#include "platform/clock.h"
#include "platform/timed_wait.h"

namespace zt::opt {

// ---------------------------------------------------------------------------------------------
// The engine thread

// The hooks the program runs with: the profile life cycle's commands, closing, reconciliation and
// memory check; hooks without a real form yet keep their stand-ins.
EngineHooks default_engine_hooks();

// What the creator hands to the engine thread besides the channel.
struct EngineOptions {
    LeakSource leak_source;
    ProfileImagesCallback profile_images;
    EngineHooks hooks = default_engine_hooks();
    // The action objects offered to the registry check (action_registry when empty).
    std::function<ActionList()> make_actions;
    // Whether the process runs as administrator (proc::is_admin when empty).
    std::function<bool()> is_elevated;
    // Process scanner factory (processes::proc_scanner_new when empty).
    std::function<processes::ProcessScanner()> make_scanner;
    // Observer of the loop, called before every wait with the instant it waits until (none: no limit).
    std::function<void(std::optional<clk::MonoTime>)> on_wait;
};

struct EngineInputs {
    EngineReceiver receiver;
    EngineSender own_sender;  // internal
    EngineOptions options;
};

// Body of the engine thread: start-up, then the loop until Shutdown or a closed channel.
void engine_thread(EngineInputs inputs);

// The loop alone, over a started engine.
void engine_loop(EngineState& state, EngineReceiver& receiver,
                 const std::function<void(std::optional<clk::MonoTime>)>& on_wait);

struct RunningEngine {
    EngineSender sender;  // outside sender: the engine ends on its own once every copy is gone
    std::thread thread;
};

// Creates the channel and starts the engine thread. Only one copy of the program may run this:
// the caller takes the single-instance lock first. Fails only when the thread cannot be created.
Result<RunningEngine> engine_start(EngineOptions options = {});

}  // namespace zt::opt
