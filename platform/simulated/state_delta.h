// Changes between two versions of the simulated machine's state, as the operations that turn one
// into the other. The machine records them in its change file instead of writing machine.json whole.
#pragma once
#include "common/json_fwd.h"

namespace zt::sim::delta {

// Two values are the same when they are written the same: integers compare by value whatever
// their sign type, 1 and 1.0 differ, and objects compare member by member in order.
bool same(const json::Json& a, const json::Json& b);

// The operations (a JSON array) that turn `from` into `to`, member order included:
//   {"set": PATH, "to": VALUE}                         a member or element replaced or added at the end
//   {"del": PATH}                                      a member removed
//   {"splice": PATH, "at": I, "cut": N, "add": [..]}   N elements from I replaced by the list
// PATH is a list of member names and element indexes from the root. Empty when nothing differs.
json::Json diff(const json::Json& from, const json::Json& to);

// The same, when every difference lies inside the value at `path` (the rest is not compared).
json::Json diff_at(const json::Json& from, const json::Json& to, const json::Json& path);

// Applies operations in order. False when one does not fit the value (a missing member or an
// index out of range); the value may then be partly changed.
bool apply(json::Json& target, const json::Json& ops);

}  // namespace zt::sim::delta
