#include "app/modes/modes.h"

namespace zt::app {

// Exit codes: 2 fewer than two arguments, 1 the measurement could not run.
int32_t dpc_worker(const ModeArgs& args) {
    if (args.size() < 2) return 2;
    mode_not_available("--zt-dpc");
    return 1;
}

}  // namespace zt::app
