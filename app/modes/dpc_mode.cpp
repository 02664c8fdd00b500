#include "agent/quick_tools/dpc_meter.h"
#include "app/modes/modes.h"

namespace zt::app {

int32_t dpc_worker(const ModeArgs& args) { return quick_tools::dpc_worker(args); }

}  // namespace zt::app
