/*
 * Reads and sets the memory priority of a process, a single number kept under the same key in
 * parameters and states. The range is enforced in validate, by refusal, and in revert, by
 * clamping; desired and apply pass the number on as it is, so validate has to run before them.
 */
#include "agent/optimizer/ops/memory_priority.h"

#include <algorithm>

#include "common/json.h"

namespace zt::opt {

namespace {

constexpr const char* kParam = "memoryPriority";

OptStatus set_memory_priority(const Target& target, uint32_t value) {
    auto h = open_target_process(target, proc::access::set_information);
    // No process is changed when opening fails; the error goes back as it came.
    if (!h) return err(h.error());
    if (auto r = proc::set_memory_priority(*h, value); !r)
        return err(OptError::apply(call_failed("SetProcessInformation(MemoryPriority)", r.error())));
    return {};
}

}  // namespace

MemoryPriorityAction::MemoryPriorityAction() : ProcessAction("A-PROC-MEMPRIO") {}

OptStatus MemoryPriorityAction::validate(const Target&, const Json& params) const {
    auto v = read_u32_key(params, kParam);
    if (!v) return err(v.error());
    // 0 and 6 are refused here, not moved to the nearest valid value.
    if (*v < 1 || *v > 5) return err(OptError::precondition("memoryPriority fora de 1..5"));
    return {};
}

OptResult<Json> MemoryPriorityAction::capture(const Target& target) const {
    auto h = open_target_process(target, proc::access::query_information);
    if (!h) return err(h.error());
    auto v = proc::memory_priority(*h);
    if (!v) return err(OptError::capture(call_failed("GetProcessInformation(MemoryPriority)", v.error())));
    // Stored as read, without a range check.
    return Json{{kParam, *v}};
}

OptResult<Json> MemoryPriorityAction::desired(const Target&, const Json& params, const Json&) const {
    auto v = read_u32_key(params, kParam);
    if (!v) return err(v.error());
    return Json{{kParam, *v}};
}

OptStatus MemoryPriorityAction::apply(const Target& target, const Json& desired) const {
    auto v = read_u32_key(desired, kParam);
    if (!v) return err(v.error());
    // Not clamped: an out-of-range value would reach the system call.
    return set_memory_priority(target, *v);
}

OptStatus MemoryPriorityAction::revert(const Target& target, const Json& state) const {
    auto v = read_u32_key(state, kParam);
    if (!v) return err(v.error());
    // A stored 0 is written as 1 and a 9 as 5, so revert still tries a write. Only a failure from
    // here on becomes a rollback error; a missing key was returned unchanged above.
    if (auto r = set_memory_priority(target, std::clamp<uint32_t>(*v, 1, 5)); !r) return err(as_rollback(r.error()));
    return {};
}

}  // namespace zt::opt
