// The processor probe and the report's "cpu" section.
#pragma once
#include <cstddef>
#include <span>

#include "agent/scan/catalog.h"
#include "agent/scan/facts.h"
#include "agent/scan/report.h"

namespace zt::scan {

// Vendor and model name from CPUID (the registry when the brand leaves give none), topology from
// the logical-processor information. Never fails.
CpuFacts cpu_facts_read();

// Counts packages, cores, logical processors, level-3 caches and efficiency classes from the
// logical-processor records; stops at a record that is empty or runs past the end.
void cpu_topology_parse(std::span<const std::byte> records, CpuFacts& facts);

// The "cpu" section; the catalogue is absent when it did not load.
ReportSection cpu_section(const CpuFacts& facts, const HwCatalog* catalog);

}  // namespace zt::scan
