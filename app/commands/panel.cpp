// The phone panel: switching its server on and off, its state with the address and QR code, and
// the figures its "/dados" serves.
#include <exception>

#include "agent/base/access_code.h"
#include "agent/live/game_names.h"
#include "agent/live/live_sample.h"
#include "agent/live/monitor_shared.h"
#include "agent/panel/access.h"
#include "agent/panel/figures.h"
#include "agent/panel/qr.h"
#include "agent/panel/network.h"
#include "agent/quick_tools/network_monitor.h"
#include "app/panel/server.h"
#include "app/commands/commands.h"
#include "app/panel/sources.h"
#include "common/json.h"

namespace zt::app {

namespace {

json::Json estado_json(bool ligado, std::string url, std::string codigo, std::string svg, std::optional<std::string> erro) {
    json::Json o = json::Json::object();
    o["ligado"] = ligado;
    o["url"] = std::move(url);
    o["codigo"] = std::move(codigo);
    o["qrSvg"] = std::move(svg);
    o["erro"] = erro ? json::Json(*erro) : json::Json(nullptr);
    return o;
}

json::Json falha(std::string erro) { return estado_json(false, "", "", "", std::move(erro)); }

}  // namespace

json::Json painel_qr_estado(const Painel& p) {
    if (!p.server) return estado_json(false, "", "", "", std::nullopt);
    const auto ip = panel::lan_ipv4();
    const std::string host = ip ? panel::ipv4_texto(*ip) : std::string("?");
    std::string url = "http://" + host + ":" + std::to_string(p.port) + "/?c=" + p.codigo;
    std::string svg = panel::painel_qr_svg(url);
    return estado_json(true, std::move(url), p.codigo, std::move(svg), std::nullopt);
}

std::string painel_dados(const PainelFontes& f) {
    if (panel::painel_cache_velho() && f.monitor && f.sampler_rodando && f.sampler_rodando())
        if (auto s = live::monitor_sample_wait(*f.monitor, 0, 400'000'000)) live::publish_to_panel(s->system);
    panel::PainelLeitura l;
    panel::painel_cache_ler(l);
    if (f.auto_mode) {
        std::lock_guard g(f.auto_mode->status_m);
        l.turbo = f.auto_mode->status.turbo_on;
        l.modo = f.auto_mode->status.mode;
        if (!f.auto_mode->status.game.empty()) l.jogo = live::game_display_name(f.auto_mode->status.game);
    }
    std::string jogo_fps;
    if (f.fps) {
        std::lock_guard g(f.fps->status_m);
        const FpsStatus& s = f.fps->status;
        l.fps = s.fps;
        l.input_ms = s.input_ms;
        l.fps_estado = s.estado.empty() ? (s.ligado ? "sem-jogo" : "desligado") : s.estado;
        l.fps_detalhe = s.detalhe;
        jogo_fps = s.jogo;
    }
    if (l.jogo.empty()) l.jogo = jogo_fps;
    if (f.network) {
        {
            std::lock_guard g(f.network->m);
            f.network->ultimo_pedido = clk::mono();
        }
        const quick_tools::RedeStatus r = quick_tools::rede_monitor_status(*f.network);
        const auto& seg = r.jogo ? r.jogo : r.internet;
        if (seg) {
            l.ping_ms = seg->estatisticas.mediana;
            l.perda = seg->estatisticas.perda;
        }
    }
    return panel::painel_dados_json(l);
}

namespace cmd {

CommandResult painel_definir(host::App& app, Painel& p, bool ligar) {
    std::unique_lock lock(p.m);
    if (!ligar) {
        auto server = std::move(p.server);
        p.server.reset();
        p.codigo.clear();
        lock.unlock();
        if (server) server->parar();
        return Reply::value(estado_json(false, "", "", "", std::nullopt));
    }
    if (p.server) return Reply::value(painel_qr_estado(p));
    if (!panel::lan_ipv4()) return Reply::value(falha("o PC não está numa rede local (Wi-Fi ou cabo de casa)"));
    auto listener = net::Listener::lan(kPainelPorta);
    for (int tentativa = 1; !listener && tentativa < 5; ++tentativa) {
        clk::sleep_for(std::chrono::milliseconds(100));
        listener = net::Listener::lan(kPainelPorta);
    }
    if (!listener) listener = net::Listener::lan(0);
    if (!listener) return Reply::value(falha("não deu para abrir o painel: " + listener.error().message));
    auto codigo = codigo_de_acesso();
    if (!codigo) return Reply::value(falha("não deu para abrir o painel: " + codigo.error().message));
    const uint16_t porta = listener->port();
    std::shared_ptr<panel::PainelServidor> server;
    try {
        server = panel::PainelServidor::iniciar(std::move(*listener), *codigo,
                                                [f = painel_fontes(app)] { return painel_dados(f); });
    } catch (const std::exception& e) {
        return Reply::value(falha(e.what()));
    }
    p.server = std::move(server);
    p.codigo = std::move(*codigo);
    p.port = porta;
    return Reply::value(painel_qr_estado(p));
}

CommandResult painel_estado(host::App& /*app*/, Painel& p) {
    std::lock_guard lock(p.m);
    return Reply::value(painel_qr_estado(p));
}

void painel_acesso(AsyncCall call, std::shared_ptr<Painel> p) {
    call.blocking("", [p]() -> CommandResult {
        uint16_t porta = 0;
        {
            std::lock_guard lock(p->m);
            if (p->server) porta = p->port;
        }
        if (porta == 0) return Reply::value(json::Json{{"acesso", "desligado"}, {"aviso", nullptr}});
        const panel::AcessoPainel a = panel::ler_acesso(porta);
        return Reply::value(json::Json{{"acesso", std::string(panel::acesso_chave(a.acesso))},
                                       {"aviso", a.frase.empty() ? json::Json(nullptr) : json::Json(a.frase)}});
    });
}

}  // namespace cmd

PainelFontes painel_fontes(host::App& app) {
    PainelFontes f;
    if (auto st = app.try_state<AppState>()) {
        f.monitor = st->monitor;
        f.sampler_rodando = [w = std::weak_ptr<AppState>(st)] {
            auto s = w.lock();
            if (!s) return false;
            std::lock_guard l(s->sampler.m);
            return s->sampler.started;
        };
    }
    f.auto_mode = app.try_state<Auto>();
    f.fps = app.try_state<FpsAoVivo>();
    if (auto network_state = app.try_state<Monitor>()) f.network = network_state->network;
    return f;
}

}  // namespace zt::app
