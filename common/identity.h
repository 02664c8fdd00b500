// The program's identity: its name, its application id (the per-user guard, the session window,
// the web view's folder) and the name of its own executable.
#pragma once
#include <string_view>

namespace zt {

inline constexpr std::string_view kAppId = "com.tessmark.zantor";
inline constexpr std::string_view kProductName = "Zantor";
inline constexpr std::string_view kOwnExeName = "Zantor.exe";

// Whether a file name is one a copy of the program runs from: "Zantor.exe", or a second download
// of it as a browser names it ("Zantor (1).exe", "Zantor(2).exe"); ASCII case ignored. The
// installer ("Zantor-0.2.0.exe") and other names are not.
bool is_program_file(std::string_view name);

}  // namespace zt
