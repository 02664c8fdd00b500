// Threads: naming the current thread, so debuggers and process viewers show what it is.
#pragma once
#include <string_view>

namespace zt::thread {

// Best effort; names longer than the system allows are cut.
void set_current_name(std::string_view name);

}  // namespace zt::thread
