// Frame-time proof and live FPS commands.
#include <fmt/format.h>

#include "agent/common/elevated_launch.h"
#include "agent/proof/medidor.h"
#include "app/commands/commands.h"
#include "app/prova/fps_aovivo.h"
#include "app/prova/candidatos.h"
#include "app/prova/estado.h"
#include "app/prova/prova_run.h"
#include "app/prova_shared.h"
#include "common/json.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace zt::app::cmd {

void prova_run(AsyncCall call, uint32_t pid, std::string name, bool incluir_no_grupo) {
    host::App& app = call.app();
    call.blocking("", [&app, pid, name = std::move(name), incluir_no_grupo]() mutable -> CommandResult {
        auto r = prova_iniciar(app, pid, std::move(name), incluir_no_grupo);
        if (!r) return err(std::move(r).error());
        return Reply::raw(std::move(r).value());
    });
}

CommandResult prova_status(host::App& /*app*/) { return Reply::raw(prova_estado_json(prova_estado_ler())); }

CommandResult prova_info(host::App& /*app*/) {
    return Reply::raw(proof::presentmon_caminho() ? "{\"ready\":true}" : "{\"ready\":false}");
}

CommandResult prova_cancel(host::App& /*app*/) {
    prova_cancelada() = true;
    return Reply::null();
}

CommandResult prova_clear(host::App& app) {
    if (!prova_em_andamento()) prova_estado_publicar(app, [](ProvaEstado& e) { e = ProvaEstado{}; });
    return Reply::raw(prova_estado_json(prova_estado_ler()));
}

void prova_candidates(AsyncCall call) {
    auto st = call.app().try_state<AppState>();
    std::shared_ptr<live::MonitorShared> monitor = st ? st->monitor : nullptr;
    call.blocking("", [monitor]() -> CommandResult {
        std::vector<Candidato> lista;
        try {
            lista = prova_candidatos(monitor.get());
        } catch (...) {
            lista.clear();  // a task that ends abnormally answers an empty list
        }
        return Reply::raw(candidatos_json(lista));
    });
}

namespace {

json::Json grupo_json(const std::optional<proof::ContaNoGrupo>& c) {
    if (!c) return json::Json{{"incluida", false}, {"conta", nullptr}, {"desde", nullptr}};
    return json::Json{{"incluida", true}, {"conta", c->conta}, {"desde", c->desde}};
}

// The elevated copy that takes the account out: it ends at once, but the prompt may wait.
constexpr auto kPrazoSairDoGrupo = std::chrono::minutes(5);

}  // namespace

void prova_grupo(AsyncCall call) {
    call.blocking("", []() -> CommandResult { return Reply::value(grupo_json(proof::conta_no_grupo_pelo_zantor())); });
}

void prova_grupo_sair(AsyncCall call) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [&parar]() -> CommandResult {
        auto conta = proof::conta_no_grupo_pelo_zantor();
        if (!conta) return Reply::value(grupo_json(conta));
        if (auto permitida = copia_elevada_permitida(); !permitida) return err(std::move(permitida).error());
        const std::string exe = proc::current_exe_path();
        auto copia = executar_como_admin(exe, shell::build_command_line({"--zt-instalacao", "sair-do-grupo", conta->sid}));
        if (!copia) return err(std::move(copia).error());
        auto fim = copia->wait(kPrazoSairDoGrupo, parar);
        if (!fim || !*fim) {
            if (parar.requested()) return err(std::string(cancel::kEncerrando));
            return err(std::string("a cópia do Zantor que tira a sua conta do grupo não terminou"));
        }
        if (**fim != 0)
            return err(fmt::format("o Windows não tirou a sua conta do grupo “Usuários de log de desempenho” (código {})",
                                   **fim));
        // What the machine says now: the record goes once the account is out.
        auto depois = proof::conta_no_grupo_pelo_zantor();
        if (depois) return err(std::string("a sua conta continua no grupo “Usuários de log de desempenho”"));
        return Reply::value(grupo_json(depois));
    });
}

CommandResult fps_aovivo_get(host::App& /*app*/, FpsAoVivo& f) {
    std::lock_guard l(f.status_m);
    return Reply::raw(fps_aovivo_status_json(f.status));
}

CommandResult fps_aovivo_definir(host::App& /*app*/, FpsAoVivo& f, bool ligar) {
    auto s = fps_aovivo_ligar(f, ligar);
    if (!s) return err(std::move(s).error());
    return Reply::raw(fps_aovivo_status_json(*s));
}

}  // namespace zt::app::cmd
