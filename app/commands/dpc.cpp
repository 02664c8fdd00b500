// The DPC measurement: the elevated copy and its wait (up to 100 s) on the blocking pool.
#include "agent/quick_tools/dpc.h"
#include "agent/quick_tools/dpc_command.h"
#include "app/commands/commands.h"
#include "app/session/end_words.h"

namespace zt::app::cmd {

void dpc_medir(AsyncCall call, uint64_t segundos) {
    const cancel::Token& parar = call.app().shutdown_token();
    call.blocking("", [segundos, &parar]() -> CommandResult {
        const PedindoPermissao pedido(PedidoAlheio::Dpc);
        auto r = quick_tools::dpc_medir_elevado(segundos, parar);
        if (!r) return err(std::move(r.error()));
        return Reply::raw(quick_tools::dpc_resposta(*r));
    });
}

}  // namespace zt::app::cmd
