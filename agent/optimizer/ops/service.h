// "A-SVC-OEM-DISABLE": stops a computer maker's service and disables it while a profile is
// active; the undo puts start type, delayed start and running state back. Runs only in the
// elevated worker; the engine itself only simulates it.
#pragma once
#include <chrono>

#include "agent/optimizer/ops/user_action.h"
#include "platform/services.h"

namespace zt::opt {

// How long a stop or a start is waited for, and how often the state is read meanwhile.
inline constexpr std::chrono::seconds kServiceWait{20};
inline constexpr std::chrono::milliseconds kServicePoll{250};

// Polls the service's state until it is wanted (true) or 20 whole seconds have passed (false);
// a failing query is ignored. Sleeps on the injectable clock.
bool wait_service_state(const svc::Handle& service, uint32_t wanted);

// State {"delayed": bool, "running": bool, "startType": n}; desired {"delayed": as now, "running":
// false, "startType": 4}. Only "startType" and "running" are compared.
class OemServiceAction : public SettingAction {
public:
    OemServiceAction();

    // A service target, and an OEM service that may be changed (oem_service_check).
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    // Stops the service (waiting up to 20 s) and disables it, whatever the desired state says.
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
    // False once the service has been uninstalled (the manager answers 1060); any other answer
    // counts as still there.
    bool record_target_alive(const Target& target, const Json& state) const override;
    // "o serviço em início automático, em execução".
    std::string state_words(const Json& state) const override;
};

// A saved "startType" the action can write back: an unsigned integer from 2 to 4.
bool restorable_start_type(const Json& state);

}  // namespace zt::opt
