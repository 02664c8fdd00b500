// "A-PROC-ECOQOS": a process's efficiency mode (execution-speed power throttling).
#pragma once
#include "agent/optimizer/ops/process.h"

namespace zt::opt {

// Windows reads a process's EcoQoS state back from Windows 11 22H2 (build 22621) on; earlier
// systems refuse the read (error 87), and what cannot be read cannot be put back.
inline constexpr uint32_t kEcoQosFirstBuild = 22621;
// Whether this Windows reads EcoQoS back (a version that cannot be read: assumed it does); when it
// does not, the plan says kEcoQosNeedsNewerWindows (plan/plan.h).
bool eco_qos_supported();

// State {"controlMask": 0|1, "stateMask": 0|1} (the execution-speed bit of each mask):
// {0,0} the system decides, {1,1} forced on, {1,0} forced off. Params {"ecoQos": bool}.
// Apply and revert change only that bit; the process's other throttling bits stay.
class EcoQosAction : public ProcessAction {
public:
    EcoQosAction();

    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
};

}  // namespace zt::opt
