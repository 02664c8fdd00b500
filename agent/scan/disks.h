// Physical disks: the storage descriptor, the size and, for NVMe disks, the SMART / health log;
// the "storage" section.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/scan/report.h"

namespace zt::scan {

// Bus name by the descriptor's bus type code ("SATA", "NVMe", ..., "Outro").
std::string_view disk_bus_name(uint32_t bus_type);

// What the scan reads of a STORAGE_DEVICE_DESCRIPTOR answer (`bytes` as returned).
struct StorageDescriptor {
    bool removable = false;
    uint32_t bus_type = 0;
    std::string vendor;
    std::string product;
    std::string revision;
};
// None when fewer than 32 bytes came back.
std::optional<StorageDescriptor> parse_storage_descriptor(std::span<const std::byte> bytes);

// The figures of a 512-byte NVMe SMART / health information log.
NvmeHealth parse_nvme_health_log(std::span<const std::byte, 512> log);
// A protocol-specific answer of `returned` bytes (counted at most 560): the "nvme" reading, or
// "unavailable" with "resposta NVMe truncada".
DiskHealth parse_nvme_answer(std::span<const std::byte> buffer, uint32_t returned);

// Drives 0 to 31, in drive-number order; numbers that cannot be opened or described are left out.
std::vector<DiskFacts> disk_probe();
// True when some disk has no "nvme" reading (the CIM worker then asks about disks).
bool disks_need_cim(const std::vector<DiskFacts>& disks);

// The "storage" section.
ReportSection storage_section(const std::vector<DiskFacts>& disks);

}  // namespace zt::scan
