/*
 * Runs an action's read-only steps as a chain of guard, lookup, validate, capture and desired,
 * where the first error ends the preview and goes back to the caller.
 */
#include "agent/optimizer/plan/item_preview.h"

namespace zt::opt {

OptResult<ItemPreview> preview_item(const ActionContext& ctx, std::string_view action_id, const Target& target,
                                    const Json& params) {
    if (auto g = target_guard(target); !g) return err(g.error());
    auto found = find_action(ctx.actions, action_id);
    if (!found) return err(found.error());
    const Action& action = **found;
    const ActionMeta& meta = action.spec();
    if (auto v = action.validate(target, params); !v) return err(v.error());
    auto current = action.capture(target);
    if (!current) return err(current.error());
    auto desired = action.desired(target, params, *current);
    if (!desired) return err(desired.error());
    ItemPreview p;
    p.action_id = std::string(action_id);
    p.target = target;
    // With a cooldown set, matches is not asked, so equal states still count as a change.
    p.would_change = meta.cooldown_s ? true : !action.matches(*current, *desired);
    p.requires_admin = meta.admin_always() && !ctx.elevated;
    // The states are moved out only now, since matches above still reads both.
    p.current = std::move(*current);
    p.desired = std::move(*desired);
    return p;
}

}  // namespace zt::opt
