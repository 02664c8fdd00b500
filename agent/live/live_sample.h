// The live monitor's figures at the end of one pass: the system figures, the per-core rows and
// the sample's header. The "live:snapshot" document and every LiveSample carry them.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.h"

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
    // Not in the document: whether this run has read the processor use and the GPU engines yet
    // (until then "cpuUtilPct" and "gpu3dMaxPct" are the run's zeros, not readings).
    bool cpu_known = false;
    bool gpu3d_known = false;
};

// One logical processor: group x 64 + number, its utility (0..100) and whether it is parked.
struct CoreRow {
    uint16_t idx = 0;
    float util_pct = 0;
    bool parked = false;
    bool operator==(const CoreRow&) const = default;
};

// One row of a top list. group: 0 browser, 1 webview2, 2 obs, 3 dwm, 4 other; engine: 0 3D,
// 1 HighPriority3D, 2 copy, 3 video, 4 compute, 5 other.
struct ProcessRow {
    std::shared_ptr<const std::string> name;
    std::string_view mark_rule;  // memory-growth mark (mark_severity 255: none)
    float mark_slope = 0;        // MB per hour
    uint8_t mark_severity = 255;
    uint32_t pid = 0;
    float cpu_pct = 0;
    float private_mb = 0;
    float working_set_mb = 0;
    float gpu_pct = 0;
    float vram_dedicated_mb = 0;
    uint32_t handles = 0;
    uint32_t threads = 0;
    uint8_t group = 4;
    uint8_t engine = 5;
};

// One memory-growth estimate. class: 0 INSUFFICIENT_DATA, 1 LEAK, 2 CACHE, 3 INDETERMINATE.
struct LeakReport {
    std::string_view rule_id;
    std::shared_ptr<const std::string> name;
    uint32_t pid = 0;
    float private_mb = 0;
    float slope_mb_h = 0;
    float tau = 0;
    float slope_ratio = 0;
    float threshold_mb_h = 0;
    uint16_t points = 0;
    uint16_t points_required = 30;
    uint16_t samples = 0;
    uint8_t severity = 0;  // Severity scale: 0 none, 3 warning, 4 critical
    uint8_t leak_class = 0;
    bool suppressed = false;
};

// One active alert; severity on the shared scale (2 info, 3 warning, 4 critical).
struct LiveAlert {
    std::optional<uint32_t> pid;
    std::string_view rule_id;  // a rule's own constant
    double value = 0;
    std::shared_ptr<const std::string> name;
    uint32_t ctx = 0;
    uint8_t severity = 0;
};

// The "rules" object.
struct RulesStatus {
    bool evaluating = false;
    bool background_live = false;
    float vram_ratio_avg = -1.0f;
    float vram_held_s = 0;
    uint32_t vram_ctx = 0;
    float dwm_hp3d_avg = -1.0f;
    float dwm_hp3d_now = -1.0f;
    float gpu3d_avg = -1.0f;
    float gpu3d_held_s = 0;
    bool game_present = false;
    uint8_t game_source = 0;
    std::string_view game_label;
    uint32_t game_pid = 0;
    std::shared_ptr<const std::string> game_name;
    bool obs_connected = false;
    bool obs_streaming = false;
    float obs_render_rate = -1.0f;
    float obs_encode_rate = -1.0f;
    float obs_net_rate = -1.0f;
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
    std::vector<ProcessRow> top_cpu, top_ram, top_gpu;
    std::vector<LeakReport> leaks;
    std::vector<LiveAlert> alerts;
    RulesStatus rules;
    std::vector<CoreRow> cores;
};

// The parts of one "live:snapshot" document, borrowed from whoever holds them.
struct SnapshotView {
    uint64_t seq = 0;
    uint32_t interval_ms = 0;
    bool gpu_counters = false;
    bool leak_suppressed = false;
    const SystemFigures* system = nullptr;
    const std::vector<ProcessRow>* top_cpu = nullptr;
    const std::vector<ProcessRow>* top_ram = nullptr;
    const std::vector<ProcessRow>* top_gpu = nullptr;
    const std::vector<LeakReport>* leaks = nullptr;
    const std::vector<LiveAlert>* alerts = nullptr;
    const RulesStatus* rules = nullptr;
    const std::vector<CoreRow>* cores = nullptr;
};
SnapshotView snapshot_view(const LiveSample& s);

// Writes the document into out (cleared first, its storage kept): compact, keys in their fixed
// order, floats in their shortest round-trip form with an integral value keeping ".0", null for
// a figure that is not finite. Writes nothing that allocates once out is large enough.
void write_snapshot(std::string& out, const SnapshotView& v);

// Severity names ("ok" ... "critical"); an unknown code reads "unknown".
std::string_view severity_name(uint8_t s);

// The sample as the live snapshot object ("seq" ... "cores"), the judgement's members empty
// until it fills them.
json::Json live_sample_json(const LiveSample& s);

// Hands the phone panel a sample's figures (processor, graphics 3D, memory in use and total in
// GiB); a processor or GPU figure not read yet goes as none.
void publish_to_panel(const SystemFigures& f);

}  // namespace zt::live
