// The host's processes and threads as /proc shows them (the simulated machine's bookkeeping of
// which process still runs).
#pragma once
#include <sys/types.h>

namespace zt::sim {

// Whether the host thread `tid` of process `pid` still runs (with tid == pid, the process): its
// /proc entry exists and is neither a zombie nor dead. Read with read(2), so a task reaped
// between the open and the read (ESRCH) is simply gone; a task whose entry cannot be read for
// another reason counts as running.
bool host_task_runs(pid_t pid, pid_t tid);

}  // namespace zt::sim
