// svc commands: the simulated machine's services, read through the same calls the program makes.
#include <fmt/format.h>

#include "agent/optimizer/elevated/signer.h"
#include "common/json.h"
#include "platform/services.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

using json::Json;

std::string state_name(uint32_t s) {
    switch (s) {
        case svc::state::stopped: return "parado";
        case svc::state::start_pending: return "iniciando";
        case svc::state::stop_pending: return "parando";
        case svc::state::running: return "em execução";
        default: return fmt::format("estado {}", s);
    }
}

std::string start_name(uint32_t t) {
    switch (t) {
        case svc::start_type::boot: return "boot";
        case svc::start_type::system: return "sistema";
        case svc::start_type::automatic: return "automático";
        case svc::start_type::demand: return "manual";
        case svc::start_type::disabled: return "desativado";
        default: return fmt::format("tipo {}", t);
    }
}

// One service as the program sees it, or the reason it cannot be read.
Result<Json> describe(std::string_view name) {
    auto opened = opt::open_service(name, svc::access::query_config | svc::access::query_status);
    if (!opened) return err(opt::to_text(opened.error()));
    auto cfg = opt::query_service_config(opened->service);
    if (!cfg) return err(opt::to_text(cfg.error()));
    auto state = svc::query_state(opened->service);
    auto delayed = svc::delayed_auto_start(opened->service);
    Json o = Json::object();
    o["name"] = opened->service.name();
    o["displayName"] = cfg->display_name;
    o["state"] = state ? state_name(*state) : fmt::format("QueryServiceStatus: erro {}", state.error().code);
    o["startType"] = start_name(cfg->start_type);
    o["delayed"] = delayed && *delayed;
    o["driver"] = (cfg->service_type & svc::kDriverTypes) != 0;
    o["binaryPath"] = cfg->binary_path;
    auto signer = opt::signer_check(name);
    o["oem"] = signer ? Json(*signer) : Json(opt::to_text(signer.error()));
    return o;
}

Registrar svc_list({"svc list", "svc list                              lista os serviços simulados (JSON)", true, {},
                    [](const Args& a) {
                        if (!a.words.empty()) return fail("uso: zantor-dev svc list");
                        auto manager = svc::connect();
                        if (!manager) return fail(fmt::format("OpenSCManager: erro {}", manager.error().code));
                        auto all = svc::list(*manager);
                        if (!all) return fail(fmt::format("EnumServicesStatusEx: erro {}", all.error().code));
                        Json out = Json::array();
                        for (const auto& e : *all) {
                            auto d = describe(e.name);
                            out.push_back(d ? *d : Json{{"name", e.name}, {"erro", d.error()}});
                        }
                        fmt::print("{}\n", json::dump_pretty(out));
                        return 0;
                    }});

Registrar svc_get({"svc get", "svc get NOME                          mostra um serviço e se ele conta como OEM", true, {},
                   [](const Args& a) {
                       if (a.words.size() != 1) return fail("uso: zantor-dev svc get NOME");
                       auto d = describe(a.words[0]);
                       if (!d) return fail(d.error());
                       fmt::print("{}\n", json::dump_pretty(*d));
                       return 0;
                   }});

}  // namespace

}  // namespace zt::dev
