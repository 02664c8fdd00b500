// The simulated machine's performance counters ("counters" in machine.json, platform/counters.h):
// helpers for tests and scenarios that change them while queries are open.
#pragma once
#include <string_view>

#include "common/json_fwd.h"

namespace zt::sim {

// Replaces a counter's entry (null removes the counter: later adds fail, open ones read no data).
void set_counter(std::string_view path, const json::Json& entry);

// Sets a raw counter's rate from now on, keeping its value continuous.
void set_counter_rate(std::string_view path, double per_second);

// Sets one instance of an instance counter (null removes it).
void set_counter_instance(std::string_view path, std::string_view instance, const json::Json& value);

// Queries this process holds open.
size_t open_counter_queries();

}  // namespace zt::sim
