// Frame-time proof and live FPS commands.

#include "agent/proof/measurer.h"
#include "app/commands/commands.h"
#include "app/proof/live_fps.h"
#include "app/proof/candidates.h"
#include "app/proof/state.h"
#include "app/proof/group.h"
#include "app/proof/proof_run.h"
#include "app/session/proof_state.h"
#include "common/json.h"
#include "platform/fs.h"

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

CommandResult prova_cancel(host::App& app) {
    prova_cancelada() = true;
    // A measurer still being started (its prompt may be open) finds its stop marker: a "Sim"
    // given later opens the copy, which ends at once without measuring.
    if (auto captura = prova_lancando().atual()) (void)fs::write_file(proof::marca_parar_medidor(*captura), "");
    // The card says it was cancelled (and, while the prompt stays open, that "Não" closes it).
    // During the analysis a cancel changes nothing.
    if (prova_em_andamento())
        prova_estado_publicar(app, [](ProvaEstado& e) {
            if (e.fase == "preparando" || e.fase == "medindo") e.cancelada = true;
        });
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

void prova_grupo(AsyncCall call) {
    call.blocking("", []() -> CommandResult { return Reply::raw(grupo_estado_json()); });
}

void prova_grupo_sair(AsyncCall call) {
    host::App& app = call.app();
    call.blocking("", [&app]() -> CommandResult {
        auto r = grupo_sair(app);
        if (!r) return err(std::move(r).error());
        return Reply::raw(std::move(r).value());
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
