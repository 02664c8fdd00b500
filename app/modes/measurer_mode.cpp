#include "agent/proof/measurer_mode.h"
#include "app/modes/modes.h"

namespace zt::app {

// Exit codes: 2 account or separator wrong, 3 options or output path wrong, 4 no trustworthy
// frame-capture program, 5 it did not start, 6 waiting for it failed; else its own exit code.
int32_t medidor_main(const ModeArgs& args) { return proof::medidor_main(args); }

}  // namespace zt::app
