// The optimizer engine: one thread that owns every applied optimisation, reached only through
// its channel. Callers send an EngineCommand with a one-shot reply channel (optimizer_request)
// and get the OptimizerView built after the command, or one Portuguese error sentence.
// A unit that only holds a sender or sends commands reads engine/engine_sender.h instead.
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

#include "agent/optimizer/apply/close_mark.h"
#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/plan/item_states.h"
#include "agent/optimizer/store/journal.h"
#include "agent/optimizer/plan/leak_finding.h"
#include "agent/optimizer/plan/plan_item.h"
#include "agent/optimizer/plan/process_facts.h"
#include "agent/processes/scanner.h"
#include "agent/optimizer/engine/engine_sender.h"
#include "agent/optimizer/engine/timed_wait.h"
#include "agent/optimizer/engine/view.h"
#include "agent/optimizer/watcher/watcher.h"
#include "agent/profiles/cpu_sets.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/records.h"
#include "common/result.h"
#include "platform/clock.h"

namespace zt::opt {

enum class RecvStatus : uint8_t { Message, TimedOut, Closed };

class EngineReceiver {
public:
    EngineReceiver() = default;
    EngineReceiver(EngineReceiver&&) noexcept = default;
    EngineReceiver& operator=(EngineReceiver&& o) noexcept;
    EngineReceiver(const EngineReceiver&) = delete;
    ~EngineReceiver();

