// Per-process GPU use from the instances of "\GPU Engine(*)\Utilization Percentage", whose names
// encode the process, the adapter and the engine ("pid_1234_luid_0x00000000_0x0000D1A4_phys_0_
// eng_3_engtype_3D"), and the adapter memory counters. The parsers take the first occurrence of
// their marker and work on UTF-16 names as the counters give them (or on plain text).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/live/pid_map.h"
#include "agent/processes/scanner.h"
#include "platform/counters.h"

namespace zt::live {

enum class GpuEngineKind : uint8_t { ThreeD = 0, HighPriority3D = 1, Copy = 2, Video = 3, Compute = 4, Other = 5 };

// "3D", "HighPriority3D", "copy", "video", "compute", "other".
std::string_view gpu_engine_name(GpuEngineKind k);

// An adapter's LUID: upper part, lower part.
using Luid = std::pair<uint32_t, uint32_t>;

// "pid_" and decimal digits that fit in 32 bits.
std::optional<uint32_t> instance_pid(std::u16string_view name);
std::optional<uint32_t> instance_pid(std::string_view name);
// "luid_0x<hex>_0x<hex>", each part fitting in 32 bits.
std::optional<Luid> instance_luid(std::u16string_view name);
std::optional<Luid> instance_luid(std::string_view name);
// "_eng_" and decimal digits; 0 when absent or too large.
uint32_t instance_engine(std::u16string_view name);
uint32_t instance_engine(std::string_view name);
// The kind of the text after "engtype_" (by prefix, exact case); other without it.
GpuEngineKind instance_engine_kind(std::u16string_view name);
GpuEngineKind instance_engine_kind(std::string_view name);

// One process's figures of the last GPU engine read.
struct GpuProcess {
    double max = 0;  // busiest instance, any engine, any adapter
    GpuEngineKind kind = GpuEngineKind::Other;
    double prio3d = 0;  // "High Priority 3D" instances on the watched adapter
    double share3d = 0;  // 3D instances on the watched adapter
};

inline constexpr size_t kEngineSums = 64;

// What the last successful GPU engine read found.
struct GpuRead {
    PidMap<GpuProcess> per_pid{2048};
    std::array<double, kEngineSums> engine_sums{};
    uint32_t instances = 0;
    double max3d_pct = 0;  // largest engine sum, capped at 100

    // Empties the figures (a read that found nothing).
    void reset();
};

// Turns one read's items into the figures (steps after a successful collect). Without a LUID
// every instance counts as on the watched adapter.
void gpu_accumulate(GpuRead& g, const counters::ArrayItems& items, const std::optional<Luid>& watched);

// Writes each process's GPU fields from the read (engine "other" and 0 for a process it lacks).
void gpu_copy_to_table(const GpuRead& g, processes::ProcessScanner::Table& table);

// The adapter's memory in bytes from one read of "\GPU Adapter Memory(*)\..." items: with a
// known LUID the sum of its instances (the largest instance when none has it), else the largest.
double adapter_memory_bytes(const counters::ArrayItems& items, const std::optional<Luid>& watched);

// The processes' dedicated graphics memory from "\GPU Process Memory(*)\Dedicated Usage" items:
// every instance with a pid and an adapter field adds its value (floored at 0, whole bytes).
void process_vram_accumulate(PidMap<uint64_t>& out, const counters::ArrayItems& items);

// The GPU read period in ms: T = the tick period (at least 1); 50 times the smoothed read
// duration rounded up to whole ticks, between T and max(T, 10000).
uint32_t gpu_read_period_ms(std::optional<double> smoothed_read_ms, uint32_t tick_ms);

}  // namespace zt::live
