#include "agent/optimizer/apply/apply.h"

#include <chrono>

#include "agent/optimizer/apply/revert.h"
#include "common/json.h"
#include "platform/clock.h"

namespace zt::opt {

namespace {

OptError not_verified() { return OptError::snapshot("snapshot não verificado (L-22)"); }

uint64_t now_unix_seconds() {
    const int64_t s = clk::unix_seconds();
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// The snapshot under id in the store file, read from disk now, equal to the one kept in memory.
bool read_back_equal(const SnapshotStore& store, uint64_t id) {
    auto it = store.items().find(id);
    if (it == store.items().end()) return false;
    auto disk = snapshot_store_read_back(store, id);
    if (!disk) return false;
    disk->id = id;  // the member's key names the record; its own id field is not compared
    return *disk == it->second;
}

// Errors an action's apply gives before it writes anything (see Action::apply).
bool wrote_nothing(const OptError& e) {
    return e.kind == OptErrorKind::Precondition || e.kind == OptErrorKind::Excluded ||
           e.kind == OptErrorKind::TargetGone || e.kind == OptErrorKind::Capture;
}

// A fresh capture of the target equals the state recorded under id.
bool state_is(const Action& act, const Target& target, const SnapshotStore& store, uint64_t id) {
    auto it = store.items().find(id);
    if (it == store.items().end()) return false;
    auto now = act.capture(target);
    return now && json::strict_equal(*now, it->second.state);
}

OptResult<ApplyOutcome> apply_steps(ActionContext& ctx, std::string_view action_id, const Target& target,
                                    const Json& params, std::optional<std::string>& profile,
                                    std::optional<std::string>& item_key, const std::string& cooldown_key) {
    auto found = find_action(ctx.actions, action_id);
    if (!found) return err(found.error());
    const Action& action = **found;
    const ActionMeta& meta = action.spec();
    if (meta.admin_always() && !ctx.elevated) return err(OptError::requires_admin());

    if (meta.cooldown_s) {
        if (auto left = ctx.cooldowns.remaining(action_id, cooldown_key, *meta.cooldown_s, clk::mono()))
            return ApplyOutcome::cooldown(*left);
    }

    if (auto v = action.validate(target, params); !v) return err(v.error());
    auto current = action.capture(target);
    if (!current) return err(current.error());
    auto desired = action.desired(target, params, *current);
    if (!desired) return err(desired.error());
    if (!meta.cooldown_s && action.matches(*current, *desired)) return ApplyOutcome::already_at_target();

    // A record of the same target is reused only when it undoes the same thing (the same scheme
    // for the actions on the active power scheme).
    const SameSubject same = [&](const Json& recorded) { return action.same_subject(recorded, *current); };
    uint64_t id = 0;
    bool reused = false;
    if (auto pending = find_pending_snapshot(ctx.store, action_id, target, same)) {
        // The state from before the first change stays; the record must still be on disk.
        id = pending->id;
        reused = true;
        if (!read_back_equal(ctx.store, id)) return err(not_verified());
    } else {
        Snapshot s;
        s.action_id = std::string(action_id);
        s.target = target;
        s.captured_at_unix = now_unix_seconds();
        s.state = *current;
        s.applied = *desired;
        s.revert_on_close = meta.revert_on_close;
        s.elevated = ctx.elevated;
        s.is_volatile = meta.volatile_snapshots();
        s.profile = std::move(profile);
        s.item_key = std::move(item_key);
        auto inserted = snapshot_store_insert(ctx.store, std::move(s), same);
        if (!inserted) return err(OptError::snapshot(inserted.error()));
        id = *inserted;
        if (!read_back_equal(ctx.store, id)) {
            // Nothing was changed: the record must not show the item as in force.
            (void)snapshot_store_remove(ctx.store, id);
            return err(not_verified());
        }
    }

    auto again = find_action(ctx.actions, action_id);
    if (!again) return err(again.error());
    const Action& act = **again;

    auto changed = act.apply(target, *desired);
    if (!changed && wrote_nothing(changed.error())) {
        // Refused before any write: a record made for this change stands for nothing. A reused
        // record stays unless the target reads as it was before the earlier change.
        if (!reused || state_is(act, target, ctx.store, id)) {
            if (auto r = snapshot_store_remove(ctx.store, id); !r) return err(OptError::snapshot(r.error()));
        }
        return err(changed.error());
    }
    if (changed) changed = act.verify(target, *desired);
    if (changed) return ApplyOutcome::applied(id);

    const OptError first = changed.error();
    auto stored = snapshot_store_read_back(ctx.store, id);
    if (!stored) return err(OptError::no_active_snapshot());
    // A reused record that another one of its setting contradicts is not written back here either.
    if (reused) {
        if (auto conflict = undo_conflict(ctx, *stored)) return err(OptError::rollback(conflict->why));
    }
    if (auto r = act.revert(target, stored->state); !r) {
        // The undo failed too; when the target reads as before the change, nothing is in force.
        if (!state_is(act, target, ctx.store, id)) return err(OptError::rollback(to_text(r.error())));
        if (auto removed = snapshot_store_remove(ctx.store, id); !removed)
            return err(OptError::snapshot(removed.error()));
        return err(first);
    }
    if (auto r = snapshot_store_remove(ctx.store, id); !r) return err(OptError::snapshot(r.error()));
    return ApplyOutcome::auto_reverted(to_text(first));
}

}  // namespace

OptResult<ApplyOutcome> apply_item(ActionContext& ctx, std::string_view action_id, const Target& target,
                                   const Json& params, std::optional<std::string> profile,
                                   std::optional<std::string> item_key) {
    if (!ctx.writable) return err(OptError::read_only());
    if (auto g = target_guard(target); !g) return err(g.error());
    const std::string cooldown_key = target_key(target);
    auto r = apply_steps(ctx, action_id, target, params, profile, item_key, cooldown_key);
    if (r && (r->kind == ApplyOutcome::Kind::Applied || r->kind == ApplyOutcome::Kind::AutoReverted)) {
        auto found = find_action(ctx.actions, action_id);
        if (found && (*found)->spec().cooldown_s) ctx.cooldowns.record(action_id, cooldown_key, clk::mono());
    }
    return r;
}

void journal_item_event(Journal& journal, std::string_view event, bool ok, std::optional<std::string> profile,
                        const PlanItem& item, std::string message, std::optional<Json> before,
                        std::optional<Json> after) {
    JournalEntry e = JournalEntry::now(std::string(event), ok, std::move(message));
    e.profile = std::move(profile);
    e.item = item.key;
    e.action = item.action_id;
    e.target = target_label(item.target);
    e.before = std::move(before);
    e.after = std::move(after);
    journal_append(journal, std::move(e));
}

}  // namespace zt::opt
