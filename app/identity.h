// The program's identity: its name, its application id (the per-user guard, the session window,
// the web view's folder) and the name of its own executable.
#pragma once
#include <string_view>

namespace zt::app {

inline constexpr std::string_view kAppId = "com.tessmark.zantor";
inline constexpr std::string_view kProductName = "Zantor";
inline constexpr std::string_view kOwnExeName = "Zantor.exe";

}  // namespace zt::app
