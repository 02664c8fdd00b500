#include "agent/tools/dpc_medidor.h"
#include "app/modes/modes.h"

namespace zt::app {

int32_t dpc_worker(const ModeArgs& args) { return tools::dpc_worker(args); }

}  // namespace zt::app
