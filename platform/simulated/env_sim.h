// The environment of one simulated process beyond machine.json "env": a copy started through the
// elevation prompt runs as the account that approved it, whose variables machine.json
// "elevatedEnv" gives ({"LOCALAPPDATA": "C:\\Users\\Admin\\AppData\\Local", ...}). They travel to
// the child, and on to its own children, as one JSON object in a host variable.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zt::sim {

inline constexpr const char* kEnvOverridesEnv = "ZANTOR_SIM_ENV";

// This process's own value of a variable (names compared ignoring ASCII case), if it has one.
std::optional<std::string> env_override(std::string_view name);

}  // namespace zt::sim
