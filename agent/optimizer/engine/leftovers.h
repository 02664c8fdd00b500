// What the program's end leaves of the Turbo: its changes still in force (the revert-on-close
// records, not the two fixes, which stay until their own undo), and what a batch left waiting on
// the elevation prompt would still change should the user allow it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/engine/engine_sender.h"
#include "agent/optimizer/engine/view.h"
#include "agent/optimizer/store/snapshot_store.h"

namespace zt::opt {

struct TurboLeftover {
    std::string action;  // the action's title
    std::string target;  // target_label
    bool admin = false;  // only an administrator can undo it (or make it)
    std::string action_id;

    bool operator==(const TurboLeftover&) const = default;
};

// Newest first, as the view lists its records.
std::vector<TurboLeftover> turbo_leftovers(const OptimizerView& view);
std::vector<TurboLeftover> turbo_leftovers(const SnapshotStore& store);
// The changes a batch would make: its apply operations.
std::vector<TurboLeftover> batch_changes(const ElevatedBatch& batch);
// The changes a batch would undo: its revert operations.
std::vector<TurboLeftover> batch_undos(const ElevatedBatch& batch);

// What the engine's close at the program's end left, published by the engine as that close ends,
// before its answer is built: an end that stops waiting for the answer still knows it.
void engine_publish_close(const EngineSender& sender, std::vector<TurboLeftover> left);
std::optional<std::vector<TurboLeftover>> engine_close_left(const EngineSender& sender);

// An administrator's change in words: "o serviço VortexControlSvc foi parado e desativado", or,
// when it is not known to have been made, "… pode ter sido parado e desativado".
std::string admin_change_words(std::string_view action_id, const Target& target, bool made);

}  // namespace zt::opt
