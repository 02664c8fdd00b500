// Start-up items: the list and the switch, both on the blocking pool (registry and folders).
#include <fmt/format.h>

#include "agent/quick_tools/startup_items.h"
#include "app/commands/commands.h"
#include "common/json.h"

namespace zt::app::cmd {

void inicializacao_listar(AsyncCall call) {
    // The items are read and turned into JSON inside the lambda, so the registry and folder work
    // stays off the calling thread.
    call.blocking("", []() -> CommandResult { return Reply::raw(quick_tools::inicializacao_json(quick_tools::inicializacao_itens())); });
}

void inicializacao_definir(AsyncCall call, std::string nome, json::Json origem, bool ligar) {
    // Checked before anything is queued: a malformed `origem` is answered here and no start-up
    // item is touched.
    auto o = quick_tools::origem_do_argumento(origem);
    if (!o) {
        call.answer(err(fmt::format("invalid args `origem` for command `{}`: {}", call.command(), o.error())));
        return;
    }
    // The lambda owns its values because it can run after this function's parameters are gone.
    call.blocking("", [nome = std::move(nome), o = *o, ligar]() -> CommandResult {
        if (auto r = quick_tools::inicializacao_definir(nome, o, ligar); !r) return err(std::move(r.error()));
        return Reply::null();
    });
}

}  // namespace zt::app::cmd
