#include "agent/optimizer/apply/revert.h"

#include <fmt/format.h>

namespace zt::opt {

OptStatus revert_snapshot(ActionContext& ctx, const Snapshot& s) {
    if (!ctx.writable) return err(OptError::read_only());
    auto found = find_action(ctx.actions, s.action_id);
    if (!found) return err(found.error());
    const Action& action = **found;
    if (action.spec().admin_always() && !ctx.elevated) return err(OptError::requires_admin());
    if (action.target_alive(s.target)) {
        if (auto r = action.revert(s.target, s.state); !r) return r;
    }
    if (auto r = snapshot_store_remove(ctx.store, s.id); !r) return err(OptError::snapshot(r.error()));
    return {};
}

void revert_snapshots(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings,
                      const ElevatedRunner& run_elevated, std::span<const Snapshot> selected,
                      std::string_view reason) {
    std::vector<const Snapshot*> admin;
    std::vector<JournalEntry> entries;
    for (const Snapshot& s : selected) {
        auto found = find_action(ctx.actions, s.action_id);
        if (found && (*found)->spec().admin_always() && !ctx.elevated) {
            admin.push_back(&s);
            continue;
        }
        auto r = revert_snapshot(ctx, s);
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
        if (result.ok) (void)snapshot_store_remove(ctx.store, s.id);
        journal_append(journal, journal_snapshot_event("revert", result.ok, s,
                                                       fmt::format("[admin] {} ({})", result.message, reason)));
    }
}

}  // namespace zt::opt
