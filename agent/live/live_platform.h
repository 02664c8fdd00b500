// What the sampler asks of the machine, behind one seam: the performance counters, the
// performance-information call, the process table, the processor time of the sampler's own
// thread and this program's process id. The system's form forwards to platform/; tests and
// benchmarks give their own (canned buffers, calls that fail or throw).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "agent/processes/scanner.h"
#include "platform/counters.h"
#include "platform/error.h"
#include "platform/memory.h"

namespace zt::live {

class LivePlatform {
public:
    virtual ~LivePlatform() = default;

    virtual counters::Status open_query(counters::QueryHandle& out) = 0;
    virtual counters::Status add_counter(counters::QueryHandle q, std::string_view english_path,
                                         counters::CounterHandle& out) = 0;
    virtual counters::Status collect(counters::QueryHandle q) = 0;
    virtual void close_query(counters::QueryHandle q) = 0;
    virtual counters::Formatted formatted(counters::CounterHandle c) = 0;
    virtual counters::Raw raw(counters::CounterHandle c) = 0;
    virtual counters::Status array(counters::CounterHandle c, std::span<uint64_t> buffer, uint32_t& bytes,
                                   uint32_t& count) = 0;

    virtual OsResult<mem::PerformanceInfo> performance_info() = 0;
    // The system's process-information query and the active processor count.
    virtual processes::ProcessQuery process_query() = 0;
    virtual uint32_t processor_count() = 0;
    virtual std::optional<int64_t> thread_cpu_100ns() = 0;
    virtual uint32_t own_pid() = 0;
};

// The machine's own calls.
LivePlatform& system_platform();

}  // namespace zt::live
