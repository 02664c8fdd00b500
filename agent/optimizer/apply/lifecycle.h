// The profile life cycle on the engine thread: the plan of a profile and its dry run, activation
// with the watching of the profile's processes, and closing.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/plan/plan_item.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/state/engine_state.h"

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

// The reasons of the user's switch-off (Deactivate), of a switch to another profile, and of the
// program's end (Shutdown).
inline constexpr std::string_view kReasonUser = "fechado pelo usuário";
inline constexpr std::string_view kReasonSwitch = "troca de perfil";
inline constexpr std::string_view kReasonExit = "encerramento do app";

// Stops watching for the active profile's processes: the watcher is told to stop and waited for,
// the reconcile, poll and follow-up deadlines and the verified keys go, the label reads "inativo".
void stop_watching(EngineState& state);

// A command that walks records gives way to the program's end (engine_closing) between two of
// them: what it was undoing and the records it had still to undo are kept for the end's close,
// which puts them back, and the end is told that the engine is on its way to it.
void give_way_to_the_end(EngineState& state, CloseWork work, std::span<const Snapshot> left);

// Closes the active profile: stops watching (stop_watching) and forgets the switched-off keys; with
// a profile active, also takes it out, tells the live monitor an empty image list, reverts that
// profile's revert-on-close changes ("perfil fechado: <reason>") and journals "profile-deactivate".
// The default deactivate_profile hook; the life cycle adds the fresh simulation of a viewed closed
// profile. Returns the closed id. While it runs, the close mark says what is being undone; then it
// is gone, or, at the program's end, says the end was handled. The user's switch-off and a profile
// switch stop between two records once the program ends (engine_closing): the profile stays active
// for the end's close, and nothing is returned. The end's close also puts back what a command that
// gave way left (give_way_to_the_end), the settings before the programs' records, and stops between
// two records when the end cuts it (engine_close_cut): the mark then says the undo was cut short by
// the session's deadline, or that the end said what it left ("Sair sem esperar").
std::optional<std::string> close_active_profile(EngineState& state, std::string_view reason);

// The plan builder over the engine's latest scan, process facts, CPU sets, the leak source's
// findings and the memory-pressure flag; an empty plan without a loaded document. Scanning and
// pruning the facts first is the caller's. The default build_plan hook.
Plan engine_build_plan(EngineState& state, const profiles::ResolvedProfile& profile);

}  // namespace zt::opt
