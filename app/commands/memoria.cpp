// Memory tools: the RAM figures, the heavy applications and the polite close of one.
#include "agent/tools/memoria.h"
#include "app/commands/commands.h"
#include "app/known_games.h"

namespace zt::app::cmd {

// Answers the RAM figures directly and leaves listing and closing applications to the blocking
// pool, each job carrying its own copy of the known games.
CommandResult memoria_status(host::App& /*app*/) { return Reply::value(tools::memoria_status()); }

void memoria_pesados(AsyncCall call) {
    call.blocking("", [jogos = jogos_conhecidos()]() -> CommandResult { return Reply::value(tools::memoria_pesados(jogos)); });
}

void memoria_fechar(AsyncCall call, std::string nome) {
    // Checked before queuing, so a bad name is answered without starting a job.
    if (!tools::nome_processo_valido(nome)) return call.answer(err(std::string("nome inválido")));
    const cancel::Token& parar = call.app().shutdown_token();
    // The token is captured by reference, so it must outlive the job.
    call.blocking("", [jogos = jogos_conhecidos(), nome = std::move(nome), &parar]() -> CommandResult {
        auto freed = tools::memoria_fechar(nome, jogos, parar);
        if (!freed) return err(freed.error());
        return Reply::value(json::Json(*freed));
    });
}

}  // namespace zt::app::cmd
