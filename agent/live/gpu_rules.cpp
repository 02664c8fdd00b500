#include "agent/live/gpu_rules.h"

#include <algorithm>

#include "agent/live/live_sample.h"
#include "agent/live/monitor.h"
#include "agent/live/obs_rules.h"

namespace zt::live {

bool gpu_available(const MonitorState& st) { return st.counters.gpu() && st.counters.available(Ctr::GpuEngine); }

void GpuRules::step(const MonitorState& st, double now, const ObsRules& obs, bool game_present, RulesStatus& rules) {
    rules.evaluating = gpu_available(st);
    if (!rules.evaluating) {
        gpu3d_ = dwm_ = vram_sat_ = vram_game_ = RuleState{};
        gpu_hold_.clear();
        vram_hold_.clear();
        rules.vram_ratio_avg = rules.dwm_hp3d_avg = rules.dwm_hp3d_now = rules.gpu3d_avg = -1.0f;
        rules.vram_held_s = rules.gpu3d_held_s = 0;
        rules.vram_ctx = 0;
        return;
    }
    auto stale = [&](const MetricHistory& h, double age) { return h.size() > 0 && now - h.time_at(h.size() - 1) > age; };
    if (stale(dwm_ring_, 300)) dwm_ring_.clear();
    if (stale(gpu_ring_, 60)) {
        gpu_ring_.clear();
        gpu_hold_.clear();
    }
    if (stale(vram_ring_, 60)) {
        vram_ring_.clear();
        shared_buckets_.clear();
        vram_hold_.clear();
    }
    const SystemFigures& f = st.figures;

    // GPU saturation.
    gpu_ring_.push(now, std::clamp<double>(f.gpu3d_max_pct, 0, 100));
    const WindowMean g = window_mean(gpu_ring_, now, 60);
    gpu_hold_.update(g.valid && g.mean >= 95, now);
    gpu3d_ = {g.valid ? g.mean : 0, gpu_hold_.held, 0, 0};
    if (g.valid && g.mean >= 95 && gpu_hold_.held >= 30) {
        if (obs.render_ratio() && *obs.render_ratio() > 0.001) {
            gpu3d_.level = 3;
            gpu3d_.ctx = 0x10;
        } else {
            gpu3d_.level = 1;
        }
    }
    if (!obs.available()) gpu3d_.ctx |= 0x01;
    rules.gpu3d_avg = g.valid ? static_cast<float>(g.mean) : -1.0f;
    rules.gpu3d_held_s = static_cast<float>(gpu_hold_.held);

    // The window manager's high-priority 3D.
    const processes::ProcessRecord* dwm = nullptr;
    for (const auto& [pid, p] : st.scanner.table())
        if (p.group == processes::ImageGroup::Dwm && (!dwm || p.gpu_prio3d > dwm->gpu_prio3d)) dwm = &p;
    if (dwm) {
        dwm_ring_.push(now, std::max(0.0f, dwm->gpu_prio3d));
        dwm_pid_ = dwm->pid;
        dwm_name_ = dwm->name;
    }
    const WindowMean d = window_mean(dwm_ring_, now, 300);
    dwm_ = {d.valid ? d.mean : 0, 0, 0, static_cast<uint8_t>(d.valid && d.mean >= 15 ? 2 : 0)};
    rules.dwm_hp3d_avg = d.valid ? static_cast<float>(d.mean) : -1.0f;
    rules.dwm_hp3d_now = dwm ? std::max(0.0f, dwm->gpu_prio3d) : -1.0f;

    // Graphics memory.
    const double size = static_cast<double>(st.inputs.vram_total_bytes);
    if (!(size > 0)) {
        vram_sat_ = vram_game_ = RuleState{};
        vram_hold_.clear();
        rules.vram_ctx = 0x100;
        rules.vram_ratio_avg = -1.0f;
        rules.vram_held_s = 0;
        return;
    }
    vram_ring_.push(now, static_cast<double>(f.vram_dedicated_mb) * kMb / size);
    bucket_min_push(shared_buckets_, now, static_cast<double>(f.vram_shared_mb) * kMb);
    const auto sbase = bucket_baseline(shared_buckets_);
    const bool shared_rising = sbase && shared_buckets_.last_time() &&
                               shared_buckets_.last_value() - *sbase >= 268435456.0;
    const auto rg = obs.render().growth(now);
    const bool render_rising = rg && rg->first > 0;
    const WindowMean v = window_mean(vram_ring_, now, 60);
    const bool high = v.valid && v.mean >= 0.9;
    vram_hold_.update(high, now);
    const bool streaming = obs.streaming();
    uint32_t ctx = !obs.available() ? 0x01 : streaming ? 0x00 : 0x02;
    if (!game_present) ctx |= 0x04;
    if (shared_rising) ctx |= 0x08;
    if (render_rising) ctx |= 0x10;
    const double vmean = v.valid ? v.mean : 0;
    vram_sat_ = {vmean, vram_hold_.held, ctx, 0};
    if (high && streaming && game_present && vram_hold_.held >= 60)
        vram_sat_.level = shared_rising || render_rising ? 3 : 2;

    vram_game_ = {vmean, vram_hold_.held, 0, 0};
    const bool firing = high && !streaming && game_present && vram_hold_.held >= 60 && shared_rising;
    if (firing) {
        vram_game_misses_ = 0;
        if (vram_game_episode_) {
            vram_game_.level = 2;
        } else if (vram_game_last_ && now >= *vram_game_last_ && now - *vram_game_last_ < 1800) {
            vram_game_.level = 0;
        } else {
            vram_game_last_ = now;
            vram_game_episode_ = true;
            vram_game_.level = 2;
        }
    } else if (vram_game_episode_) {
        if (vram_game_misses_ < 255) ++vram_game_misses_;
        if (vram_game_misses_ >= 2) vram_game_episode_ = false;
    }
    if (vram_game_.level) vram_game_.ctx = 0x08;
    rules.vram_ratio_avg = v.valid ? static_cast<float>(v.mean) : -1.0f;
    rules.vram_held_s = static_cast<float>(vram_hold_.held);
    rules.vram_ctx = ctx;
}

void GpuRules::clear_histories() {
    dwm_ring_.clear();
    gpu_ring_.clear();
    vram_ring_.clear();
    shared_buckets_.clear();
    gpu_hold_.clear();
    vram_hold_.clear();
}

}  // namespace zt::live
