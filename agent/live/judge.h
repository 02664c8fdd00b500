// The live monitor's judgement: it plugs into the monitor loop as its PassStages and runs on the
// sampler thread only. Each theme has its own part: the game in play (game_choice.h), the OBS,
// memory and GPU rules (obs_rules.h, memory_rules.h, gpu_rules.h), the memory-growth trends and
// kernel pools (growth_trends.h), the notifications and the tray (notifications.h). The judgement
// itself keeps the process rows, the alert list and the "live:snapshot" document. Every ring,
// list and scratch buffer is sized once; a warm tick allocates nothing but the snapshot's event
// payload.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/live/game_choice.h"
#include "agent/live/gpu_rules.h"
#include "agent/live/growth_trends.h"
#include "agent/live/live_desk.h"
#include "agent/live/live_sample.h"
#include "agent/live/memory_rules.h"
#include "agent/live/monitor.h"
#include "agent/live/notifications.h"
#include "agent/live/obs_rules.h"
#include "agent/live/rule_state.h"

namespace zt::live {

inline constexpr std::string_view kSnapshotEvent = "live:snapshot";

class LiveJudge : public PassStages {
public:
    LiveJudge(MonitorShared& shared, LiveDesk desk);

    std::optional<uint32_t> judge_tick(MonitorState& st) override;
    void trend_step(MonitorState& st) override;
    std::vector<LeakVerdict> verdict_step(MonitorState& st) override;
    void rebuild(MonitorState& st) override;
    bool leak_suppressed(const MonitorState& st) override;
    void publish(MonitorState& st) override;
    void fill_sample(const MonitorState& st, LiveSample& s) override;
    void notify(MonitorState& st) override;
    void clear_histories() override;

    // The pieces, for tests and benchmarks.
    void top_processes(MonitorState& st, int kind);
    void leak_reports_build(double now);
    void alerts_collect(const MonitorState& st);
    void write_document(const MonitorState& st, std::string& out) const;

    const std::vector<LiveAlert>& alerts() const { return alerts_; }
    const std::vector<LeakReport>& leak_reports() const { return trends_.leak_reports(); }
    const RulesStatus& rules() const { return rules_; }
    const std::vector<ProcessRow>& top(int kind) const { return tops_[static_cast<size_t>(kind)]; }
    const std::map<uint32_t, std::unique_ptr<LeakTracker>>& trackers() const { return trends_.trackers(); }
    const RuleState& rule(std::string_view id) const;
    // Time (awake s) until which every growth verdict is suppressed; the pools'.
    double growth_suppressed_until() const { return trends_.growth_suppressed_until(); }
    double pool_suppressed_until() const { return trends_.pool_suppressed_until(); }

private:
    MonitorShared& shared_;
    LiveDesk desk_;

    // Rows and the game.
    std::array<std::vector<ProcessRow>, 3> tops_;
    std::vector<std::pair<float, uint32_t>> keys_;
    RulesStatus rules_;
    GameChoice game_;

    // The rule families and the growth trends.
    ObsRules obs_;
    MemoryRules memory_;
    GpuRules gpu_;
    GrowthTrends trends_;

    // Alerts, notifications and the tray.
    std::vector<LiveAlert> alerts_;
    Notifications notifications_;

    std::string doc_;
};

}  // namespace zt::live
