// The temporary-file clean-up command.
#include "agent/optimizer/ops/cleanup.h"
#include "app/commands/commands.h"

namespace zt::app::cmd {

// On the blocking pool: the walk may take long and touches nothing of the page's.
void limpeza_rodar(AsyncCall call) {
    call.blocking("", [] { return CommandResult(Reply::value(opt::cleanup_result_json(opt::run_temp_cleanup()))); });
}

}  // namespace zt::app::cmd
