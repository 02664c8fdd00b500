// The user's request to stop the program from outside its window (Ctrl+C, a termination signal
// on the workbench; Ctrl+C or the console closing on Windows).
#pragma once
#include <functional>

namespace zt::interrupt {

// Calls f once, on a thread of its own, at the first such request. Call it before the program
// starts other threads. Later requests end the process at once.
void on_request(std::function<void()> f);

}  // namespace zt::interrupt
