// "A-PROC-WS-TRIM-COND": empties a background process's working set when a memory leak or
// memory pressure calls for it; the undo puts back the working-set limits.
#pragma once
#include "agent/optimizer/ops/process.h"

namespace zt::opt {

// Limits and the current working set of one process.
struct WorkingSetInfo {
    uint64_t minimum = 0;
    uint64_t maximum = 0;
    uint32_t flags = 0;
    uint64_t working_set = 0;  // bytes, from a fresh process-table scan
};

// The limits through handle and the working set of the target's pid from a new scan. Errors:
// Capture "GetProcessWorkingSetSizeEx: erro N"; TargetGone when the scan fails or lacks the pid.
OptResult<WorkingSetInfo> working_set_info(const Target& target, const proc::Handle& handle);

// Params {"reason": "leak"|"pressure", "category": "background"} (other keys ignored).
// State {"flags", "maxWs", "minWs", "workingSet"}; desired {"trimFrom": workingSet or null}.
class WorkingSetTrimAction : public ProcessAction {
public:
    WorkingSetTrimAction();

    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    // Always false: every allowed run trims again.
    bool matches(const Json& current, const Json& desired) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    // Passes unless the working set is now above "trimFrom".
    OptStatus verify(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
};

}  // namespace zt::opt
