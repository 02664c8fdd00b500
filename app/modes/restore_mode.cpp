#include "agent/restore/elevated_mode.h"
#include "app/modes/modes.h"

namespace zt::app {

int32_t padrao_worker(const ModeArgs& args) { return padrao::padrao_worker_main(args); }

}  // namespace zt::app
