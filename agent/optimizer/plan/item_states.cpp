#include "agent/optimizer/plan/item_states.h"

#include "agent/optimizer/apply/apply.h"

namespace zt::opt {

std::string_view item_status_name(ItemStatus s) {
    switch (s) {
        case ItemStatus::Enabled: return "enabled";
        case ItemStatus::Disabled: return "disabled";
        case ItemStatus::Skipped: return "skipped";
    }
    return "disabled";
}

namespace {

const ItemState* old_record(const std::vector<ItemState>& old, std::string_view key) {
    for (const auto& s : old)
        if (s.key == key) return &s;
    return nullptr;
}

ItemState build_state(const ActionContext& ctx, const PlanItem& item,
                      const std::set<std::string>& switched_off) {
    ItemState st;
    st.key = item.key;
    st.label = item.label;
    st.action_id = item.action_id;
    st.target_label = target_label(item.target);
    st.rule_id = item.rule_id;
    st.note = item.note;
    st.group = item.group;
    if (auto found = find_action(ctx.actions, item.action_id)) {
        const ActionMeta& meta = (*found)->spec();
        st.action_title = meta.title;
        st.requires_admin = meta.admin_always() && !ctx.elevated;
        st.revert_on_close = meta.revert_on_close;
    }
    const auto pending = find_pending_snapshot(ctx.store, item.action_id, item.target);
    if (pending) {
        st.before = pending->state;
        st.status = ItemStatus::Enabled;
    } else {
        st.status = ItemStatus::Disabled;
        if (switched_off.contains(item.key)) st.note = std::string(kSwitchedOffNote);
        if (item.note) {
            st.status = ItemStatus::Skipped;
            return st;
        }
    }
    auto preview = preview_item(ctx, item.action_id, item.target, item.params);
    if (preview) {
        st.current = std::move(preview->current);
        st.desired = std::move(preview->desired);
        st.would_change = preview->would_change;
    } else {
        st.note = to_text(preview.error());
        if (!pending) st.status = ItemStatus::Skipped;
    }
    return st;
}

}  // namespace

void refresh_item_states(const ActionContext* ctx, std::span<const PlanItem> items,
                         const std::set<std::string>& switched_off, std::vector<ItemState>& states,
                         bool keep_non_process) {
    if (!ctx) {
        states.clear();
        return;
    }
    std::vector<ItemState> fresh;
    fresh.reserve(items.size());
    for (const PlanItem& item : items) {
        if (keep_non_process && item.group != PlanGroup::Process) {
            if (const ItemState* old = old_record(states, item.key)) {
                fresh.push_back(*old);
                continue;
            }
        }
        fresh.push_back(build_state(*ctx, item, switched_off));
    }
    states = std::move(fresh);
}

}  // namespace zt::opt
