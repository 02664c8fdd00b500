// What applying a plan item would do, read without changing anything: the item states show it,
// and the fixes ask it before they change anything.
#pragma once
#include <string>
#include <string_view>

#include "agent/optimizer/core/action_context.h"
#include "common/json.h"

namespace zt::opt {

// What applying an item would do, read without changing anything.
struct ItemPreview {
    std::string action_id;
    Target target;
    Json current;
    Json desired;
    bool would_change = false;   // always true for an action with a cooldown
    bool requires_admin = false; // the action needs an administrator and the engine is not one
};

// Guards, validate, capture and desired, without touching the system, the store, the cooldowns
// or the writable flag.
OptResult<ItemPreview> preview_item(const ActionContext& ctx, std::string_view action_id, const Target& target,
                                    const Json& params);

}  // namespace zt::opt