    // Takes the oldest queued message (queued messages come before the deadline and the closing);
    // else waits until one arrives (Message), the deadline passes (TimedOut; none: no limit) or
    // no outside sender remains (Closed).
    RecvStatus recv_until(std::optional<clk::MonoTime> deadline, std::optional<EngineMsg>& out);
    // Refuses further messages and drops the queued ones (their callers see the reply closed);
    // the receiver then no longer belongs to the channel (recv_until answers Closed).
    void close();

private:
    friend EngineChannel engine_channel();
    friend std::optional<EngineReceiver> engine_channel_reopen(const EngineSender& sender);
    friend void engine_thread(EngineInputs inputs);
    explicit EngineReceiver(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}
    void drop();
    std::shared_ptr<ChannelCore> core_;
};

struct EngineChannel {
    EngineSender sender;  // an outside sender (keeps the channel open)
    EngineReceiver receiver;
};
EngineChannel engine_channel();

// A receiving end for a new engine on a channel whose engine has ended (it closed its receiving
// end: Shutdown, or a fault): every sending end made before reaches the new engine. None while an
// engine still receives on it.
std::optional<EngineReceiver> engine_channel_reopen(const EngineSender& sender);

// ---------------------------------------------------------------------------------------------
// Engine state and the seams the profile life cycle fills.

struct EngineState;

// The live monitor's current leak findings, asked before every plan build.
using LeakSource = std::function<std::vector<LeakFinding>()>;
// Tells the live monitor the active profile's foreground images (empty on closing).
using ProfileImagesCallback = std::function<void(std::vector<std::string>)>;

// Carries out one command against the engine state: success, or one Portuguese sentence.
using CommandHandler = std::function<Status(EngineState&, const EngineCommand&)>;

// What a reconciliation looks at: every process item (the periodic pass), or only those not yet
// verified since the last full pass (after a process start; a full pass when one is due).
enum class ReconcileScope : uint8_t { All, Started };

// What the engine calls for the work of the profile life cycle. An empty handler answers that the
// command is not available yet; the other hooks have working stand-ins (default_engine_hooks).
struct EngineHooks {
    // By tag. State, LoadFile, LoadBuiltin and Shutdown are the engine's own and never looked up.
    std::array<CommandHandler, kEngineCommandCount> handlers;
    // Closes the active profile with a reason (Deactivate, Shutdown, closed channel).
    std::function<void(EngineState&, std::string_view reason)> deactivate_profile;
    // Pass over the active profile (all its processes, or those started since the last full
    // pass); must set the next reconcile deadline.
    std::function<void(EngineState&, ReconcileScope)> reconcile;
    // Measures free physical memory and keeps the pressure flag.
    std::function<void(EngineState&)> memory_pressure_check;
    // Builds the plan of a profile over the engine's latest scan (engine_build_plan).
    std::function<Plan(EngineState&, const profiles::ResolvedProfile&)> build_plan;
    // Search for concurrent optimizers, for the view. Stand-in: none.
    std::function<std::optional<DetectedConflict>(const EngineState&)> detect_conflict;
    // Decodes a Memory Management snapshot's state for the view (mm_values_of_state).
    std::function<std::optional<MmValues>(const Json& state)> mm_decode;
    // Runs an elevated batch (run_elevated_batch); when empty, administrator changes stay pending.
    ElevatedRunner run_elevated;
};

// The hooks the program runs with: the profile life cycle's commands, closing, reconciliation and
// memory check; hooks without a real form yet keep their stand-ins.
EngineHooks default_engine_hooks();

// The engine's one record, owned by the engine thread alone.
struct EngineState {
    EngineSender own_sender;
    Journal journal{std::string()};
    std::string profiles_source;
    std::optional<profiles::ProfilesFile> profiles;
    std::optional<std::string> load_error;
    std::vector<PlanItem> plan_items;
    std::vector<ItemState> item_states;
    ProcessScanner scanner;
    std::vector<profiles::CpuSetRecord> cpu_sets;
    // Why EcoQoS items are left out of every plan (an older Windows); none: they are planned.
    std::optional<std::string> eco_qos_unavailable;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // information from the plans (what this Windows leaves out)
    std::vector<std::string> watched_images;
    std::vector<uint32_t> plan_pids;
    std::vector<std::string> anti_cheat;
    std::string snapshots_path;
    std::optional<ActionContext> actions;  // none: actions unavailable (see warnings)
    std::optional<profiles::ResolvedProfile> active_profile;
    std::optional<profiles::ResolvedProfile> viewed_profile;
    bool viewed_is_dry_run = false;
    int64_t activation_time_ms = 0;
    std::set<std::string> switched_off;
    std::map<std::string, std::string> last_apply_errors;
    ProcessFactsCache facts;  // per (pid, creation time): executable path and command line
    std::optional<WmiWatcher> watcher;
    std::string watcher_label = "inativo";
    clk::Millis poll_interval{1000};
    std::optional<clk::MonoTime> reconcile_deadline;
    // The deadline armed 3 s after a process start, whose pass looks at new processes only.
    std::optional<clk::MonoTime> follow_up_deadline;
    // When the next pass over every process item is due; none: the next pass is one.
    std::optional<clk::MonoTime> full_pass_due;
    // Process items found or left at their target since the last full pass, by key.
    std::unordered_set<std::string> verified_keys;
    std::optional<clk::MonoTime> poll_deadline;
    std::optional<clk::MonoTime> low_memory_since;
    float phys_avail_pct = 100.0f;
    bool memory_pressure = false;
    LeakSource leak_source;
    ProfileImagesCallback profile_images;
    EngineHooks hooks;
    // A long command that gave way to the program's end between two records: what it was undoing
    // (the close mark names it) and the records it had still to undo, which the end's close puts
    // back with the active profile's.
    std::optional<CloseWork> gave_way_in;
    std::vector<uint64_t> left_for_close;

    explicit EngineState(ProcessScanner s) : scanner(std::move(s)) {}
    EngineState(EngineState&&) = default;
};

// Watcher labels.
inline constexpr std::string_view kWatcherIdle = "inativo";
inline constexpr std::string_view kWatcherPolling = "varredura NtQuerySystemInformation (diferença de PIDs)";

// What the creator hands to the engine thread besides the channel.
struct EngineOptions {
    LeakSource leak_source;
    ProfileImagesCallback profile_images;
    EngineHooks hooks = default_engine_hooks();
    // The action objects offered to the registry check (action_registry when empty).
    std::function<ActionList()> make_actions;
    // Whether the process runs as administrator (proc::is_admin when empty).
    std::function<bool()> is_elevated;
    // Process scanner factory (proc_scanner_new when empty).
    std::function<ProcessScanner()> make_scanner;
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
