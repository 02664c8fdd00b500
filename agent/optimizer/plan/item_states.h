// The picture of every plan item shown on the page: what it is, whether it is in force, what
// the system holds now and what the action would set.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/plan/plan_item.h"
#include "agent/optimizer/store/journal.h"

namespace zt::opt {

// Enabled: a pending snapshot exists for the item's action and target. Disabled: not in force.
// Skipped: not in force and cannot be; the note says why.
enum class ItemStatus : uint8_t { Enabled, Disabled, Skipped };

// "enabled", "disabled", "skipped".
std::string_view item_status_name(ItemStatus s);

inline constexpr std::string_view kSwitchedOffNote = "desligado manualmente — não é reaplicado enquanto o perfil estiver ativo";

struct ItemState {
    std::string key;
    std::string label;
    std::string action_id;
    std::string action_title;  // empty when no registered action has the id
    std::string target_label;
    std::optional<std::string> rule_id;
    std::optional<std::string> note;
    std::optional<json::JsonBox> before;   // state captured in the pending snapshot
    std::optional<json::JsonBox> current;  // from the preview
    std::optional<json::JsonBox> desired;
    bool requires_admin = false;
    bool revert_on_close = false;
    ItemStatus status = ItemStatus::Disabled;
    std::optional<bool> would_change;  // none when no preview was made or it failed
    PlanGroup group = PlanGroup::Process;
    // What the item's newest step did (the journal's word on it); filled by the view.
    std::optional<ItemResult> last_result;
};

// Rebuilds states from the plan items (one record per item, in plan order), the registered
// actions and the snapshot store; changes nothing on the system. No context: states is emptied.
// keep_non_process: items outside the process group keep their old record (first with the same
// key) when there is one, so only process items are read again. unchanged: keys of items known
// to be at their target as before, which keep their old record when it showed them so (no change
// pending, the same note) instead of being read again.
void refresh_item_states(const ActionContext* ctx, std::span<const PlanItem> items,
                         const std::set<std::string>& switched_off, std::vector<ItemState>& states,
                         bool keep_non_process, const std::unordered_set<std::string>* unchanged = nullptr);

}  // namespace zt::opt
