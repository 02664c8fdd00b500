#include "app/modes/installer.h"
#include "app/modes/modes.h"

namespace zt::app {

// Exit codes: 0 done, 2 bad arguments, 3 a copy in another Windows session, 4 a desktop copy
// still runs (or holds the program's guard), 5 something the program changed stays in force, 6
// the program not started, 7 something not removed, 8 nothing to start again or to take out of
// the group, 9 only a worker-mode copy still runs, 10 a copy running as administrator that nothing
// sent from here reaches (see app/modes/installer.h).
int32_t instalacao_main(const ModeArgs& args) { return instalacao_modo(args); }

}  // namespace zt::app
