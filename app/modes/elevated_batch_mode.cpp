#include "app/modes/modes.h"

#include "agent/optimizer/registry/elevated_worker.h"

namespace zt::app {

// Exit codes: 0 the response written, 2 fewer than two arguments, 3 paths refused, 4 not an
// administrator, 5 the request unreadable, 6 the response not written.
int32_t elevated_batch_main(const ModeArgs& args) { return opt::elevated_batch_main(args); }

}  // namespace zt::app
