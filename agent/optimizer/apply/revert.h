// Undoing recorded changes: one snapshot inside the engine, or a selection of them with the
// administrator-only ones handed to the elevated worker in one batch.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/store/journal.h"

namespace zt::opt {

// Writes the snapshot's state back (nothing when its target is gone) and takes it out of the store.
// On failure the snapshot stays stored.
OptStatus revert_snapshot(ActionContext& ctx, const Snapshot& s);

// Undoes the selected snapshots in the given order (newest first), one "revert" journal entry per
// snapshot, every message naming the reason. Administrator-only ones, when the engine is not
// elevated, go in one batch through run_elevated after the others; if the batch fails they stay
// pending and one warning is appended to warnings.
void revert_snapshots(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings,
                      const ElevatedRunner& run_elevated, std::span<const Snapshot> selected,
                      std::string_view reason);

}  // namespace zt::opt
