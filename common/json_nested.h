// Pretty JSON text for a value that sits inside a larger pretty document.
#pragma once
#include <string>

#include "common/json_fwd.h"

namespace zt::json {

// The two-space indented text of a value nested `depth` levels deep: every line after the first
// indented by two spaces a level more (strings hold no raw line break, so only layout lines move).
std::string dump_pretty(const Json& j, int depth);

}  // namespace zt::json
