/*
 * Puts plan items on the system and keeps the process ones in force by repeating them at
 * intervals. A reconcile pass measures memory pressure, rebuilds the plan, drops records of ended
 * processes, applies, refreshes the item states and arms the next pass. The apply loop also serves
 * activation, told apart by its mode. Passes share verified_keys, which lets a narrow pass skip
 * confirmed items, and last_apply_errors, which keeps a repeated failure out of the journal. Items
 * that need administrator rights are set aside and sent to the helper as one batch.
 */
#include "agent/optimizer/apply/reconcile.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/optimizer/apply/apply.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/apply/revert.h"
#include "common/json.h"
#include "platform/memory.h"
#include "platform/timed_wait.h"

namespace zt::opt {

namespace {

uint64_t reconcile_reapply_interval_s(const EngineState& st) { return st.profiles ? st.profiles->defaults.reapply_interval_s : 30; }

// Journals the admin batch's outcome item by item.
void run_admin_batch(EngineState& st, std::string_view profile_id, const std::vector<const PlanItem*>& batch_items) {
    ElevatedBatch batch = elevated_batch_new();
    batch.ops.reserve(batch_items.size());
    for (const PlanItem* item : batch_items) {
        ElevatedApplyOp op{item->action_id, item->target, item->params, std::string(profile_id), item->key};
        // The state before, as this copy reads it: what a later start names and can put back
        // should the worker's answer be lost.
        if (auto action = find_action(st.actions->actions, item->action_id)) {
            // A failed capture leaves before empty, and the operation is sent anyway.
            if (auto before = (*action)->capture(item->target)) op.before = json::JsonBox(std::move(*before));
        }
        batch.ops.push_back(std::move(op));
    }
    // Journaled ahead of the call, so the request is on record even if the answer never arrives.
    if (st.hooks.run_elevated) journal_elevated_request(st.journal, batch);
    auto answer = st.hooks.run_elevated ? st.hooks.run_elevated(batch)
                                        : Result<ElevatedBatchResult, ElevatedError>(
                                              err(ElevatedError::failed("ajudante de administrador indisponível")));
    const std::optional<std::string> profile(profile_id);
    if (!answer) {
        const std::string why = elevated_error_fmt(answer.error());
        // Without an answer each item gets its own failure entry, all with the same reason.
        for (const PlanItem* item : batch_items)
            journal_item_event(st.journal, "apply", false, profile, *item, fmt::format("[admin] {}", why));
        return;
    }
    bool all_stored = true;
    std::vector<bool> answered(batch_items.size(), false);
    for (const ElevatedOpResult& r : answer->results) {
        // The index comes from the helper's answer, so it is checked before it is used; of two
        // results for the same item the first counts.
        if (r.index >= batch_items.size() || answered[r.index]) continue;
        answered[r.index] = true;
        const PlanItem& item = *batch_items[r.index];
        std::string message = r.message;
        bool ok = r.ok;
        std::optional<Json> before, after;
        if (r.snapshot) {
            before = r.snapshot->state;
            after = r.snapshot->applied;
            // The change is already made on the system at this point. If its record can't be
            // stored the entry becomes a failure, because a revert would find nothing to undo.
            if (auto stored = snapshot_store_insert(st.actions->store, *r.snapshot); !stored) {
                message = fmt::format("aplicado como admin, mas o snapshot não foi gravado: {} — reverta manualmente",
                                      stored.error());
                ok = false;
                all_stored = false;
            }
        }
        journal_item_event(st.journal, "apply", ok, profile, item, fmt::format("[admin] {}", message), std::move(before),
                           std::move(after));
    }
    // An item the answer leaves out was not applied as far as the engine knows: told, not kept quiet.
    size_t missing = 0;
    for (size_t i = 0; i < batch_items.size(); ++i) {
        if (answered[i]) continue;
        journal_item_event(st.journal, "apply", false, profile, *batch_items[i], std::string(kAdminNoResult));
        ++missing;
    }
    if (missing > 0) {
        // With five items sent and three answered this says 2. The text holds only the count, so a
        // later batch missing the same number adds no second warning.
        std::string warning = fmt::format(
            "o ajudante de administrador não deu resultado para {} ajuste(s); eles não constam como aplicados", missing);
        if (std::find(st.warnings.begin(), st.warnings.end(), warning) == st.warnings.end())
            st.warnings.push_back(std::move(warning));
    }
    // The batch's files go once its records are in the store; otherwise the next start adopts them.
    if (all_stored) finish_elevated_batch(*answer);
}

}  // namespace

// Walks the items in plan order and journals what became of them. Apply reports skips and items
// already at their target; Reapply stays silent on both, since it runs again and again. When
// at_target is given, it receives the keys found already at their target, so that the caller
// needn't refresh their states.
void apply_items(EngineState& st, std::string_view profile_id, std::span<const PlanItem> items, ApplyMode mode,
                 std::unordered_set<std::string>* at_target) {
    if (!st.actions) return;
    ActionContext& ctx = *st.actions;
    StoreBatch store_batch(ctx.store);
    const bool apply_mode = mode == ApplyMode::Apply;
    const std::string_view event = apply_mode ? "apply" : "reapply";
    const std::optional<std::string> profile(profile_id);
    std::vector<const PlanItem*> admin;

    size_t done = 0;
    for (const PlanItem& item : items) {
        // The program ends: every further change would only be one more for its close to put
        // back, and the close waits behind this loop. Nothing more is changed, and no prompt.
        if (engine_closing(st.own_sender)) {
            engine_gave_way(st.own_sender);
            JournalEntry e = JournalEntry::now(
                "apply-stopped", true,
                fmt::format("o Zantor está fechando: {} de {} item(ns) não foram aplicados", items.size() - done,
                            items.size()));
            e.profile = profile;
            journal_append(st.journal, std::move(e));
            return;
        }
        // Counted before the skips below, so it means items passed, not items changed. A stop met
        // at the fifth of ten items finds 4 here and reports 6 of 10.
        ++done;
        if (st.switched_off.contains(item.key)) continue;
        if (item.note) {
            if (apply_mode) journal_item_event(st.journal, "skip", true, profile, item, *item.note);
            continue;
        }
        // An administrator-only item waits for the batch unless this process is elevated. A
        // pending snapshot means it was applied before, so later passes don't ask the helper for
        // it again.
        if (auto found = find_action(ctx.actions, item.action_id);
            found && (*found)->spec().admin_always() && !ctx.elevated) {
            if (!find_pending_snapshot(ctx.store, item.action_id, item.target)) admin.push_back(&item);
            continue;
        }
        auto outcome = apply_item(ctx, item.action_id, item.target, item.params, profile, item.key);
        // An auto-reverted change, a cooldown or an error doesn't count as verified, so the next
        // narrow pass tries the item again instead of skipping it.
        const bool verified = outcome && (outcome->kind == ApplyOutcome::Kind::Applied ||
                                          outcome->kind == ApplyOutcome::Kind::AlreadyAtTarget);
        if (verified) st.verified_keys.insert(item.key);
        else st.verified_keys.erase(item.key);
        if (outcome) {
            switch (outcome->kind) {
                case ApplyOutcome::Kind::Applied:
                case ApplyOutcome::Kind::AutoReverted: {
                    st.last_apply_errors.erase(item.key);
                    std::optional<Json> before, after;
                    // For an applied item the number is the id of its snapshot, which holds the
                    // state before and after. If that isn't found, or the change was reverted on
                    // its own, a pending snapshot of the same action and target is used; without
                    // one the entry has neither state.
                    auto stored = ctx.store.items().find(outcome->number);
                    if (outcome->kind == ApplyOutcome::Kind::Applied && stored != ctx.store.items().end()) {
                        before = stored->second.state;
                        after = stored->second.applied;
                    } else if (auto pending = find_pending_snapshot(ctx.store, item.action_id, item.target)) {
                        before = std::move(pending->state);
                        after = std::move(pending->applied);
                    }
                    // An auto-reverted change is journaled as a failure, although the call itself
                    // returned an outcome.
                    journal_item_event(st.journal, event, outcome->kind == ApplyOutcome::Kind::Applied, profile, item,
                                       to_text(*outcome), std::move(before), std::move(after));
                    break;
                }
                case ApplyOutcome::Kind::AlreadyAtTarget:
                    st.last_apply_errors.erase(item.key);
                    if (at_target) at_target->insert(item.key);
                    if (apply_mode) journal_item_event(st.journal, "apply", true, profile, item, to_text(*outcome));
                    break;
                // Waiting is no result: nothing is journaled and the last error stays remembered.
                case ApplyOutcome::Kind::Cooldown:
                    break;
            }
            continue;
        }
        // The target vanished after the plan was made, as when a process ends; that is normal and
        // not worth an entry.
        if (outcome.error().kind == OptErrorKind::TargetGone) continue;
        std::string text = to_text(outcome.error());
        auto last = st.last_apply_errors.find(item.key);
        // In a reapply, the same error text for the same item is journaled once, not at every
        // pass. A different text, or a success in between that erases the remembered one, lets it
        // be journaled again.
        if (!apply_mode && last != st.last_apply_errors.end() && last->second == text) continue;
        st.last_apply_errors[item.key] = text;
        journal_item_event(st.journal, "apply", false, profile, item, std::move(text));
    }
    // Left for after the loop so that all of these items share one helper request.
    if (!admin.empty() && !engine_closing(st.own_sender)) run_admin_batch(st, profile_id, admin);
}

void memory_pressure_check(EngineState& st) {
    auto info = mem::performance_info();
    // A failed query leaves the last percentage and pressure flag as they were.
    if (!info) return;
    // A reported total of 0 becomes 1 to avoid dividing by zero. With 4 GB available of 16 GB the
    // result is 25.
    const double total = info->physical_total == 0 ? 1.0 : static_cast<double>(info->physical_total);
    memory_pressure_update(st, static_cast<double>(info->physical_available) * 100.0 / total);
}

// Raises the pressure flag only after memory has stayed low for the sustain time, and clears it at
// the first reading that isn't low. With the fallback values of 10 % and 60 s, low readings at 0,
// 45 and 75 s leave the flag off twice and raise it at the third. A reading of exactly 10 % is not
// low.
void memory_pressure_update(EngineState& st, double pct) {
    st.phys_avail_pct = static_cast<float>(pct);
    const uint32_t threshold = st.profiles ? st.profiles->defaults.memory_pressure_avail_pct : 10;
    const uint64_t sustain = st.profiles ? st.profiles->defaults.memory_pressure_sustain_s : 60;
    const auto now = clk::mono();
    if (st.phys_avail_pct < static_cast<float>(threshold)) {
        // Set by the first low reading only; renewing it each time would keep the elapsed time at
        // 0.
        if (!st.low_memory_since) st.low_memory_since = now;
        const auto since = *st.low_memory_since;
        // The guard keeps a negative difference from turning into a huge unsigned number.
        const uint64_t elapsed =
            now > since ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - since).count()) : 0;
        const bool sustained = elapsed >= sustain;
        // Journaled on the change to sustained only, not at each low reading that follows.
        if (sustained && !st.memory_pressure)
            journal_append(st.journal,
                           JournalEntry::now("memory-pressure", true,
                                             fmt::format("RAM física disponível {:.1f}% < {}% há {} s — trim "
                                                         "condicional liberado",
                                                         pct, threshold, sustain)));
        st.memory_pressure = sustained;
        return;
    }
    if (st.memory_pressure)
        journal_append(st.journal, JournalEntry::now("memory-pressure", true,
                                                     fmt::format("pressão encerrada ({:.1f}% disponível)", pct)));
    st.low_memory_since.reset();
    st.memory_pressure = false;
}

