#include "agent/live/live_sample.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/json.h"

namespace zt::live {

namespace {

using json::Json;

// An f32 as the double that its shortest decimal form reads as (0.1f is written 0.1).
Json f32(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

Json f64(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json system_figures_json(const SystemFigures& f) {
    Json o = Json::object();
    o["cpuUtilPct"] = f32(f.cpu_util_pct);
    o["commitTotalMb"] = f32(f.commit_total_mb);
    o["commitLimitMb"] = f32(f.commit_limit_mb);
    o["commitPct"] = f32(f.commit_pct);
    o["commitAvg10mPct"] = f32(f.commit_avg10m_pct);
    o["physTotalMb"] = f32(f.phys_total_mb);
    o["physAvailMb"] = f32(f.phys_avail_mb);
    o["vramTotalMb"] = f32(f.vram_total_mb);
    o["vramDedicatedMb"] = f32(f.vram_dedicated_mb);
    o["vramSharedMb"] = f32(f.vram_shared_mb);
    o["gpu3dMaxPct"] = f32(f.gpu3d_max_pct);
    o["awakeS"] = f64(f.awake_s);
    o["processCount"] = f.process_count;
    o["logicalCpus"] = f.logical_cpus;
    o["selfCpuPct"] = f32(f.self_cpu_pct);
    o["selfPrivateMb"] = f32(f.self_private_mb);
    o["selfWorkingSetMb"] = f32(f.self_working_set_mb);
    o["collectorAllocsPerTick"] = f32(f.collector_allocs_per_tick);
    o["collectorAllocsMax"] = f.collector_allocs_max;
    o["samplerCorePct"] = f32(f.sampler_core_pct);
    o["samplerTickMs"] = f32(f.sampler_tick_ms);
    o["gpuEngineMs"] = f32(f.gpu_engine_ms);
    o["gpuEnginePeriodMs"] = f.gpu_engine_period_ms;
    o["gpuEngineInstances"] = f.gpu_engine_instances;
    o["memCounters"] = f.mem_counters;
    o["memInUseMb"] = f32(f.mem_in_use_mb);
    o["memModifiedMb"] = f32(f.mem_modified_mb);
    o["memStandbyMb"] = f32(f.mem_standby_mb);
    o["memStandbyCoreMb"] = f32(f.mem_standby_core_mb);
    o["memStandbyNormalMb"] = f32(f.mem_standby_normal_mb);
    o["memStandbyReserveMb"] = f32(f.mem_standby_reserve_mb);
    o["memFreeMb"] = f32(f.mem_free_mb);
    o["pagesInputS"] = f32(f.pages_input_s);
    o["memCacheHealthy"] = f.mem_cache_healthy;
    o["memPressureHeldS"] = f32(f.mem_pressure_held_s);
    o["memPressureCtx"] = f.mem_pressure_ctx;
    o["pagesOutputS"] = f32(f.pages_output_s);
    o["pagesOutputAvg"] = f32(f.pages_output_avg);
    o["pfUsagePct"] = f32(f.pf_usage_pct);
    o["pfRisePp"] = f32(f.pf_rise_pp);
    o["pagingKind"] = f.paging_kind;
    o["memPagingHeldS"] = f32(f.mem_paging_held_s);
    o["poolNpMb"] = f32(f.pool_np_mb);
    o["poolPMb"] = f32(f.pool_p_mb);
    return o;
}

Json cores_json(const std::vector<CoreRow>& cores) {
    Json a = Json::array();
    for (const auto& c : cores) a.push_back(Json{{"idx", c.idx}, {"utilPct", f32(c.util_pct)}, {"parked", c.parked}});
    return a;
}

Json live_sample_json(const LiveSample& s) {
    std::string text;
    write_snapshot(text, snapshot_view(s));
    auto parsed = json::parse_strict(text);
    return parsed ? std::move(*parsed) : Json::object();
}

}  // namespace zt::live
