// The plan builder: a resolved profile and the processes running now become the ordered list of
// plan items that activating the profile means, with warnings for the user. Building a plan
// changes nothing on the system; only process facts read while matching stay in the cache.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/optimizer/core/opt_error.h"
#include "agent/optimizer/plan/cleanup_dir.h"
#include "agent/optimizer/plan/leak_finding.h"
#include "agent/optimizer/plan/plan_item.h"
#include "agent/optimizer/plan/process_facts.h"
#include "agent/processes/scanner.h"
#include "agent/profiles/cpu_sets.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/records.h"
#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::opt {

// Ancestors walked up from a process that matched no rule, looking for include_children rules.
inline constexpr int kChildWalkDepth = 16;

// The reason the engine gives for eco_qos_unavailable on a Windows that cannot read EcoQoS back
// (older than Windows 11 22H2); the plan says it once, as a note.
inline constexpr std::string_view kEcoQosNeedsNewerWindows =
    "Neste Windows o Turbo não põe programas em segundo plano no modo de eficiência: isso precisa do Windows 11 "
    "22H2 ou mais novo. O resto do Turbo funciona.";

// What build_plan reads, lent by the engine for the call.
struct PlanInput {
    const profiles::ProfilesFile& file;  // the installed document: anti_cheat_policy, cpu_sets
    const profiles::ResolvedProfile& profile;
    const processes::ProcessScanner& scanner;  // after the engine's latest scan
    ProcessFactsCache& facts;       // pruned to that scan by the engine
    std::span<const profiles::CpuSetRecord> cpu_sets;
    std::span<const LeakFinding> leaks;
    bool memory_pressure = false;
    // Why this Windows cannot take EcoQoS items (none: it can); they are left out, said once.
    std::optional<std::string> eco_qos_unavailable;
};

// The plan: profile-wide items (power plan, Game Mode, low latency, services, temporary
// folders), then one item per action for every matched process. Never fails: problems become
// warnings or item notes.
Plan build_plan(const PlanInput& in);

// JSON of a plan for tools and tests: {"items": [...], "antiCheatRunning": [...], "warnings": [...],
// "notes": [...]};
// an item is {"key", "label", "ruleId", "note", "target", "params", "actionId", "group"}, absent
// texts as null.
json::Json plan_item_to_json(const PlanItem& item);
json::Json plan_to_json(const Plan& plan);

}  // namespace zt::opt
