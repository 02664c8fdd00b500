/*
 * Runs engine phases against an in-memory world shared by all scripted actions of a test. Each
 * phase except target_alive goes through step, which logs the call, runs the hook and says whether
 * the phase must fail. A test steers the run through the world's values, fail and gone sets, then
 * reads calls to check the order. The context builder and the fake elevated runner complete the
 * setup without a real system change or worker.
 */
#include "agent/optimizer/core/scripted_action_test_util.h"

namespace zt::opt::testing {

ScriptedAction::ScriptedAction(ActionMeta meta, std::shared_ptr<ScriptWorld> world)
    : ActionBase(std::move(meta)), w_(std::move(world)) {}

OptStatus ScriptedAction::validate(const Target& t, const Json&) const {
    if (step("validate", t)) return err(OptError::precondition("parâmetros recusados"));
    return {};
}

OptResult<Json> ScriptedAction::capture(const Target& t) const {
    if (step("capture", t)) return err(OptError::capture("leitura negada"));
    return w_->value(t);
}

// Without a "value" member the desired state is 1, which differs from the 0 a missing value reads
// as, so default parameters still lead to a change.
OptResult<Json> ScriptedAction::desired(const Target& t, const Json& params, const Json&) const {
    if (step("desired", t)) return err(OptError::precondition("sem valor desejado"));
    return params.is_object() && params.contains("value") ? params["value"] : Json(1);
}

OptStatus ScriptedAction::apply(const Target& t, const Json& desired) const {
    const bool fails = step("apply", t);
    // Written before the failure is reported: a failing apply leaves the new value behind, and the
    // caller has something to undo.
    w_->values[target_key(t)] = desired;
    if (fails) return err(OptError::apply("escrita recusada"));
    return {};
}

OptStatus ScriptedAction::verify(const Target& t, const Json& desired) const {
    if (step("verify", t)) return err(OptError::verify("valor não conferiu"));
    // Even when not told to fail, the phase fails if the world no longer holds the desired value,
    // for example after a hook changed it.
    if (!json::strict_equal(w_->value(t), desired)) return err(verify_mismatch(w_->value(t), desired));
    return {};
}

OptStatus ScriptedAction::revert(const Target& t, const Json& state) const {
    // A failing revert returns before the write, so the world keeps its current value.
    if (step("revert", t)) return err(OptError::rollback("restauração recusada"));
    w_->values[target_key(t)] = state;
    return {};
}

bool ScriptedAction::target_alive(const Target& t) const { return !w_->gone.contains(target_key(t)); }

bool ScriptedAction::step(const std::string& phase, const Target& t) const {
    // The order matters: the hook finds its own call already logged, and because fail is read
    // last, it can still make this very phase fail or pass.
    w_->calls.push_back(phase + " " + spec().id + " " + target_key(t));
    if (w_->hook) w_->hook(phase);
    return w_->fail.contains(phase);
}

ActionMeta scripted_meta(std::string id, std::optional<uint64_t> cooldown_s, uint8_t admin_need, uint8_t scope,
                         bool revert_on_close) {
    ActionMeta m;
    m.id = std::move(id);
    // Reads m.id, because the parameter id has already been moved from.
    m.title = "Ação de teste " + m.id;
    m.cooldown_s = cooldown_s;
    m.admin_need = admin_need;
    m.scope = scope;
    m.revert_on_close = revert_on_close;
    return m;
}

ActionContext scripted_context(const std::shared_ptr<ScriptWorld>& world, const std::vector<ActionMeta>& metas) {
    const std::string path = snapshot_store_path();
    (void)fs::create_dirs(*winpath::parent(path));
    ActionContext ctx{SnapshotStore(path), {}, {}, true, false};
    for (const auto& m : metas) ctx.actions.push_back(std::make_unique<ScriptedAction>(m, world));
    return ctx;
}

ElevatedRunner FakeElevatedRunner::runner() {
    // The runner captures this, so the fake must outlive every copy of it. The batch is recorded
    // before anything else, so a test can inspect it even when an error is returned; a set error
    // wins over a set result.
    return [this](const ElevatedBatch& b) -> Result<ElevatedBatchResult, ElevatedError> {
        batches.push_back(b);
        if (error) return err(*error);
        if (result) return *result;
        ElevatedBatchResult r;
        // The default answer reports success for each operation, under its own index and in batch
        // order.
        for (size_t i = 0; i < b.ops.size(); ++i)
            r.results.push_back({i, true, std::holds_alternative<ElevatedRevertOp>(b.ops[i]) ? "revertido" : "aplicado",
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt});
        return r;
    };
}

}  // namespace zt::opt::testing
