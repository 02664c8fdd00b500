/*
 * Turns snapshots and elevated operations into the rows and sentences that tell the user what
 * remains changed. The four list functions differ in what they select and in what order; all build
 * their rows through leftover(), so titles and the administrator mark come out alike.
 */
#include "agent/optimizer/engine/leftovers.h"

#include <variant>

#include <fmt/format.h>

#include "agent/optimizer/core/action_registry.h"
#include "agent/optimizer/engine/startup.h"

namespace zt::opt {

namespace {

// An action without known metadata still gets a row: its id stands in for the title and the
// administrator mark is false.
TurboLeftover leftover(std::string_view action_id, std::string target) {
    const ActionMeta* meta = known_action_meta(action_id);
    return {meta ? std::string(meta->title) : std::string(action_id), std::move(target), meta && meta->admin_always(),
            std::string(action_id)};
}

}  // namespace

std::vector<TurboLeftover> turbo_leftovers(const OptimizerView& view) {
    std::vector<TurboLeftover> out;
    for (const PendingSnapshot& p : view.pending)
        if (p.revert_on_close && !is_fix(p.action_id)) out.push_back(leftover(p.action_id, p.target_label));
    return out;
}

// Walks the store backwards to put the newest record first. Its filter must stay equal to the view
// overload's, or the two lists would disagree.
std::vector<TurboLeftover> turbo_leftovers(const SnapshotStore& store) {
    std::vector<TurboLeftover> out;
    for (auto it = store.items().rbegin(); it != store.items().rend(); ++it) {
        const Snapshot& s = it->second;
        if (s.revert_on_close && !is_fix(s.action_id)) out.push_back(leftover(s.action_id, target_label(s.target)));
    }
    return out;
}

// Keeps the batch's order and, unlike turbo_leftovers, does not filter out the fixes.
std::vector<TurboLeftover> batch_changes(const ElevatedBatch& batch) {
    std::vector<TurboLeftover> out;
    for (const ElevatedOp& op : batch.ops)
        if (const auto* a = std::get_if<ElevatedApplyOp>(&op)) out.push_back(leftover(a->action_id, target_label(a->target)));
    return out;
}

std::vector<TurboLeftover> batch_undos(const ElevatedBatch& batch) {
    std::vector<TurboLeftover> out;
    for (const ElevatedOp& op : batch.ops)
        if (const auto* r = std::get_if<ElevatedRevertOp>(&op))
            out.push_back(leftover(r->snapshot.action_id, target_label(r->snapshot.target)));
    return out;
}

// The specific wordings come first; the rest falls to the generic sentence. An unknown action "X"
// with made false gives "X" in quotes, then "pode ter sido aplicado em" and the target's label.
std::string admin_change_words(std::string_view action_id, const Target& target, bool made) {
    if (const auto* svc = std::get_if<ServiceTarget>(&target); svc && action_id == "A-SVC-OEM-DISABLE")
        return fmt::format("o serviço {} {} parado e desativado", svc->name, made ? "foi" : "pode ter sido");
    if (action_id == kTweakpackFix)
        return fmt::format("os valores de Memory Management {} ao padrão do Windows",
                           made ? "voltaram" : "podem ter voltado");
    const ActionMeta* meta = known_action_meta(action_id);
    return fmt::format("\"{}\" {} aplicado em {}", meta ? std::string(meta->title) : std::string(action_id),
                       made ? "foi" : "pode ter sido", target_label(target));
}

}  // namespace zt::opt
