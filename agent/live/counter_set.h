// The sampler's performance counters: four queries (main, GPU engine, process GPU memory, cores)
// holding the fifteen counters, each added by its English path with its own availability, and
// the two array buffers they share. Closed with the run that opened them.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/live/live_platform.h"
#include "platform/counters.h"

namespace zt::live {

enum class Ctr : uint8_t {
    CpuUtility,        // "\Processor Information(_Total)\% Processor Utility"
    PagesInput,        // "\Memory\Pages Input/sec" (raw)
    PagesOutput,       // "\Memory\Pages Output/sec" (raw)
    PagingFileUsage,   // "\Paging File(_Total)\% Usage"
    StandbyCore,       // "\Memory\Standby Cache Core Bytes"
    StandbyNormal,     // "\Memory\Standby Cache Normal Priority Bytes"
    StandbyReserve,    // "\Memory\Standby Cache Reserve Bytes"
    ModifiedList,      // "\Memory\Modified Page List Bytes"
    FreeZeroList,      // "\Memory\Free & Zero Page List Bytes"
    GpuEngine,         // "\GPU Engine(*)\Utilization Percentage"
    AdapterDedicated,  // "\GPU Adapter Memory(*)\Dedicated Usage"
    AdapterShared,     // "\GPU Adapter Memory(*)\Shared Usage"
    ProcessVram,       // "\GPU Process Memory(*)\Dedicated Usage"
    CoreParking,       // "\Processor Information(*)\Parking Status"
    CoreUtility,       // "\Processor Information(*)\% Processor Utility"
};
inline constexpr size_t kCounters = 15;


// Array buffers start at 16384 eight-byte units (128 KiB) and grow only when a read needs more.
inline constexpr size_t kArrayBufferUnits = 16384;
// Calls of one array read, the first included.
inline constexpr int kArrayReadCalls = 5;

class CounterSet {
public:
    explicit CounterSet(LivePlatform& p);
    ~CounterSet();
    CounterSet(const CounterSet&) = delete;
    CounterSet& operator=(const CounterSet&) = delete;

    // The run's start, in its order. open_main's failure is the run's start error.
    counters::Status open_main();
    void add_main_counters();  // 1 to 9
    void open_gpu_engine();    // query, counter 10, one collect
    void add_adapter_memory(); // 11 and 12 to the main query
    void open_process_vram();  // query, counter 13, one collect
    void collect_main();
    void open_cores();         // query, 14 and 15; closed again when neither was added

    bool available(Ctr c) const { return avail_[static_cast<size_t>(c)]; }
    counters::CounterHandle handle(Ctr c) const { return handles_[static_cast<size_t>(c)]; }
    counters::QueryHandle main() const { return main_; }
    counters::QueryHandle gpu() const { return gpu_; }
    counters::QueryHandle process_vram() const { return pvram_; }
    counters::QueryHandle cores() const { return cores_; }

    // One array read with the growth rule: on kMoreData the buffer grows to max(its size, the
    // needed bytes / 8 rounded up + 1024) units and the call is repeated, at most five calls.
    // Success leaves the items in out; any other answer is returned (out empty).
    counters::Status read_array(Ctr c, std::vector<uint64_t>& buffer, counters::ArrayItems& out);

    std::vector<uint64_t> gpu_buffer;   // GPU engine, adapter and process memory arrays
    std::vector<uint64_t> core_buffer;  // the cores' arrays

    LivePlatform& platform() { return p_; }

private:
    void add(counters::QueryHandle q, Ctr c);

    LivePlatform& p_;
    counters::QueryHandle main_ = 0, gpu_ = 0, pvram_ = 0, cores_ = 0;
    std::array<counters::CounterHandle, kCounters> handles_{};
    std::array<bool, kCounters> avail_{};
};

}  // namespace zt::live
