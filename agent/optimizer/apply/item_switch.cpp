/*
 * Switches single items on and off, puts everything back, and registers these and related commands
 * in the engine's handler table. Switching off finds the snapshots of the chosen items and reverts
 * them; switching on applies the item from the current plan. Both long reverts follow one
 * protocol: write a close mark, revert with a stop check between records, then clear the mark, or
 * hand the remaining records to give_way_to_the_end when the program is closing. Item states are
 * refreshed last, since they depend on the outcome.
 */
#include "agent/optimizer/apply/item_switch.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "agent/optimizer/plan/conflicts.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/apply/fixes.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/apply/purge.h"
#include "agent/optimizer/apply/reconcile.h"
#include "agent/optimizer/apply/revert.h"

namespace zt::opt {

namespace {

// Asked before each record: the program's end has come.
std::function<bool()> closing_stop(const EngineState& st) {
    // Holds the state by reference, so the function must not outlive the command that made it.
    return [&st] { return engine_closing(st.own_sender); };
}

}  // namespace

Status toggle_item(EngineState& st, std::string_view key, bool on) {
    if (!on) {
        const std::string k(key);
        // A single key takes the same path as many, so both share the checks, the close mark and
        // the way of stopping.
        return switch_items_off(st, std::span<const std::string>(&k, 1));
    }
    auto it = std::find_if(st.plan_items.begin(), st.plan_items.end(), [&](const PlanItem& i) { return i.key == key; });
    if (it == st.plan_items.end()) return err(std::string(kItemNotFound));
    // A copy, so the item stays valid even if the plan items are replaced while it is being
    // applied.
    const PlanItem item = *it;
    // An item with a note cannot be switched on, and the note itself is the error. The check comes
    // before the erase, so a refused item keeps its switched-off state.
    if (item.note) return err(*item.note);
    st.switched_off.erase(item.key);
    // With no viewed profile the item is applied under an empty profile id.
    apply_items(st, st.viewed_profile ? st.viewed_profile->id : std::string(), std::span<const PlanItem>(&item, 1),
                ApplyMode::Apply);
    refresh_item_states(st.actions ? &*st.actions : nullptr, st.plan_items, st.switched_off, st.item_states, false);
    return {};
}

Status switch_items_off(EngineState& st, std::span<const std::string> keys) {
    // The keys are views into st.plan_items, so this map holds only while that list is unchanged.
    // The chosen items are copied out for the work that follows.
    std::unordered_map<std::string_view, const PlanItem*> plan;
    plan.reserve(st.plan_items.size());
    for (const PlanItem& p : st.plan_items) plan.try_emplace(p.key, &p);
    // Every key is checked before anything changes.
    std::vector<PlanItem> items;
    std::unordered_set<std::string_view> seen;
    for (const std::string& key : keys) {
        auto found = plan.find(key);
        if (found == plan.end()) return err(std::string(kItemNotFound));
        // A repeated key counts once: keys a, a, b select two items.
        if (seen.insert(found->second->key).second) items.push_back(*found->second);
    }
    // The items by action and target, so the store is walked once.
    std::unordered_map<std::string, std::vector<const PlanItem*>> by_subject;
    for (const PlanItem& item : items) {
        // Marked even when no snapshot matches or actions are unavailable, so switching off also
        // covers an item that was never applied.
        st.switched_off.insert(item.key);
        st.verified_keys.erase(item.key);
        by_subject[item.action_id + '|' + target_key(item.target)].push_back(&item);
    }
    if (st.actions) {
        std::vector<Snapshot> selected;
        for (Snapshot& s : snapshot_store_list(st.actions->store)) {
            auto found = by_subject.find(s.action_id + '|' + target_key(s.target));
            if (found == by_subject.end()) continue;
            // The joined text only narrows the search; the action and target are compared in full,
            // so two subjects that happen to share a text are not confused.
            const bool same = std::any_of(found->second.begin(), found->second.end(), [&](const PlanItem* i) {
                return i->action_id == s.action_id && i->target == s.target;
            });
            if (same) selected.push_back(std::move(s));
        }
        // Many items at once give way to the program's end between two records; its close puts
        // the rest back.
        if (!selected.empty()) write_close_mark(st.actions->store, CloseMark::SwitchingOff, CloseWork::ItemsOff);
        std::vector<Snapshot> rest;
        // A false return means the stop check ended the run early. The mark is then not cleared
        // here, and rest goes to the closing path with the same kind of work.
        if (!revert_snapshots(*st.actions, st.journal, st.warnings, st.hooks.run_elevated, selected, kToggleOffReason,
                              closing_stop(st), &rest)) {
            give_way_to_the_end(st, CloseWork::ItemsOff, rest);
            return {};
        }
        if (!selected.empty()) write_close_mark(st.actions->store, CloseMark::None);
    }
    // The program's end may also come after the last record, when the revert still counts as
    // complete; the refresh is skipped then too.
    if (!engine_closing(st.own_sender))
        refresh_item_states(st.actions ? &*st.actions : nullptr, st.plan_items, st.switched_off, st.item_states, false);
    return {};
}

// Watching stops and the active profile is closed before any record is reverted. If the program's
// end interrupts the reverts, the function returns early and neither the warnings nor the view are
// touched.
void revert_all(EngineState& st) {
    st.switched_off.clear();
    stop_watching(st);

    if (st.active_profile) {
        // Moved out first so that the name and id remain available for the journal after the
        // active profile is cleared.
        profiles::ResolvedProfile closed = std::move(*st.active_profile);
        st.active_profile.reset();
        JournalEntry e = JournalEntry::now("profile-deactivate", true,
                                           fmt::format("perfil {} fechado ({})", closed.name, kRevertAllReason));
        e.profile = closed.id;
        journal_append(st.journal, std::move(e));
        if (st.profile_images) st.profile_images({});
    }

    if (st.actions) {
        // Records of the two fixes are left out, because only their own undo commands may revert
        // them.
        std::vector<Snapshot> selected;
        for (Snapshot& s : snapshot_store_list(st.actions->store))
            if (s.action_id != kParkingAction && s.action_id != kTweakpackAction) selected.push_back(std::move(s));
        // Gives way to the program's end between two records; its close puts the rest back.
        if (!selected.empty()) write_close_mark(st.actions->store, CloseMark::SwitchingOff, CloseWork::RevertAll);
        std::vector<Snapshot> rest;
        if (!revert_snapshots(*st.actions, st.journal, st.warnings, st.hooks.run_elevated, selected, kRevertAllReason,
                              closing_stop(st), &rest)) {
            give_way_to_the_end(st, CloseWork::RevertAll, rest);
            return;
        }
        if (!selected.empty()) write_close_mark(st.actions->store, CloseMark::None);
    }

    // Only warnings that carry the earlier-session marker are dropped; others, including those the
    // reverts just added, remain.
    std::erase_if(st.warnings, [](const std::string& w) { return w.find(kEarlierSessionMarker) != std::string::npos; });

    // No page waits for the items' pictures of a program that ends.
    if (st.viewed_profile && !engine_closing(st.own_sender)) {
        // The id is copied because dry_run receives the whole state and may replace the viewed
        // profile it came from.
        const std::string viewed = st.viewed_profile->id;
        (void)dry_run(st, viewed, false);
    }
}

void add_item_commands(EngineHooks& h) {
    // The table is indexed by the tag's number, so registering a tag again replaces its handler.
    // The handlers capture nothing and receive the state on each call.
    auto set = [&h](EngineCommandTag tag, CommandHandler f) { h.handlers[static_cast<size_t>(tag)] = std::move(f); };
    set(EngineCommandTag::Toggle,
        [](EngineState& st, const EngineCommand& c) { return toggle_item(st, c.text, c.flag != 0); });
    set(EngineCommandTag::DesligarItens,
        [](EngineState& st, const EngineCommand& c) { return switch_items_off(st, c.keys); });
    set(EngineCommandTag::RevertAll, [](EngineState& st, const EngineCommand&) {
        // Has no failure to return, so the command succeeds even when single records could not be
        // put back.
        revert_all(st);
        return Status{};
    });
    set(EngineCommandTag::PurgeQuarantine, [](EngineState& st, const EngineCommand&) {
        purge_quarantine(st);
        return Status{};
    });
    set(EngineCommandTag::FixTweakpack, [](EngineState& st, const EngineCommand&) { return fix_tweakpack(st); });
    set(EngineCommandTag::UndoTweakpack, [](EngineState& st, const EngineCommand&) { return undo_tweakpack(st); });
    set(EngineCommandTag::FixParking,
        [](EngineState& st, const EngineCommand& c) { return fix_parking(st, c.flag != 0); });
    set(EngineCommandTag::UndoParking, [](EngineState& st, const EngineCommand&) { return undo_parking(st); });
    set(EngineCommandTag::DescartarRegistro, [](EngineState& st, const EngineCommand& c) -> Status {
        if (!st.actions) return err(std::string(kActionsUnavailable));
        return discard_failed_record(*st.actions, st.journal, st.warnings, c.id);
    });
    h.detect_conflict = [](const EngineState& st) {
        // Without an active profile a null pointer is passed. The state is read on each call, so
        // the answer follows the profile active at that moment.
        return detect_conflict(st.active_profile ? &*st.active_profile : nullptr, st.activation_time_ms);
    };
}

}  // namespace zt::opt
