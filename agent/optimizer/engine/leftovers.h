// What the program's end leaves of the Turbo: its changes still in force (the revert-on-close
// records, not the two fixes, which stay until their own undo), and what a batch left waiting on
// the elevation prompt would still change should the user allow it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/state/engine_channel.h"
#include "agent/optimizer/state/optimizer_view.h"
#include "agent/optimizer/store/snapshot_store.h"

namespace zt::opt {

// Newest first, as the view lists its records.
std::vector<TurboLeftover> turbo_leftovers(const OptimizerView& view);
std::vector<TurboLeftover> turbo_leftovers(const SnapshotStore& store);
// The changes a batch would make: its apply operations.
std::vector<TurboLeftover> batch_changes(const ElevatedBatch& batch);
// The changes a batch would undo: its revert operations.
std::vector<TurboLeftover> batch_undos(const ElevatedBatch& batch);

// An administrator's change in words: "o serviço VortexControlSvc foi parado e desativado", or,
// when it is not known to have been made, "… pode ter sido parado e desativado".
std::string admin_change_words(std::string_view action_id, const Target& target, bool made);

}  // namespace zt::opt
