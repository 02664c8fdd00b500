// Environment variables of the process.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zt::env {

std::optional<std::string> get(std::string_view name);

// %NAME% references replaced by the variables' values, as ExpandEnvironmentStrings does: a
// reference to a variable that is not set stays as written.
std::string expand(std::string_view s);

// The system folder ("C:\Windows\System32", GetSystemDirectoryW), never taken from the
// environment. Simulated: machine.json "os"."systemDirectory", else "C:\Windows\System32".
std::string system_directory();

}  // namespace zt::env
