// Restore-defaults commands: the change list, the backup in force, and the apply and undo, each
// apply and undo on the blocking pool (it may hold its thread through the elevation prompt and the
// elevated copy's two minutes).
#include "agent/restore/backup.h"
#include "agent/restore/catalog.h"
#include "agent/restore/report.h"
#include "agent/restore/restore_commands.h"
#include "agent/restore/runner.h"
#include "app/commands/commands.h"
#include "app/session/end_words.h"

namespace zt::app::cmd {

namespace {

CommandResult resposta(Result<padrao::RelatorioPadrao> r) {
    if (!r) return err(std::move(r.error()));
    return Reply::raw(padrao::relatorio_resposta(*r));
}

// The elevated copy, waited for until the program's end at the latest.
padrao::ExecutorElevado executor(const cancel::Token& parar) {
    return [&parar](const std::vector<std::string>& modo, const std::string& resultado) {
        return padrao::padrao_executar_elevado(modo, resultado, parar);
    };
}

}  // namespace

CommandResult padrao_estado(host::App& /*app*/) { return Reply::raw(padrao::padrao_estado_json(padrao::ler_backups())); }

CommandResult padrao_titulos(host::App& /*app*/) { return Reply::raw(padrao::padrao_titulos_json(padrao::ler_backup())); }

void padrao_aplicar(AsyncCall call, std::vector<std::string> ids) {
    call.blocking("", [ids = std::move(ids), elevado = executor(call.app().shutdown_token())] {
        const PedindoPermissao pedido(PedidoAlheio::Padrao);
        return resposta(padrao::padrao_aplicar_executar(ids, elevado));
    });
}

void padrao_desfazer(AsyncCall call) {
    call.blocking("", [elevado = executor(call.app().shutdown_token())] {
        const PedindoPermissao pedido(PedidoAlheio::PadraoDesfazer);
        return resposta(padrao::padrao_desfazer_executar(elevado));
    });
}

void alteracoes_listar(AsyncCall call) {
    call.blocking("", [] { return CommandResult(Reply::raw(padrao::alteracoes_json(padrao::alteracoes_coletar()))); });
}

}  // namespace zt::app::cmd
