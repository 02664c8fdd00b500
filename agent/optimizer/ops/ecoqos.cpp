/*
 * Turns the execution-speed throttling of a process on or off and puts it back. The state is a
 * pair of masks cut down to that one bit: the control mask says whether the setting is forced, the
 * state mask which way. Apply and revert share one routine that reads the current masks and merges
 * the bit into them, so a write needs a working read first.
 */
#include "agent/optimizer/ops/ecoqos.h"

#include "common/json.h"
#include "platform/system_info.h"

namespace zt::opt {

namespace {

// Sets the execution-speed bit of both masks to the state's, keeping the process's other
// throttling bits as they are (read, modify, write).
OptStatus set_power_throttling(const Target& target, const Json& state) {
    // Both masks are read before the process is opened, so a malformed state changes nothing.
    auto control = read_u32_key(state, "controlMask");
    if (!control) return err(control.error());
    auto on = read_u32_key(state, "stateMask");
    if (!on) return err(on.error());
    // Both rights are needed, since the same handle serves the read and the write.
    auto h = open_target_process(target, proc::access::set_information | proc::access::query_information);
    if (!h) return err(h.error());
    auto now = proc::power_throttling(*h);
    // A failed read ends the call before the write, as the other bits would be unknown; the error
    // is a capture one even during apply.
    if (!now) return err(OptError::capture(call_failed("GetProcessInformation(PowerThrottling)", now.error())));
    constexpr uint32_t bit = proc::kThrottleExecutionSpeed;
    // With bit 1, current masks 5 and 4 and a wanted {1,1}, the result is 5 and 5; a wanted {0,0}
    // gives 4 and 4. Bit 4 survives both times.
    const proc::PowerThrottling next{(now->control_mask & ~bit) | (*control & bit), (now->state_mask & ~bit) | (*on & bit)};
    if (auto r = proc::set_power_throttling(*h, next); !r)
        return err(OptError::apply(call_failed("SetProcessInformation(PowerThrottling)", r.error())));
    return {};
}

// Leaves out untouched when it returns false; a number such as 1 does not pass for true.
bool eco_param(const Json& params, bool& out) {
    if (!params.is_object()) return false;
    auto it = params.find("ecoQos");
    if (it == params.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

}  // namespace

bool eco_qos_supported() {
    auto v = sysinfo::os_version();
    // An unread version counts as supported. Under major version 10 the build decides: 22000 gives
    // false, 22621 true.
    return !v || v->major > 10 || v->build >= kEcoQosFirstBuild;
}

EcoQosAction::EcoQosAction() : ProcessAction("A-PROC-ECOQOS") {}

OptStatus EcoQosAction::validate(const Target&, const Json& params) const {
    bool on = false;
    if (!eco_param(params, on)) return err(OptError::precondition("parâmetro ecoQos ausente"));
    return {};
}

OptResult<Json> EcoQosAction::capture(const Target& target) const {
    auto h = open_target_process(target, proc::access::query_information);
    if (!h) return err(h.error());
    auto st = proc::power_throttling(*h);
    if (!st) return err(OptError::capture(call_failed("GetProcessInformation(PowerThrottling)", st.error())));
    // The other bits are left out, so the state fits the 0 or 1 values that desired builds.
    return Json{{"controlMask", st->control_mask & proc::kThrottleExecutionSpeed},
                {"stateMask", st->state_mask & proc::kThrottleExecutionSpeed}};
}

OptResult<Json> EcoQosAction::desired(const Target&, const Json& params, const Json&) const {
    bool on = true;  // validate refuses a missing flag before this runs
    if (!eco_param(params, on)) on = true;
    // The control bit is set for both answers: false gives {1,0}, forced off, and not {0,0}, which
    // leaves the choice to the system.
    return Json{{"controlMask", 1u}, {"stateMask", on ? 1u : 0u}};
}

OptStatus EcoQosAction::apply(const Target& target, const Json& desired) const {
    return set_power_throttling(target, desired);
}

OptStatus EcoQosAction::revert(const Target& target, const Json& state) const {
    // Checked ahead of the shared routine so that a malformed state returns its own error instead
    // of one wrapped as a rollback.
    if (auto c = read_u32_key(state, "controlMask"); !c) return err(c.error());
    if (auto s = read_u32_key(state, "stateMask"); !s) return err(s.error());
    if (auto r = set_power_throttling(target, state); !r) return err(as_rollback(r.error()));
    return {};
}

}  // namespace zt::opt