// One pass over the process items of the active profile; items of other groups are left as
// activation set them. A full pass looks at every process item, a narrow one only at those not yet
// verified, such as the items of a process that has just started.
void reconcile(EngineState& st, ReconcileScope scope) {
    if (!st.active_profile) return;
    // A copy, so that the id and rules used below don't depend on st.active_profile staying
    // untouched during the calls.
    const profiles::ResolvedProfile profile = *st.active_profile;
    const bool full = scope == ReconcileScope::All || !st.full_pass_due || clk::mono() >= *st.full_pass_due;
    st.hooks.memory_pressure_check(st);
    // The plan's scan comes first: with it, only the records of processes that ended are looked at.
    auto built = rebuild_plan(st, profile);
    if (st.actions) {
        // When the plan failed its scan can't be relied on, so the null pointer makes the pruning
        // ask each action about its target instead.
        for (const Snapshot& s : prune_volatile_snapshots(*st.actions, built ? &st.scanner : nullptr))
            journal_append(st.journal, journal_snapshot_event("volatile-pruned", true, s,
                                                              "processo encerrado; snapshot volátil descartado"));
    }
    // On failure the earlier plan items and states stay, nothing is applied, and the next pass is
    // still armed below.
    if (!built) {
        journal_append(st.journal, JournalEntry::now("reconcile", false, built.error()));
    } else {
        // Items left alone here, or found at their target, keep their picture on the page.
        std::unordered_set<std::string> unchanged;
        std::vector<PlanItem> process_items;
        for (const PlanItem& item : st.plan_items) {
            if (item.group != PlanGroup::Process) continue;
            // Items with a note are passed on even in a narrow pass: apply_items skips them, and
            // their picture is refreshed with the rest.
            if (!full && !item.note && st.verified_keys.contains(item.key)) unchanged.insert(item.key);
            else process_items.push_back(item);
        }
        apply_items(st, profile.id, process_items, ApplyMode::Reapply, &unchanged);
        // Keys of ended processes go.
        std::unordered_set<std::string> live;
        live.reserve(st.verified_keys.size());
        for (const PlanItem& item : st.plan_items)
            if (st.verified_keys.contains(item.key)) live.insert(item.key);
        st.verified_keys = std::move(live);
        // The journal keeps the last result of the plan's items only (those of ended processes go).
        std::unordered_set<std::string_view> planned;
        // Holds views into the keys of st.plan_items, so the plan must not change until
        // keep_item_results has returned.
        planned.reserve(st.plan_items.size());
        for (const PlanItem& item : st.plan_items) planned.insert(item.key);
        st.journal.keep_item_results([&](const std::string& key) { return planned.contains(key); });
        // At the program's end no page waits for them.
        if (st.viewed_profile && st.viewed_profile->id == profile.id && !engine_closing(st.own_sender))
            refresh_item_states(st.actions ? &*st.actions : nullptr, st.plan_items, st.switched_off, st.item_states,
                                true, &unchanged);
    }
    st.reconcile_deadline = clk::mono_after_seconds(reconcile_reapply_interval_s(st));
    // Only a full pass moves its own due time, so frequent narrow passes can't put it off. After a
    // full pass at 0 s with a 30 s interval, a narrow one at 20 s moves the reconcile deadline to
    // 50 s, but the full pass stays due from 30 s.
    if (full) st.full_pass_due = st.reconcile_deadline;
}

