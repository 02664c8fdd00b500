// The formatted counter array in the system's byte layout (platform/counters.h): the simulated
// machine answers with it; tests and benchmarks build fixture buffers with it.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/counters.h"

namespace zt::sim {

struct CounterItem {
    std::u16string name;
    counters::Status cstatus = counters::kCStatusValidData;
    double value = 0;
};

// Bytes the items and their names take.
uint32_t counter_array_size(std::span<const CounterItem> items);

// Writes the items at the start of buffer, their names after them (addresses inside buffer).
// bytes: the buffer's size on entry, the bytes needed on return; count: the items. kMoreData
// when they do not fit (nothing is written then).
counters::Status write_counter_array(std::span<uint64_t> buffer, std::span<const CounterItem> items, uint32_t& bytes,
                                     uint32_t& count);

}  // namespace zt::sim
