// The profile life cycle on the engine thread: the plan of a profile and its dry run, activation
// with the watching of the profile's processes, and closing.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/engine/engine.h"

namespace zt::opt {

inline constexpr std::string_view kNoProfilesLoaded = "nenhum arquivo de perfis carregado";
// Watcher label of an active profile whose rules name no executable.
inline constexpr std::string_view kWatcherNoRules = "sem regras de processo";

// Scans the process table, prunes the process facts to it and builds the plan of the profile.
// On success the plan items, anti-cheat list, plan process ids belong to that profile and the
// plan's new warnings are added (each text once). Fails without a document, or with
// "NtQuerySystemInformation: 0x<status>" when the scan fails; nothing changes then.
Status rebuild_plan(EngineState& state, const profiles::ResolvedProfile& profile);

// Makes the profile the viewed one and computes its plan and item states without changing the
// system. With journal (the Simulate command): viewedIsDryRun unless it is the active profile,
// one "dry-run" entry with the count of items that would change and one "dry-run-item" each.
// A failure leaves the viewed profile, the plan and the item states as they were.
Status dry_run(EngineState& state, std::string_view profile_id, bool journal);

// Executable names of the foreground rules, and of all rules: sorted ignoring ASCII case (stable),
// names equal ignoring ASCII case kept once (the first).
std::vector<std::string> foreground_rule_images(std::span<const profiles::Rule> rules);
std::vector<std::string> all_rule_images(std::span<const profiles::Rule> rules);

// Activate: closes another active profile ("troca de perfil"), resolves and plans the profile,
// applies every item, tells the live monitor its foreground images and starts watching for its
// processes (WMI or polling, as the document says), then arms the next reconciliation.
Status activate_profile(EngineState& state, std::string_view profile_id);

// Closes the active profile (close_active_profile) and, when the page views that profile,
// simulates it again silently so that the item states show the system after the reverts.
void deactivate_profile(EngineState& state, std::string_view reason);

// Switches process watching to polling: the document's poll interval (1000 ms without one), the
// first poll one interval from now, the polling label.
void pid_diff_watch(EngineState& state);

}  // namespace zt::opt
