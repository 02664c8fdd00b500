// The engine's state: the one record the engine thread owns, the hooks through which it calls the
// profile life cycle, and the watcher's labels. The code that changes it (apply/, engine/) comes
// after it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/plan/conflicts.h"
#include "agent/optimizer/plan/item_states.h"
#include "agent/optimizer/plan/leak_finding.h"
#include "agent/optimizer/plan/plan_item.h"
#include "agent/optimizer/plan/process_facts.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/state/engine_sender.h"
#include "agent/optimizer/state/optimizer_view.h"
#include "agent/optimizer/store/journal.h"
#include "agent/optimizer/watcher/watcher.h"
#include "agent/processes/scanner.h"
#include "agent/profiles/cpu_sets.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/records.h"
#include "common/result.h"
#include "platform/clock.h"

namespace zt::opt {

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

// The engine's one record, owned by the engine thread alone.
struct EngineState {
    EngineSender own_sender;
    Journal journal{std::string()};
    std::string profiles_source;
    std::optional<profiles::ProfilesFile> profiles;
    std::optional<std::string> load_error;
    std::vector<PlanItem> plan_items;
    std::vector<ItemState> item_states;
    processes::ProcessScanner scanner;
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

    explicit EngineState(processes::ProcessScanner s) : scanner(std::move(s)) {}
    EngineState(EngineState&&) = default;
};

// Watcher labels.
inline constexpr std::string_view kWatcherIdle = "inativo";
inline constexpr std::string_view kWatcherPolling = "varredura NtQuerySystemInformation (diferença de PIDs)";

// What a command that needs the actions answers when the start-up left the engine without them.
inline constexpr std::string_view kActionsUnavailable = "motor de ações indisponível (ver avisos)";

}  // namespace zt::opt
