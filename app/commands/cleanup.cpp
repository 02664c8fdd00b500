// The temporary-file clean-up command.
#include "agent/optimizer/ops/cleanup.h"
#include "app/commands/commands.h"
#include "common/json.h"
#include "platform/cancel.h"

namespace zt::app::cmd {

// On the blocking pool: the walk may take long and touches nothing of the page's. The program's
// end stops it after the entry in hand.
void limpeza_rodar(AsyncCall call) {
    call.blocking("", [parar = &call.app().shutdown_token()] {
        const opt::CleanupResult r = opt::run_temp_cleanup(*parar);
        if (r.stopped) return CommandResult(err(std::string(cancel::kEncerrando)));
        return CommandResult(Reply::value(opt::cleanup_result_json(r)));
    });
}

}  // namespace zt::app::cmd
