// The live monitor's figures at the end of one pass: the system figures, the per-core rows and
// the sample's header. The "live:snapshot" document and every LiveSample carry them.
#pragma once
#include <cstdint>
#include <vector>

#include "common/json.h"

namespace zt::live {

// The system figures, in the order the snapshot writes them. MB: bytes / 1,048,576 as f32.
struct SystemFigures {
    float cpu_util_pct = 0;
    float commit_total_mb = 0;
    float commit_limit_mb = 0;
    float commit_pct = 0;
    float commit_avg10m_pct = 0;
    float phys_total_mb = 0;
    float phys_avail_mb = 0;
    float vram_total_mb = 0;
    float vram_dedicated_mb = 0;
    float vram_shared_mb = 0;
    float gpu3d_max_pct = 0;
    double awake_s = 0;
    uint32_t process_count = 0;
    uint32_t logical_cpus = 0;
    float self_cpu_pct = 0;
    float self_private_mb = 0;
    float self_working_set_mb = 0;
    float collector_allocs_per_tick = -1.0f;  // not measured
    uint64_t collector_allocs_max = 0;
    float sampler_core_pct = 0;
    float sampler_tick_ms = 0;
    float gpu_engine_ms = 0;
    uint32_t gpu_engine_period_ms = 0;
    uint32_t gpu_engine_instances = 0;
    bool mem_counters = false;
    float mem_in_use_mb = 0;
    float mem_modified_mb = 0;
    float mem_standby_mb = 0;
    float mem_standby_core_mb = 0;
    float mem_standby_normal_mb = 0;
    float mem_standby_reserve_mb = 0;
    float mem_free_mb = 0;
    float pages_input_s = 0;
    // The memory rules' figures (written by the rules).
    bool mem_cache_healthy = false;
    float mem_pressure_held_s = 0;
    uint32_t mem_pressure_ctx = 0;
    float pages_output_s = 0;
    float pages_output_avg = -1.0f;
    float pf_usage_pct = -1.0f;
    float pf_rise_pp = -1.0f;
    uint8_t paging_kind = 0;
    float mem_paging_held_s = 0;
    float pool_np_mb = 0;
    float pool_p_mb = 0;
};

// One logical processor: group x 64 + number, its utility (0..100) and whether it is parked.
struct CoreRow {
    uint16_t idx = 0;
    float util_pct = 0;
    bool parked = false;
    bool operator==(const CoreRow&) const = default;
};

// An owned copy of the monitor's figures at the end of one pass; the receiver keeps it as long as
// it likes. The judgement's parts of the snapshot (process rows, memory-growth reports, alerts,
// the rules' state) are added to it by the judgement of the pass.
struct LiveSample {
    uint64_t seq = 0;
    uint32_t interval_ms = 0;
    bool gpu_counters = false;
    bool leak_suppressed = false;
    SystemFigures system;
    std::vector<CoreRow> cores;
};

// The "system" object, keys in the snapshot's order; f32 figures in their shortest form,
// a figure that is not finite as null.
json::Json system_figures_json(const SystemFigures& f);
json::Json cores_json(const std::vector<CoreRow>& cores);
// The sample as the live snapshot object ("seq" ... "cores"), the judgement's members empty
// until it fills them.
json::Json live_sample_json(const LiveSample& s);

}  // namespace zt::live
