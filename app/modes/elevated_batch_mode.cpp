#include "app/modes/modes.h"

namespace zt::app {

// Exit codes: 2 fewer than two arguments, 3 the paths refused (no worker in this version).
int32_t elevated_batch_main(const ModeArgs& args) {
    if (args.size() < 2) return 2;
    mode_not_available("--elevated-batch");
    return 3;
}

}  // namespace zt::app
