// Switching one plan item on or off, and "Reverter tudo".
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "agent/optimizer/state/engine_state.h"

namespace zt::opt {

inline constexpr std::string_view kItemNotFound = "item não encontrado (recarregue a simulação)";
inline constexpr std::string_view kToggleOffReason = "desligado na tela de comparação";
inline constexpr std::string_view kRevertAllReason = "Reverter tudo";
// Warnings that contain this are the start-up notice of changes left from an earlier run.
inline constexpr std::string_view kEarlierSessionMarker = "sessão anterior";

// On: applies the plan item with that key again (as an activation item of the viewed profile)
// and stops keeping it off. Off: keeps it from being reapplied while the profile stays active and
// reverts its recorded changes now. Then refreshes the item states. Fails when the plan holds no
// item with the key, and (on) when the item is skipped, with its note.
Status toggle_item(EngineState& state, std::string_view key, bool on);

// Switches the plan items with these keys off in one step, as toggle_item does for one: all of
// them are kept off, their recorded changes are undone together (newest first, the
// administrator-only ones in one batch) and the item states are refreshed once. Fails, changing
// nothing, when a key names no plan item.
Status switch_items_off(EngineState& state, std::span<const std::string> keys);

// Closes the active profile without its own reverts, stops watching, then reverts every recorded
// change of this run and of earlier ones except the two fixes, drops the start-up notice of
// earlier changes and refreshes the viewed profile's simulation. Never fails.
void revert_all(EngineState& state);

// Fills the handlers of Toggle, RevertAll, PurgeQuarantine, the two fixes and their undo,
// DescartarRegistro, and the conflict detection of the view.
void add_item_commands(EngineHooks& hooks);

}  // namespace zt::opt
