// Test helper: actions over an in-memory "system" whose every phase can be told to fail (the fake
// elevated batch runner beside them is elevated/fake_runner_test_util.h).
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt::testing {

// The system the scripted actions read and write: one JSON value per target key.
struct ScriptWorld {
    std::map<std::string, Json> values;  // a missing value reads as 0
    std::set<std::string> fail;          // phases that fail: validate, capture, desired, apply, verify, revert
    std::set<std::string> gone;          // target keys whose target has ended
    std::vector<std::string> calls;      // "<phase> <action id> <target key>", in call order
    std::function<void(const std::string& phase)> hook;  // runs at the start of every phase

    Json value(const Target& t) const {
        auto it = values.find(target_key(t));
        return it == values.end() ? Json(0) : it->second;
    }
};

// The elevated worker's signature on its records, as the engine sees it: present (only the worker
// can check it).
inline const std::string kWorkerTag(64, 'a');

// desired = params["value"]; apply writes it (also when told to fail, so a failed apply leaves a
// half-done change behind); verify reads it back; revert writes the saved state.
class ScriptedAction : public ActionBase {
public:
    ScriptedAction(ActionMeta meta, std::shared_ptr<ScriptWorld> world)
        : ActionBase(std::move(meta)), w_(std::move(world)) {}

    OptStatus validate(const Target& t, const Json&) const override {
        if (step("validate", t)) return err(OptError::precondition("parâmetros recusados"));
        return {};
    }
    OptResult<Json> capture(const Target& t) const override {
        if (step("capture", t)) return err(OptError::capture("leitura negada"));
        return w_->value(t);
    }
    OptResult<Json> desired(const Target& t, const Json& params, const Json&) const override {
        if (step("desired", t)) return err(OptError::precondition("sem valor desejado"));
        return params.is_object() && params.contains("value") ? params["value"] : Json(1);
    }
    OptStatus apply(const Target& t, const Json& desired) const override {
        const bool fails = step("apply", t);
        w_->values[target_key(t)] = desired;
        if (fails) return err(OptError::apply("escrita recusada"));
        return {};
    }
    OptStatus verify(const Target& t, const Json& desired) const override {
        if (step("verify", t)) return err(OptError::verify("valor não conferiu"));
        if (!json::strict_equal(w_->value(t), desired)) return err(verify_mismatch(w_->value(t), desired));
        return {};
    }
    OptStatus revert(const Target& t, const Json& state) const override {
        if (step("revert", t)) return err(OptError::rollback("restauração recusada"));
        w_->values[target_key(t)] = state;
        return {};
    }
    bool target_alive(const Target& t) const override { return !w_->gone.contains(target_key(t)); }

private:
    // Logs the call, runs the hook; true when the phase is told to fail.
    bool step(const std::string& phase, const Target& t) const {
        w_->calls.push_back(phase + " " + spec().id + " " + target_key(t));
        if (w_->hook) w_->hook(phase);
        return w_->fail.contains(phase);
    }
    std::shared_ptr<ScriptWorld> w_;
};

inline ActionMeta scripted_meta(std::string id, std::optional<uint64_t> cooldown_s = std::nullopt,
                                uint8_t admin_need = 0, uint8_t scope = 1, bool revert_on_close = true) {
    ActionMeta m;
    m.id = std::move(id);
    m.title = "Ação de teste " + m.id;
    m.cooldown_s = cooldown_s;
    m.admin_need = admin_need;
    m.scope = scope;
    m.revert_on_close = revert_on_close;
    return m;
}

// A context over the store file of the current machine's data folder (the folder is created),
// with scripted actions.
inline ActionContext scripted_context(const std::shared_ptr<ScriptWorld>& world, const std::vector<ActionMeta>& metas) {
    const std::string path = snapshot_store_path();
    (void)fs::create_dirs(*winpath::parent(path));
    ActionContext ctx{SnapshotStore(path), {}, {}, true, false};
    for (const auto& m : metas) ctx.actions.push_back(std::make_unique<ScriptedAction>(m, world));
    return ctx;
}

}  // namespace zt::opt::testing
