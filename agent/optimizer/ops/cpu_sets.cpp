/*
 * Reads, replaces and restores the default CPU sets of a process as a list of ids. Parameters,
 * desired state and captured state share the form {"ids": [...]} and pass through one reader,
 * which sorts them and drops repeats, so the same choice gives the same list in whatever order it
 * came. Apply and revert end in the same write and differ in how its failure is reported.
 */
#include "agent/optimizer/ops/cpu_sets.h"

#include <algorithm>

#include "common/json.h"

namespace zt::opt {

namespace {

// An empty list removes the process's default set.
OptStatus set_default_cpu_sets(const Target& target, const std::vector<uint32_t>& ids) {
    auto h = open_target_process(target, proc::access::set_limited_information);
    if (!h) return err(h.error());
    if (auto r = proc::set_default_cpu_sets(*h, ids); !r)
        return err(OptError::apply(call_failed("SetProcessDefaultCpuSets", r.error())));
    return {};
}

Json ids_state(const std::vector<uint32_t>& ids) { return Json{{"ids", Json(ids)}}; }

}  // namespace

OptResult<std::vector<uint32_t>> read_cpu_set_ids(const Json& value) {
    const Json* arr = nullptr;
    if (value.is_object())
        if (auto it = value.find("ids"); it != value.end() && it->is_array()) arr = &*it;
    // A value that is no object, a missing key and an "ids" that is no array end in the same
    // error.
    if (!arr) return err(OptError::precondition("parâmetro ids ausente"));
    std::vector<uint32_t> ids;
    ids.reserve(arr->size());
    for (const auto& v : *arr) {
        // Integers may be held as signed or unsigned, so both are tested: 263 passes either way,
        // while -1, 4294967296 and 1.5 are refused.
        const bool ok = (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) ||
                        (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 &&
                         v.get<int64_t>() <= UINT32_MAX);
        if (!ok) return err(OptError::precondition("id de CPU Set inválido"));
        ids.push_back(static_cast<uint32_t>(v.get<uint64_t>()));
    }
    // std::unique removes adjacent repeats only, hence the sort first: 263, 262, 263 becomes 262,
    // 263, 263 and then 262, 263.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

CpuSetAction::CpuSetAction() : ProcessAction("A-PROC-CPUSET") {}

OptStatus CpuSetAction::validate(const Target&, const Json& params) const {
    auto ids = read_cpu_set_ids(params);
    if (!ids) return err(ids.error());
    // Writing an empty list would remove the default set; that is left to revert.
    if (ids->empty()) return err(OptError::precondition("conjunto vazio"));
    return {};
}

OptResult<Json> CpuSetAction::capture(const Target& target) const {
    auto h = open_target_process(target, 0);
    if (!h) return err(h.error());
    auto ids = proc::default_cpu_sets(*h, kCaptureCapacity);
    if (!ids) return err(OptError::capture(call_failed("GetProcessDefaultCpuSets", ids.error())));
    if (ids->size() > kCaptureCapacity) ids->resize(kCaptureCapacity);
    // Repeats stay in the captured list; the reader drops them when revert uses it.
    std::sort(ids->begin(), ids->end());
    return ids_state(*ids);
}

OptResult<Json> CpuSetAction::desired(const Target&, const Json& params, const Json&) const {
    auto ids = read_cpu_set_ids(params);
    if (!ids) return err(ids.error());
    return ids_state(*ids);
}

OptStatus CpuSetAction::apply(const Target& target, const Json& desired) const {
    auto ids = read_cpu_set_ids(desired);
    if (!ids) return err(ids.error());
    return set_default_cpu_sets(target, *ids);
}

// An empty list is valid here and clears the set. An unreadable state keeps its own error, while a
// failed write is turned into a rollback error.
OptStatus CpuSetAction::revert(const Target& target, const Json& state) const {
    auto ids = read_cpu_set_ids(state);
    if (!ids) return err(ids.error());
    if (auto r = set_default_cpu_sets(target, *ids); !r) return err(as_rollback(r.error()));
    return {};
}

}  // namespace zt::opt
