// The network tools: the network monitor's status, the DNS benchmark and switch, the load test.
#include "agent/tools/carga.h"
#include "agent/tools/dns_medir.h"
#include "agent/tools/dns_troca.h"
#include "agent/tools/rede_monitor.h"
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult rede_status(host::App& /*app*/, Monitor& rede, std::optional<uint32_t> pid) {
    return Reply::value(tools::rede_status_json(tools::rede_monitor_consultar(*rede.rede, pid)));
}

void rede_carga(AsyncCall call) {
    call.blocking("", []() -> CommandResult {
        auto r = tools::rede_carga();
        if (!r) return err(std::move(r).error());
        return Reply::value(tools::carga_json(*r));
    });
}

void dns_medir(AsyncCall call) {
    call.blocking("", []() -> CommandResult { return Reply::value(tools::dns_medicao_json(tools::dns_medir())); });
}

void dns_aplicar(AsyncCall call, std::string id) {
    call.blocking("", [id = std::move(id)]() -> CommandResult {
        auto r = tools::dns_aplicar(id);
        if (!r) return err(std::move(r).error());
        json::Json lista = json::Json::array();
        for (const auto& a : *r) lista.push_back(a.text());
        return Reply::value(lista);
    });
}

}  // namespace zt::app::cmd
