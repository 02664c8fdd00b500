// "A-PROC-MEMPRIO": a process's memory priority.
#pragma once
#include "agent/optimizer/ops/process.h"

namespace zt::opt {

// State {"memoryPriority": n} as Windows reports it (0..5). Params {"memoryPriority": 1..5}.
// A saved state is brought into 1..5 before it is written back.
class MemoryPriorityAction : public ProcessAction {
public:
    MemoryPriorityAction();

    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
};

}  // namespace zt::opt
