// Ending a process through a handle already open (and checked) by the caller.
// Simulated failure injection: "proc.terminate" (matched against the image name); the process
// leaves machine.json's table.
#pragma once
#include <cstdint>

#include "platform/processes.h"

namespace zt::proc {

// TerminateProcess through the handle (needs access::terminate).
Result<void, OsError> terminate(const Handle& h, uint32_t exit_code);

}  // namespace zt::proc
