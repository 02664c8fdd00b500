// Keeping the active profile true to its plan: applying plan items, the periodic
// reconciliation, and the memory-pressure flag that allows the conditional working-set trim.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/optimizer/state/engine_state.h"

namespace zt::opt {

enum class ApplyMode : uint8_t { Apply, Reapply };

// Applies the items in order, skipping switched-off keys; administrator-only items (when the
// engine is not elevated and no change of theirs is pending) go to the elevated worker in one
// batch after the others. Apply journals every outcome ("apply", "skip"); Reapply journals only
// changes ("reapply") and failures, a repeated identical failure of an item once. Nothing
// without an action context. An item applied or found at its target joins the verified keys, any
// other outcome takes it out; the keys found at their target, nothing changed, go to at_target.
void apply_items(EngineState& state, std::string_view profile_id, std::span<const PlanItem> items, ApplyMode mode,
                 std::unordered_set<std::string>* at_target = nullptr);

// Reads the share of free physical memory and updates the pressure flag; a failed reading
// changes nothing.
void memory_pressure_check(EngineState& state);
// The flag's rule for one reading (percent of physical memory available): pressure once readings
// below the threshold have lasted the sustain time; off at the first reading at or above it (a
// NaN is not below). Journals "memory-pressure" when the flag turns on and off.
void memory_pressure_update(EngineState& state, double pct);

// The pass over the active profile: memory check, ended processes' snapshots dropped, plan
// rebuilt, process items reapplied, item states refreshed when the page shows the active profile,
// next pass armed. Nothing without an active profile.
// All reads every process item once (its picture on the page is read again only when it changed)
// and arms the next full pass. Started, while a full pass is not yet due, applies only the items
// not verified since then (new processes, earlier failures); the others stay as the last full
// pass left them, and the first pass once the full one is due is a full pass.
void reconcile(EngineState& state, ReconcileScope scope = ReconcileScope::All);

// Removes the snapshots whose action says the target has ended (and their cooldowns); returns
// them newest first. With a fresh scan, a process target the scan lists with the same creation
// time and live threads counts as alive without asking its action, so only the processes that
// ended are looked at.
std::vector<Snapshot> prune_volatile_snapshots(ActionContext& ctx, const processes::ProcessScanner* fresh_scan = nullptr);

}  // namespace zt::opt
