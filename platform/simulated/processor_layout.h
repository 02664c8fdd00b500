// Writer of the logical-processor information table in its Windows byte layout
// (platform/processor.h). The simulated machine answers its query with it; tests use it to
// build fixture buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zt::sim {

struct LogicalProcessor {
    uint16_t group = 0;
    uint8_t number = 0;  // within its group, 0..63
};

struct TopologyCore {
    uint8_t efficiency_class = 0;
    uint8_t last_level_cache = 0;  // which level-3 cache the core shares
    std::vector<LogicalProcessor> processors;
};

struct Topology {
    uint32_t packages = 1;
    std::vector<TopologyCore> cores;
    uint32_t l1d_bytes = 32 * 1024;
    uint32_t l1i_bytes = 32 * 1024;
    uint32_t l2_bytes = 1024 * 1024;
    uint32_t l3_bytes = 0;  // per level-3 cache; 0: none
};

// The records a machine reports for RelationAll: cores, NUMA node, caches (level 1 and 2 per core,
// then each level-3 cache), dies and packages, then the group record.
std::vector<std::byte> logical_processor_records(const Topology& t);

}  // namespace zt::sim
