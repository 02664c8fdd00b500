#include "app/modes/modes.h"

namespace zt::app {

// Exit codes: 2 fewer than three arguments or an unknown mode word, 1 the work could not run.
int32_t padrao_worker(const ModeArgs& args) {
    if (args.size() < 3 || (args[0] != "aplicar" && args[0] != "desfazer")) return 2;
    mode_not_available("--zt-padrao");
    return 1;
}

}  // namespace zt::app
