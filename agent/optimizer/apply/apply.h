// Applying one item in the engine's own process: guards, cooldown, an undo record on disk and
// read back before any change, change and verify, and an automatic rollback when either fails.
// What applying would do, read without changing anything, is plan/item_preview.h.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/store/journal.h"
#include "agent/optimizer/plan/plan_item.h"
#include "common/json.h"

namespace zt::opt {

// Applies one action to one target. profile and item_key are only copied into a new snapshot.
// No change is made before the snapshot is in the store file and read back equal; a snapshot
// that fails the read-back is taken out of the store again.
OptResult<ApplyOutcome> apply_item(ActionContext& ctx, std::string_view action_id, const Target& target,
                                   const Json& params, std::optional<std::string> profile,
                                   std::optional<std::string> item_key);

// One journal entry about a plan item: item, action and target from it; before and after as given.
void journal_item_event(Journal& journal, std::string_view event, bool ok, std::optional<std::string> profile,
                        const PlanItem& item, std::string message, std::optional<Json> before = std::nullopt,
                        std::optional<Json> after = std::nullopt);

}  // namespace zt::opt
