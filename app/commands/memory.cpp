// Memory tools: the RAM figures, the heavy applications and the polite close of one.
#include "agent/live/monitor_shared.h"
#include "agent/live/watch_only.h"
#include "agent/quick_tools/memory.h"
#include "app/commands/commands.h"
#include "app/session/known_games.h"
#include "common/json.h"

namespace zt::app::cmd {

namespace {

// The known games and the ones the user declared: the active profile's games and the watch-only
// patterns (read from the file on the blocking pool). A declared game is never offered a close.
struct Jogos {
    std::vector<std::string> conhecidos = jogos_conhecidos();
    std::shared_ptr<live::MonitorShared> monitor;

    std::vector<std::string> todos() const {
        std::vector<std::string> out = conhecidos;
        for (auto& p : live::watch_only_load()) out.push_back(std::move(p));
        if (monitor) {
            std::lock_guard l(monitor->declared_m);
            out.insert(out.end(), monitor->declared_games.begin(), monitor->declared_games.end());
        }
        return out;
    }
};

Jogos jogos_de(AsyncCall& call) {
    Jogos j;
    if (auto st = call.state<AppState>("state")) j.monitor = (*st)->monitor;
    return j;
}

}  // namespace

CommandResult memoria_status(host::App& /*app*/) { return Reply::value(quick_tools::memoria_status()); }

void memoria_pesados(AsyncCall call) {
    call.blocking("", [jogos = jogos_de(call)]() -> CommandResult { return Reply::value(quick_tools::memoria_pesados(jogos.todos())); });
}

void memoria_fechar(AsyncCall call, std::string nome) {
    if (!quick_tools::nome_processo_valido(nome)) return call.answer(err(std::string("nome inválido")));
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [jogos = jogos_de(call), nome = std::move(nome), &parar]() -> CommandResult {
        auto freed = quick_tools::memoria_fechar(nome, jogos.todos(), parar);
        if (!freed) return err(freed.error());
        return Reply::value(json::Json(*freed));
    });
}

}  // namespace zt::app::cmd
