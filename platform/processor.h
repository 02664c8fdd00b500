// The processor: CPUID leaves and the logical-processor information table.
//
// The simulated machine keeps them in machine.json:
//   "processor": {"vendor": "AuthenticAMD", "brand": "AMD Ryzen 7 8700F 8-Core Processor",
//                 "brandHex": "<96 hex digits>" (the 48 brand bytes, instead of "brand"),
//                 "extendedLeaves": false (leaf 0x80000000 then reports no brand leaves),
//                 "packages": 1, "caches": {"l1d": bytes, "l1i": bytes, "l2": bytes, "l3": bytes}}
// and builds the topology from "cpuSets" (cores by coreIndex, their efficiency class, their
// logical processors; one level-3 cache per lastLevelCacheIndex, one level-1/2 cache set per core).
// Without "processor" CPUID answers zeros. Failure injection (Windows error code):
//   cpu.topology   GetLogicalProcessorInformationEx(RelationAll)
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace zt::cpu {

struct CpuidRegs {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// CPUID of a leaf (sub-leaf 0).
CpuidRegs cpuid(uint32_t leaf);

// GetLogicalProcessorInformationEx(RelationAll) into buffer (may be empty). `returned` receives
// the bytes written, or the bytes needed with code 122. Record layout: namespace slpi.
Result<void, OsError> logical_processor_information(std::span<std::byte> buffer, uint32_t& returned);

// Byte layout of SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX records (64-bit), chained by their size.
namespace slpi {
inline constexpr size_t relationship = 0;  // u32
inline constexpr size_t size = 4;          // u32, bytes of this record
// Processor core, die and package records (PROCESSOR_RELATIONSHIP).
inline constexpr size_t flags = 8;                // u8 (LTP_PC_SMT: more than one logical processor)
inline constexpr size_t efficiency_class = 9;     // u8
inline constexpr size_t processor_group_count = 30;  // u16
inline constexpr size_t processor_group_masks = 32;  // GROUP_AFFINITY[group count]
// Cache records (CACHE_RELATIONSHIP).
inline constexpr size_t cache_level = 8;          // u8
inline constexpr size_t cache_associativity = 9;  // u8
inline constexpr size_t cache_line_size = 10;     // u16
inline constexpr size_t cache_size = 12;          // u32, bytes
inline constexpr size_t cache_type = 16;          // u32: 0 unified, 1 instruction, 2 data
inline constexpr size_t cache_group_count = 38;   // u16
inline constexpr size_t cache_group_masks = 40;   // GROUP_AFFINITY[group count]
// NUMA node records (NUMA_NODE_RELATIONSHIP).
inline constexpr size_t numa_node_number = 8;     // u32
inline constexpr size_t numa_group_count = 30;    // u16
inline constexpr size_t numa_group_masks = 32;
// Group records (GROUP_RELATIONSHIP): PROCESSOR_GROUP_INFO entries of 48 bytes.
inline constexpr size_t group_maximum_count = 8;  // u16
inline constexpr size_t group_active_count = 10;  // u16
inline constexpr size_t group_info = 32;
inline constexpr size_t group_info_size = 48;
inline constexpr size_t group_info_max_processors = 0;     // u8
inline constexpr size_t group_info_active_processors = 1;  // u8
inline constexpr size_t group_info_active_mask = 40;       // u64
// GROUP_AFFINITY: the processor mask and the group number.
inline constexpr size_t affinity_size = 16;
inline constexpr size_t affinity_mask = 0;   // u64
inline constexpr size_t affinity_group = 8;  // u16

inline constexpr uint32_t relation_core = 0;
inline constexpr uint32_t relation_numa_node = 1;
inline constexpr uint32_t relation_cache = 2;
inline constexpr uint32_t relation_package = 3;
inline constexpr uint32_t relation_group = 4;
inline constexpr uint32_t relation_die = 5;
}  // namespace slpi

}  // namespace zt::cpu
