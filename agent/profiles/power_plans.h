// Power plan names and power scheme GUIDs as a profile writes them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt::profiles {

// The GUIDs of the four standard Windows power schemes.
inline constexpr std::string_view kBalancedGuid = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr std::string_view kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";
inline constexpr std::string_view kHighPerformanceGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr std::string_view kUltimatePerformanceGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";

// The scheme GUID (lower case, five hyphen-separated groups, no braces) of a plan name
// ("balanced", "alto-desempenho", ... in any ASCII case) or of a GUID written out (braces
// allowed); none for anything else.
std::optional<std::string> power_plan_guid(std::string_view text);

// The 16 bytes of a GUID written as five groups of 8-4-4-4-12 hexadecimal digits, in the
// Windows memory layout (Data1..Data3 little-endian, Data4 as written); none otherwise.
std::optional<std::array<uint8_t, 16>> guid_from_text(std::string_view text);

}  // namespace zt::profiles
