#include "app/proof/group.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <optional>

#include "agent/base/elevated_launch.h"
#include "agent/proof/measurer.h"
#include "app/session/end_words.h"
#include "common/json.h"
#include "host/app.h"
#include "platform/cancel.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace zt::app {

namespace {

// The elevated copy that takes the account out ends at once, but the prompt may wait.
constexpr auto kPrazoSairDoGrupo = std::chrono::minutes(5);

struct Saida {
    bool saindo = false;
    bool pedindo_permissao = false;  // its elevation prompt is open
};

std::mutex& trava_grupo() {
    static std::mutex m;
    return m;
}

Saida& saida() {
    static Saida s;
    return s;
}

Saida ler() {
    std::lock_guard l(trava_grupo());
    return saida();
}

std::string json_de(const std::optional<proof::ContaNoGrupo>& c, const Saida& s) {
    json::Json j = c ? json::Json{{"incluida", true}, {"conta", c->conta}, {"desde", c->desde}}
                     : json::Json{{"incluida", false}, {"conta", nullptr}, {"desde", nullptr}};
    j["saindo"] = s.saindo;
    j["pedindoPermissao"] = s.pedindo_permissao;
    return json::dump(j);
}

// Changes the removal's state, then sends it with what the account is (as last asked).
void publicar(host::App& app, const std::optional<proof::ContaNoGrupo>& c, const std::function<void(Saida&)>& f) {
    Saida copia;
    {
        std::lock_guard l(trava_grupo());
        f(saida());
        copia = saida();
    }
    app.emit_raw(kEventoGrupo, json_de(c, copia));
}

// The removal itself: nothing when the record no longer stands (the account left already).
Status tirar(host::App& app) {
    const cancel::Token& parar = app.shutdown_token();
    auto conta = proof::conta_no_grupo_pelo_zantor();
    if (!conta) return {};
    if (auto permitida = copia_elevada_permitida(); !permitida) return err(std::move(permitida).error());
    if (parar.requested()) return err(std::string(cancel::kEncerrando));
    const std::string exe = proc::current_exe_path();
    publicar(app, conta, [](Saida& s) { s.pedindo_permissao = true; });
    auto copia = [&] {
        const PedindoPermissao marca(PedidoAlheio::Grupo);
        return executar_como_admin(exe, shell::build_command_line({"--zt-instalacao", "sair-do-grupo", conta->sid}));
    }();
    publicar(app, conta, [](Saida& s) { s.pedindo_permissao = false; });
    if (!copia) return err(std::move(copia).error());
    auto fim = copia->wait(kPrazoSairDoGrupo, parar);
    if (!fim || !*fim) {
        if (parar.requested()) return err(std::string(cancel::kEncerrando));
        return err(std::string("a cópia do Zantor que tira a sua conta do grupo não terminou"));
    }
    if (**fim != 0)
        return err(fmt::format("o Windows não tirou a sua conta do grupo “Usuários de log de desempenho” (código {})",
                               **fim));
    // Out of the group by this removal: nothing is left to undo, whatever the record's age.
    if (!proof::conta_no_grupo_pelo_zantor()) proof::esquecer_grupo();
    return {};
}

}  // namespace

std::string grupo_estado_json() {
    auto conta = proof::conta_no_grupo_pelo_zantor();
    return json_de(conta, ler());
}

Result<std::string, std::string> grupo_sair(host::App& app) {
    {
        std::lock_guard l(trava_grupo());
        if (saida().saindo) return err(std::string(kGrupoJaSaindo));
        saida().saindo = true;
    }
    Status feito = err(std::string("a tarefa foi cancelada"));
    try {
        feito = tirar(app);
    } catch (...) {
        // Said below as a failure; the removal is over either way.
    }
    // What the machine says now: the record goes once the account is out.
    auto depois = proof::conta_no_grupo_pelo_zantor();
    publicar(app, depois, [](Saida& s) { s = Saida{}; });
    if (!feito) return err(std::move(feito).error());
    if (depois) return err(std::string("a sua conta continua no grupo “Usuários de log de desempenho”"));
    return json_de(depois, Saida{});
}

}  // namespace zt::app
