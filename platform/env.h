// Environment variables of the process.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zt::env {

std::optional<std::string> get(std::string_view name);

// The system folder ("C:\Windows\System32", GetSystemDirectoryW), never taken from the
// environment. Simulated: machine.json "os"."systemDirectory", else "C:\Windows\System32".
std::string system_directory();

}  // namespace zt::env
