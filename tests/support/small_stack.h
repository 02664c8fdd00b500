// Runs a function on a thread with a small stack, so that a reader that recurses per nesting
// level fails the test by crashing instead of passing on the main thread's large stack.
#pragma once
#include <cstddef>
#include <functional>

namespace zt::testing {

void run_on_small_stack(const std::function<void()>& f, size_t stack_bytes = 64 * 1024);

}  // namespace zt::testing
