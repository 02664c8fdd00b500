// Storage devices: opening disks and volumes, their control codes, and the free space of a volume.
//
// The answers of the control codes are the system's byte layouts (namespaces below); callers
// parse them, so the same bounds checks run on both machines.
//
// The simulated machine keeps "disks" and "volumes" in machine.json:
//   "disks": [{"number": 0, "vendorId": "", "productId": "Samsung SSD 980 PRO 1TB",
//              "revision": "5B2QGXA7", "busType": 17, "removable": false,
//              "sizeBytes": 1000204886016, "seekPenalty": false,
//              "nvmeLog": {"criticalWarning": 0, "temperatureK": 311, "availableSpare": 100,
//                          "availableSpareThreshold": 10, "percentageUsed": 2,
//                          "dataUnitsWritten": 12345678 | [low, high], "powerCycles": 1,
//                          "powerOnHours": 1, "unsafeShutdowns": 1, "mediaErrors": 0}}]
//   "volumes": [{"letter": "C", "disk": 0, "totalBytes": ..., "freeBytes": ...,
//                "freeToCaller": ... (defaults to freeBytes), "remote": true for a network drive}]
// A disk may instead give "descriptorHex" (the device descriptor answer), "nvmeAnswerHex" (the
// whole protocol-specific answer) or "nvmeLogHex" (the 512-byte log) as exact bytes. Opening a
// physical drive for reading needs administrator rights (ERROR_ACCESS_DENIED otherwise), as on
// Windows. Each call can be failed with an injected Windows error code, matched against:
//   storage.open         CreateFileW                 the path ("\\.\PhysicalDrive1", "\\.\C:"),
//                                                    followed by " read" when opened for reading
//   storage.control      DeviceIoControl             "<path> prop <id>" for a property query,
//                                                    "<path> geometry" for the drive geometry
//   storage.free_space   GetDiskFreeSpaceExW         the root ("D:\")
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zt::storage {

inline constexpr uint32_t kIoctlStorageQueryProperty = 0x002D1400;
inline constexpr uint32_t kIoctlDiskGetDriveGeometryEx = 0x000700A0;

// STORAGE_PROPERTY_ID values and the standard query type.
namespace property {
inline constexpr uint32_t device = 0;             // StorageDeviceProperty
inline constexpr uint32_t seek_penalty = 7;       // StorageDeviceSeekPenaltyProperty
inline constexpr uint32_t protocol_specific = 50; // StorageDeviceProtocolSpecificProperty
inline constexpr uint32_t standard_query = 0;     // PropertyStandardQuery
}  // namespace property

// STORAGE_PROPERTY_QUERY: the fixed part; additional parameters follow at `additional`.
namespace query {
inline constexpr size_t property_id = 0;  // u32
inline constexpr size_t query_type = 4;   // u32
inline constexpr size_t additional = 8;   // the protocol-specific data of a protocol query
inline constexpr size_t size = 12;        // sizeof the plain query
}  // namespace query

// STORAGE_DEVICE_DESCRIPTOR.
namespace device_descriptor {
inline constexpr size_t version = 0;          // u32
inline constexpr size_t size = 4;             // u32
inline constexpr size_t device_type = 8;      // u8
inline constexpr size_t removable_media = 10; // u8 (BOOLEAN)
inline constexpr size_t vendor_id_offset = 12;       // u32, 0 when absent
inline constexpr size_t product_id_offset = 16;      // u32
inline constexpr size_t product_revision_offset = 20;  // u32
inline constexpr size_t serial_number_offset = 24;   // u32
inline constexpr size_t bus_type = 28;        // u32 (STORAGE_BUS_TYPE)
inline constexpr size_t raw_properties_length = 32;  // u32
inline constexpr size_t raw_properties = 36;  // the texts follow
}  // namespace device_descriptor

// STORAGE_PROTOCOL_SPECIFIC_DATA, both inside a protocol query (after the query's property id
// and type, at query::additional) and inside the answer, a STORAGE_PROTOCOL_DATA_DESCRIPTOR
// (after its version and size, at protocol_answer::data). ProtocolDataOffset counts from the
// start of this record.
namespace protocol {
inline constexpr size_t protocol_type = 0;     // u32: 3 NVMe
inline constexpr size_t data_type = 4;         // u32: 2 log page
inline constexpr size_t request_value = 8;     // u32: the log page
inline constexpr size_t request_sub_value = 12;
inline constexpr size_t data_offset = 16;      // u32
inline constexpr size_t data_length = 20;      // u32
inline constexpr size_t fixed_return_data = 24;
inline constexpr size_t size = 40;
inline constexpr uint32_t type_nvme = 3;
inline constexpr uint32_t data_type_log_page = 2;
}  // namespace protocol

namespace protocol_answer {
inline constexpr size_t version = 0;  // u32
inline constexpr size_t size = 4;     // u32
inline constexpr size_t data = 8;     // the STORAGE_PROTOCOL_SPECIFIC_DATA
}  // namespace protocol_answer

// DEVICE_SEEK_PENALTY_DESCRIPTOR.
namespace seek_penalty {
inline constexpr size_t incurs_seek_penalty = 8;  // u8 (BOOLEAN)
inline constexpr size_t size = 12;
}  // namespace seek_penalty

// DISK_GEOMETRY_EX: the geometry, then the disk size.
namespace geometry_ex {
inline constexpr size_t disk_size = 24;  // i64
inline constexpr size_t read_size = 32;
}  // namespace geometry_ex

enum class Access { None, Read };

// An open device; closed on destruction.
class Device {
public:
    struct Impl;
    explicit Device(std::unique_ptr<Impl> impl);
    Device(Device&&) noexcept;
    Device& operator=(Device&&) noexcept;
    ~Device();
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// CreateFileW on a device path for no data access (attributes only) or generic read, sharing
// read and write, opening an existing device.
OsResult<Device> open(std::string_view device_path, Access access);

// DeviceIoControl. `in` and `out` may be the same bytes. The bytes written into out.
OsResult<uint32_t> control(Device& device, uint32_t code, std::span<const std::byte> in, std::span<std::byte> out);

struct FreeSpace {
    uint64_t free_to_caller = 0;
    uint64_t total = 0;
    uint64_t total_free = 0;
};

// GetDiskFreeSpaceExW on a root such as "D:\".
OsResult<FreeSpace> free_space(std::string_view root);

}  // namespace zt::storage
