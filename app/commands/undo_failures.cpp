// Records whose undo keeps failing: the page lets the user give one up.
#include "app/commands/commands.h"
#include "app/commands/engine_client.h"

namespace zt::app::cmd {

void opt_descartar_registro(AsyncCall call, uint64_t id) {
    optimizer_call(std::move(call), opt::EngineCommand::descartar_registro(id));
}

}  // namespace zt::app::cmd
