// The GPU rules: the 3D engines saturated (critical when OBS loses rendered frames), the window
// manager's high-priority 3D, and graphics memory full during a stream (R-VRAM-SAT) or spilling
// into shared memory during a game (R-VRAM-SAT-GAME, once an episode, spaced 30 min apart).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/live/history.h"
#include "agent/live/rule_state.h"

namespace zt::live {

struct MonitorState;
struct RulesStatus;
class ObsRules;

// Whether the GPU engine counters are read: without them the GPU rules and the GPU top list wait.
bool gpu_available(const MonitorState& st);

class GpuRules {
public:
    // This tick's GPU figures, beside the OBS rules' render losses; writes the GPU members of rules.
    void step(const MonitorState& st, double now, const ObsRules& obs, bool game_present, RulesStatus& rules);
    // The machine slept: every window, baseline and hold starts again.
    void clear_histories();

    const RuleState& saturation() const { return gpu3d_; }
    const RuleState& dwm() const { return dwm_; }
    const RuleState& vram_sat() const { return vram_sat_; }
    const RuleState& vram_game() const { return vram_game_; }
    // The window manager's process as last seen.
    const std::optional<uint32_t>& dwm_pid() const { return dwm_pid_; }
    const std::shared_ptr<const std::string>& dwm_name() const { return dwm_name_; }

private:
    MetricHistory dwm_ring_, gpu_ring_, vram_ring_;
    BucketMins shared_buckets_;
    HoldTimer gpu_hold_, vram_hold_;
    std::optional<double> vram_game_last_;
    bool vram_game_episode_ = false;
    uint8_t vram_game_misses_ = 0;
    std::optional<uint32_t> dwm_pid_;
    std::shared_ptr<const std::string> dwm_name_;
    RuleState dwm_, gpu3d_, vram_sat_, vram_game_;
};

}  // namespace zt::live
