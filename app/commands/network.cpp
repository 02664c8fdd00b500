// The network tools: the network monitor's status, the DNS benchmark and switch, the load test.
#include <algorithm>

#include "agent/live/monitor_shared.h"
#include "agent/quick_tools/network_load.h"
#include "agent/quick_tools/dns_benchmark.h"
#include "agent/quick_tools/dns_switch.h"
#include "agent/quick_tools/network_monitor.h"
#include "app/session/auto_mode.h"
#include "app/commands/commands.h"
#include "app/session/end_words.h"
#include "common/json.h"
#include "common/text.h"

namespace zt::app::cmd {

namespace {

// Whether the program is one the automatic mode counts as a game (a known game, a name of the
// user's list) or the active profile names: the card calls only those the game.
bool jogo_reconhecido(live::MonitorShared& m, std::string_view nome) {
    live::ListCopy declarados, observar;
    (void)live::monitor_copy_lists(m, declarados, observar);
    if (is_game_process(nome, observar.items)) return true;
    return std::any_of(declarados.items.begin(), declarados.items.end(),
                       [&](const std::string& d) { return text::iequals_ascii(d, nome); });
}

}  // namespace

// Without a pid from the page (whose live snapshots come only while the Monitor screen is open),
// the game the live monitor holds in play is watched, and named in "jogoDoMonitor". A 3D program
// seen by one check only is not watched yet ("confirmado" false), nor one that is no game the
// automatic mode knows ("reconhecido" false: a video editor keeps the graphics card as busy as a
// game): their connections are not a game's.
CommandResult rede_status(host::App& app, Monitor& rede, std::optional<uint32_t> pid) {
    std::optional<live::GameInPlay> jogo;
    bool reconhecido = false;
    if (!pid) {
        if (auto st = app.try_state<AppState>(); st && st->monitor) {
            jogo = live::monitor_game(*st->monitor);
            if (jogo) reconhecido = jogo_reconhecido(*st->monitor, jogo->name);
        }
        if (jogo && jogo->confirmed && reconhecido) pid = jogo->pid;
    }
    json::Json j = quick_tools::rede_status_json(quick_tools::rede_monitor_consultar(*rede.network, pid));
    j["jogoDoMonitor"] = jogo ? json::Json{{"pid", jogo->pid},
                                           {"nome", jogo->name},
                                           {"confirmado", jogo->confirmed},
                                           {"reconhecido", reconhecido}}
                              : json::Json(nullptr);
    return Reply::value(std::move(j));
}

void rede_carga(AsyncCall call) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [&parar]() -> CommandResult {
        auto r = quick_tools::rede_carga(quick_tools::kCargaServidor, parar);
        if (!r) return err(std::move(r).error());
        return Reply::value(quick_tools::carga_json(*r));
    });
}

void dns_medir(AsyncCall call) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [&parar]() -> CommandResult {
        auto m = quick_tools::dns_medir(quick_tools::dns_medir_sondas_do_sistema(parar));
        if (parar.requested()) return err(std::string(cancel::kEncerrando));
        return Reply::value(quick_tools::dns_medicao_json(m));
    });
}

void dns_aplicar(AsyncCall call, std::string id) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [id = std::move(id), &parar]() -> CommandResult {
        const PedindoPermissao pedido(id == "auto" ? PedidoAlheio::DnsVoltar : PedidoAlheio::Dns);
        auto r = quick_tools::dns_aplicar(id, quick_tools::dns_troca_sondas_do_sistema(), parar);
        if (!r) return err(std::move(r).error());
        json::Json lista = json::Json::array();
        for (const auto& a : *r) lista.push_back(a.text());
        return Reply::value(lista);
    });
}

void dns_repor(AsyncCall call, std::vector<std::string> servidores) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [servidores = std::move(servidores), &parar]() -> CommandResult {
        const PedindoPermissao pedido(PedidoAlheio::DnsRepor);
        auto r = quick_tools::dns_repor(servidores, quick_tools::dns_troca_sondas_do_sistema(), parar);
        if (!r) return err(std::move(r).error());
        json::Json lista = json::Json::array();
        for (const auto& a : *r) lista.push_back(a.text());
        return Reply::value(lista);
    });
}

void dns_esquecer(AsyncCall call, std::vector<std::string> servidores) {
    call.blocking("", [servidores = std::move(servidores)]() -> CommandResult {
        auto r = quick_tools::dns_esquecer(servidores);
        if (!r) return err(std::move(r).error());
        return Reply::null();
    });
}

}  // namespace zt::app::cmd
