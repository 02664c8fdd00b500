#include "app/modes/instalacao.h"
#include "app/modes/modes.h"

namespace zt::app {

// Exit codes: 0 done, 2 bad arguments, 3 a copy in another Windows session, 4 a copy still runs
// (or holds the program's guard), 5 something the program changed stays in force, 6 the program
// not started, 7 something not removed (see app/modes/instalacao.h).
int32_t instalacao_main(const ModeArgs& args) { return instalacao_modo(args); }

}  // namespace zt::app
