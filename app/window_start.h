// The desktop program as far as its window goes: the core, the window host, the window, and the
// main thread's queue until a stop request (the window's browser ended, Ctrl+C or a termination
// signal; the tray comes with the desktop start-up), then the orderly end. Kept in one place so that the full
// desktop start-up can take it over.
#pragma once
#include <functional>

#include "host/invoke.h"

namespace zt::app {

struct WindowOptions {
    // Commands taken before the dispatcher's (test programs add their own).
    std::function<bool(host::Invocation&)> extra_commands;
};

// The exit code: 0 after an orderly end, 1 when the window host cannot start.
int run_window(const WindowOptions& options = {});

}  // namespace zt::app
