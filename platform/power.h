// Power schemes and their settings (powrprof), and the notification of a change of the active
// scheme. Every call answers the code the power function returned (not GetLastError).
// Simulated call names: power.enumerate, power.get_active, power.set_active, power.read_name,
// power.read_ac_index, power.read_dc_index, power.read_ac_default, power.read_dc_default,
// power.write_ac_index, power.write_dc_index, power.read_ac_value, power.read_dc_value,
// power.register; the path of a setting call is "<scheme>\<subgroup>\<setting>" (GUID texts).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::power {

// A GUID in the Windows memory layout: Data1, Data2, Data3 little-endian, then the eight bytes of Data4.
using Guid = std::array<uint8_t, 16>;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, no braces.
std::string guid_to_string(const Guid& g);
// Exactly five '-'-separated groups of 8, 4, 4, 4 and 12 hexadecimal digits (either case), nothing
// else: no braces, signs or blanks.
std::optional<Guid> parse_guid(std::string_view text);
// A GUID of the program's own tables; the text must be valid.
Guid guid(std::string_view text);

// Published GUIDs the program uses.
namespace guids {
inline constexpr std::string_view kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";      // GUID_TYPICAL_POWER_SAVINGS
inline constexpr std::string_view kHighPerformance = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";  // GUID_MIN_POWER_SAVINGS
inline constexpr std::string_view kPowerSaver = "a1841308-3541-4fab-bc81-f71556f20b4a";    // GUID_MAX_POWER_SAVINGS
inline constexpr std::string_view kUltimate = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr std::string_view kNoSubgroup = "fea3413e-7e05-4911-9a71-700331f1c294";
inline constexpr std::string_view kPersonality = "245d8541-3943-4422-b025-13a784f679b7";
inline constexpr std::string_view kProcessorSubgroup = "54533251-82be-4824-96c1-47b60b740d00";
inline constexpr std::string_view kCpMinCores = "0cc5b647-c1df-4637-891a-dec35c318583";
inline constexpr std::string_view kUsbSubgroup = "2a737441-1930-4402-8d77-b2bebba308a3";
inline constexpr std::string_view kUsbSelectiveSuspend = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";
inline constexpr std::string_view kPcieSubgroup = "501a4d13-42af-4429-9fd1-a8218c268e20";
inline constexpr std::string_view kPcieAspm = "ee12f906-d277-404b-b6da-e5fa1a576df5";
inline constexpr std::string_view kActivePowerScheme = "31f9f286-5084-42fe-b720-2b0264993763";  // GUID_ACTIVE_POWERSCHEME
}  // namespace guids

// Mains power (AC) or battery (DC).
enum class Source { Ac, Dc };

// The power schemes of the machine, in the system's order (PowerEnumerate, ACCESS_SCHEME).
OsResult<std::vector<Guid>> list_schemes();
// PowerGetActiveScheme (the returned block is released with LocalFree).
OsResult<Guid> active_scheme();
// PowerSetActiveScheme.
Result<void, OsError> set_active_scheme(const Guid& scheme);
// The scheme's friendly name as stored: UTF-16LE bytes, usually ending in a zero unit
// (PowerReadFriendlyName once for the size, once into a zeroed buffer of that size).
OsResult<std::vector<uint8_t>> friendly_name(const Guid& scheme);

// PowerReadACValueIndex / PowerReadDCValueIndex.
OsResult<uint32_t> read_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting);
// PowerReadACDefaultIndex / PowerReadDCDefaultIndex, with the scheme in the personality slot.
OsResult<uint32_t> read_default_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting);
// PowerWriteACValueIndex / PowerWriteDCValueIndex. Takes effect on the active scheme only once it is
// activated again.
Result<void, OsError> write_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                  uint32_t index);

// A setting's value with its registry type (REG_DWORD 4, REG_BINARY 3, ...).
struct RawValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};
// PowerReadACValue / PowerReadDCValue into a buffer of capacity bytes; the data is as long as the
// size the call reports. A larger value fails with code 234 (ERROR_MORE_DATA).
OsResult<RawValue> read_value(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                              uint32_t capacity);

// One power notification: its type (PBT_POWERSETTINGCHANGE is 0x8013) and, when Windows gave one,
// the power-setting record (its GUID and data bytes).
inline constexpr uint32_t kPowerSettingChange = 0x8013;
struct SettingRecord {
    Guid setting{};
    std::vector<uint8_t> data;
};
using NotificationHandler = void (*)(uint32_t type, const SettingRecord* record);

// PowerSettingRegisterNotification(GUID_ACTIVE_POWERSCHEME, DEVICE_NOTIFY_CALLBACK): the handler
// runs on a thread of the power service for every change of the active scheme (the record's 16
// data bytes are the new scheme's GUID). Never undone.
Result<void, OsError> register_active_scheme_notification(NotificationHandler handler);

}  // namespace zt::power
