#include "app/modes/modes.h"

namespace zt::app {

// Exit codes: 2 no arguments, 3 the measurer could not run.
int32_t medidor_main(const ModeArgs& args) {
    if (args.empty()) return 2;
    mode_not_available("--zt-medidor");
    return 3;
}

}  // namespace zt::app