// Drops the records whose target is no longer alive and returns copies of them for the journal.
// With a fresh scan, processes still running are recognised from the table and their action isn't
// asked.
std::vector<Snapshot> prune_volatile_snapshots(ActionContext& ctx, const processes::ProcessScanner* fresh_scan) {
    StoreBatch batch(ctx.store);
    // Newest first; only the records that go are copied.
    std::vector<uint64_t> ended;
    for (auto it = ctx.store.items().rbegin(); it != ctx.store.items().rend(); ++it) {
        const Snapshot& s = it->second;
        if (const auto* p = std::get_if<ProcessTarget>(&s.target); p && fresh_scan) {
            const processes::ProcessRecord* rec = fresh_scan->find(p->pid);
            // The creation time must match as well, because Windows reuses process ids: a record
            // of id 4242 doesn't belong to a newer process with that id. A mismatch isn't final;
            // target_alive below decides.
            if (rec && rec->create_time == p->create_time && rec->threads > 0) continue;
        }
        auto action = find_action(ctx.actions, s.action_id);
        // A record whose action isn't registered is kept, as nothing here can tell whether its
        // target is alive.
        if (!action || (*action)->target_alive(s.target)) continue;
        ended.push_back(it->first);
    }
    std::vector<Snapshot> removed;
    // Removal waits until the walk is over, since erasing from the store during it could
    // invalidate the iterator.
    for (uint64_t id : ended) {
        // Copied before the removal, which ends the stored one. If the removal fails, the record
        // isn't returned and its target keeps its cooldowns.
        Snapshot s = ctx.store.items().at(id);
        if (snapshot_store_remove(ctx.store, id)) removed.push_back(std::move(s));
    }
    for (const Snapshot& s : removed) ctx.cooldowns.forget_target(target_key(s.target));
    return removed;
}

}  // namespace zt::opt
