// A slow machine: a call named in machine.json "slowCalls" ([{"call": "proc.open", "us": 2000}])
// takes that much longer (at most 10 s), in every process of the machine, before it runs (sim::injected
// waits, outside the machine's lock), as on a slow or busy machine.
#pragma once
#include <chrono>
#include <string_view>

namespace zt::sim {

// Every later call of that name is that much slower (0: as fast as before).
void slow_call(std::string_view call, std::chrono::microseconds by);

}  // namespace zt::sim
