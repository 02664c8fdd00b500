#include "agent/optimizer/apply/revert.h"

#include <algorithm>

#include <fmt/format.h>

namespace zt::opt {

namespace {

bool reads_as_recorded(const Action& action, const Snapshot& s) {
    auto now = action.capture(s.target);
    return now && json::strict_equal(*now, s.state);
}

// Takes a record out once nothing is left to undo; the failure noted about it goes too.
OptStatus remove_done(ActionContext& ctx, std::vector<std::string>* warnings, uint64_t id) {
    if (auto r = snapshot_store_remove(ctx.store, id); !r) return err(OptError::snapshot(r.error()));
    if (warnings) forget_undo_failure(ctx, *warnings, id);
    return {};
}

// An undo that could not be done, as opposed to one that was not tried (read-only mode) or whose
// record alone could not be taken out of the store.
bool tried_and_failed(const OptError& e) {
    return e.kind != OptErrorKind::ReadOnly && e.kind != OptErrorKind::Snapshot;
}

std::string action_title(const ActionContext& ctx, const Snapshot& s) {
    auto found = find_action(ctx.actions, s.action_id);
    return found ? (*found)->spec().title : s.action_id;
}

}  // namespace

OptStatus revert_snapshot(ActionContext& ctx, const Snapshot& s) {
    if (!ctx.writable) return err(OptError::read_only());
    auto found = find_action(ctx.actions, s.action_id);
    if (!found) return err(found.error());
    const Action& action = **found;
    if (action.spec().admin_always() && !ctx.elevated) return err(OptError::requires_admin());
    if (action.record_target_alive(s.target, s.state)) {
        if (auto r = action.revert(s.target, s.state); !r && !reads_as_recorded(action, s)) return r;
    }
    return remove_done(ctx, nullptr, s.id);
}

bool undo_needed(const Action& action, const Snapshot& s) {
    return action.record_target_alive(s.target, s.state) && !reads_as_recorded(action, s);
}

void revert_snapshots(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings,
                      const ElevatedRunner& run_elevated, std::span<const Snapshot> selected,
                      std::string_view reason) {
    StoreBatch store_batch(ctx.store);
    std::vector<const Snapshot*> admin;
    std::vector<JournalEntry> entries;
    for (const Snapshot& s : selected) {
        auto found = find_action(ctx.actions, s.action_id);
        if (found && (*found)->spec().admin_always() && !ctx.elevated) {
            // Nothing left to undo: done here, without asking for administrator rights.
            if (ctx.writable && !undo_needed(**found, s)) {
                const bool gone = !(*found)->record_target_alive(s.target, s.state);
                auto r = remove_done(ctx, &warnings, s.id);
                std::string message = !r    ? fmt::format("falha ao reverter: {}", to_text(r.error()))
                                      : gone ? fmt::format("revertido ({})", reason)
                                             : fmt::format("nada a desfazer: já estava como antes ({})", reason);
                entries.push_back(journal_snapshot_event("revert", r.ok(), s, std::move(message)));
                continue;
            }
            admin.push_back(&s);
            continue;
        }
        auto r = revert_snapshot(ctx, s);
        if (r) forget_undo_failure(ctx, warnings, s.id);
        else if (tried_and_failed(r.error())) note_undo_failure(ctx, warnings, s, to_text(r.error()));
        std::string message = r ? fmt::format("revertido ({})", reason)
                                : fmt::format("falha ao reverter: {}", to_text(r.error()));
        entries.push_back(journal_snapshot_event("revert", r.ok(), s, std::move(message)));
    }
    for (auto& e : entries) journal_append(journal, std::move(e));
    if (admin.empty()) return;

    ElevatedBatch batch = elevated_batch_new();
    batch.ops.reserve(admin.size());
    for (const Snapshot* s : admin) batch.ops.push_back(ElevatedRevertOp{*s});
    auto answer = run_elevated ? run_elevated(batch)
                               : Result<ElevatedBatchResult, ElevatedError>(
                                     err(ElevatedError::failed("ajudante de administrador indisponível")));
    if (!answer) {
        const std::string why = elevated_error_fmt(answer.error());
        for (const Snapshot* s : admin)
            journal_append(journal,
                           journal_snapshot_event("revert", false, *s, fmt::format("[admin] {} — continua pendente", why)));
        warnings.push_back(fmt::format("{} alteração(ões) de admin continuam pendentes: {}", admin.size(), why));
        return;
    }
    for (const auto& result : answer->results) {
        if (result.index >= admin.size()) continue;
        const Snapshot& s = *admin[result.index];
        if (result.ok) {
            (void)snapshot_store_remove(ctx.store, s.id);
            forget_undo_failure(ctx, warnings, s.id);
        } else {
            note_undo_failure(ctx, warnings, s, result.message);
        }
        journal_append(journal, journal_snapshot_event("revert", result.ok, s,
                                                       fmt::format("[admin] {} ({})", result.message, reason)));
    }
}

void note_undo_failure(ActionContext& ctx, std::vector<std::string>& warnings, const Snapshot& s, std::string why) {
    auto [it, first] = ctx.undo_failures.try_emplace(s.id);
    it->second.why = std::move(why);
    if (!first) return;
    it->second.warning = fmt::format(
        "não consegui desfazer \"{}\" em {}: {}. O registro continua guardado e o Zantor tenta de novo; se não houver "
        "mais como desfazer, descarte o registro no Otimizador",
        action_title(ctx, s), target_label(s.target), it->second.why);
    warnings.push_back(it->second.warning);
}

void forget_undo_failure(ActionContext& ctx, std::vector<std::string>& warnings, uint64_t id) {
    auto it = ctx.undo_failures.find(id);
    if (it == ctx.undo_failures.end()) return;
    if (auto w = std::find(warnings.begin(), warnings.end(), it->second.warning); w != warnings.end())
        warnings.erase(w);
    ctx.undo_failures.erase(it);
}

Status discard_failed_record(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings, uint64_t id) {
    auto stored = ctx.store.items().find(id);
    if (!ctx.undo_failures.contains(id) || stored == ctx.store.items().end()) return err(std::string(kNotAFailedRecord));
    const Snapshot s = stored->second;
    if (auto r = snapshot_store_remove(ctx.store, id); !r) return err(fmt::format("snapshot: {}", r.error()));
    forget_undo_failure(ctx, warnings, id);
    journal_append(journal, journal_snapshot_event("snapshot-discard", true, s, std::string(kRecordDiscarded)));
    return {};
}

}  // namespace zt::opt
