// The DPC measurement: the elevated copy and its wait (up to 100 s) on the blocking pool.
#include "agent/tools/dpc.h"
#include "agent/tools/dpc_comando.h"
#include "app/commands/commands.h"

namespace zt::app::cmd {

void dpc_medir(AsyncCall call, uint64_t segundos) {
    call.blocking("", [segundos]() -> CommandResult {
        auto r = tools::dpc_medir_elevado(segundos);
        if (!r) return err(std::move(r.error()));
        return Reply::raw(tools::dpc_resposta(*r));
    });
}

}  // namespace zt::app::cmd
