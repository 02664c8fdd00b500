// Test helper: actions over an in-memory "system" whose every phase can be told to fail, and a
// fake elevated batch runner that records the batches and answers as scripted.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/elevated/elevated.h"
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
    ScriptedAction(ActionMeta meta, std::shared_ptr<ScriptWorld> world);

    OptStatus validate(const Target& t, const Json& params) const override;
    OptResult<Json> capture(const Target& t) const override;
    OptResult<Json> desired(const Target& t, const Json& params, const Json& current) const override;
    OptStatus apply(const Target& t, const Json& desired) const override;
    OptStatus verify(const Target& t, const Json& desired) const override;
    OptStatus revert(const Target& t, const Json& state) const override;
    bool target_alive(const Target& t) const override;

private:
    // Logs the call, runs the hook; true when the phase is told to fail.
    bool step(const std::string& phase, const Target& t) const;
    std::shared_ptr<ScriptWorld> w_;
};

ActionMeta scripted_meta(std::string id, std::optional<uint64_t> cooldown_s = std::nullopt, uint8_t admin_need = 0,
                         uint8_t scope = 1, bool revert_on_close = true);

// A context over the store file of the current machine's data folder (the folder is created),
// with scripted actions.
ActionContext scripted_context(const std::shared_ptr<ScriptWorld>& world, const std::vector<ActionMeta>& metas);

// Records every batch; answers with the scripted result or error. With neither scripted, it
// answers each op with ok and "revertido" / "aplicado".
struct FakeElevatedRunner {
    std::vector<ElevatedBatch> batches;
    std::optional<ElevatedBatchResult> result;
    std::optional<ElevatedError> error;

    ElevatedRunner runner();
};

}  // namespace zt::opt::testing
