// Writers of the raw system tables in their Windows byte layout (platform/processes.h):
// the process-information entry chain and the CPU-set records. The simulated machine answers
// its queries with them; tests and benchmarks use them to build fixture buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zt::sim {

struct ProcessInfoEntry {
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    std::u16string name;  // empty: no name (null Buffer)
    int64_t create_time = 0;
    int64_t user_time = 0;
    int64_t kernel_time = 0;
    uint64_t working_set = 0;
    uint64_t private_bytes = 0;
    uint64_t virtual_size = 0;
    uint32_t handles = 0;
    uint32_t threads = 0;
    uint32_t session_id = 0;
    int32_t base_priority = 8;
};

// Bytes the chain of these entries takes.
size_t process_information_size(std::span<const ProcessInfoEntry> entries);

// Writes the chain at the start of buffer; the name pointers hold addresses inside buffer.
// Returns STATUS_INFO_LENGTH_MISMATCH with the needed size in `returned` when it does not fit.
int32_t write_process_information(std::span<std::byte> buffer, std::span<const ProcessInfoEntry> entries,
                                  uint32_t& returned);

struct CpuSetInfoEntry {
    uint32_t id = 0;
    uint16_t group = 0;
    uint8_t logical_processor_index = 0;
    uint8_t core_index = 0;
    uint8_t last_level_cache_index = 0;
    uint8_t numa_node_index = 0;
    uint8_t efficiency_class = 0;
};

// Writes the records; false (with the needed size in `returned`) when they do not fit.
bool write_cpu_set_information(std::span<std::byte> buffer, std::span<const CpuSetInfoEntry> entries,
                               uint32_t& returned);

}  // namespace zt::sim
