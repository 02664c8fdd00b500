// Firmware tables (GetSystemFirmwareTable).
//
// The simulated machine keeps the SMBIOS table in machine.json:
//   "firmware": {"smbios": {"majorVersion": 3, "minorVersion": 5, "dmiRevision": 0,
//                           "tableHex": "<the structures, as hex>",
//                           "tableLength": n (the header's length field, when it should lie)}}
// or, for any raw buffer, "firmware": {"smbios": {"rsmbHex": "<header and structures>"}}.
// Without it the provider has no table. Failure injection (Windows error code):
//   fw.table_size   the size query (no buffer)
//   fw.table_read   the fetch into a buffer
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace zt::fw {

// The 'RSMB' provider: the raw SMBIOS table behind an 8-byte header (calling method, major and
// minor version, DMI revision, table length).
inline constexpr uint32_t kRsmb = 0x52534D42;

// GetSystemFirmwareTable(provider, 0, buffer): the bytes the table takes (copied when the buffer
// holds them); 0 when it fails.
uint32_t system_table(uint32_t provider, std::span<std::byte> buffer);

}  // namespace zt::fw
