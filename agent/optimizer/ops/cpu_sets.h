// "A-PROC-CPUSET": a process's default CPU sets.
#pragma once
#include <vector>

#include "agent/optimizer/ops/process.h"

namespace zt::opt {

// The "ids" array of value as CPU Set ids, sorted ascending without repeats. Errors:
// Precondition "parâmetro ids ausente" (no array), "id de CPU Set inválido" (an element that
// is not an integer 0..4294967295).
OptResult<std::vector<uint32_t>> read_cpu_set_ids(const Json& value);

// State {"ids": [...]} ascending; an empty array: no default set. Params {"ids": [...]} in any
// order, repeats allowed, never empty.
class CpuSetAction : public ProcessAction {
public:
    static constexpr uint32_t kCaptureCapacity = 256;

    CpuSetAction();

    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
};

}  // namespace zt::opt
