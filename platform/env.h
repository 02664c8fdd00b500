// Environment variables of the process.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zt::env {

std::optional<std::string> get(std::string_view name);

}  // namespace zt::env
