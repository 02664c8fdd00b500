// The firmware probe (SMBIOS) and the report's "memory" and "board" sections.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/scan/catalog.h"
#include "agent/scan/facts.h"
#include "agent/scan/report.h"

namespace zt::scan {

// Reads the SMBIOS table; a table that cannot be read gives `error` and empty facts. What ended
// the walk of a damaged table early is appended to notes.
FirmwareFacts firmware_facts_read(int64_t today, std::vector<std::string>* notes = nullptr);

// The profile names (ASCII upper case) of every module's kit found in the catalogue, in order.
std::vector<std::string> kit_profile_names(const std::vector<MemoryModule>& modules, const HwCatalog* catalog);

// The "memory" section; appends R-MEM-SINGLE-CHANNEL and R-MEM-BELOW-PROFILE when they arise.
ReportSection memory_section(const FirmwareFacts& fw, const CpuFacts& cpu, const HwCatalog* catalog,
                             std::vector<Finding>& findings);
// The "board" section; appends R-BIOS-AGE when the BIOS is a year old or more.
ReportSection board_section(const FirmwareFacts& fw, std::vector<Finding>& findings);

}  // namespace zt::scan
