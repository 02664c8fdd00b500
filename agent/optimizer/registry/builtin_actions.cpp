/*
 * Builds the list of action objects that the engine and the elevated worker register. The order of
 * the appends is part of the contract: the registry tests walk this list and the metadata table
 * side by side and also address actions by position.
 */
#include "agent/optimizer/registry/builtin_actions.h"

#include "agent/optimizer/ops/cpu_sets.h"
#include "agent/optimizer/ops/ecoqos.h"
#include "agent/optimizer/ops/memory_priority.h"
#include "agent/optimizer/ops/power.h"
#include "agent/optimizer/ops/process.h"
#include "agent/optimizer/ops/registry_actions.h"
#include "agent/optimizer/ops/tempclean.h"
#include "agent/optimizer/ops/service.h"
#include "agent/optimizer/ops/tweakpack.h"
#include "agent/optimizer/ops/working_set_trim.h"

namespace zt::opt {

// Each call makes new objects, so two callers share no action and a list can be handed over whole
// to register_actions().
ActionList action_registry() {
    ActionList out;
    // Action objects are appended here in the order of known_action_metas() as they are built.
    out.push_back(std::make_unique<PriorityAction>());
    out.push_back(std::make_unique<EcoQosAction>());
    out.push_back(std::make_unique<CpuSetAction>());
    out.push_back(std::make_unique<MemoryPriorityAction>());
    out.push_back(std::make_unique<WorkingSetTrimAction>());
    // The process actions end at index 4. This one starts the run of seven, indexes 5 to 11, that
    // the tests check as a group.
    out.push_back(std::make_unique<PowerPlanAction>());
    out.push_back(std::make_unique<GameModeAction>());
    out.push_back(std::make_unique<PowerLatencyAction>());
    out.push_back(std::make_unique<MouseAccelAction>());
    out.push_back(std::make_unique<GameDvrAction>());
    out.push_back(std::make_unique<CoreParkingAction>());
    out.push_back(std::make_unique<TempQuarantineAction>());
    out.push_back(std::make_unique<OemServiceAction>());
    out.push_back(std::make_unique<TweakpackRevertAction>());
    return out;
}

}  // namespace zt::opt
