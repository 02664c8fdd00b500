/*
 * Empties a process's working set and judges the result by comparing sizes taken before and after.
 * The size read by capture travels through desired as "trimFrom" to verify, which scans the
 * process table again and fails if the set has grown. The emptied pages themselves are not
 * restored: revert deals with the minimum, maximum and flags, which apply does not set directly.
 * Each step opens the process anew with the access it asks for, so a process that ends between
 * steps is reported by the step that meets it.
 */
#include "agent/optimizer/ops/working_set_trim.h"

#include <fmt/format.h>

#include <initializer_list>
#include <optional>

#include "agent/processes/scanner.h"
#include "common/json.h"

namespace zt::opt {

namespace {

// A missing key, a value that is not a string and params that are not an object all count as not
// allowed, so validate refuses them with the same message as a wrong word.
bool is_text(const Json& params, const char* key, std::initializer_list<std::string_view> allowed) {
    if (!params.is_object()) return false;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return false;
    const auto& s = it->get_ref<const std::string&>();
    for (auto a : allowed)
        if (s == a) return true;
    return false;
}

// A non-negative integer of an object, if there is one.
std::optional<uint64_t> u64_key(const Json& v, const char* key) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(key);
    if (it == v.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    // Json built from a signed C++ integer keeps the signed type even when it is positive, so it
    // is accepted here too. -1 and 1.5 both give none.
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

}  // namespace

// Joins two readings made at slightly different moments: the limits come through the handle and
// the size from the scan that follows. A process that ends in between is missing from the scan and
// gives TargetGone.
OptResult<WorkingSetInfo> working_set_info(const Target& target, const proc::Handle& handle) {
    const auto* p = std::get_if<ProcessTarget>(&target);
    if (!p) return err(OptError::precondition("alvo não é processo"));
    auto limits = proc::working_set_limits(handle);
    if (!limits) return err(OptError::capture(call_failed("GetProcessWorkingSetSizeEx", limits.error())));
    WorkingSetInfo info{limits->minimum, limits->maximum, limits->flags, 0};
    processes::ProcessScanner scanner;
    if (!scanner.scan()) return err(OptError::target_gone());
    const processes::ProcessRecord* rec = scanner.find(p->pid);
    if (!rec) return err(OptError::target_gone());
    info.working_set = rec->working_set;
    return info;
}

WorkingSetTrimAction::WorkingSetTrimAction() : ProcessAction("A-PROC-WS-TRIM-COND") {}

OptStatus WorkingSetTrimAction::validate(const Target&, const Json& params) const {
    if (!is_text(params, "reason", {"leak", "pressure"}))
        return err(OptError::precondition("sem condição de disparo (vazamento confirmado ou pressão de memória)"));
    if (!is_text(params, "category", {"background"}))
        return err(OptError::precondition("trim só é permitido na categoria background"));
    return {};
}

OptResult<Json> WorkingSetTrimAction::capture(const Target& target) const {
    auto h = open_target_process(target, proc::access::query_information);
    if (!h) return err(h.error());
    auto info = working_set_info(target, *h);
    if (!info) return err(info.error());
    return Json{{"flags", info->flags},
                {"maxWs", info->maximum},
                {"minWs", info->minimum},
                {"workingSet", info->working_set}};
}

// Carries the captured size forward as it is, without checking its type; verify does that when it
// reads the key.
OptResult<Json> WorkingSetTrimAction::desired(const Target&, const Json&, const Json& current) const {
    if (current.is_object())
        if (auto it = current.find("workingSet"); it != current.end()) return Json{{"trimFrom", *it}};
    return Json{{"trimFrom", nullptr}};
}

bool WorkingSetTrimAction::matches(const Json&, const Json&) const { return false; }

OptStatus WorkingSetTrimAction::apply(const Target& target, const Json&) const {
    auto h = open_target_process(target, proc::access::set_quota);
    if (!h) return err(h.error());
    if (auto r = proc::empty_working_set(*h); !r) return err(OptError::apply(call_failed("EmptyWorkingSet", r.error())));
    return {};
}

OptStatus WorkingSetTrimAction::verify(const Target& target, const Json& desired) const {
    auto h = open_target_process(target, proc::access::query_information);
    if (!h) return err(h.error());
    auto info = working_set_info(target, *h);
    if (!info) return err(info.error());
    const auto from = u64_key(desired, "trimFrom");
    // An equal size passes, since the process may have touched its pages again by now. With
    // trimFrom 100, 100 passes and 101 fails; without a readable trimFrom there is nothing to
    // compare.
    if (from && *from < info->working_set)
        return err(OptError::verify(fmt::format("working set não diminuiu ({} > {})", info->working_set, *from)));
    return {};
}

OptStatus WorkingSetTrimAction::revert(const Target& target, const Json& state) const {
    auto h = open_target_process(target, proc::access::set_quota | proc::access::query_information);
    if (!h) return err(h.error());
    auto info = working_set_info(target, *h);
    if (!info) return err(as_rollback(info.error()));
    // Starts from the current limits, so a key that is missing or unreadable in the saved state
    // keeps its present value instead of becoming zero.
    proc::WorkingSetLimits want{info->minimum, info->maximum, info->flags};
    if (auto v = u64_key(state, "minWs")) want.minimum = *v;
    if (auto v = u64_key(state, "maxWs")) want.maximum = *v;
    // Keeps the low 32 bits: a saved value of 2^32 + 5 becomes 5.
    if (auto v = u64_key(state, "flags")) want.flags = static_cast<uint32_t>(*v);
    // Nothing differs, so no write is made and a failing write call cannot turn this revert into
    // an error.
    if (want == proc::WorkingSetLimits{info->minimum, info->maximum, info->flags}) return {};
    if (auto r = proc::set_working_set_limits(*h, want); !r)
        return err(OptError::rollback(call_failed("SetProcessWorkingSetSizeEx", r.error())));
    return {};
}

}  // namespace zt::opt
