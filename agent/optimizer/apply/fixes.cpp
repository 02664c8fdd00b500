/*
 * Applies and undoes two single-action fixes whose only link to their undo is the action id on the
 * stored snapshots. The tweak pack fix previews first, sends one operation to the elevated worker
 * and stores the snapshot that comes back; the parking fix goes through apply_item and translates
 * its outcome. Each attempt ends in a journal entry for the history and a Status for the caller,
 * and the two can differ: parking that is already at its default is ok in the journal but an error
 * to the caller.
 */
#include "agent/optimizer/apply/fixes.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/optimizer/apply/apply.h"
#include "agent/optimizer/plan/item_preview.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/apply/revert.h"
#include "common/json.h"

namespace zt::opt {

namespace {

// The entry starts as not ok with an empty message, so a path that sets neither is journaled as a
// failure. Callers fill in the outcome and append it themselves.
JournalEntry fix_entry(std::string_view item, std::string_view action, const Target& target) {
    JournalEntry e = JournalEntry::now("apply", false, std::string());
    e.item = std::string(item);
    e.action = std::string(action);
    e.target = target_label(target);
    return e;
}

// The request is journaled before the worker runs, so the log shows it even if no answer comes.
// Without a runner nothing is journaled here and the caller gets an ordinary elevated error.
Result<ElevatedBatchResult, ElevatedError> run_batch(EngineState& st, const ElevatedBatch& batch) {
    if (!st.hooks.run_elevated) return err(ElevatedError::failed(std::string(kNoElevatedRunner)));
    journal_elevated_request(st.journal, batch);
    return st.hooks.run_elevated(batch);
}

// The error text in none serves both for missing actions and for an empty selection. Success means
// only that there were records to revert; how each one went is left to the journal and the
// warnings handed to revert_snapshots.
Status undo_fix(EngineState& st, std::string_view action, std::string_view none, std::string_view reason) {
    if (!st.actions) return err(std::string(none));
    std::vector<Snapshot> selected;
    for (Snapshot& s : snapshot_store_list(st.actions->store))
        if (s.action_id == action) selected.push_back(std::move(s));
    if (selected.empty()) return err(std::string(none));
    revert_snapshots(*st.actions, st.journal, st.warnings, st.hooks.run_elevated, selected, reason);
    return {};
}

}  // namespace

// Compares each class with the first one: classes 0, 0, 1 give true at the third, while 1, 1 give
// false. An empty span never enters the loop, so front() is not called on it.
bool cpu_sets_hybrid(std::span<const profiles::CpuSetRecord> sets) {
    for (const auto& r : sets)
        if (r.efficiency != sets.front().efficiency) return true;
    return false;
}

Status fix_tweakpack(EngineState& st) {
    if (!st.actions) return err(std::string(kActionsUnavailable));
    const Target target = RegistryTarget{std::string(kMemoryManagementKey)};

    // The preview decides whether administrator rights are needed at all, and its current value
    // travels with the operation sent later. A failed preview returns before anything is
    // journaled.
    auto preview = preview_item(*st.actions, kTweakpackAction, target, Json(nullptr));
    if (!preview) return err(to_text(preview.error()));
    JournalEntry dry = JournalEntry::now("dry-run-item", true, fmt::format("{} simulada", kTweakpackAction));
    dry.dry_run = true;
    dry.item = std::string(kTweakpackItem);
    dry.action = std::string(kTweakpackAction);
    dry.target = target_label(target);
    dry.before = preview->current;
    dry.after = preview->desired;
    journal_append(st.journal, std::move(dry));
    // Returned after the dry-run entry is journaled but before the batch exists, so values already
    // at their default leave a trace without starting the worker.
    if (!preview->would_change) return err(std::string(kTweakpackAtDefault));

    ElevatedBatch batch = elevated_batch_new();
    // The batch holds this one operation, which is why the answer is searched for index 0 below.
    batch.ops.push_back(ElevatedApplyOp{std::string(kTweakpackAction), target, Json(nullptr), std::nullopt,
                                        std::string(kTweakpackItem), json::JsonBox(preview->current)});
    JournalEntry entry = fix_entry(kTweakpackItem, kTweakpackAction, target);

    // Stays a success unless a branch below stores an error. The branches only fill result and
    // entry, so that they all meet at the single append at the end.
    Status result;
    auto answer = run_batch(st, batch);
    if (!answer) {
        const std::string why = elevated_error_fmt(answer.error());
        entry.message = fmt::format("[admin] {}", why);
        result = err(why);
    } else if (auto answered = std::find_if(answer->results.begin(), answer->results.end(),
                                            [](const ElevatedOpResult& r) { return r.index == 0; });
               answered == answer->results.end()) {
        // No result, or only results for operations never sent.
        entry.message = fmt::format("[admin] {}", kNoElevatedResult);
        result = err(std::string(kNoElevatedResult));
    } else {
        const ElevatedOpResult& first = *answered;
        if (!first.ok) {
            entry.message = fmt::format("[admin] {}", first.message);
            result = err(first.message);
            // An undo that failed in the worker leaves the change in force: keep its record.
            if (first.snapshot) {
                // The recorded state goes into before and the applied one into after, as on
                // success, so the journal shows what is still changed although the entry stays not
                // ok.
                entry.before = first.snapshot->state;
                entry.after = first.snapshot->applied;
                // The batch is finished only once its record is in the store; if the insert fails
                // it is left unfinished and the reason is added to the worker's message.
                if (auto stored = snapshot_store_insert(st.actions->store, *first.snapshot); !stored)
                    entry.message += fmt::format(" — o snapshot não foi gravado: {}", stored.error());
                else finish_elevated_batch(*answer);
            }
        } else if (!first.snapshot) {
            // An ok result without a snapshot has nothing to store, so before and after stay unset
            // and no undo record is made.
            entry.ok = true;
            entry.message = fmt::format("[admin] {}", first.message);
        } else {
            entry.before = first.snapshot->state;
            entry.after = first.snapshot->applied;
            auto stored = snapshot_store_insert(st.actions->store, *first.snapshot);
            if (stored) {
                finish_elevated_batch(*answer);
                entry.ok = true;
                entry.message = "[admin] aplicado — reinicie o Windows para valer";
            } else {
                // The change is in force but has no record, so undo_tweakpack could not find it.
                // It is therefore reported as an error, and the text sends the user to the values
                // kept in the log.
                entry.message = fmt::format(
                    "[admin] aplicado, mas o snapshot não foi gravado: {} — anote os valores do log",
                    stored.error());
                result = err(entry.message);
            }
        }
    }
    journal_append(st.journal, std::move(entry));
    return result;
}

Status fix_parking(EngineState& st, bool confirm_hybrid) {
    Json params = Json::object();
    // Both flags reach the action together: CPU sets of classes 0 and 1 without the user's consent
    // give hybrid true and confirmHybrid false.
    params["hybrid"] = cpu_sets_hybrid(st.cpu_sets);
    params["confirmHybrid"] = confirm_hybrid;
    const Target target = PowerSchemeTarget{};
    if (!st.actions) return err(std::string(kActionsUnavailable));

    auto outcome = apply_item(*st.actions, kParkingAction, target, params, std::nullopt, std::string(kParkingItem));
    JournalEntry entry = fix_entry(kParkingItem, kParkingAction, target);
    Status result;
    if (!outcome) {
        entry.message = to_text(outcome.error());
        result = err(entry.message);
    } else {
        switch (outcome->kind) {
            case ApplyOutcome::Kind::AlreadyAtTarget:
                // The plan is as wanted, so the entry is ok, yet the caller gets an error text
                // because this call changed nothing.
                entry.ok = true;
                entry.message = "CPMINCORES já está no padrão do plano";
                result = err(std::string(kParkingAtDefault));
                break;
            case ApplyOutcome::Kind::Applied:
                entry.ok = true;
                entry.message = "CPMINCORES voltou ao padrão do plano (estacionamento de núcleos reativado)";
                // The outcome carries only the record's number, so the values are read back from
                // the store. If that load fails, the entry stays ok and merely lacks before and
                // after.
                if (auto s = snapshot_store_load(st.actions->store.path(), outcome->number)) {
                    entry.before = s->state;
                    entry.after = s->applied;
                }
                break;
            case ApplyOutcome::Kind::AutoReverted:
                // The change did not last, so ok stays false and the caller receives the same text
                // as the journal.
                entry.message = fmt::format("revertido: {}", outcome->why);
                result = err(entry.message);
                break;
            case ApplyOutcome::Kind::Cooldown:
                result = err(std::string("aguarde"));
                break;
        }
    }
    journal_append(st.journal, std::move(entry));
    return result;
}

Status undo_tweakpack(EngineState& st) { return undo_fix(st, kTweakpackAction, kNoTweakpackFix, kTweakpackUndoReason); }

Status undo_parking(EngineState& st) { return undo_fix(st, kParkingAction, kNoParkingFix, kParkingUndoReason); }

}  // namespace zt::opt
