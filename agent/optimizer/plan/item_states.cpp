/*
 * Builds the record of each plan item by joining the item, its registered action's spec and the
 * snapshot store, then adding a preview of the live system. The pending snapshot alone decides
 * Enabled; the preview supplies values, and its failure turns an item without a snapshot into
 * Skipped. On a refresh, old records may be carried over by key, which spares the preview's reads.
 */
#include "agent/optimizer/plan/item_states.h"

#include "agent/optimizer/plan/item_preview.h"
#include "common/json.h"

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

// The first old record of each key.
std::unordered_map<std::string_view, const ItemState*> old_records(const std::vector<ItemState>& old) {
    // Keys and pointers borrow from old, so that vector must stay untouched while the map is used.
    std::unordered_map<std::string_view, const ItemState*> by_key;
    by_key.reserve(old.size());
    for (const auto& s : old) by_key.try_emplace(s.key, &s);
    return by_key;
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
        // This replaces the plan's note, but the test below looks at item.note, so an item with
        // both ends Skipped under the switched-off text.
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
        // The error replaces an earlier note. An item with a snapshot stays Enabled, because a
        // failed read does not undo what was applied.
        st.note = to_text(preview.error());
        if (!pending) st.status = ItemStatus::Skipped;
    }
    return st;
}

}  // namespace

void refresh_item_states(const ActionContext* ctx, std::span<const PlanItem> items,
                         const std::set<std::string>& switched_off, std::vector<ItemState>& states,
                         bool keep_non_process, const std::unordered_set<std::string>* unchanged) {
    if (!ctx) {
        states.clear();
        return;
    }
    const auto old = old_records(states);
    auto old_record = [&](const std::string& key) -> const ItemState* {
        auto it = old.find(key);
        return it == old.end() ? nullptr : it->second;
    };
    std::vector<ItemState> fresh;
    fresh.reserve(items.size());
    for (const PlanItem& item : items) {
        if (keep_non_process && item.group != PlanGroup::Process) {
            if (const ItemState* o = old_record(item.key)) {
                fresh.push_back(*o);
                continue;
            }
        }
        if (unchanged && unchanged->contains(item.key)) {
            const ItemState* o = old_record(item.key);
            // would_change is optional, so comparing with false rejects a missing preview as well
            // as true. A switched-off record carries a replaced note and is read again.
            if (o && o->would_change == false && o->note == item.note) {
                fresh.push_back(*o);
                continue;
            }
        }
        fresh.push_back(build_state(*ctx, item, switched_off));
    }
    // Assigned last, because the old-record map points into states until here.
    states = std::move(fresh);
}

}  // namespace zt::opt
