#include "agent/optimizer/ops/service.h"

#include <fmt/format.h>

#include "agent/optimizer/ops/user_action.h"
#include "agent/optimizer/elevated/signer.h"
#include "common/json.h"
#include "platform/clock.h"

namespace zt::opt {

namespace {

constexpr uint32_t kQuery = svc::access::query_status | svc::access::query_config;                      // 0x5
constexpr uint32_t kStopAndDisable = svc::access::stop | kQuery | svc::access::change_config;          // 0x27
constexpr uint32_t kStartAndRestore = svc::access::start | kQuery | svc::access::change_config;        // 0x17

OptResult<std::string> service_name(const Target& target) {
    const auto* s = std::get_if<ServiceTarget>(&target);
    if (!s) return err(OptError::precondition("alvo não é serviço"));
    return s->name;
}

bool bool_key(const Json& state, const char* key) {
    if (!state.is_object()) return false;
    auto it = state.find(key);
    return it != state.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool wait_service_state(const svc::Handle& service, uint32_t wanted) {
    const auto start = clk::mono();
    while (true) {
        if (clk::mono() - start >= kServiceWait) return false;
        auto now = svc::query_state(service);
        if (now && *now == wanted) return true;
        clk::sleep_for(kServicePoll);
    }
}

bool restorable_start_type(const Json& state) {
    if (!state.is_object()) return false;
    auto it = state.find("startType");
    if (it == state.end()) return false;
    auto n = json_unsigned(*it);
    return n && *n >= svc::start_type::automatic && *n <= svc::start_type::disabled;
}

OemServiceAction::OemServiceAction() : SettingAction("A-SVC-OEM-DISABLE") {}

OptStatus OemServiceAction::validate(const Target& target, const Json&) const {
    auto name = service_name(target);
    if (!name) return err(name.error());
    return oem_service_check(*name);
}

OptResult<Json> OemServiceAction::capture(const Target& target) const {
    auto name = service_name(target);
    if (!name) return err(name.error());
    auto opened = open_service(*name, kQuery);
    if (!opened) return err(opened.error());
    auto cfg = query_service_config(opened->service);
    if (!cfg) return err(cfg.error());
    auto state = svc::query_state(opened->service);
    if (!state) return err(OptError::capture(fmt::format("QueryServiceStatus: erro {}", state.error().code)));
    auto delayed = svc::delayed_auto_start(opened->service);
    return Json{{"delayed", delayed && *delayed},
                {"running", *state == svc::state::running},
                {"startType", cfg->start_type}};
}

OptResult<Json> OemServiceAction::desired(const Target&, const Json&, const Json& current) const {
    return Json{{"delayed", bool_key(current, "delayed")}, {"running", false}, {"startType", svc::start_type::disabled}};
}

bool OemServiceAction::matches(const Json& current, const Json& desired) const {
    return same_member(current, desired, "startType") && same_member(current, desired, "running");
}

OptStatus OemServiceAction::apply(const Target& target, const Json&) const {
    auto name = service_name(target);
    if (!name) return err(name.error());
    auto opened = open_service(*name, kStopAndDisable);
    if (!opened) return err(opened.error());
    const svc::Handle& s = opened->service;
    auto state = svc::query_state(s);
    if (!state) return err(OptError::capture(fmt::format("QueryServiceStatus: erro {}", state.error().code)));
    if (*state != svc::state::stopped) {
        if (auto r = svc::stop(s); !r && r.error().code != svc::code::service_not_active)
            return err(OptError::apply(fmt::format("ControlService(STOP): erro {}", r.error().code)));
        if (!wait_service_state(s, svc::state::stopped)) return err(OptError::apply("serviço não parou em 20 s"));
    }
    if (auto r = svc::change_start_type(s, svc::start_type::disabled); !r)
        return err(OptError::apply(fmt::format("ChangeServiceConfigW: erro {}", r.error().code)));
    return {};
}

OptStatus OemServiceAction::revert(const Target& target, const Json& state) const {
    if (!restorable_start_type(state)) return err(OptError::rollback("startType inválido no snapshot"));
    const uint32_t start_type = static_cast<uint32_t>(*json_unsigned(state.at("startType")));
    const bool delayed = bool_key(state, "delayed");
    const bool running = bool_key(state, "running");
    auto name = service_name(target);
    if (!name) return err(name.error());
    auto opened = open_service(*name, kStartAndRestore);
    if (!opened) return err(OptError::rollback(to_text(opened.error())));
    const svc::Handle& s = opened->service;
    const auto change = [&](uint32_t type) -> OptStatus {
        if (auto r = svc::change_start_type(s, type); !r)
            return err(OptError::rollback(fmt::format("ChangeServiceConfigW: erro {}", r.error().code)));
        return {};
    };
    // A disabled service cannot be started (1058): one that was disabled and yet running is
    // started on demand and disabled again once it runs, as it was.
    const bool disabled_running = running && start_type == svc::start_type::disabled;
    if (auto r = change(disabled_running ? svc::start_type::demand : start_type); !r) return r;
    if (start_type == svc::start_type::automatic) (void)svc::set_delayed_auto_start(s, delayed);
    if (!running) return {};
    OptStatus started_ok;
    if (auto now = svc::query_state(s); !now || *now != svc::state::running) {
        auto started = svc::start(s);
        if (!started && started.error().code != svc::code::service_already_running)
            started_ok = err(OptError::rollback(fmt::format("StartServiceW: erro {}", started.error().code)));
        else (void)wait_service_state(s, svc::state::running);
    }
    if (disabled_running) {
        if (auto r = change(svc::start_type::disabled); !r) return r;
    }
    return started_ok;
}

std::string OemServiceAction::state_words(const Json& state) const {
    const Json* type = json_member(state, "startType");
    const Json* running = json_member(state, "running");
    const auto n = type ? json_unsigned(*type) : std::nullopt;
    if (!n || !running || !running->is_boolean()) return Action::state_words(state);
    const Json* delayed = json_member(state, "delayed");
    const bool atrasado = delayed && delayed->is_boolean() && delayed->get<bool>();
    const std::string inicio = *n == svc::start_type::automatic ? (atrasado ? "em início automático (atrasado)" : "em início automático")
                               : *n == svc::start_type::demand ? "em início manual"
                               : *n == svc::start_type::disabled ? "desativado"
                                                                  : fmt::format("com o tipo de início {}", *n);
    return fmt::format("o serviço {}, {}", inicio, running->get<bool>() ? "em execução" : "parado");
}

bool OemServiceAction::record_target_alive(const Target& target, const Json&) const {
    const auto* s = std::get_if<ServiceTarget>(&target);
    if (!s) return true;
    auto manager = svc::connect();
    if (!manager) return true;
    auto opened = svc::open(*manager, s->name, kQuery);
    return opened || opened.error().code != svc::code::service_does_not_exist;
}

}  // namespace zt::opt
