// Graphics adapters: the physical adapters with their driver, PCI Express link and scheduling
// state; the "gpu" section and the driver finding.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/scan/catalog.h"
#include "agent/scan/report.h"

namespace zt::scan {

// "AMD", "NVIDIA", "Microsoft", "Qualcomm", "Intel" or "Outro".
std::string_view gpu_vendor_name(uint32_t vendor_id);

// Every physical adapter (software adapters skipped), in DXGI's order, with what the device
// tree, the registry and the kernel adapter tell of it. Never fails as a whole.
GpuFacts gpu_adapters_list();

// The "gpu" section. cpu is the processor's catalogue entry, when known.
ReportSection gpu_section(const GpuFacts& facts, const HwCatalog* catalog, const CpuEntry* cpu);

// R-GPU-DRIVER for one adapter: the Microsoft basic adapter, or a driver 181 days old or more.
std::optional<Finding> gpu_driver_finding(const GpuAdapter& adapter, int64_t today);

}  // namespace zt::scan
